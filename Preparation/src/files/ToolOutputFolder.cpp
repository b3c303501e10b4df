#include "ToolOutputFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileWriter.h"
#include "HiddenNames.h"
#include "RunRecovery.h"
#include "SetOutcomes.h"
#include "SystemReason.h"
#include "WholeFileReader.h"

ToolOutputFolder::ToolOutputFolder(const QString& target, const QString& tool, const QString& what,
                                   bool replaceOwnReadOnly)
    : given_(target), target_(QFileInfo(target).isSymLink() ? QFileInfo(target).symLinkTarget() : target),
      tool_(tool), what_(what), replaceOwnReadOnly_(replaceOwnReadOnly)
{
}

ToolOutputFolder::~ToolOutputFolder()
{
    if (folder_.isEmpty())
        return;
    // A run that ends here without having put the tool's file in place (the
    // tool failed, or a request stopped it) left the target as it was: the
    // stop line says so. One that put it in place with its set keeps what
    // that set said.
    SetOutcomes::note({SetOutcomes::asBefore(given_)});
    if (!temporary_.isEmpty())
        QFile::remove(temporary_);
    ::rmdir(QFile::encodeName(folder_).constData());
    ::close(lock_);
    journal_.finish();
}

bool ToolOutputFolder::create()
{
    // The rule of every output of the program: a folder in the way is
    // never replaced, nor a file its user may not write, although the
    // folder would let the rename do it.
    const QByteArray existing = QFile::encodeName(target_);
    struct stat old {};
    if (::stat(existing.constData(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return refused(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        if (::faccessat(AT_FDCWD, existing.constData(), W_OK, AT_EACCESS) != 0
            && !(replaceOwnReadOnly_ && errno == EACCES && old.st_uid == ::geteuid()))
            return refused(errno);
    }
    const QFileInfo info(target_);
    removeFoldersOfEndedRuns(info);
    QString unkept;
    journal_.open(&unkept);
    RunJournal::sayNoRecord(unkept);
    // A hidden folder name of mkdtemp's form (0700), named in the record
    // before it is made.
    const QString absolute = info.absoluteFilePath();
    QByteArray name;
    int made = -1;
    for (int attempt = 0; attempt < 16 && made != 0; ++attempt) {
        const QString folder = HiddenNames::folderBeside(absolute);
        journal_.noteFolder(absolute, folder);
        name = QFile::encodeName(folder);
        made = ::mkdir(name.constData(), 0700);
        if (made != 0 && errno != EEXIST)
            break;
    }
    if (made != 0)
        return refused(errno);
    folder_ = QFile::decodeName(name);
    temporary_ = folder_ + QLatin1Char('/') + info.fileName();
    lock_ = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0) {
        ::flock(lock_, LOCK_EX | LOCK_NB);
        journal_.noteMade(folder_, RunJournal::Identity::ofOpen(lock_));
    }
    return true;
}

bool ToolOutputFolder::readWritten(QByteArray& bytes)
{
    if (!QFileInfo::exists(temporary_))
        return nothingWritten();
    switch (WholeFileReader::readRegular(temporary_, bytes)) {
    case WholeFileReader::RegularRead::Read:
        return !bytes.isEmpty() || nothingWritten();
    case WholeFileReader::RegularRead::NotRegular:
        return failed(EINVAL);
    case WholeFileReader::RegularRead::Unreadable:
        break;
    }
    return failed(errno != 0 ? errno : EIO);
}

bool ToolOutputFolder::failed(int error)
{
    reason_ = systemReason(error);
    return false;
}

bool ToolOutputFolder::refused(int error)
{
    // Refused before the tool ran, in the words of a failed write: what
    // became of the earlier file comes after the reason.
    failed(error);
    reason_ += AtomicFileWriter::earlierFilesText({target_});
    return false;
}

bool ToolOutputFolder::nothingWritten()
{
    reason_ = tool_ + QStringLiteral(" ended without writing ") + what_;
    return false;
}

void ToolOutputFolder::removeFoldersOfEndedRuns(const QFileInfo& target)
{
    // Only those the records of ended runs name, while each is the folder
    // noted, holds nothing but the tool's file and no run holds it.
    RunRecovery::sweepBeside({target.absoluteFilePath()});
}
