// What the pages share, handed to every page when the page container builds
// it: the engine and the loader, the container's folder memories, the boxes
// and file dialogs that every page shows the same way, and the registries
// through which one page reaches fields or steps of others without knowing
// them (the shared "Open" fields, the key and nonce "Generate" targets, the
// "Clear" steps and the steps before a package is viewed).
#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <qnamespace.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "RunFiles.h"
#include "FileManager.h"
#include "Preparation.h"

class QLineEdit;
class QWidget;

class PageContext {
public:
    PageContext(Preparation& preparation, FileManager& fileManager, QString& lastFilePath, QString& outputFolder);
    PageContext(const PageContext&) = delete;
    PageContext& operator=(const PageContext&) = delete;

    // The container's engine and loader; the loader's fill byte is the
    // padding byte of every firmware load.
    Preparation& preparation;
    FileManager& fileManager;
    // The container's memories of the open-file and "Select folder" dialogs.
    QString& lastFilePath;
    QString& outputFolder;
    // Parent of every box and dialog of the pages: the page container.
    QWidget* dialogParent = nullptr;

    // Modal boxes with a single OK button, titled "Error", "Warning",
    // "Success" and "Information".
    void error(const QString& text) const;
    void warning(const QString& text) const;
    void success(const QString& text) const;
    void information(const QString& text) const;
    // True when nothing exists at `path` or the "File exists" question was
    // answered Yes; any other answer abandons the write. No is the default
    // button, so Enter keeps the existing file. A folder at `path` is
    // refused at once (`refuseFolders`), without the question.
    bool confirmOverwrite(const QString& path) const;
    // The overwrite question of files written as one set, asked once for
    // each folder that already holds files of the set: the question of
    // `confirmOverwrite` naming the folder too when the folder holds one of
    // them, else one naming the folder and how many. `note`, when not
    // empty, is said in the question of the folder `noteFolder` after its
    // text, or in a question of its own when that folder holds no file of
    // the set. True when nothing exists or every question was answered
    // Yes; the first other answer ends the questions. Folders in the
    // files' places were refused before (PageOutputs).
    bool confirmOverwriteSet(const QStringList& paths, const QString& noteFolder = QString(),
                             const QString& note = QString()) const;
    // True, after the "Error" box naming it, when one of `paths` is a
    // folder, which no output file may take the place of. The one writing
    // step of the pages (PageOutputs) says its refusals through it.
    bool refuseFolders(const QStringList& paths) const;
    // True, after the "Error" box naming the folder and the file, when the
    // folder of one of `paths` does not exist: told before any question or
    // work, not as the write's failure after them.
    bool refuseMissingFolders(const QStringList& paths) const;
    // True, after an "Information" box saying that the user gave it up and
    // naming the folder of `path`, when the last failed write of files was
    // a wait for another run's folder that the user gave up
    // (FolderLocks); `product` is what was not created ("ZVL").
    bool toldGivenUp(const QString& product, const QString& path) const;
    // A question box with Yes and No; true only when Yes was clicked. Rich
    // text is for the caller's own markup: outside text in it must be
    // escaped.
    bool askYes(const QString& title, const QString& text, Qt::TextFormat format = Qt::PlainText) const;

    // "Open file" at `lastFilePath`; the result, also an empty one after
    // Cancel, becomes `lastFilePath`.
    QString chooseFile(const QString& filter);
    // The multi-file "Open file"; a non-empty choice leaves its last path
    // in `lastFilePath`.
    QStringList chooseFiles(const QString& filter);
    // "Select folder" (folders only) at `outputFolder`; the result, also an
    // empty one, becomes `outputFolder`.
    QString chooseFolder();
    // As `chooseFolder`; a chosen folder gets "/" + `fileName` appended in
    // `outputFolder` itself, which is returned (empty after Cancel).
    QString chooseOutputFile(const QString& fileName);
    // The template dialog of the ULkey and Image Gen pages ("XML files"):
    // it starts at the last choice kept under `key` in group "Directories"
    // of the device programming tool's per-user "config.ini", and keeps the
    // new choice there (also an empty one after Cancel).
    void directoryUpdate(QString& path, const QString& key) const;

    // Reads the whole file at `path`; a non-zero `expectedSize` is the
    // exact size the file must have. Failures show their "Error" box and
    // leave `out` empty.
    bool openFile(const QString& path, QByteArray& out, unsigned char expectedSize) const;
    // Loads `path` with the padding byte; the loader reports failures.
    bool loadRecord(const QString& path, std::unique_ptr<FileType>& record,
                    const QString& formatName = QString()) const;

    // While the settings file is restored: the saved paths that were left
    // out because they name no regular file (missing, a folder, a FIFO that
    // would block the read), which the restore reports once for all. Null
    // at any other time.
    QStringList* restoreSkipped = nullptr;
    // During a restore, true when `path` names a regular file; otherwise the
    // path joins `restoreSkipped`. Always true outside a restore.
    bool restorable(const QString& path) const;

    // Fields that the KPV page's key, nonce and option-byte "Open" buttons
    // fill at once; each page adds its own.
    QVector<QLineEdit*> sharedKeyFields;
    QVector<QLineEdit*> sharedNonceFields;
    QVector<QLineEdit*> sharedObFields;
    // The HSM page's key and nonce fields, which the ZVL page's "Open" fill
    // too; the HSM page adds them.
    QVector<QLineEdit*> hsmKeyFields;
    QVector<QLineEdit*> hsmNonceFields;

    // A page with key and nonce "Generate" buttons: the names of the files
    // they write and the fields that receive their paths.
    struct KeyNonceTarget {
        QWidget* page;
        QString keyFileName;
        QString nonceFileName;
        QLineEdit* keyField;
        QLineEdit* nonceField;
    };
    void addKeyNonceTarget(const KeyNonceTarget& target);
    // Asks for a folder, writes a key (or nonce) file of `page`'s name into
    // it, puts its path into the page's field and reports the outcome.
    void generateKeyNonceFile(bool key, QWidget* page);

    // A reset that "Clear" runs; each page adds its own when it is built,
    // so pages that were never built are never touched.
    void addClearStep(std::function<void()> step);
    void runClearSteps() const;

    // Steps that run before either package viewer loads a package (the
    // KPVx page drops its list selections).
    void addPackageViewStep(std::function<void()> step);
    void runPackageViewSteps() const;

    // The ZVL modules listed on the KPV page, which a KPVx package carries
    // too; set by the container once both pages exist.
    std::function<QList<FileData*>()> listedZvlModules;

private:
    QVector<KeyNonceTarget> keyNonceTargets;
    QVector<std::function<void()>> clearSteps;
    QVector<std::function<void()>> packageViewSteps;
};
