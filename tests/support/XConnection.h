// A test's connection to an X display, through which it finds a program's
// windows, looks at them, clicks them and closes them as a user and a window
// manager do.
#pragma once

#include <chrono>
#include <thread>

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

class XConnection {
public:
    explicit XConnection(const QString& display) : display_(XOpenDisplay(display.toLatin1().constData()))
    {
        // A window can vanish between finding it and sending to it (the
        // program is closing); Xlib's default handler would end the test
        // process on that BadWindow.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* get() const { return display_; }

    // The mapped top-level window of process `pid` titled `title`, 0 when
    // there is none yet.
    Window find(qint64 pid, const char* title) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return 0;
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type;
            int format;
            unsigned long items, remaining;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &remaining, &value) != Success || !value)
                continue;
            const unsigned long windowPid = *reinterpret_cast<unsigned long*>(value);
            XFree(value);
            if (windowPid == static_cast<unsigned long>(pid) && name(children[i]) == title)
                found = children[i];
        }
        if (children)
            XFree(children);
        return found;
    }

    // The window's title as Qt gives it to the desktop (UTF-8).
    QByteArray name(Window window) const
    {
        Atom type;
        int format;
        unsigned long items, remaining;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(display_, "UTF8_STRING", False), &type, &format, &items, &remaining,
                               &value) != Success || !value)
            return {};
        const QByteArray text(reinterpret_cast<const char*>(value), static_cast<int>(items));
        XFree(value);
        return text;
    }

    // The size of the display's screen.
    QSize screenSize() const
    {
        return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
    }

    // Where `window` lies on the screen, its border left out; empty when the
    // window is gone.
    QRect geometry(Window window) const
    {
        XWindowAttributes attributes;
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(display_, window, &attributes)
            || !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
            return {};
        return {x, y, attributes.width, attributes.height};
    }

    // Waits (a minute at most: sanitizer builds start slowly) for the window.
    Window waitFor(qint64 pid, const char* title) const
    {
        for (int attempt = 0; attempt < 1200; ++attempt) {
            if (Window window = find(pid, title))
                return window;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    bool waitUntilGone(qint64 pid, const char* title) const
    {
        for (int attempt = 0; attempt < 1200; ++attempt) {
            if (!find(pid, title))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits (a minute at most) until `window` is no longer shown: boxes of
    // one title can follow each other, so a title alone cannot tell.
    bool waitUntilUnmapped(Window window) const
    {
        for (int attempt = 0; attempt < 1200; ++attempt) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Finds the middle of the lowest run of at least `minimum` pixels of
    // colour `rgb` in `window`: a push button of the look's colour, which
    // the test cannot reach by name from outside the program. Waits (a
    // minute at most) until the window shows one: the window is mapped
    // before the program has built its pages and opened its template.
    bool waitForLowestButton(Window window, unsigned long rgb, int minimum, int& x, int& y) const
    {
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (findLowestRun(window, rgb, minimum, x, y))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Clicks `window` at (x, y) as a user does.
    void click(Window window, int x, int y) const
    {
        Window child = 0;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

    // What a window manager sends when the user closes a window.
    void close(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    bool findLowestRun(Window window, unsigned long rgb, int minimum, int& x, int& y) const
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
            return false;
        XImage* image =
            XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image)
            return false;
        bool found = false;
        // Rows from the bottom up; the middle row of the run's band is
        // clicked, away from its rounded corners.
        int bottom = -1;
        for (int row = attributes.height - 1; row >= 0 && !found; --row) {
            int run = 0, best = 0, bestEnd = 0;
            for (int column = 0; column < attributes.width; ++column) {
                run = (XGetPixel(image, column, row) & 0xFFFFFF) == rgb ? run + 1 : 0;
                if (run > best) {
                    best = run;
                    bestEnd = column;
                }
            }
            if (best >= minimum && bottom < 0) {
                bottom = row;
                x = bestEnd - best / 2;
            } else if (best < minimum && bottom >= 0) {
                y = (bottom + row) / 2;
                found = true;
            }
        }
        XDestroyImage(image);
        return found;
    }

    Display* display_;
};

// Closes `main` as a window manager's user does and waits for the program's
// end: a close that reaches the window before the program handles events
// can be lost under load, so the user clicks again, for two minutes at
// most. False when the program had to be killed.
inline bool closeUntilEnded(const XConnection& x, QProcess& quillon, Window main)
{
    bool finished = false;
    for (int attempt = 0; attempt < 24 && !finished && main; ++attempt) {
        x.close(main);
        finished = quillon.waitForFinished(5000);
    }
    if (!finished) {
        quillon.kill();
        quillon.waitForFinished();
    }
    return finished;
}
