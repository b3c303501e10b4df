/*
 * Looks at and moves the names a stopped run's record lists, for RunRecovery. Each look uses lstat
 * or an opened descriptor and never follows a link. Each move or removal checks, as close to the
 * act as the system calls allow, that the name still holds the expected file. regularAt is the
 * shared look: it returns a FileIdentity and reports through optional outputs whether something
 * else stood there and whether the look failed for a reason of notKnown. seenOf gathers one
 * place's names and hashes the files whose size fits. The listings at the end size files and tool
 * folders for RecoveryWords' lines, skipping any that a live run holds by a lock.
 */
#include "RecoveryFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <QFile>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ContentDigest.h"
#include "HiddenNames.h"
#include "SystemReason.h"

QByteArray RecoveryFiles::encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString RecoveryFiles::folderOf(const QString& path)
{
    // A path with no slash, or with only a leading one, gives "/": "/a" gives "/", and "/x/a"
    // gives "/x".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString RecoveryFiles::nameOf(const QString& path)
{
    // With no slash, lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool RecoveryFiles::sameNoted(const Identity& now, const Identity& noted)
{
    // A missing identity on either side never counts as the same, even when both are missing.
    if (!now.present() || !noted.present())
        return false;
    // All three zero means a version-1 record noted only the inode, so the inode alone is
    // compared.
    if (noted.device == 0 && noted.size == 0 && noted.modifiedNs == 0)
        return now.inode == noted.inode;
    return now == noted;
}

bool RecoveryFiles::sameInode(const Identity& a, const Identity& b)
{
    return a.present() && b.present() && a.device == b.device && a.inode == b.inode;
}

bool RecoveryFiles::notKnown(int error)
{
    return error != 0 && error != ENOENT && error != ENOTDIR && error != ELOOP && error != ENXIO;
}

FileIdentity RecoveryFiles::regularAt(const QString& path, bool* other, int* links, int* error)
{
    if (error)
        *error = 0;
    struct stat info {};
    // lstat reports a symbolic link as a link rather than following it, so a link counts as other.
    if (::lstat(encoded(path).constData(), &info) != 0) {
        // Any failure except ENOENT counts as something there, even one notKnown keeps out of
        // `error`.
        if (other)
            *other = errno != ENOENT;
        if (error && notKnown(errno))
            *error = errno;
        return Identity();
    }
    if (!S_ISREG(info.st_mode)) {
        if (other)
            *other = true;
        return Identity();
    }
    if (links)
        *links = int(info.st_nlink);
    // lstat only decides the kind and the link count; the identity itself comes from
    // FileIdentity::at.
    return Identity::at(path);
}

QString RecoveryFiles::kindAt(const QString& path)
{
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0)
        return errno == ENOENT ? QStringLiteral("nothing") : QStringLiteral("what cannot be looked at");
    if (S_ISREG(info.st_mode))
        return QStringLiteral("a file");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    // Anything not matched above, such as a block or character device, reads as a device.
    return QStringLiteral("a device");
}

RunRecovery::Seen RecoveryFiles::seenOf(const RecordText::Place& place)
{
    RunRecovery::Seen seen;
    // The first name that could not be looked at or read: the place then
    // decides nothing.
    const auto unread = [&](const QString& path, int error) {
        // Only the first unknown failure is kept; once unreadError is set, later failures leave it
        // alone.
        if (notKnown(error) && seen.unreadError == 0) {
            seen.unread = path;
            seen.unreadError = error;
        }
    };
    // One `error` serves every regularAt call below, because regularAt clears it before each look.
    int error = 0;
    seen.folder = Identity::ofFolder(folderOf(place.target));
    seen.target = regularAt(place.target, &seen.targetOther, &seen.targetLinks, &error);
    unread(place.target, error);
    bool other = false;
    seen.temporary = regularAt(place.temporary, &other, nullptr, &error);
    seen.hiddenOther = other;
    unread(place.temporary, error);
    other = false;
    seen.aside = regularAt(place.aside, &other, nullptr, &error);
    // hiddenOther is set when either hidden name holds something that is not a regular file.
    seen.hiddenOther = seen.hiddenOther || other;
    unread(place.aside, error);
    // The size first: a file of another size is no copy of the run's bytes
    // nor of the old file's, and a large one is read only when it may be.
    // Either size the record gives: a record whose identities were swapped
    // by hand gives the new file's size as the old one's.
    if (!place.digest.isEmpty()) {
        const auto mayBe = [&](const Identity& file) {
            // For example, with fresh size 4096 and old size 100, a file of 100 or 4096 bytes is
            // hashed and one of 200 is not.
            return file.present() && (file.size == place.fresh.size || (place.old.present() && file.size == place.old.size));
        };
        // Each digest pointer points into `seen`, so the hashes land there; a name whose size does
        // not fit keeps an empty digest.
        for (const auto& [path, identity, digest] :
             {std::make_tuple(place.target, seen.target, &seen.targetDigest),
              std::make_tuple(place.temporary, seen.temporary, &seen.temporaryDigest),
              std::make_tuple(place.aside, seen.aside, &seen.asideDigest)}) {
            if (!mayBe(identity))
                continue;
            *digest = ContentDigest::ofFile(path, nullptr, &error);
            unread(path, error);
        }
    }
    return seen;
}

bool RecoveryFiles::removeUnheld(const QString& path, const Identity& identity)
{
    if (!identity.present())
        return false;
    const QByteArray name = encoded(path);
    // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps the open from waiting on a FIFO
    // put at the name.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    struct stat named {};
    bool removed = false;
    // The file is unlinked only when all of these hold: it is regular, it belongs to this user, it
    // has one link, it is the noted device and inode, no other lock blocks the exclusive one, and
    // the name still names the opened inode. Closing the descriptor drops the lock.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() && opened.st_nlink == 1
        && opened.st_dev == identity.device && opened.st_ino == identity.inode && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::lstat(name.constData(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

bool RecoveryFiles::removeIfSame(const QString& path, const Identity& identity)
{
    // This compares with full FileIdentity equality, so a file whose size or times changed since
    // it was noted is kept.
    return identity.present() && regularAt(path) == identity && ::unlink(encoded(path).constData()) == 0;
}

bool RecoveryFiles::noExchange(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool RecoveryFiles::moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = encoded(from);
    const QByteArray destination = encoded(to);
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists, in the same step as
    // the move.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (!noExchange(errno))
        return false;
    // link refuses with EEXIST when `to` exists. Once it succeeds, the move counts as done
    // whatever the unlink of `from` returns.
    if (::link(source.constData(), destination.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    // EPERM and EOPNOTSUPP from link mean no hard links here; any other errno ends the move as
    // link left it.
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    struct stat info {};
    // Setting EEXIST makes moveToVisible go on to the next name, as it does after the other two
    // ways refuse.
    if (::lstat(destination.constData(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(source.constData(), destination.constData()) == 0;
}

namespace {

QString visibleName(const QString& target, const QString& suffix, int n)
{
    // With target "a.txt" and suffix "old", n = 1 gives "a.txt.old" and n = 3 gives "a.txt.old-3".
    return target + QLatin1Char('.') + suffix + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
}

} // namespace

QString RecoveryFiles::moveToVisible(const QString& file, const QString& target, const QString& suffix, QString& why)
{
    // EEXIST goes on to the next name; any other errno stops at once with its reason.
    for (int n = 1; n <= kVisibleNames; ++n) {
        const QString visible = visibleName(target, suffix, n);
        if (moveWithoutReplacing(file, visible))
            return visible;
        if (errno != EEXIST) {
            why = systemReason(errno);
            return QString();
        }
    }
    // The reason names the first and the last name tried.
    why = QStringLiteral("%1 to %2 are all taken").arg(visibleName(target, suffix, 1), visibleName(target, suffix, kVisibleNames));
    return QString();
}

QStringList RecoveryFiles::alreadyInView(const RecordText::Place& place)
{
    QStringList found;
    for (int n = 1; n <= kVisibleNames; ++n) {
        const QString visible = visibleName(place.target, QStringLiteral("old"), n);
        // Every name is looked at, not just up to the first match, and sameNoted lets a version-1
        // record match by inode alone.
        if (sameNoted(regularAt(visible), place.old))
            found << visible;
    }
    return found;
}

namespace {

// The digest of `path` as `RecoveryFiles::isRunsFile` and `isOldFile` read
// it, with `error` set only for a reason of notKnown.
QByteArray digestOf(const QString& path, int* error)
{
    // A local `failure` keeps a known reason such as ENOENT out of `error`, which keeps whatever
    // regularAt put there.
    int failure = 0;
    const QByteArray digest = ContentDigest::ofFile(path, nullptr, &failure);
    if (error && RecoveryFiles::notKnown(failure))
        *error = failure;
    return digest;
}

} // namespace

bool RecoveryFiles::isRunsFile(const QString& path, const RecordText::Place& place, const Identity& seenNew,
                               int* error)
{
    const Identity now = regularAt(path, nullptr, nullptr, error);
    if (!now.present())
        return false;
    // Without a digest, only the identity that the decision found counts as the run's file.
    if (place.digest.isEmpty())
        return now == seenNew;
    // The size is compared first, so a file of another size is never read.
    return now.size == place.fresh.size && digestOf(path, error) == place.digest;
}

bool RecoveryFiles::isOldFile(const QString& path, const RecordText::Place& place, int* error)
{
    const Identity now = regularAt(path, nullptr, nullptr, error);
    if (!now.present())
        return false;
    if (sameNoted(now, place.old))
        return true;
    // An old digest equal to the new one cannot tell the old bytes from the run's, so it is not
    // used to match.
    return !place.oldDigest.isEmpty() && place.oldDigest != place.digest && now.size == place.old.size
        && digestOf(path, error) == place.oldDigest;
}

QString RecoveryFiles::freeHiddenName(const RecordText::Place& place, const QString& besides)
{
    for (const QString& name : {place.temporary, place.aside}) {
        struct stat info {};
        // A name is free only when lstat fails with ENOENT; any other failure counts as taken. The
        // temporary name is tried before the aside one.
        if (name != besides && ::lstat(encoded(name).constData(), &info) != 0 && errno == ENOENT)
            return name;
    }
    return QString();
}

QList<RecoveryFiles::Sized> RecoveryFiles::stillThere(const QStringList& paths)
{
    QList<Sized> named;
    for (const QString& path : paths) {
        const Identity file = regularAt(path);
        // Sized compares paths only, so a path given twice is listed once.
        if (file.present() && !named.contains({path}))
            named << Sized{path, file.size};
    }
    return named;
}

namespace {

// The bytes of the regular files in the folder `fd` is open on (a tool's
// folder holds the file the tool wrote, nothing else).
qint64 bytesIn(int fd)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed and the caller's `fd` stays open.
    const int listing = ::dup(fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    qint64 bytes = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        // fstatat does not follow links here. Only regular files add to the count; "." and ".."
        // are folders and add nothing, and a folder that cannot be listed counts 0 bytes.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            bytes += qint64(info.st_size);
    }
    ::closedir(dir);
    return bytes;
}

RecoveryFiles::Sized folderSized(const QString& path, int fd)
{
    return {path, bytesIn(fd), true};
}

} // namespace

QList<RecoveryFiles::Sized> RecoveryFiles::foldersThere(const QStringList& paths)
{
    QList<Sized> named;
    for (const QString& path : paths) {
        if (named.contains({path}))
            continue;
        // A link or anything that is not a folder fails to open and is skipped.
        const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        named << folderSized(path, fd);
        ::close(fd);
    }
    return named;
}

QList<RecoveryFiles::Sized> RecoveryFiles::hiddenBeside(const QStringList& targets, const QSet<QString>& named)
{
    // The targets of each folder, by the part of a hidden file's or tool
    // folder's name that comes before its random letters, so that one
    // listing of a folder serves all of its targets.
    struct Forms {
        QHash<QString, QString> files;
        QHash<QString, QString> folders;
    };
    QHash<QString, Forms> byFolder;
    for (const QString& target : targets) {
        const QString hidden = nameOf(HiddenNames::fileBeside(target));
        const QString tools = nameOf(HiddenNames::folderBeside(target));
        Forms& forms = byFolder[folderOf(target)];
        // The key drops the name's random letters, so one listing of a folder matches the hidden
        // names of all its targets.
        forms.files.insert(hidden.left(hidden.size() - HiddenNames::kFileLetters), target);
        forms.folders.insert(tools.left(tools.size() - HiddenNames::kFolderLetters), target);
    }
    QList<Sized> found;
    for (auto folder = byFolder.cbegin(); folder != byFolder.cend(); ++folder) {
        DIR* dir = ::opendir(encoded(folder.key()).constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            // Only names that begin with a dot can be hidden names.
            if (!name.startsWith(QLatin1Char('.')))
                continue;
            const auto file = folder.value().files.constFind(name.left(name.size() - HiddenNames::kFileLetters));
            const auto tools = folder.value().folders.constFind(name.left(name.size() - HiddenNames::kFolderLetters));
            // A name must be longer than the random letters, and isFileOf checks the whole form. A
            // name that fits as a file is never also taken as a folder.
            const bool isFile = name.size() > HiddenNames::kFileLetters && file != folder.value().files.constEnd()
                && HiddenNames::isFileOf(name, nameOf(*file));
            const bool isFolder = !isFile && name.size() > HiddenNames::kFolderLetters
                && tools != folder.value().folders.constEnd() && HiddenNames::isFolderOf(name, nameOf(*tools));
            const QString path = folder.key() + QLatin1Char('/') + name;
            if ((!isFile && !isFolder) || named.contains(path))
                continue;
            // A file a live run holds is its temporary file; a folder, its
            // tool's.
            const int fd = ::open(encoded(path).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
            if (fd < 0)
                continue;
            struct stat info {};
            // The shared lock is granted only when no one holds an exclusive lock. A name whose
            // lock cannot be had counts as held by a live run and is skipped, and close releases
            // the lock.
            if (::fstat(fd, &info) == 0 && (isFolder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))
                && ::flock(fd, LOCK_SH | LOCK_NB) == 0)
                found << (isFolder ? folderSized(path, fd) : Sized{path, qint64(info.st_size)});
            ::close(fd);
        }
        ::closedir(dir);
    }
    // Hash order is unspecified, so sorting by path gives the same order on every start.
    std::sort(found.begin(), found.end(), [](const Sized& a, const Sized& b) { return a.path < b.path; });
    return found;
}
