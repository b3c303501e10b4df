/*
 * Implements what the pages share: every box goes through one helper that shows text as plain text
 * unless a caller asks otherwise, and the check methods return their answer after showing their
 * own box. The file and folder dialogs write their results back into the container's remembered
 * paths. Pages register key and nonce targets, "Clear" steps and package-view steps when they are
 * built, and the run methods call the steps in the order they were added. Folder refusals always
 * come before any overwrite question, so a refused path is never asked about.
 */
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QLineEdit>
#include <QMessageBox>

#include "AtomicFileWriter.h"
#include "WholeFileReader.h"

// Only references are kept, so the engine, the loader and both remembered paths must outlive the
// context.
PageContext::PageContext(Preparation& preparation, FileManager& fileManager, QString& lastFilePath,
                         QString& outputFolder)
    : preparation(preparation), fileManager(fileManager), lastFilePath(lastFilePath), outputFolder(outputFolder)
{
}

namespace {

// The pages' texts quote file names and other outside text, which a box
// must show as written, never read as markup.
QMessageBox::StandardButton showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    Qt::TextFormat format = Qt::PlainText,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    // The text is passed empty here and set after the format, so the chosen format, not Qt's
    // guess, decides how the text is shown.
    QMessageBox box(icon, title, QString(), buttons, parent);
    box.setDefaultButton(defaultButton);
    box.setTextFormat(format);
    box.setText(text);
    // exec returns the value of the clicked standard button, which is cast back to its enum for
    // the callers' comparisons.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void PageContext::error(const QString& text) const
{
    showBox(dialogParent, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
}

void PageContext::warning(const QString& text) const
{
    showBox(dialogParent, QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok);
}

void PageContext::success(const QString& text) const
{
    showBox(dialogParent, QMessageBox::Information, QStringLiteral("Success"), text, QMessageBox::Ok);
}

void PageContext::information(const QString& text) const
{
    showBox(dialogParent, QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok);
}

bool PageContext::confirmOverwrite(const QString& path) const
{
    // The folder check comes first because QFileInfo::exists is also true for a folder, which
    // would otherwise lead to an overwrite question about it.
    if (refuseFolders({path}))
        return false;
    if (!QFileInfo::exists(path))
        return true;
    return askYes(QStringLiteral("File exists"), QStringLiteral("The file ") + QFileInfo(path).fileName() +
                                                   QStringLiteral(" already exists, do you want to overwrite it ?"));
}

// For example, with existing files a/x, a/y and b/z, the loop builds the folders [a, b] and the
// lists [[a/x, a/y], [b/z]]. It then asks "a holds 2 files" and "b/z exists in the folder b", and
// stops at the first answer that is not Yes.
bool PageContext::confirmOverwriteSet(const QStringList& paths, const QString& noteFolder, const QString& note) const
{
    // The folders in the order their first file comes, each with the files
    // of the set that it holds already: a set of hundreds of modules asks
    // one question, not one per module.
    QStringList folders;
    QVector<QStringList> existing;
    for (const QString& path : paths) {
        // Paths that do not exist yet never create a folder entry, so a folder without existing
        // files asks nothing.
        if (!QFileInfo::exists(path))
            continue;
        const QString folder = QFileInfo(path).absolutePath();
        int index = folders.indexOf(folder);
        if (index < 0) {
            folders << folder;
            existing.append(QStringList());
            index = folders.size() - 1;
        }
        existing[index] << path;
    }
    const QString title = QStringLiteral("File exists");
    // The note's folder asks even when it holds no file of the set.
    const bool noteAsked = note.isEmpty() || folders.contains(noteFolder);
    if (!noteAsked && !askYes(title, note + QStringLiteral("\n\nDo you want to write the files of this set ?")))
        return false;
    for (int i = 0; i < folders.size(); ++i) {
        const QStringList& files = existing[i];
        // The files of a set may lie in several folders: the question of
        // one file names its folder too.
        QString text = files.size() == 1
                           ? QStringLiteral("The file %1 already exists in the folder %2, do you want to overwrite "
                                            "it ?")
                                 .arg(QFileInfo(files.front()).fileName(), folders[i])
                           : QStringLiteral("The folder %1 already holds %2 files of this set, do you want to "
                                            "overwrite them ?")
                                 .arg(folders[i], QString::number(files.size()));
        // Plain string equality against absolutePath results: a noteFolder given in another form
        // does not match and gets its own question.
        if (!note.isEmpty() && folders[i] == noteFolder)
            text += QStringLiteral("\n\n") + note;
        if (!askYes(title, text))
            return false;
    }
    return true;
}

bool PageContext::refuseFolders(const QStringList& paths) const
{
    // Only the first folder found is reported, so one call shows at most one box.
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            error(QStringLiteral("The output ") + path + QStringLiteral(" is a folder, not a file: nothing was written"));
            return true;
        }
    }
    return false;
}

bool PageContext::refuseMissingFolders(const QStringList& paths) const
{
    for (const QString& path : paths) {
        // absolutePath resolves a relative path against the current directory, so the parent
        // folder checked is the one the write would use.
        const QFileInfo folder(QFileInfo(path).absolutePath());
        if (!folder.isDir()) {
            error(QStringLiteral("The folder %1 of the output %2 does not exist: nothing was written")
                      .arg(folder.filePath(), path));
            return true;
        }
    }
    return false;
}

bool PageContext::toldGivenUp(const QString& product, const QString& path) const
{
    const QString text = AtomicFileWriter::givenUpText(product, path);
    // An empty text means the last failed write was not a given-up wait, and nothing is shown.
    if (text.isEmpty())
        return false;
    information(text);
    return true;
}

bool PageContext::askYes(const QString& title, const QString& text, Qt::TextFormat format) const
{
    // Esc, Enter and closing the box answer No.
    return showBox(dialogParent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, format,
                   QMessageBox::No) == QMessageBox::Yes;
}

QString PageContext::chooseFile(const QString& filter)
{
    // After Cancel, the empty result clears the memory, so the next dialog opens at Qt's default
    // start.
    lastFilePath = QFileDialog::getOpenFileName(dialogParent, QStringLiteral("Open file"), lastFilePath, filter);
    return lastFilePath;
}

QStringList PageContext::chooseFiles(const QString& filter)
{
    const QStringList paths =
        QFileDialog::getOpenFileNames(dialogParent, QStringLiteral("Open file"), lastFilePath, filter);
    // Unlike chooseFile, Cancel keeps the previous memory here.
    if (!paths.isEmpty())
        lastFilePath = paths.last();
    return paths;
}

QString PageContext::chooseFolder()
{
    outputFolder = QFileDialog::getExistingDirectory(dialogParent, QStringLiteral("Select folder"), outputFolder,
                                                     QFileDialog::ShowDirsOnly);
    return outputFolder;
}

QString PageContext::chooseOutputFile(const QString& fileName)
{
    if (chooseFolder().isEmpty())
        return QString();
    // From here on outputFolder names a file, and the next "Select folder" dialog starts at that
    // path.
    outputFolder += QLatin1Char('/') + fileName;
    return outputFolder;
}

// The size is an unsigned char, so an exact size check can only ask for 1 to 255 bytes.
bool PageContext::openFile(const QString& path, QByteArray& out, unsigned char expectedSize) const
{
    const QString name = QFileInfo(path).fileName();
    switch (WholeFileReader::read(path, expectedSize, out)) {
    case WholeFileReader::Result::Read:
        return true;
    case WholeFileReader::Result::Missing:
        error(QStringLiteral("The file ") + name + QStringLiteral(" does not exist, please check the file's path"));
        return false;
    case WholeFileReader::Result::Unreadable:
        error(QStringLiteral("Unable to open the file ") + name);
        return false;
    case WholeFileReader::Result::WrongSize:
        error(QStringLiteral("Size of ") + name + QStringLiteral(" is expected to be ") +
              QString::number(expectedSize) + QStringLiteral(" bytes"));
        return false;
    }
    // Reached only for a result outside the listed cases, and treated as a failure without a box.
    return false;
}

bool PageContext::loadRecord(const QString& path, std::unique_ptr<FileType>& record, const QString& formatName) const
{
    return fileManager.Open(path.toStdWString(), record, fileManager.fillByte, 0, 0, formatName.toStdWString());
}

// Outside a restore the null list means the file system is not consulted at all.
bool PageContext::restorable(const QString& path) const
{
    if (!restoreSkipped || QFileInfo(path).isFile())
        return true;
    restoreSkipped->append(path);
    return false;
}

void PageContext::directoryUpdate(QString& path, const QString& key) const
{
    // USER is tried first, then USERNAME.
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    // The programming tool's path, the same on every platform.
    const QString config = QStringLiteral("C:/Users/") + user + QStringLiteral("/Norvane/Flintmark/config.ini");
    const auto choose = [this](const QString& start) {
        return QFileDialog::getOpenFileName(dialogParent, QStringLiteral("Open file"), start,
                                            QStringLiteral("XML files (*.xml)"));
    };
    // When a folder has the config file's name, settings are bypassed: the dialog starts at the
    // current path and nothing is stored.
    if (QFileInfo(config).isDir()) {
        path = choose(path);
        return;
    }
    QSettings settings(config, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Directories"));
    if (QFileInfo::exists(config)) {
        // An existing file without the key gets it added empty first, so the dialog starts at Qt's
        // default.
        if (!settings.childKeys().contains(key)) {
            settings.setValue(key, QString());
            settings.sync();
        }
        path = choose(settings.value(key).toString());
    } else {
        // A missing config file is created by QSettings with the key empty.
        settings.setValue(key, QString());
        settings.sync();
        qDebug() << settings.childKeys();
        path = choose(QString());
    }
    // The result is stored even when empty, so a Cancel also clears the remembered start.
    settings.setValue(key, path);
    settings.sync();
}

void PageContext::addKeyNonceTarget(const KeyNonceTarget& target)
{
    keyNonceTargets.append(target);
}

void PageContext::generateKeyNonceFile(bool key, QWidget* page)
{
    // The folder dialog comes first, so a page that was never registered returns silently after a
    // folder has been chosen.
    if (chooseFolder().isEmpty())
        return;
    const KeyNonceTarget* target = nullptr;
    for (const KeyNonceTarget& candidate : keyNonceTargets) {
        if (candidate.page == page) {
            target = &candidate;
            break;
        }
    }
    if (!target)
        return;
    // The name is fixed: a file of that name in the folder is a key or
    // nonce that earlier packages were made with, replaced only when the
    // user says so.
    const QString name = key ? target->keyFileName : target->nonceFileName;
    const QString path = outputFolder + QLatin1Char('/') + name;
    // The page's other field names the file that its packages are made
    // with: the new key (or nonce) may not take its place.
    RunFiles files;
    const QLineEdit* other = key ? target->nonceField : target->keyField;
    // The other field's file is registered as read and the new file as written, so any refusal
    // RunFiles finds between them is reported by PageOutputs with its own box.
    files.read(other->text(), key ? QStringLiteral("nonce file") : QStringLiteral("encryption key file"));
    files.written(path, key ? QStringLiteral("encryption key file") : QStringLiteral("nonce file"));
    if (PageOutputs(*this, files).refused() || !confirmOverwrite(path))
        return;
    // The folder memory becomes the new file's path, so the next dialog
    // starts there.
    outputFolder += QLatin1Char('/') + name;
    QLineEdit* field = key ? target->keyField : target->nonceField;
    field->setText(outputFolder);
    // The path handed to the generator is read back from the field after it is set.
    QString written = field->text();
    // Key files hold 15 characters and a newline, nonce files 11 and one.
    if (preparation.AesKeyNonceGeneration(written, key ? 15 : 11))
        success(key ? QStringLiteral("Encryption Key file successfully created")
                    : QStringLiteral("Nonce file successfully created"));
    else
        error(key ? QStringLiteral("Encryption Key Generation Failed !!")
                  : QStringLiteral("Nonce File Generation Failed !!"));
}

void PageContext::addClearStep(std::function<void()> step)
{
    clearSteps.append(std::move(step));
}

void PageContext::runClearSteps() const
{
    // Steps run in the order the pages registered them, one step per page.
    for (const std::function<void()>& step : clearSteps)
        step();
}

void PageContext::addPackageViewStep(std::function<void()> step)
{
    packageViewSteps.append(std::move(step));
}

void PageContext::runPackageViewSteps() const
{
    // Steps run in the order they were added, before the viewer loads anything.
    for (const std::function<void()>& step : packageViewSteps)
        step();
}
