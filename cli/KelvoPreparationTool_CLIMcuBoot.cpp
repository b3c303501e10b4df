// The MCUboot command: an MCUboot template in, imgtool run with the command
// line the template describes, the values used written back into the
// template. The run ends with the generator's result as its exit code.
#include "KelvoPreparationTool_CLI.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>

#include "ConsoleSink.h"
#include "Ulkey.h"

namespace {

// Exit codes of a template that does not validate or cannot be parsed.
constexpr int kSchemaRefused = 5;
constexpr int kParseFailed = 6;

} // namespace

bool KelvoPreparationTool_CLI::filesInPlace() const
{
    // A key or image the template names that is not there is named with
    // its parameter and the path looked for, and imgtool is not started;
    // a missing imgtool is said in the same run, so that one run names
    // everything the user has to put in place. The templates themselves
    // were read already.
    bool inPlace = true;
    for (const CommandFiles& command : runFiles()) {
        if (std::strcmp(command.name, "pb") != 0)
            continue;
        for (const RunFiles::File& file : command.files.files()) {
            const bool templateFile =
                file.role == QLatin1String("template file") || file.role == QLatin1String("linked template");
            if (file.written || templateFile || QFileInfo::exists(file.path))
                continue;
            const QByteArray role = file.role.toUtf8();
            const QByteArray shownPath = file.path.toUtf8();
            coloringMng->logMessage(Error, L"The %s %s does not exist \n", role.constData(), shownPath.constData());
            inPlace = false;
        }
    }
    if (!inPlace)
        templateObject->imgtoolInPlace();
    return inPlace;
}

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
    // The schema check reads the template from its second line on: a first
    // line that breaks the whole document, or a file changed since, is
    // found by the parse.
    QString failure;
    if (!templateObject->parseTemplateXML(path, &failure)) {
        reportUnparsedTemplate(path, failure);
        return kParseFailed;
    }

    templateObject->mode = 1;
    templateObject->mcuBootTemplatePath = path;
    if (!filesInPlace())
        return Ulkey::McuBootNotRun;
    // The generator has reported every code other than success.
    return templateObject->generateMCUbootGen(templateObject.get()) & 0xFF;
}
