#include "RunJournal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileWriter.h"
#include "DisplayMng.h"
#include "UserFolders.h"

namespace {

const QByteArray kHeader = "quillon-run 2\n";
const QByteArray kAnyHeader = "quillon-run ";
const QByteArray kEnd = "end ";
// "end " and sixteen hexadecimal digits of the checksum.
constexpr int kEndLength = 4 + 16 + 1;
const char kPrefix[] = "run-";
const char kSuffix[] = ".journal";
const char kSetAside[] = ".damaged";

// mkdtemp's letters, which the writers' hidden names use too.
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kToolRandomLength = 6;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// FNV-1a over `bytes`, continued from `sum`: a record cut short or altered
// no longer matches the sum its end mark holds. The mark guards against
// damage, not against the user who owns the folder.
quint64 checksum(quint64 sum, const QByteArray& bytes)
{
    for (const char c : bytes) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 1099511628211ULL;
    }
    return sum;
}
constexpr quint64 kChecksumStart = 14695981039346656037ULL;

QByteArray endMark(quint64 sum)
{
    return kEnd + QByteArray::number(sum, 16).rightJustified(16, '0') + '\n';
}

// A path as one field of a line: no blank, no line feed, no NUL.
QByteArray field(const QString& path)
{
    return encoded(path).toPercentEncoding("/");
}

QByteArray number(qulonglong value)
{
    return QByteArray::number(value);
}

QByteArray identityFields(const RunJournal::Identity& identity)
{
    return number(qulonglong(identity.device)) + ' ' + number(qulonglong(identity.inode)) + ' '
        + number(qulonglong(identity.size)) + ' ' + number(qulonglong(identity.modifiedNs));
}

// The folder part of an absolute path as the writers build hidden names
// beside it, and the name in it.
QString folderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString namePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the open folder or record `fd` must not be trusted; empty when it may.
QString untrusted(int fd, bool folder)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return reasonOf(errno);
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return folder ? QStringLiteral("it is not a folder") : QStringLiteral("it is not a regular file");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("other users may write to it");
    return QString();
}

// Why `path` could not be opened, with a symbolic link named as such.
QString openFailure(int dirFd, const QByteArray& name, int error)
{
    struct stat info {};
    if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return QStringLiteral("it is a symbolic link");
    return reasonOf(error);
}

// Opens the state folder `where` for reading its records: -1 with `why`
// empty when there is no folder (no record either), with `why` set when
// the folder must not be read.
int openTrustedFolder(const QString& where, QString& why)
{
    why.clear();
    const QByteArray name = encoded(where);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return -1;
        why = openFailure(AT_FDCWD, name, error);
        if (error == ENOTDIR && why == reasonOf(error))
            why = QStringLiteral("it is not a folder");
        return -1;
    }
    why = untrusted(fd, true);
    if (!why.isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The names of the folder `dirFd` that may be records, in order.
QStringList recordNames(int dirFd)
{
    QStringList names;
    const int listing = ::dup(dirFd);
    if (listing < 0)
        return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(kPrefix) && name.endsWith(kSuffix))
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// At most `limit` bytes of `fd` from its start.
QByteArray readUpTo(int fd, qint64 limit)
{
    QByteArray content;
    char buffer[16384];
    off_t at = 0;
    while (content.size() < limit) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(buffer, static_cast<int>(got));
        at += got;
    }
    return content;
}

bool numberField(const QByteArray& text, qulonglong& value)
{
    if (text.isEmpty() || text.size() > 20)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok;
}

// An absolute, NUL-free path in the one spelling the writer gives it.
bool pathField(const QByteArray& text, QString& path)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(text);
    if (bytes.isEmpty() || bytes.at(0) != '/' || bytes.contains('\0') || bytes.toPercentEncoding("/") != text)
        return false;
    path = QFile::decodeName(bytes);
    return encoded(path) == bytes;
}

bool identityFields(const QList<QByteArray>& fields, int from, RunJournal::Identity& identity)
{
    qulonglong values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!numberField(fields[from + i], values[i]))
            return false;
    }
    identity.device = static_cast<dev_t>(values[0]);
    identity.inode = static_cast<ino_t>(values[1]);
    identity.size = static_cast<qint64>(values[2]);
    identity.modifiedNs = static_cast<qint64>(values[3]);
    return true;
}

bool isTemporaryOf(const QString& hidden, const QString& target)
{
    return folderPart(hidden) == folderPart(target) && AtomicFileWriter::isHiddenNameOf(namePart(hidden), namePart(target));
}

enum class Parsed { Whole, OlderFormat, Damaged };

// Reads a record whole or not at all: every line well formed, every name
// one the writers make, the end mark's checksum that of the lines.
Parsed parse(const QByteArray& content, RunJournal::Record& record)
{
    record = RunJournal::Record();
    if (!content.startsWith(kHeader))
        return content.startsWith(kAnyHeader) ? Parsed::OlderFormat : Parsed::Damaged;
    if (content.size() < kHeader.size() + kEndLength || !content.endsWith('\n'))
        return Parsed::Damaged;
    const int endAt = content.size() - kEndLength;
    const QByteArray body = content.left(endAt);
    if (content.mid(endAt) != endMark(checksum(kChecksumStart, body)) || !body.endsWith('\n'))
        return Parsed::Damaged;
    const QList<QByteArray> lines = body.mid(kHeader.size()).split('\n');
    QSet<QString> hiddenNames;
    QSet<QString> placedTargets;
    // The last element is the empty rest after the final line feed.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        const QByteArray& kind = fields[0];
        if (!record.places.empty() && kind != "P")
            return Parsed::Damaged;
        if ((kind == "T" || kind == "F") && fields.size() == 3) {
            RunJournal::Hidden hidden;
            hidden.folder = kind == "F";
            if (!pathField(fields[1], hidden.target) || !pathField(fields[2], hidden.path))
                return Parsed::Damaged;
            const bool form = hidden.folder
                ? folderPart(hidden.path) == folderPart(hidden.target)
                    && RunJournal::isToolFolderNameOf(namePart(hidden.path), namePart(hidden.target))
                : isTemporaryOf(hidden.path, hidden.target);
            if (!form || hiddenNames.contains(hidden.path))
                return Parsed::Damaged;
            hiddenNames.insert(hidden.path);
            record.hidden.push_back(hidden);
        } else if (kind == "I" && fields.size() == 4) {
            qulonglong device = 0;
            qulonglong inode = 0;
            QString path;
            if (!numberField(fields[1], device) || !numberField(fields[2], inode) || inode == 0
                || !pathField(fields[3], path))
                return Parsed::Damaged;
            bool named = false;
            for (RunJournal::Hidden& hidden : record.hidden) {
                if (hidden.path == path && !hidden.identity.present()) {
                    hidden.identity.device = static_cast<dev_t>(device);
                    hidden.identity.inode = static_cast<ino_t>(inode);
                    named = true;
                }
            }
            if (!named)
                return Parsed::Damaged;
        } else if (kind == "P" && fields.size() == 12) {
            RunJournal::Place place;
            if (!identityFields(fields, 1, place.old) || !identityFields(fields, 5, place.fresh)
                || !place.fresh.present() || !pathField(fields[9], place.target)
                || !pathField(fields[10], place.temporary) || !pathField(fields[11], place.aside))
                return Parsed::Damaged;
            bool noted = false;
            for (const RunJournal::Hidden& hidden : record.hidden)
                noted = noted || (!hidden.folder && hidden.path == place.temporary && hidden.target == place.target);
            if (!noted || !isTemporaryOf(place.aside, place.target) || place.aside == place.temporary
                || placedTargets.contains(place.target))
                return Parsed::Damaged;
            placedTargets.insert(place.target);
            record.places.push_back(place);
        } else {
            return Parsed::Damaged;
        }
    }
    return Parsed::Whole;
}

// Renames the record `name` of `dirFd` to a name the start ignores; the
// name it got, or empty when it could not be moved.
QString setAside(int dirFd, const QString& name)
{
    for (int n = 1; n <= 16; ++n) {
        const QString aside = n == 1 ? name + QLatin1String(kSetAside)
                                     : name + QStringLiteral(".%1").arg(n) + QLatin1String(kSetAside);
        if (::renameat2(dirFd, encoded(name).constData(), dirFd, encoded(aside).constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

QByteArray line(const char* text, const QString& a, const QString& b, const QString& c = QString())
{
    return (c.isNull() ? QString::fromUtf8(text).arg(a, b) : QString::fromUtf8(text).arg(a, b, c)).toUtf8();
}

} // namespace

RunJournal::Identity RunJournal::Identity::ofOpen(int fd)
{
    Identity identity;
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.size = info.st_size;
        identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return identity;
}

RunJournal::Identity RunJournal::Identity::at(const QString& path)
{
    Identity identity;
    struct stat info {};
    if (!path.isEmpty() && ::lstat(encoded(path).constData(), &info) == 0) {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.size = info.st_size;
        identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return identity;
}

RunJournal::~RunJournal()
{
    finish();
}

namespace {

// Where the journals are kept: "$XDG_STATE_HOME/Quillon" when that names an
// absolute folder, else "<home>/.local/state/Quillon" when the home folder
// may be used (UserFolders); `why` says why there is none.
struct StateFolder {
    QString base;      // an existing folder the state folder lies below
    QString relative;  // the folders below it, made when missing
    QString where;     // the state folder, for messages
    QString why;       // empty when the state folder may be opened
};

StateFolder stateFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return {state, QStringLiteral("Quillon"), state + QStringLiteral("/Quillon"), QString()};
    const QString value = qEnvironmentVariable("HOME");
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {QString(), QString(), QString(), QStringLiteral("neither XDG_STATE_HOME nor HOME names a folder")};
    const QString relative = QStringLiteral(".local/state/Quillon");
    UserFolders::Failure failure;
    const QString home = UserFolders::home(&failure);
    if (home.isEmpty())
        return {QString(), QString(), QDir::cleanPath(value + QLatin1Char('/') + relative), failure.text()};
    return {home, relative, home + QLatin1Char('/') + relative, QString()};
}

} // namespace

QString RunJournal::folder()
{
    // No home folder of this user's, no records of this user's to read.
    const StateFolder state = stateFolder();
    return state.why.isEmpty() ? state.where : QString();
}

bool RunJournal::isToolFolderNameOf(const QString& entry, const QString& targetName)
{
    const QString stem = QLatin1Char('.') + targetName + QStringLiteral(".~");
    if (entry.size() != stem.size() + kToolRandomLength || !entry.startsWith(stem))
        return false;
    for (const QChar c : entry.midRef(stem.size())) {
        if (c.unicode() > 0x7F || c.unicode() == 0 || !std::strchr(kAlphabet, c.toLatin1()))
            return false;
    }
    return true;
}

bool RunJournal::open(QString* reason)
{
    const StateFolder state = stateFolder();
    const QString& where = state.where;
    const auto fail = [&](const QString& why) {
        if (reason)
            *reason = (where.isEmpty() ? QStringLiteral("$XDG_STATE_HOME/Quillon") : where) + QStringLiteral(": ") + why;
        return false;
    };
    if (!state.why.isEmpty())
        return fail(state.why);
    UserFolders::Failure failure;
    dirFd_ = UserFolders::open(state.base, state.relative, &failure);
    if (dirFd_ < 0)
        return fail(failure.folder == where ? failure.reason : failure.text());
    // A folder that others may write to is left as it is, and no record is
    // kept in it: made owner-only here, it would have the next start act on
    // the records others may have put into it.
    const QString why = untrusted(dirFd_, true);
    if (!why.isEmpty()) {
        finish();
        return fail(why);
    }
    // The user's own folder that others may only read is closed to them:
    // the records name the user's files.
    struct stat info {};
    if (::fstat(dirFd_, &info) == 0 && (info.st_mode & 0077) != 0)
        ::fchmod(dirFd_, 0700);
    int error = 0;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        QString random;
        for (int i = 0; i < 8; ++i)
            random += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
        name_ = QLatin1String(kPrefix) + QString::number(::getpid()) + QLatin1Char('-') + random
            + QLatin1String(kSuffix);
        fd_ = ::openat(dirFd_, encoded(name_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        error = errno;
        if (fd_ < 0 && error != EEXIST)
            break;
    }
    if (fd_ < 0) {
        finish();
        return fail(reasonOf(error));
    }
    // Held until the journal is removed: a journal whose lock can be taken
    // is one of a run that ended.
    endAt_ = 0;
    sum_ = kChecksumStart;
    if (::flock(fd_, LOCK_EX) != 0 || !append(kHeader)) {
        error = errno;
        finish();
        return fail(reasonOf(error));
    }
    return true;
}

bool RunJournal::append(const QByteArray& lines)
{
    // The new lines and a new end mark go over the old mark in one write:
    // whatever moment the run ends at, the record on disk is whole up to a
    // mark that matches it.
    const quint64 sum = checksum(sum_, lines);
    const QByteArray bytes = lines + endMark(sum);
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    off_t at = static_cast<off_t>(endAt_);
    while (left > 0) {
        const ssize_t written = ::pwrite(fd_, data, static_cast<size_t>(left), at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        left -= written;
        at += written;
    }
    endAt_ += lines.size();
    sum_ = sum;
    return true;
}

void RunJournal::noteTemporary(const QString& target, const QString& temporary)
{
    if (fd_ >= 0)
        append("T " + field(target) + ' ' + field(temporary) + '\n');
}

void RunJournal::noteFolder(const QString& target, const QString& folder)
{
    if (fd_ >= 0)
        append("F " + field(target) + ' ' + field(folder) + '\n');
}

void RunJournal::noteMade(const QString& path, const Identity& identity)
{
    if (fd_ >= 0 && identity.present())
        append("I " + number(qulonglong(identity.device)) + ' ' + number(qulonglong(identity.inode)) + ' '
               + field(path) + '\n');
}

bool RunJournal::notePlaces(const std::vector<Place>& places, QString* reason)
{
    if (fd_ < 0)
        return false;
    QByteArray lines;
    for (const Place& place : places) {
        lines += "P " + identityFields(place.old) + ' ' + identityFields(place.fresh) + ' ' + field(place.target) + ' '
            + field(place.temporary) + ' ' + field(place.aside) + '\n';
    }
    // A record that a start would not read is no record.
    if (endAt_ + lines.size() + kEndLength > kLargestRecord) {
        if (reason)
            *reason = folder() + QStringLiteral(": the record of so many files would be larger than 1 MiB");
        return false;
    }
    // The record and its name in the folder are on disk before any target
    // changes.
    if (!append(lines) || ::fsync(fd_) != 0 || ::fsync(dirFd_) != 0) {
        if (reason)
            *reason = folder() + QStringLiteral(": ") + reasonOf(errno);
        return false;
    }
    return true;
}

void RunJournal::sayNoRecord(const QString& reason)
{
    static std::atomic<bool> said{false};
    if (reason.isEmpty() || said.exchange(true))
        return;
    const QByteArray text = reason.toUtf8();
    DisplayMng::getInstance()->logMessage(Warning,
                                          L"No intent record can be kept in %s: a run killed while its files take their places is not put back whole by the next start",
                                          text.constData());
}

void RunJournal::finish()
{
    if (fd_ >= 0) {
        ::unlinkat(dirFd_, encoded(name_).constData(), 0);
        ::close(fd_);
        fd_ = -1;
    }
    if (dirFd_ >= 0) {
        ::close(dirFd_);
        dirFd_ = -1;
    }
}

RunJournal::Found RunJournal::endedRuns()
{
    Found found;
    const QString where = folder();
    if (where.isEmpty())
        return found;
    QString why;
    const int dirFd = openTrustedFolder(where, why);
    if (dirFd < 0) {
        if (!why.isEmpty())
            found.notes << line("The records of stopped runs in %1 are not read: %2", where, why);
        return found;
    }
    for (const QString& name : recordNames(dirFd)) {
        const QString path = where + QLatin1Char('/') + name;
        const QByteArray encodedName = encoded(name);
        // Never waits: not on a FIFO in a record's place, nor on the lock
        // of a run still going.
        const int fd = ::openat(dirFd, encodedName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            found.notes << line("The record %1 of a stopped run is not read: %2", path,
                                openFailure(dirFd, encodedName, errno));
            continue;
        }
        const QString notOurs = untrusted(fd, false);
        if (!notOurs.isEmpty()) {
            ::close(fd);
            found.notes << line("The record %1 of a stopped run is not read: %2", path, notOurs);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Removed by its run between the listing and the lock.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0 || ::fstatat(dirFd, encodedName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        Ended run;
        run.path = path;
        const Parsed parsed = opened.st_size > kLargestRecord
            ? Parsed::Damaged
            : parse(readUpTo(fd, kLargestRecord + 1), run.record);
        if (parsed == Parsed::Whole) {
            run.fd = fd;
            found.ended.push_back(std::move(run));
            continue;
        }
        const QString aside = setAside(dirFd, name);
        ::close(fd);
        const char* what = parsed == Parsed::OlderFormat ? "of an older format" : "damaged";
        found.notes << (aside.isEmpty()
                            ? line("The record %1 of a stopped run is %2 and left where it is; no file is touched",
                                   path, QLatin1String(what))
                            : line("The record %1 of a stopped run is %2 and set aside as %3; no file is touched", path,
                                   QLatin1String(what), where + QLatin1Char('/') + aside));
    }
    ::close(dirFd);
    return found;
}

void RunJournal::discard(Ended& ended)
{
    if (ended.fd < 0)
        return;
    // Only while the name still leads to the record that was read.
    struct stat opened {};
    struct stat named {};
    const QByteArray name = encoded(ended.path);
    if (::fstat(ended.fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && opened.st_ino == named.st_ino
        && opened.st_dev == named.st_dev)
        ::unlink(name.constData());
    ::close(ended.fd);
    ended.fd = -1;
}

void RunJournal::release(Ended& ended)
{
    if (ended.fd < 0)
        return;
    ::close(ended.fd);
    ended.fd = -1;
}

bool RunJournal::namedFiles(std::vector<QString>& named)
{
    named.clear();
    const QString where = folder();
    if (where.isEmpty())
        return true;
    QString why;
    const int dirFd = openTrustedFolder(where, why);
    if (dirFd < 0)
        return why.isEmpty();
    for (const QString& name : recordNames(dirFd)) {
        const int fd = ::openat(dirFd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        Record record;
        const bool read = untrusted(fd, false).isEmpty() && ::fstat(fd, &info) == 0 && info.st_size <= kLargestRecord
            && parse(readUpTo(fd, kLargestRecord + 1), record) == Parsed::Whole;
        ::close(fd);
        if (!read)
            continue;
        for (const Hidden& hidden : record.hidden)
            named.push_back(hidden.path);
        for (const Place& place : record.places) {
            named.push_back(place.temporary);
            named.push_back(place.aside);
        }
    }
    ::close(dirFd);
    return true;
}

bool RunJournal::removeToolFolder(const QString& folder, const QString& imageName, const Identity& identity)
{
    const QByteArray name = encoded(folder);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The folder of an image tool's run that ended (its run held a lock on
    // it), made by this user, holding nothing but the image it was writing.
    bool removable = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()
        && (!identity.present() || (info.st_dev == identity.device && info.st_ino == identity.inode))
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool holdsImage = false;
    if (removable) {
        const int listing = ::dup(fd);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0)
                ::close(listing);
            removable = false;
        }
        while (removable && dir) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const QByteArray entryName(entry->d_name);
            if (entryName == "." || entryName == "..")
                continue;
            struct stat image {};
            removable = entryName == encoded(imageName)
                && ::fstatat(fd, entry->d_name, &image, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(image.st_mode)
                && image.st_uid == ::geteuid() && image.st_nlink == 1;
            holdsImage = removable;
        }
        if (dir)
            ::closedir(dir);
    }
    if (removable && holdsImage)
        removable = ::unlinkat(fd, encoded(imageName).constData(), 0) == 0;
    ::close(fd);
    return removable && ::rmdir(name.constData()) == 0;
}
