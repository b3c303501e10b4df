// The display the graphical program starts on.
//
// Qt starts on the platform that "-platform NAME" on the command line or
// QT_QPA_PLATFORM names (else its default, xcb or, in some Wayland
// sessions, wayland) and, when none of the names given can start, ends the
// process with its advice to reinstall the application and SIGABRT. A
// profile that names wayland, started on an X display, or one that names
// xcb in a Wayland session without XWayland, would never show a window.
//
// Here the platforms named come first, as Qt takes them, followed by the
// displays the environment offers (X by DISPLAY, Wayland by
// WAYLAND_DISPLAY or its default socket), each once: Qt tries them in
// order and the first that starts is used. When none can start, the
// program ends with one line of its own that says it needs a display and
// which option or variable chose the platform, and status 1.
#pragma once

#include <vector>

#include <QByteArray>

class DisplayPlatform {
public:
    // Reads the platform named on the command line `argc`/`argv` and in the
    // environment.
    DisplayPlatform(int argc, char** argv);

    // The command line the application is to be built with: the program's
    // own, with "-platform LIST" naming the platforms to try in order, in
    // place of a platform named on it. Both stay valid while this object
    // lives; the application removes the option from them.
    int& argumentCount() { return count_; }
    char** arguments() { return pointers_.data(); }

    // From the first until the second call, Qt's fatal message that no
    // platform could start ends the process with the program's own line on
    // standard error and status 1 instead of Qt's advice and SIGABRT. The
    // application is built in between.
    void watchStart() const;
    static void started();

private:
    // The program's line when no platform could start, without its line
    // feed.
    QByteArray failureLine() const;

    // What named the platform ("the option -platform", "QT_QPA_PLATFORM")
    // and what it named; both empty when nothing named one.
    QByteArray namedBy_;
    QByteArray named_;
    // The platforms to try, ';'-separated, as Qt reads them.
    QByteArray platforms_;
    std::vector<QByteArray> storage_;
    std::vector<char*> pointers_;
    int count_ = 0;
};
