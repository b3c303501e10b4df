// The MCUboot command: an MCUboot template in, imgtool run with the command
// line the template describes, the values used written back into the
// template. The run ends with the generator's result as its exit code.
#include "KelvoPreparationTool_CLI.h"

#include <QCoreApplication>

#include "ConsoleSink.h"
#include "Ulkey.h"

namespace {

// Exit codes of a template that does not validate or cannot be parsed.
constexpr int kSchemaRefused = 5;
constexpr int kParseFailed = 6;

} // namespace

int KelvoPreparationTool_CLI::mcubootCommand()
{
    if (optionValues.isEmpty())
        return fail(L"You need to specify a file path for the binary input file option");
    templatePath = optionValues.first().toStdString();
    const QString path = QString::fromStdString(templatePath);

    if (!templateObject)
        templateObject = std::make_unique<Ulkey>();
    else
        templateObject->mcuBootItems.clear();

    const QString schema = QCoreApplication::applicationDirPath() + QStringLiteral("/Template/McuBootPrototype.xsd");
    if (!templateObject->xmlValid(path, schema))
        return kSchemaRefused;
    if (!templateObject->parseTemplateXML(path))
        return kParseFailed;

    templateObject->mode = 1;
    templateObject->mcuBootTemplatePath = path;
    // The generator has reported every code other than success.
    return templateObject->generateMCUbootGen(templateObject.get()) & 0xFF;
}
