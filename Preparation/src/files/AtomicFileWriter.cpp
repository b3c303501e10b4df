#include "AtomicFileWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileSet.h"
#include "ContentDigest.h"
#include "HiddenNames.h"
#include "RunJournal.h"
#include "SystemReason.h"
#include "TerminationRequests.h"

namespace {

// How often a new name is tried when another file already has the one
// drawn; a clash needs a file of the same random name in the folder.
constexpr int kNameAttempts = 16;

// Bytes go to the file in pieces of this size. One write of a whole
// payload (tens of MiB) is held up far longer in the kernel:
// measured on the development machine, one 64 MiB write took 0.07-0.45 s
// where the same bytes in 128 KiB pieces took 0.02-0.03 s.
constexpr qint64 kWritePiece = qint64(128) << 10;

thread_local int lastError = 0;
// What the failure's words say of the earlier files, all kept: said after
// the system's reason, so that the last word on a file the run did not
// replace is never the warning that it "will be overwritten".
thread_local QString lastEarlier;

bool holdsFile(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whatever the cause (a full disk, a read-only folder, a folder in an
// output's place), the words on the earlier files of a failed write of
// `targets`, the one at `failed` being the file the failure names: a
// folder in an output's place is no earlier file of it. A lone earlier
// file other than the named one is named too, as "the earlier file is
// kept" would be read as the named one's.
QString earlierFilesWords(const QStringList& targets, int failed)
{
    QStringList earlier;
    for (const QString& target : targets) {
        if (holdsFile(target))
            earlier << target;
    }
    if (earlier.isEmpty())
        return QStringLiteral("; nothing was written");
    if (earlier.size() > 1)
        return QStringLiteral("; the earlier files are kept");
    if (failed >= 0 && failed < targets.size() && earlier.first() == targets[failed])
        return QStringLiteral("; the earlier file is kept");
    return QStringLiteral("; the earlier file %1 is kept").arg(earlier.first());
}

std::atomic<int> failures{0};

mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const struct {
        QFileDevice::Permission flag;
        mode_t bit;
    } bits[] = {{QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
                {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
                {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto& b : bits) {
        if (permissions.testFlag(b.flag))
            mode |= b.bit;
    }
    return mode;
}

// True, with errno set to EINTR, when the program was asked to end: the
// file being written is given up.
bool terminationRequested()
{
    if (TerminationRequests::pending() == 0)
        return false;
    errno = EINTR;
    return true;
}

// Writes every byte of `parts` to `fd` and syncs it, each piece added to
// `digest` as it goes; false with errno set.
// A write cut short by the file-size limit (the program ignores SIGXFSZ)
// or a full disk ends in EFBIG or ENOSPC; one given up because the program
// was asked to end, in EINTR.
bool writeAll(int fd, const std::vector<QByteArray>& parts, ContentDigest& digest)
{
    for (const QByteArray& part : parts) {
        const char* data = part.constData();
        qint64 left = part.size();
        while (left > 0) {
            if (terminationRequested())
                return false;
            const ssize_t written = ::write(fd, data, static_cast<size_t>(std::min(kWritePiece, left)));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (written == 0) {
                errno = EIO;
                return false;
            }
            digest.add(data, written);
            data += written;
            left -= written;
        }
    }
    // Buffered bytes may fail only when they reach the disk, so the sync
    // counts as part of the write.
    return !terminationRequested() && ::fsync(fd) == 0;
}

} // namespace

void AtomicFileWriter::recordFailure(int error)
{
    lastError = error;
}

void AtomicFileWriter::recordEarlierFiles(const QStringList& targets, int failed)
{
    lastEarlier = earlierFilesWords(targets, failed);
}

void AtomicFileWriter::recordPartPutBack(const QString& words)
{
    lastEarlier = QStringLiteral("; ") + words;
}

void AtomicFileWriter::countFailure()
{
    ++failures;
}

int AtomicFileWriter::failedWrites()
{
    return failures.load();
}

void AtomicFileWriter::failureTolerated()
{
    --failures;
}

void AtomicFileWriter::Prepared::release()
{
    if (!temporary.isEmpty())
        ::unlink(QFile::encodeName(temporary).constData());
    temporary.clear();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QString AtomicFileWriter::lastFailureReason()
{
    if (lastError == 0)
        return QString();
    // The set's folder lock given up while another run held it: the
    // system's "Operation canceled" would not tell the user what became of
    // the files.
    if (lastError == ECANCELED)
        return QStringLiteral("the wait for another run writing into its folder was given up; nothing was written "
                              "and the earlier files are kept");
    return systemReason(lastError) + lastEarlier;
}

QString AtomicFileWriter::earlierFilesText(const QStringList& targets, int named)
{
    return earlierFilesWords(targets, named);
}

int AtomicFileWriter::lastFailureError()
{
    return lastError;
}

QString AtomicFileWriter::failureDetail(const QString& path)
{
    const QString reason = lastFailureReason();
    return reason.isEmpty() ? path : path + QStringLiteral(": ") + reason;
}

QString AtomicFileWriter::givenUpText(const QString& product, const QString& path)
{
    if (lastError != ECANCELED)
        return QString();
    return QStringLiteral("%1 not created: you gave up waiting for another run writing into the folder %2; nothing "
                          "was written, the existing files are kept")
        .arg(product, QFileInfo(path).absolutePath());
}

AtomicFileWriter::Result AtomicFileWriter::prepare(const QString& targetPath, const std::vector<QByteArray>& parts,
                                                   const Options& options, Prepared& prepared, RunJournal& journal)
{
    recordFailure(0);
    if (terminationRequested()) {
        recordFailure(errno);
        return Result::WriteFailed;
    }
    QFileInfo target(targetPath);
    // Replacing a link by a file would cut what the user linked; the file
    // the link leads to is the one to replace.
    if (target.isSymLink())
        target = QFileInfo(target.symLinkTarget());
    prepared.target = target.absoluteFilePath();
    const QByteArray targetName = QFile::encodeName(prepared.target);

    struct stat existing {};
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    // A folder or a device in the way is never replaced by a file.
    if (exists && !S_ISREG(existing.st_mode)) {
        recordFailure(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
        return Result::ReplaceFailed;
    }
    // The rule of the command line: an output that its user may not write
    // is not replaced behind the user's back, even though the folder would
    // let a rename do it. Root may write any file but an immutable one.
    if (exists && ::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        if (!(options.replaceOwnReadOnly && error == EACCES && existing.st_uid == ::geteuid())) {
            recordFailure(error);
            return Result::CannotCreate;
        }
    }

    // The mode is given to open(2) itself, so that key material is never
    // readable by others, not even for the instant between creating the
    // file and changing its mode.
    const bool ownMode = bool(options.permissions);
    const mode_t wanted = ownMode ? modeOf(options.permissions) : mode_t(0666);
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        prepared.temporary = HiddenNames::fileBeside(prepared.target);
        // Named in the journal before it exists, so that the next start
        // removes it whenever this run ends too early.
        journal.noteTemporary(prepared.target, prepared.temporary);
        fd = ::open(QFile::encodeName(prepared.temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    wanted);
        // A clash draws another name, any other failure ends the write.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        recordFailure(errno);
        prepared.temporary.clear();
        return Result::CannotCreate;
    }
    // Which file bears the name, so that the next start removes this one
    // and no other.
    journal.noteMade(prepared.temporary, RunJournal::Identity::ofOpen(fd));
    // Locked for as long as the run holds it: a run that writes the same
    // target later removes only temporary files that nobody holds.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // The process's umask may have taken bits from the asked mode (which is
    // then set whole: it only gains bits the caller chose); an existing
    // target's permission bits carry over to a file that was given none.
    // Either way before any byte is written.
    const mode_t mode = ownMode ? wanted : exists ? (existing.st_mode & 0777) : mode_t(0);
    struct stat created {};
    if ((ownMode || exists) && ::fstat(fd, &created) == 0 && (created.st_mode & 07777) != mode
        && ::fchmod(fd, mode) != 0 && ownMode) {
        recordFailure(errno);
        ::close(fd);
        ::unlink(QFile::encodeName(prepared.temporary).constData());
        prepared.temporary.clear();
        return Result::CannotCreate;
    }

    // The file stays open, and so locked, until the set is done with it.
    prepared.fd = fd;
    ContentDigest digest;
    if (!writeAll(fd, parts, digest)) {
        recordFailure(errno);
        prepared.release();
        return Result::WriteFailed;
    }
    if (options.check && !options.check(prepared.temporary)) {
        recordFailure(0);
        prepared.release();
        return Result::CheckFailed;
    }
    prepared.digest = digest.finish();
    return Result::Written;
}

AtomicFileWriter::Result AtomicFileWriter::write(const QString& targetPath, const QByteArray& bytes,
                                                 const Check& check, QFileDevice::Permissions permissions)
{
    return writeParts(targetPath, std::vector<QByteArray>{bytes}, check, permissions);
}

AtomicFileWriter::Result AtomicFileWriter::writeParts(const QString& targetPath, const std::vector<QByteArray>& parts,
                                                      const Check& check, QFileDevice::Permissions permissions)
{
    Options options;
    options.check = check;
    options.permissions = permissions;
    return writeParts(targetPath, parts, options);
}

AtomicFileWriter::Result AtomicFileWriter::writeParts(const QString& targetPath, const std::vector<QByteArray>& parts,
                                                      const Options& options)
{
    // A set of one file: the same checks, the same lock on the folder
    // against a set of another run being put in place there.
    AtomicFileSet one;
    one.add(targetPath, parts, options);
    return one.write();
}

bool AtomicFileWriter::readsBackAs(const QString& path, const std::vector<QByteArray>& parts)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        recordFailure(errno);
        return false;
    }
    QByteArray piece(static_cast<int>(kWritePiece), Qt::Uninitialized);
    bool same = true;
    int error = 0;
    for (std::size_t part = 0; part < parts.size() && same; ++part) {
        const char* expected = parts[part].constData();
        qint64 left = parts[part].size();
        while (left > 0 && same) {
            const ssize_t got = ::read(fd, piece.data(), static_cast<size_t>(std::min(kWritePiece, left)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                error = got < 0 ? errno : EIO;
                same = false;
                break;
            }
            same = std::memcmp(piece.constData(), expected, static_cast<size_t>(got)) == 0;
            if (!same)
                error = EIO;
            expected += got;
            left -= got;
        }
    }
    // Bytes past the last part are bytes the file should not hold.
    if (same) {
        char extra = 0;
        ssize_t got = 0;
        do {
            got = ::read(fd, &extra, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 0) {
            error = got < 0 ? errno : EIO;
            same = false;
        }
    }
    ::close(fd);
    recordFailure(error);
    return same;
}

void AtomicFileWriter::syncFolders(QStringList folders)
{
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

int AtomicFileWriter::refusalBeforeWrite(const QString& targetPath)
{
    QFileInfo target(targetPath);
    if (target.isSymLink())
        target = QFileInfo(target.symLinkTarget());
    const QByteArray name = QFile::encodeName(target.absoluteFilePath());
    struct stat existing {};
    if (::stat(name.constData(), &existing) != 0)
        return 0;
    if (!S_ISREG(existing.st_mode))
        return S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (::faccessat(AT_FDCWD, QFile::encodeName(target.absolutePath()).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}
