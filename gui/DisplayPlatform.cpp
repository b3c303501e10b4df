#include "DisplayPlatform.h"

#include <cstdio>
#include <cstring>

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <unistd.h>

namespace {

// What Qt 5.15 starts on when nothing names a platform: xcb, or wayland
// first in a Wayland session that is not GNOME's.
QByteArray qtDefault()
{
    if (qgetenv("XDG_SESSION_TYPE") == "wayland") {
        const QByteArray desktops =
            qgetenv("XDG_CURRENT_DESKTOP").toLower() + ':' + qgetenv("XDG_SESSION_DESKTOP").toLower();
        if (!desktops.contains("gnome"))
            return "wayland;xcb";
    }
    return "xcb";
}

// Whether a Wayland compositor may be there: one named, or the default
// socket the Wayland client library connects to when none is.
bool waylandThere()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/wayland-0"));
}

// The platform's name in one entry of a list ("xcb" in "xcb:arguments").
QByteArray nameOf(const QByteArray& entry)
{
    const int colon = entry.indexOf(':');
    return (colon < 0 ? entry : entry.left(colon)).toLower();
}

QByteArray variableShown(const char* name)
{
    const QByteArray value = qgetenv(name);
    return QByteArray(name) + (value.isEmpty() ? QByteArray(" is not set") : " is \"" + value + '"');
}

QtMessageHandler previousHandler = nullptr;
QByteArray failure;

void duringStart(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt's fatal message when none of the platforms could start (Qt 5.15:
    // "... no Qt platform plugin could be initialized. Reinstalling ...";
    // before: "could not find or load the Qt platform plugin"). The
    // application is half built: the process ends here, at once.
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        std::fprintf(stderr, "%s\n", failure.constData());
        std::fflush(stderr);
        ::_exit(1);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

DisplayPlatform::DisplayPlatform(int argc, char** argv)
{
    // The command line wins over the environment, and its last "-platform"
    // over earlier ones, as in Qt.
    int value = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            value = ++i;
    }
    if (value > 0) {
        named_ = argv[value];
        namedBy_ = "the option -platform";
    } else if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        named_ = qgetenv("QT_QPA_PLATFORM");
        namedBy_ = "QT_QPA_PLATFORM";
    }

    QList<QByteArray> entries = (named_.isEmpty() ? qtDefault() : named_).split(';');
    const auto listed = [&entries](const QByteArray& name) {
        for (const QByteArray& entry : entries)
            if (nameOf(entry) == name)
                return true;
        return false;
    };
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !listed("xcb"))
        entries.append("xcb");
    if (waylandThere() && !listed("wayland"))
        entries.append("wayland");
    platforms_ = entries.join(';');

    storage_.reserve(static_cast<std::size_t>(argc) + 2);
    for (int i = 0; i < argc; ++i) {
        storage_.emplace_back(i == value ? platforms_ : QByteArray(argv[i]));
        if (i == 0 && value < 0) {
            storage_.emplace_back("-platform");
            storage_.emplace_back(platforms_);
        }
    }
    for (QByteArray& argument : storage_)
        pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    count_ = static_cast<int>(storage_.size());
}

QByteArray DisplayPlatform::failureLine() const
{
    const QByteArray tried = namedBy_.isEmpty()
        ? "Qt's default platform \"" + qtDefault() + "\" could not start (neither QT_QPA_PLATFORM nor the option "
          "-platform names one)"
        : "the platform \"" + named_ + "\" that " + namedBy_ + " names could not start";
    return "Quillon needs a display: " + tried + ", and no other display could be opened (" + variableShown("DISPLAY")
           + ", " + variableShown("WAYLAND_DISPLAY") + ")";
}

void DisplayPlatform::watchStart() const
{
    failure = failureLine();
    previousHandler = qInstallMessageHandler(duringStart);
}

void DisplayPlatform::started()
{
    qInstallMessageHandler(previousHandler);
}
