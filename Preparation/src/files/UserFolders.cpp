#include "UserFolders.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int fail(UserFolders::Failure* failure, const QString& folder, const QString& reason)
{
    if (failure)
        *failure = {folder, reason};
    return -1;
}

// Why the name `name` of the open folder `parent` could not be opened as a
// folder (`error`).
QString openFailure(int parent, const QByteArray& name, int error)
{
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return QStringLiteral("it is a symbolic link");
        if (!S_ISDIR(info.st_mode))
            return QStringLiteral("it is not a folder");
    }
    return systemReason(error);
}

bool ownedByUser(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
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
    if (S_ISLNK(info.st_mode))
        return refuse(QStringLiteral("the home folder %1 is a symbolic link").arg(home));
    if (!S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("the home folder %1 is not a folder").arg(home));
    if (info.st_uid != ::geteuid())
        return refuse(QStringLiteral("the home folder %1 belongs to another user").arg(home));
    return home;
}

int UserFolders::open(const QString& base, const QString& relative, Failure* failure)
{
    QString path = QDir::cleanPath(base);
    QStringList names = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!path.startsWith(QLatin1Char('/')))
        return fail(failure, path, QStringLiteral("it is not an absolute path"));
    // The part of the base that is there, as it is named; the rest is made.
    int fd = -1;
    while ((fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0
           && errno == ENOENT && path != QLatin1String("/")) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        names.prepend(path.mid(slash + 1));
        path = slash == 0 ? QStringLiteral("/") : path.left(slash);
    }
    if (fd < 0)
        return fail(failure, path, systemReason(errno));
    for (const QString& name : names) {
        const QByteArray native = QFile::encodeName(name);
        const QString next = below(path, name);
        int child = ::openat(fd, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 && errno == ENOENT) {
            // Never a folder of this user's inside another user's folder,
            // where that user could not remove it, nor this user trust it.
            if (!ownedByUser(fd)) {
                ::close(fd);
                return fail(failure, path, QStringLiteral("it belongs to another user, so no folder is made in it"));
            }
            if (::mkdirat(fd, native.constData(), 0700) != 0 && errno != EEXIST) {
                const int error = errno;
                ::close(fd);
                return fail(failure, next, systemReason(error));
            }
            child = ::openat(fd, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (child < 0) {
            const QString reason = openFailure(fd, native, errno);
            ::close(fd);
            return fail(failure, next, reason);
        }
        ::close(fd);
        fd = child;
        path = next;
        if (!ownedByUser(fd)) {
            ::close(fd);
            return fail(failure, path, QStringLiteral("it belongs to another user"));
        }
    }
    return fd;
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
