// The ULK command: each ULK template on the line is checked and turned into
// its key file by the library's ULK key-file writer, which the graphical
// program's ULkey page uses too. The command runs it headless (the template
// object's mode 1): every value comes from the template.
#include "KelvoPreparationTool_CLI.h"

#include <QCoreApplication>

#include "ChildProcess.h"
#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "DisplayMng.h"
#include "TerminationRequests.h"
#include "UlkKeyFileWriter.h"
#include "Ulkey.h"

int KelvoPreparationTool_CLI::ulkCommand()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString schema = folder + QStringLiteral("/Template/ULkeyPrototype.xsd");
    bool allWritten = true;
    for (int entry = optionIndex; entry < entries.size(); ++entry) {
        // The log option was taken when the run began; it names no template.
        if (is(entries[entry].option, "-l", "--log"))
            continue;
        const QStringList& values = entries[entry].values;
        if (values.isEmpty())
            return fail(L"You need to specify a file path for the binary input file option");
        templatePath = values.first().toStdString();
        const QString path = values.first();
        // One template per entry: a value after it would otherwise be
        // dropped without a word.
        for (int extra = 1; extra < values.size(); ++extra)
            DisplayMng::getInstance()->logMessage(
                Warning, L"The value %s after the template %s is ignored: give each template its own -ulk option",
                values[extra].toUtf8().constData(), path.toUtf8().constData());

        // A fresh object per template: parsing and the checks only append.
        templateObject = std::make_unique<Ulkey>();
        QString failure;
        if (!templateObject->xmlValid(path, schema))
            return 1;
        if (!templateObject->parseTemplateXML(path, &failure)) {
            reportUnparsedTemplate(path, failure);
            return 1;
        }
        if (!templateObject->xmlCheck(templateObject.get()))
            return 1;
        templateObject->mode = 1;
        templateObject->ulkTemplatePathCli = path;

        // The writer reports its own outcome; a template that gave no key
        // file fails the run once every template has had its turn.
        // imgtool runs through a runner of the template's own; the password
        // file of a Text item goes beside the program.
        ChildProcess::Process process;
        UlkKeyFileWriter writer(process, folder);
        if (!writer.write(*templateObject, nullptr))
            allWritten = false;
        // A run asked to end writes no further template's files.
        if (TerminationRequests::pending() != 0)
            return 1;
    }
    return allWritten ? 0 : 1;
}
