#include "UserFolders.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SystemReason.h"

namespace {

int fail(UserFolders::Failure* failure, const QString& folder, const QString& reason)
{
    if (failure)
        *failure = {folder, reason};
    return -1;
}

bool ownedByUser(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
}

// Whether a symbolic link of `owner` may be followed: the user's own, or
// root's (an administrator's home on another disk, a ~/.local kept
// elsewhere). A link never changes what it names; only a new link can take
// its name, and that one is its maker's: a link of root's names what root
// chose. Any other user could turn its link to any folder of this user's.
bool trustedLinkOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

// True when `info` is the root folder of the file system.
bool isRootFolder(const struct stat& info)
{
    struct stat root {};
    return ::stat("/", &root) == 0 && root.st_dev == info.st_dev && root.st_ino == info.st_ino;
}

// Why a symbolic link of `owner` that leads to the folder `reached` (when
// `reachedOk`, else the system's `error`) may not be followed; empty when
// it may: the user's own link or root's, to a folder of the user's own,
// never "/".
QString linkRefusal(uid_t owner, bool reachedOk, const struct stat& reached, int error)
{
    if (!trustedLinkOwner(owner))
        return QStringLiteral("it is another user's symbolic link");
    if (!reachedOk)
        return QStringLiteral("it is a symbolic link that leads to no folder: ") + systemReason(error);
    if (!S_ISDIR(reached.st_mode))
        return QStringLiteral("it is a symbolic link that leads to no folder");
    if (isRootFolder(reached))
        return QStringLiteral("it is a symbolic link to the root folder");
    if (reached.st_uid != ::geteuid())
        return QStringLiteral("it is a symbolic link to a folder of another user");
    return QString();
}

enum class Missing { Make, Leave };

// What opening a name below a folder came to.
struct Opened {
    int fd = -1;
    QString why;            // set when fd is -1
    bool absent = false;    // the name is not there
    bool atParent = false;  // the fault is the folder's, not the name's
};

// Opens the name `name` of the open folder `parent` as a folder, following
// it only when it is a link the rule lets through, and making it (0700)
// when it is missing, `missing` allows it and `parent` is the user's own.
Opened openChild(int parent, const QByteArray& name, Missing missing)
{
    Opened opened;
    QString& why = opened.why;
    int child = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 && errno == ENOENT && missing == Missing::Make) {
        // Never a folder of this user's inside another user's folder,
        // where that user could not remove it, nor this user trust it.
        if (!ownedByUser(parent)) {
            why = QStringLiteral("it belongs to another user, so no folder is made in it");
            opened.atParent = true;
            return opened;
        }
        if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST) {
            why = systemReason(errno);
            return opened;
        }
        child = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    opened.fd = child;
    if (child >= 0)
        return opened;
    const int error = errno;
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        opened.absent = errno == ENOENT;
        why = systemReason(error);
        return opened;
    }
    if (!S_ISLNK(info.st_mode)) {
        why = S_ISDIR(info.st_mode) ? systemReason(error) : QStringLiteral("it is not a folder");
        return opened;
    }
    // A link: the user's own or root's, to a folder of the user's own, is
    // followed. The folder is judged as it was opened, so that a link put
    // in its place between the check and the use leads nowhere else.
    if (!trustedLinkOwner(info.st_uid)) {
        why = linkRefusal(info.st_uid, false, info, 0);
        return opened;
    }
    child = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int followError = errno;
    struct stat reached {};
    const bool reachedOk = child >= 0 && ::fstat(child, &reached) == 0;
    why = linkRefusal(info.st_uid, reachedOk, reached, child >= 0 ? errno : followError);
    if (why.isEmpty())
        opened.fd = child;
    else if (child >= 0)
        ::close(child);
    return opened;
}

QString below(const QString& folder, const QString& name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

const char kToolFolder[] = "Norvane/Flintmark";

} // namespace

QString UserFolders::Failure::text() const
{
    return folder.isEmpty() ? reason : folder + QStringLiteral(": ") + reason;
}

QString UserFolders::home(Failure* failure)
{
    const QString value = qEnvironmentVariable("HOME");
    const auto refuse = [failure](const QString& reason) {
        fail(failure, QString(), reason);
        return QString();
    };
    if (value.isEmpty())
        return refuse(QStringLiteral("HOME is not set"));
    if (!value.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("HOME is not an absolute path"));
    const QString home = QDir::cleanPath(value);
    if (home == QLatin1String("/"))
        return refuse(QStringLiteral("HOME is the root folder"));
    struct stat info {};
    if (::lstat(QFile::encodeName(home).constData(), &info) != 0)
        return refuse(QStringLiteral("the home folder %1: %2").arg(home, systemReason(errno)));
    if (S_ISLNK(info.st_mode)) {
        // Judged by the folder it leads to, as every link below it is.
        struct stat reached {};
        const bool reachedOk = ::stat(QFile::encodeName(home).constData(), &reached) == 0;
        const QString why = linkRefusal(info.st_uid, reachedOk, reached, errno);
        if (!why.isEmpty())
            return refuse(QStringLiteral("the home folder %1: %2").arg(home, why));
        return home;
    }
    if (!S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("the home folder %1 is not a folder").arg(home));
    if (info.st_uid != ::geteuid())
        return refuse(QStringLiteral("the home folder %1 belongs to another user").arg(home));
    return home;
}

namespace {

int openBelow(const QString& base, const QString& relative, Missing missing, UserFolders::Failure* failure)
{
    QString path = QDir::cleanPath(base);
    QStringList names = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!path.startsWith(QLatin1Char('/')))
        return fail(failure, path, QStringLiteral("it is not an absolute path"));
    // The part of the base that is there, as it is named; the rest is made.
    int fd = -1;
    while ((fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0
           && errno == ENOENT && path != QLatin1String("/") && missing == Missing::Make) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        names.prepend(path.mid(slash + 1));
        path = slash == 0 ? QStringLiteral("/") : path.left(slash);
    }
    if (fd < 0) {
        const int error = errno;
        fail(failure, path, systemReason(error));
        if (failure)
            failure->missing = error == ENOENT;
        return -1;
    }
    for (const QString& name : names) {
        const QString next = below(path, name);
        const Opened child = openChild(fd, QFile::encodeName(name), missing);
        ::close(fd);
        if (child.fd < 0) {
            fail(failure, child.atParent ? path : next, child.why);
            if (failure)
                failure->missing = child.absent;
            return -1;
        }
        fd = child.fd;
        path = next;
        if (!ownedByUser(fd)) {
            ::close(fd);
            return fail(failure, path, QStringLiteral("it belongs to another user"));
        }
    }
    return fd;
}

} // namespace

int UserFolders::open(const QString& base, const QString& relative, Failure* failure)
{
    return openBelow(base, relative, Missing::Make, failure);
}

int UserFolders::openExisting(const QString& path, Failure* failure)
{
    const QString clean = QDir::cleanPath(path);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return fail(failure, clean, QStringLiteral("it is not an absolute path"));
    return openBelow(slash == 0 ? QStringLiteral("/") : clean.left(slash), clean.mid(slash + 1), Missing::Leave,
                     failure);
}

int UserFolders::openInHome(const QString& relative, Failure* failure)
{
    const QString folder = home(failure);
    return folder.isEmpty() ? -1 : open(folder, relative, failure);
}

QString UserFolders::toolFolderPath(Failure* failure)
{
    const QString folder = home(failure);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kToolFolder);
}

bool UserFolders::makeToolFolder(Failure* failure)
{
    const int fd = openInHome(QLatin1String(kToolFolder), failure);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
