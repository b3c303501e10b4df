// Turning an MCUboot template into one imgtool run, and writing the values
// that were used back into the template so that it remembers the last
// choice.
#include "Ulkey.h"

#include "AtomicFileSet.h"
#include "AtomicFileWriter.h"
#include "ChildProcess.h"
#include "DisplayMng.h"
#include "TemplateXml.h"
#include "TerminationRequests.h"
#include "ToolOutputFolder.h"
#include "UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

DisplayMng* display()
{
    return DisplayMng::getInstance();
}

// The role of the image imgtool writes in the list of the run's files.
const char kOutputImageRole[] = "output image";

// The words of a save-back into an MCUboot template that failed.
const TemplateXml::SaveBackWords kMCUbootConfWords{
    L"Save Configuration File Failed %s is already Opened \n",
    L"Save Configuration File Failed The template %s cannot be written: %s; nothing was written \n",
    L" Save Configuration XML File Failed %s \n"};

bool isType(const McuBootItem& item, const char* type)
{
    return item.type == QLatin1String(type);
}

QString absolute(QString path, const QString& folder)
{
    Ulkey::extractPath(&path, &folder);
    return path;
}

void appendCommand(const McuBootItem& item, QStringList& arguments)
{
    if (item.command)
        arguments << *item.command;
}

// The dependency argument of `text` with `prefix` as the object's prefix,
// which ManageDependencies puts in front in mode 0.
TemplateText dependencyArgument(Ulkey* templ, const TemplateText& prefix, const QString& text)
{
    templ->dependencyPrefix = prefix;
    return templ->ManageDependencies(text, templ);
}

// Writes `text` as the command log at `logPath`, in the device
// programming tool's folder below the home folder, made owner-only where it
// is missing (UserFolders); without a home folder of this user's there is
// no log. A log that cannot be written is said with its reason, and imgtool
// runs all the same. True when written.
bool writeCommandLog(const QString& logPath, const QByteArray& text)
{
    // A run asked to end writes nothing more; the program says so as it
    // ends.
    if (TerminationRequests::pending() != 0)
        return false;
    UserFolders::Failure folder;
    if (!UserFolders::makeToolFolder(&folder) || logPath.isEmpty()) {
        const QByteArray why = folder.text().toUtf8();
        if (folder.folder.isEmpty())
            display()->logMessage(Warning, L"The imgtool command log is not written: %s \n", why.constData());
        else
            display()->logMessage(Warning, L"The imgtool command log cannot be written to %s \n", why.constData());
        return false;
    }
    if (AtomicFileWriter::write(logPath, text) == AtomicFileWriter::Result::Written)
        return true;
    AtomicFileWriter::failureTolerated();
    const QByteArray failure = AtomicFileWriter::failureDetail(logPath).toUtf8();
    display()->logMessage(Warning, L"The imgtool command log cannot be written to %s \n", failure.constData());
    return false;
}

// The part of imgtool's output that explains its failure.
QString failureText(const QString& output)
{
    const int error = output.indexOf(QLatin1String("Error"));
    if (error >= 0)
        return output.mid(error + 5);
    const int errnoAt = output.indexOf(QLatin1String("Errno"));
    if (errnoAt >= 0)
        return output.mid(errnoAt + 10);
    return output;
}

} // namespace

int Ulkey::generateMCUbootGen(Ulkey* templ)
{
    QStringList arguments;
    RunFiles files;
    const int built = mcuBootArguments(templ, arguments, &files);
    if (built != McuBootSuccess)
        return built;
    QString outputPath;
    for (const RunFiles::File& file : files.files()) {
        if (file.written && file.role == QLatin1String(kOutputImageRole))
            outputPath = file.path;
    }
    // imgtool would write its image over the template, a key or the input
    // image, and the save-back would then write into the image.
    const QString clash = files.clashText();
    if (!clash.isEmpty()) {
        const QByteArray text = clash.toUtf8();
        display()->logMessage(Error, L"%s; nothing was written \n", text.constData());
        return McuBootOutputNamesInput;
    }
    // imgtool would wait on a FIFO for a writer for good, or read a device
    // such as /dev/zero without end: a file it is to read that is there but
    // is no regular file is refused before it runs, as templates are. A
    // missing one is left to imgtool, which names it.
    for (const RunFiles::File& file : files.files()) {
        struct stat status {};
        if (file.written || ::stat(QFile::encodeName(file.path).constData(), &status) != 0
            || S_ISREG(status.st_mode))
            continue;
        const QByteArray role = file.role.toUtf8();
        const QByteArray path = file.path.toUtf8();
        display()->logMessage(Error, L"The %s %s is not a regular file; imgtool is not run \n", role.constData(),
                              path.constData());
        return McuBootInputNotRegular;
    }

    // The run ends by saving the values back into the template: one its
    // user may not write is refused now, before the log, imgtool and the
    // image, so that the image and the template's values stay one set.
    if (!TemplateXml::saveBackPossible(mcuBootConfTarget(*templ), kMCUbootConfWords))
        return McuBootTemplateUnwritable;

    // From the log's write to the image's rename and the removal of
    // imgtool's folder, a request to end the program fails the run instead
    // of ending the process midway (TerminationRequests).
    const TerminationRequests::Guard guard;
    // The log shows the command line as the template asks for it, with
    // the output's own name.
    const QString logPath = imgtoolCommandLogPath();
    QByteArray log = templ->imgtoolPath.toUtf8();
    for (const QString& argument : arguments)
        log += ' ' + argument.toUtf8();
    const bool logging = writeCommandLog(logPath, log);

    // imgtool writes its output in place, truncating it first: it gets a
    // temporary file beside the output instead, which replaces the
    // output only once the image is whole.
    ToolOutputFolder image(outputPath, QStringLiteral("imgtool"), QStringLiteral("the image"));
    // The image takes the output's place only once imgtool made it whole:
    // every failure below keeps an earlier image, or leaves none where
    // there was none, and says which, since the tool's own words (a full
    // disk, a file-size limit) leave it in doubt: the last words of a
    // failed run tell what became of its files, as every failed write does.
    const bool hadImage = !outputPath.isEmpty() && QFileInfo::exists(outputPath);
    const auto failed = [hadImage](const QString& text) {
        return (text.trimmed()
                + (hadImage ? QStringLiteral("; the earlier image is kept") : QStringLiteral("; nothing was written")))
            .toUtf8();
    };
    if (!outputPath.isEmpty()) {
        if (!image.create()) {
            const QByteArray path = outputPath.toUtf8();
            const QByteArray reason = image.reason().toUtf8();
            display()->logMessage(Error, L"Failed to create output file %s: %s\n", path.constData(),
                                  reason.constData());
            return McuBootNotRun;
        }
        arguments.last() = image.temporaryPath();
    }

    // imgtool may take long on a large image: no time-out. Its input is
    // closed, so a tool that asks for a pass phrase fails instead of waiting.
    QByteArray output;
    if (!ChildProcess::run(process, templ->imgtoolPath, arguments, output)) {
        // imgtool stopped with the program: the program says how it ended.
        if (TerminationRequests::pending() != 0)
            return McuBootNotRun;
        const QByteArray tool = templ->imgtoolPath.toUtf8();
        // A missing imgtool is said by the check; one that is there but
        // cannot run is named with the system's reason. Either way the
        // image did not take the output's place, which the last words say.
        if (templ->imgtoolInPlace()) {
            if (process.error() == QProcess::FailedToStart)
                display()->logMessage(Error, L"Image Generation Process Failed: imgtool %s cannot be started: %s \n",
                                      tool.constData(), failed(process.errorString()).constData());
            else
                display()->logMessage(Error, L"%s \n",
                                      failed(QStringLiteral("Image Generation Process Failed")).constData());
        }
        return McuBootNotRun;
    }
    // imgtool names the file it was given: the user knows the output's own
    // name, not the hidden temporary one.
    if (!outputPath.isEmpty())
        output.replace(QFile::encodeName(image.temporaryPath()), QFile::encodeName(outputPath));
    if (logging)
        writeCommandLog(logPath, log + "\n\r" + output);

    if (!output.isEmpty()) {
        const QByteArray text = failed(failureText(QString::fromUtf8(output)));
        display()->logMessage(Error, L"Fail to Generate Image %s \n", text.constData());
        return McuBootToolFailed;
    }
    // A silent imgtool that crashed or ended with a failure status did not
    // make the image either.
    if (process.exitStatus() != QProcess::NormalExit) {
        display()->logMessage(Error, L"Fail to Generate Image %s \n", failed(QStringLiteral("imgtool crashed")).constData());
        return McuBootToolFailed;
    }
    if (process.exitCode() != 0) {
        const QByteArray text = failed(QStringLiteral("imgtool ended with status %1").arg(process.exitCode()));
        display()->logMessage(Error, L"Fail to Generate Image %s \n", text.constData());
        return McuBootToolFailed;
    }
    // The image and the values saved back into the template are one set:
    // both take their places, or neither does and the earlier image and
    // template stay. A save-back that cannot be made writes nothing.
    const auto imageFailed = [&outputPath](const QString& reason) {
        display()->logMessage(Error, L"Fail to Generate Image %s: %s \n", outputPath.toUtf8().constData(),
                              reason.toUtf8().constData());
        return McuBootToolFailed;
    };
    QByteArray imageBytes;
    if (!outputPath.isEmpty() && !image.readWritten(imageBytes))
        return imageFailed(QString::fromUtf8(failed(image.reason())));
    // A template that can no longer be read gets no values, as a save of
    // the page's own; the image is made all the same, without the success
    // line.
    QString templatePath;
    QByteArray templateBytes;
    const TemplateXml::SaveBackEdit edit = editMCUbootConf(templ, templatePath, templateBytes);
    if (edit == TemplateXml::SaveBackEdit::Refused)
        return McuBootNotSaved;
    AtomicFileSet set;
    if (!outputPath.isEmpty())
        set.add(outputPath, imageBytes);
    const int templateIndex = edit == TemplateXml::SaveBackEdit::Edited ? set.size() : -1;
    if (templateIndex >= 0)
        set.add(templatePath, templateBytes);
    int failedIndex = -1;
    const AtomicFileWriter::Result written = set.write(&failedIndex);
    // A run asked to end says and saves nothing more: the image and the
    // template are the earlier ones or the new ones, whole, and the
    // program tells how the run ended.
    if (TerminationRequests::pending() != 0)
        return McuBootNotRun;
    if (written != AtomicFileWriter::Result::Written) {
        if (failedIndex != templateIndex)
            return imageFailed(AtomicFileWriter::lastFailureReason());
        reportMCUbootConfFailure(templatePath, written);
        return McuBootNotSaved;
    }
    if (templateIndex >= 0)
        display()->logMessage(Detail, L"Image generated successfully \n");
    return McuBootSuccess;
}

QString Ulkey::imgtoolCommandLogPath()
{
    const QString folder = UserFolders::toolFolderPath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/imgtool-command.log");
}

bool Ulkey::imgtoolInPlace() const
{
    // imgtool does not come with the program: the one place it is looked
    // for is named.
    if (QFileInfo(imgtoolPath).isFile())
        return true;
    const QByteArray text = imgtoolPath.toUtf8();
    display()->logMessage(Error, L"Image Generation Process Failed: imgtool not found, looked for at %s \n",
                          text.constData());
    return false;
}

int Ulkey::mcuBootFiles(Ulkey* templ, RunFiles& files)
{
    files = RunFiles();
    QStringList arguments;
    return mcuBootArguments(templ, arguments, &files);
}

int Ulkey::mcuBootArguments(Ulkey* templ, QStringList& arguments, RunFiles* files)
{
    const auto fileArgument = [&](const McuBootItem& item, const QString& path) {
        arguments << path;
        if (files)
            files->read(path, QStringLiteral("file of the %1 parameter").arg(item.name.value_or(QString())));
    };
    if (templ->globalCommand)
        arguments << *templ->globalCommand;
    if (templ->mode == 1) {
        templ->normalizedTemplatePath = templ->mcuBootTemplatePath.value_or(QString());
        templ->normalizedTemplatePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
        templ->templateFolder = TemplateXml::folderOf(templ->normalizedTemplatePath);
    }
    // The template is read now and written back after the run; the
    // command log is written before imgtool runs, whatever it is given.
    if (files) {
        files->read(templ->mode == 1 ? templ->normalizedTemplatePath : templ->mcuBootTemplatePath.value_or(QString()),
                    QStringLiteral("template file"));
        files->written(imgtoolCommandLogPath(), QStringLiteral("imgtool command log"));
    }
    const QString& folder = templ->templateFolder;

    McuBootItem* output = nullptr;
    for (McuBootItem& item : templ->mcuBootItems) {
        if (isType(item, "Output")) {
            output = &item;
            break;
        }
        if (!item.defaultValue) {
            const QByteArray name = item.name.value_or(QString()).toUtf8();
            display()->logMessage(Error, L"Fail MCUboot Format Generation Check Default Value of %s Param \n",
                                  name.constData());
            return McuBootMissingDefault;
        }
        const QString& defaultValue = *item.defaultValue;

        if (!item.hidden && !item.link) {
            // Mode 0 reads the editor of the item's own row. An item the page
            // shows no row for takes its template values, as in mode 1.
            McuBootEditor* editor = templ->mode == 0 ? item.editor : nullptr;
            if (editor) {
                if (editor->isEnabled()) {
                    appendCommand(item, arguments);
                    const QString text = editor->text();
                    if (isType(item, "Dependency")) {
                        if (const TemplateText dependency = dependencyArgument(templ, item.dependencyPrefix, text))
                            arguments << *dependency;
                        item.value = item.dependencyPrefix.value_or(QString()) + text;
                    } else if (isType(item, "File")) {
                        fileArgument(item, absolute(text, folder));
                        item.value = text;
                    } else {
                        arguments << text;
                        item.value = text;
                    }
                }
            } else if ((templ->mode == 0 || templ->mode == 1) && item.enable != 0) {
                appendCommand(item, arguments);
                if (isType(item, "Dependency")) {
                    if (!item.value)
                        item.value = defaultValue;
                    // The value already holds its image number.
                    if (const TemplateText dependency = dependencyArgument(templ, std::nullopt, *item.value))
                        arguments << *dependency;
                } else if (isType(item, "File")) {
                    fileArgument(item, absolute(item.value.value_or(defaultValue), folder));
                } else {
                    if (!item.value)
                        item.value = defaultValue;
                    arguments << *item.value;
                }
            }
            continue;
        }

        appendCommand(item, arguments);
        if (item.link) {
            const int linked = linkedArgument(templ, item, arguments, files);
            if (linked != McuBootSuccess)
                return linked;
            continue;
        }
        if (defaultValue.isEmpty())
            continue;
        if (isType(item, "Dependency")) {
            item.dependencyPrefix = item.value.value_or(QString()).left(2);
            if (const TemplateText dependency = dependencyArgument(templ, item.dependencyPrefix, defaultValue))
                arguments << *dependency;
        } else if (isType(item, "File")) {
            fileArgument(item, absolute(item.value.value_or(defaultValue), folder));
        } else {
            arguments << item.value.value_or(defaultValue);
        }
    }

    if (!output)
        return McuBootSuccess;
    if (templ->mode == 0) {
        if (templ->outputEditor) {
            const QString text = templ->outputEditor->text();
            arguments << absolute(text, folder);
            output->outputValue = text;
            if (files)
                files->written(arguments.last(), QLatin1String(kOutputImageRole));
        }
    } else if (templ->mode == 1) {
        if (!output->outputValue)
            output->outputValue = output->outputDefault;
        // Without any output name imgtool would be handed the bare folder.
        if (!output->outputValue) {
            const QByteArray name = output->outputName.value_or(QString()).toUtf8();
            display()->logMessage(Error, L"Fail MCUboot Format Generation Check Default Value of %s Param \n",
                                  name.constData());
            return McuBootMissingDefault;
        }
        arguments << absolute(*output->outputValue, folder);
        if (files)
            files->written(arguments.last(), QLatin1String(kOutputImageRole));
    }
    return McuBootSuccess;
}

int Ulkey::linkedArgument(Ulkey* templ, McuBootItem& item, QStringList& arguments, RunFiles* files)
{
    const QString linkedPath = absolute(templ->linkedXml.value_or(QString()), templ->templateFolder);
    // A link that cannot be followed would leave the option without its
    // value on imgtool's command line.
    if (!templ->linkedXml || !templ->openXMLLink(linkedPath)) {
        const QByteArray path = linkedPath.toUtf8();
        const QByteArray name = item.name.value_or(QString()).toUtf8();
        display()->logMessage(Error, L"Linked XML File %s cannot be read for %s Param \n", path.constData(),
                              name.constData());
        return McuBootLinkFailed;
    }
    if (files)
        files->read(linkedPath, QStringLiteral("linked template"));
    templ->xmlLinkIRotURot(&item, templ->linkNode);
    if (isType(item, "File")) {
        templ->linkedFolder = TemplateXml::folderOf(linkedPath);
        const QString keyPath = absolute(*item.defaultValue, *templ->linkedFolder);
        if (!QFileInfo::exists(keyPath)) {
            const QByteArray path = keyPath.toUtf8();
            display()->logMessage(Error, L"key File %s not exist \n", path.constData());
            return McuBootLinkFailed;
        }
        arguments << keyPath;
        if (files)
            files->read(keyPath, QStringLiteral("key file of the %1 parameter").arg(item.name.value_or(QString())));
    } else if (isType(item, "Data")) {
        arguments << *item.defaultValue;
    }
    return McuBootSuccess;
}

TemplateXml::SaveBackEdit Ulkey::editMCUbootConf(Ulkey* templ, QString& target, QByteArray& content)
{
    target = mcuBootConfTarget(*templ);
    content.clear();
    QFile file(target);
    if (target.isEmpty() || !file.open(QIODevice::ReadOnly))
        return TemplateXml::SaveBackEdit::Unreadable;
    content = file.readAll();
    file.close();

    for (const McuBootItem& item : templ->mcuBootItems) {
        const bool output = isType(item, "Output");
        const TemplateText& name = output ? item.outputName : item.name;
        const TemplateText& value = output ? item.outputValue : item.value;
        if (name && value && !TemplateXml::savableValue(*name, *value))
            return TemplateXml::SaveBackEdit::Refused;
    }
    // All values go in with one pass over the template, however many
    // parameters it has.
    std::vector<TemplateXml::NamedChild> values;
    for (const McuBootItem& item : templ->mcuBootItems) {
        if (isType(item, "Output")) {
            if (!item.outputName || !item.outputValue)
                continue;
            values.push_back({*item.outputName, "Value", *item.outputValue, true});
            continue;
        }
        if (!item.name)
            continue;
        // A switch is written also for an item without a value: a parameter
        // switched off before it ever had one stays off.
        if (item.value)
            values.push_back({*item.name, "Value", *item.value, true});
        if (item.enable != 2)
            values.push_back({*item.name, "Enable", item.enable != 0 ? QStringLiteral("1") : QStringLiteral("0"),
                              false});
    }
    TemplateXml::setNamedItemChildren(content, values);
    // The edit works on text: the result must still be a document.
    if (!TemplateXml::isDocument(content)) {
        reportMCUbootConfFailure(target, AtomicFileWriter::Result::CheckFailed);
        return TemplateXml::SaveBackEdit::Refused;
    }
    return TemplateXml::SaveBackEdit::Edited;
}

void Ulkey::reportMCUbootConfFailure(const QString& target, AtomicFileWriter::Result result)
{
    TemplateXml::reportSaveBackFailure(target, result, kMCUbootConfWords);
}

QString Ulkey::mcuBootConfTarget(const Ulkey& templ)
{
    return templ.mode == 1 ? templ.normalizedTemplatePath : templ.mcuBootTemplatePath.value_or(QString());
}

bool Ulkey::saveMCUbootConf(Ulkey* templ)
{
    QString path;
    QByteArray content;
    if (editMCUbootConf(templ, path, content) != TemplateXml::SaveBackEdit::Edited)
        return false;
    const AtomicFileWriter::Result result = AtomicFileWriter::write(path, content);
    if (result == AtomicFileWriter::Result::Written)
        return true;
    reportMCUbootConfFailure(path, result);
    return false;
}
