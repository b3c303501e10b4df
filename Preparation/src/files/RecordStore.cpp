#include "RecordStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HiddenNames.h"
#include "SystemReason.h"
#include "UserFolders.h"

namespace {

// A record's name: "run-<process id>-<eight letters>.journal"; set aside,
// ".damaged" after it, or ".<n>.damaged" when that is taken.
const char kPrefix[] = "run-";
const char kSuffix[] = ".journal";
const char kSetAside[] = ".damaged";
constexpr int kRecordLetters = 8;
// How many set-aside records the state folder keeps, the newest; the
// highest n of a set-aside name.
constexpr int kSetAsideKept = 4;
constexpr int kSetAsideNames = 16;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString folderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString namePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool digitsOnly(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Why the open folder or record `fd` must not be trusted; empty when it may.
QString untrusted(int fd, bool folder)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return systemReason(errno);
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
    return systemReason(error);
}

// Opens the state folder `where` for reading its records, under the rule
// it was made by (UserFolders): -1 with `why` empty when there is no
// folder (no record either), with `why` set when the folder must not be
// read.
int openTrustedFolder(const QString& where, QString& why)
{
    why.clear();
    UserFolders::Failure failure;
    const int fd = UserFolders::openExisting(where, &failure);
    if (fd < 0) {
        if (!failure.missing)
            why = failure.folder == where ? failure.reason : failure.text();
        return -1;
    }
    why = untrusted(fd, true);
    if (!why.isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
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


// The record names of the folder `dirFd`, in order.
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
        if (RecordStore::isRecordName(name))
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// Renames the record `name` of `dirFd` to a name the start ignores; the
// name it got, or empty when it could not be moved.
QString setAsideName(int dirFd, const QString& name)
{
    for (int n = 1; n <= kSetAsideNames; ++n) {
        const QString aside = n == 1 ? name + QLatin1String(kSetAside)
                                     : name + QStringLiteral(".%1").arg(n) + QLatin1String(kSetAside);
        if (::renameat2(dirFd, encoded(name).constData(), dirFd, encoded(aside).constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

// Whether the entry `name` of `dirFd` is a record the program set aside:
// the user's own regular file of one link that begins with a version mark.
// Its modification time goes to `modifiedNs`.
bool setAsideByUs(int dirFd, const char* name, qint64& modifiedNs)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const QByteArray mark = RecordText::header().left(RecordText::header().indexOf(' ') + 1);
    bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
    if (ours) {
        char start[32] = {};
        const ssize_t got = ::pread(fd, start, std::size_t(mark.size()), 0);
        ours = got == mark.size() && QByteArray(start, int(got)) == mark;
        modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    ::close(fd);
    return ours;
}

// Keeps the newest `kSetAsideKept` records that the program set aside; no
// other file of the folder is looked at.
void boundSetAside(int dirFd)
{
    const int listing = ::dup(dirFd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    ::rewinddir(dir);
    std::vector<std::pair<qint64, QByteArray>> found;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        qint64 modified = 0;
        if (RecordStore::isSetAsideName(name) && setAsideByUs(dirFd, entry->d_name, modified))
            found.emplace_back(modified, name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (std::size_t i = kSetAsideKept; i < found.size(); ++i)
        ::unlinkat(dirFd, found[i].second.constData(), 0);
}

QByteArray line(const char* text, const QString& a, const QString& b, const QString& c = QString())
{
    return (c.isNull() ? QString::fromUtf8(text).arg(a, b) : QString::fromUtf8(text).arg(a, b, c)).toUtf8();
}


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

bool RecordStore::isRecordName(const QByteArray& name)
{
    const int dash = name.indexOf('-', int(sizeof kPrefix) - 1);
    const int letters = dash + 1;
    if (!name.startsWith(kPrefix) || !name.endsWith(kSuffix) || dash < 0
        || name.size() != letters + kRecordLetters + int(sizeof kSuffix) - 1
        || !digitsOnly(name.mid(int(sizeof kPrefix) - 1, dash - int(sizeof kPrefix) + 1)))
        return false;
    for (int i = letters; i < letters + kRecordLetters; ++i) {
        if (!std::strchr(HiddenNames::kAlphabet, name.at(i)) || name.at(i) == '\0')
            return false;
    }
    return true;
}

bool RecordStore::isSetAsideName(const QByteArray& name)
{
    if (!name.endsWith(kSetAside))
        return false;
    QByteArray record = name.left(name.size() - int(sizeof kSetAside) + 1);
    if (!record.endsWith(kSuffix)) {
        // ".<n>" between the record's name and ".damaged", n from 2.
        const int dot = record.lastIndexOf('.');
        const QByteArray n = record.mid(dot + 1);
        if (dot < 0 || !digitsOnly(n) || n.startsWith('0') || n.toInt() < 2 || n.toInt() > kSetAsideNames)
            return false;
        record = record.left(dot);
    }
    return isRecordName(record);
}

QString RecordStore::folder()
{
    // No home folder of this user's, no records of this user's to read.
    const StateFolder state = stateFolder();
    return state.why.isEmpty() ? state.where : QString();
}

int RecordStore::create(int& dirFd, QString& name, QString* reason)
{
    dirFd = -1;
    const StateFolder state = stateFolder();
    const QString& where = state.where;
    const auto fail = [&](const QString& why) {
        if (dirFd >= 0)
            ::close(dirFd);
        dirFd = -1;
        if (reason)
            *reason = (where.isEmpty() ? QStringLiteral("$XDG_STATE_HOME/Quillon") : where) + QStringLiteral(": ") + why;
        return -1;
    };
    if (!state.why.isEmpty())
        return fail(state.why);
    UserFolders::Failure failure;
    dirFd = UserFolders::open(state.base, state.relative, &failure);
    if (dirFd < 0)
        return fail(failure.folder == where ? failure.reason : failure.text());
    // A folder that others may write to is left as it is, and no record is
    // kept in it: made owner-only here, it would have the next start act on
    // the records others may have put into it.
    const QString why = untrusted(dirFd, true);
    if (!why.isEmpty())
        return fail(why);
    // The user's own folder that others may only read is closed to them:
    // the records name the user's files.
    struct stat info {};
    if (::fstat(dirFd, &info) == 0 && (info.st_mode & 0077) != 0)
        ::fchmod(dirFd, 0700);
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        name = QLatin1String(kPrefix) + QString::number(::getpid()) + QLatin1Char('-')
            + HiddenNames::randomLetters(kRecordLetters) + QLatin1String(kSuffix);
        fd = ::openat(dirFd, encoded(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        error = errno;
        if (fd < 0 && error != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(systemReason(error));
    // Held until the record is removed: a record whose lock can be taken is
    // one of a run that ended.
    if (::flock(fd, LOCK_EX) != 0) {
        error = errno;
        ::unlinkat(dirFd, encoded(name).constData(), 0);
        ::close(fd);
        return fail(systemReason(error));
    }
    return fd;
}

void RecordStore::forEachEnded(const std::function<void(Ended&)>& each,
                               const std::function<void(const QByteArray&)>& note)
{
    const QString where = folder();
    if (where.isEmpty())
        return;
    QString why;
    const int dirFd = openTrustedFolder(where, why);
    if (dirFd < 0) {
        if (!why.isEmpty())
            note(line("The records of stopped runs in %1 are not read: %2", where, why));
        return;
    }
    for (const QString& name : recordNames(dirFd)) {
        const QString path = where + QLatin1Char('/') + name;
        const QByteArray encodedName = encoded(name);
        // Never waits: not on a FIFO in a record's place, nor on the lock
        // of a run still going.
        const int fd = ::openat(dirFd, encodedName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            note(line("The record %1 of a stopped run is not read: %2", path, openFailure(dirFd, encodedName, errno)));
            continue;
        }
        const QString notOurs = untrusted(fd, false);
        if (!notOurs.isEmpty()) {
            ::close(fd);
            note(line("The record %1 of a stopped run is not read: %2", path, notOurs));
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
        run.fd = fd;
        // A record over the bound is not read at all.
        run.parsed = opened.st_size > kLargestRecord ? RecordText::Parsed::Damaged
                                                     : RecordText::parse(readUpTo(fd, kLargestRecord + 1), run.record);
        each(run);
        release(run);
    }
    ::close(dirFd);
}

void RecordStore::discard(Ended& ended)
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

void RecordStore::release(Ended& ended)
{
    if (ended.fd < 0)
        return;
    ::close(ended.fd);
    ended.fd = -1;
}

QString RecordStore::setAside(Ended& ended)
{
    if (ended.fd < 0)
        return QString();
    const QString where = folderPart(ended.path);
    QString why;
    const int dirFd = openTrustedFolder(where, why);
    QString aside;
    if (dirFd >= 0) {
        // Only while the name still leads to the record that was read.
        struct stat opened {};
        struct stat named {};
        const QByteArray name = encoded(namePart(ended.path));
        if (::fstat(ended.fd, &opened) == 0 && ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            aside = setAsideName(dirFd, namePart(ended.path));
            if (!aside.isEmpty())
                boundSetAside(dirFd);
        }
        ::close(dirFd);
    }
    ::close(ended.fd);
    ended.fd = -1;
    return aside.isEmpty() ? QString() : where + QLatin1Char('/') + aside;
}

