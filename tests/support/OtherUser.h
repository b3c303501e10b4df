// Another, unprivileged user on the machine, for the tests of what file
// modes allow: root passes every mode bit, so a read-only target, a file
// of another user in a sticky folder or a secret that others must not read
// are tried as the user "nobody" (group "nogroup"), either as code in a
// forked child that drops root's rights or as a real program run through
// setpriv. Both need the test to run as root; without root they report the
// reason to skip.
#pragma once

#include <functional>

#include <QByteArray>
#include <QFile>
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
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid()) != 0 || ::setuid(uid()) != 0)
            ::_exit(125);
        ::_exit(code());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives `path` to nobody.
inline bool give(const QString& path)
{
    return ::chown(QFile::encodeName(path).constData(), uid(), gid()) == 0;
}

// The command line that runs `program` with `arguments` as nobody.
inline QStringList setprivLine(const QString& program, const QStringList& arguments)
{
    return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups"), program}
           + arguments;
}

} // namespace OtherUser
