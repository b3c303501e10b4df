// Another, unprivileged user on the machine, for the tests of what file
// modes allow: root passes every mode bit, so a read-only target, a file
// of another user in a sticky folder or a secret that others must not read
// are tried as the user "nobody" (group "nogroup"), either as code in a
// forked child that drops root's rights or as a real program run through
// setpriv. Both need the test to run as root, and nobody must reach the
// files: a checkout in a folder closed to other users (root's own home) is
// not, so the scratch folders of such tests lie where nobody reaches them
// and the programs run from a copy there. Where that cannot be, the test is
// told the reason to skip.
#pragma once

#include <functional>
#include <initializer_list>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace OtherUser {

// Why the other user cannot be tried here; empty when it can.
inline QString missing()
{
    if (::geteuid() != 0)
        return QStringLiteral("the test does not run as root, so it cannot act as another user");
    if (!::getpwnam("nobody") || !::getgrnam("nogroup"))
        return QStringLiteral("there is no user nobody or group nogroup");
    return QString();
}

inline uid_t uid()
{
    const passwd* user = ::getpwnam("nobody");
    return user ? user->pw_uid : 65534;
}

inline gid_t gid()
{
    const group* g = ::getgrnam("nogroup");
    return g ? g->gr_gid : 65534;
}

// Runs `code` in a forked child as nobody; its result is the child's exit
// status (-1 when the child did not end normally or could not drop root).
inline int run(const std::function<int()>& code)
{
    // The user's numbers are looked up before the fork: the child of a
    // process with threads may only make calls that take no lock.
    const uid_t user = uid();
    const gid_t group = gid();
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
            ::_exit(125);
        ::_exit(code());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether nobody can get at `path` for `mode` (access(2) bits: R_OK, W_OK,
// X_OK), which also needs every folder above it open to nobody.
inline bool reaches(const QString& path, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    return run([&name, mode] { return ::access(name.constData(), mode) == 0 ? 0 : 1; }) == 0;
}

// Why the other user cannot be tried on `paths` (files or folders that the
// test opens to nobody; every folder above them must be open already);
// empty when it can.
inline QString missing(std::initializer_list<QString> paths)
{
    const QString reason = missing();
    if (!reason.isEmpty())
        return reason;
    for (const QString& path : paths)
        if (!reaches(QFileInfo(path).absolutePath(), X_OK))
            return QStringLiteral("the user nobody cannot reach %1 (a folder above it is closed to other users)")
                .arg(path);
    return QString();
}

// The template of a scratch folder for tests that may act as nobody: in the
// temporary folder, unless nobody cannot enter that one (a TMPDIR in a
// folder of root's own), then in the first of /tmp, /var/tmp and /dev/shm
// that nobody can enter.
inline QString scratchTemplate()
{
    static const QString base = [] {
        if (!missing().isEmpty())
            return QDir::tempPath();
        for (const QString& candidate : {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
                                         QStringLiteral("/dev/shm")})
            if (reaches(candidate, X_OK))
                return candidate;
        return QDir::tempPath();
    }();
    return base + QStringLiteral("/quillon-test-XXXXXX");
}

// Gives `path` to nobody.
inline bool give(const QString& path)
{
    return ::chown(QFile::encodeName(path).constData(), uid(), gid()) == 0;
}

// Gives the symbolic link `path` itself, not what it leads to, to nobody.
inline bool giveLink(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), uid(), gid()) == 0;
}

// A third user, neither root nor nobody, for the links whose owner decides
// whether they are followed: "daemon", or the user id 1 where there is no
// such user (a link may belong to a user id without a name).
inline uid_t thirdUid()
{
    // getpwnam's record is overwritten by the next look-up: its number is
    // taken first.
    const passwd* user = ::getpwnam("daemon");
    const uid_t daemon = user ? user->pw_uid : 0;
    return daemon != 0 && daemon != uid() ? daemon : 1;
}

// Gives the symbolic link `path` itself to the third user.
inline bool giveLinkToThird(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), thirdUid(), gid()) == 0;
}

// The command line that runs `program` with `arguments` as nobody.
inline QStringList setprivLine(const QString& program, const QStringList& arguments)
{
    return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups"), program}
           + arguments;
}

} // namespace OtherUser
