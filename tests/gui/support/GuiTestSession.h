// What every graphical test case runs inside: a fresh folder that is the
// working folder and the home folder, an application folder (the suite's
// own, beside its binary) without a settings file before and after the case,
// an empty log list, and an answerer for every dialog.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "CentralWidget.h"
#include "ModalAnswerer.h"

class QTabWidget;
class QTableWidget;

Q_DECLARE_METATYPE(TabSet)

// The titles on a tab bar, in order.
QStringList tabTitles(const QTabWidget& tabs);
// The texts of a table's column or row, empty where a cell has no item.
QStringList tableColumn(const QTableWidget& table, int column);
QStringList tableRow(const QTableWidget& table, int row);
// Whether `widget` lies in an item view: a cell's widget or editor, whose
// room is the view's column.
bool insideItemView(const QWidget& widget);
// The texts under `root` that its shown labels, push buttons, check boxes
// and radio buttons cannot hold whole: narrower than their text in their
// font (measured apart from their size hints: a label's room inside its
// frame, margin and indent, a wrapping label's longest word and its lines'
// height, a push button's width less its frame and icon, a check box's
// width right of its indicator), or reaching past the edge of a widget that
// holds them (past a scroll area's view only in a direction in which it
// does not scroll; an item view's cells are the view's to show). Blanks at
// a text's end draw nothing and need no room. Each
// entry names the kind of widget and the text; empty when everything fits.
QStringList clippedTextWidgets(QWidget& root);
// Those, and the texts of the shown tables: header labels wider than their
// column, tables whose columns overrun their view, and cell texts wider
// than their column unless the cell's tool tip holds them.
QStringList clippedTexts(QWidget& root);
// The shown controls under `root` (buttons, editors, combo and spin boxes,
// sliders, item views) that cannot be brought wholly into view: they reach
// past the edge of a widget that holds them, up to the window, other than
// in a direction in which a scroll area between them scrolls. Each entry
// names the kind of widget and its text or object name; empty when every
// control is in reach.
QStringList unreachableControls(QWidget& root);
// Texts longer than a message box can show in its place on a screen, by
// name: a line of a start that names hundreds of kept-aside files (30,000
// characters), 400 short lines, and a value that no line can break.
const std::vector<std::pair<const char*, QString>>& longBoxTexts();
// What keeps a user from reading or answering the shown message box `box`
// on its screen: its window (with its frame) past the screen's available
// area, a button outside that area or covered, a text not laid out whole
// (a line cut, or a word wider than the text's room), or the text's end
// out of reach of the scroll bars. Scrolls the text to its end. Each entry
// says what; empty when the box can be read and answered whole.
QStringList boxFaults(QMessageBox& box);
// The font of the program on a desktop without a theme of its own (the X11
// platform's), while an object lives; the offscreen platform's is larger.
// Widths of texts are measured with it.
class DesktopFont {
public:
    DesktopFont();
    ~DesktopFont();
    DesktopFont(const DesktopFont&) = delete;
    DesktopFont& operator=(const DesktopFont&) = delete;

private:
    QFont previous_;
};
// Turns the mouse wheel by `delta` (120 a notch away from the user, -120
// toward) with the pointer over the middle of `widget`, whose window is
// shown: the event goes, as one from the windowing system, to the widget
// under that point, and the application hands it on to the parents until
// one takes it. Returns the widget under the pointer.
QWidget* turnWheelOver(QWidget& widget, int delta);
// Gives `widget` the focus as the user does by the keyboard: a Tab press on
// the widget before it in the focus chain, or a Backtab press on the one
// after it when the one before is a view or text field that keeps the key
// for itself. True when the focus landed on `widget`.
bool pressTabTo(QWidget& widget);
// Saves a picture of `window` at `path` once every answer has been given,
// and prints the path; false when it cannot be saved.
bool saveScreenshot(QWidget& window, const QString& path);
// Saves a picture of the first box that `action` shows (or of the box after
// `skipped` others) at `path`, beside the window's own pictures, and prints
// the path; false when no such box was shown or it cannot be saved.
bool saveBoxShot(ModalAnswerer& answerer, const QString& path, const std::function<void()>& action,
                 int skipped = 0);
// The output folder a screenshot program names last of its `count`
// arguments, made and absolute; empty, after printing `usage`, when the
// arguments are missing.
QString screenshotFolder(int argc, char** argv, int count, const char* usage);

class GuiTestSession {
public:
    GuiTestSession();
    ~GuiTestSession();
    GuiTestSession(const GuiTestSession&) = delete;
    GuiTestSession& operator=(const GuiTestSession&) = delete;

    QString folder() const { return folder_.path(); }
    // A file of the case's folder, and its bytes written or read whole.
    QString path(const QString& name) const { return folder_.filePath(name); }
    bool write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;
    // A second name for an existing file of the folder (a hard link).
    bool hardLink(const QString& existing, const QString& name) const;
    // Everything under the folder, hidden entries included, by relative
    // path: the bytes of each file, "<folder>" for a folder, the target of
    // a symbolic link, "<special>" for a FIFO or device (never opened). A
    // refused run leaves it as it was.
    std::map<QString, QByteArray> contents() const;
    // The message boxes shown so far ("title: text"), once pending events
    // have been delivered.
    QStringList boxes();
    static QString applicationFolder();
    static QString settingsFile();

    ModalAnswerer answerer;

private:
    QTemporaryDir folder_;
    QString previousWorkingFolder_;
    QByteArray previousHome_;
};

// An argument vector as `main` receives it, the program name first.
class ArgumentVector {
public:
    explicit ArgumentVector(const QStringList& arguments);
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<QByteArray> storage_;
    std::vector<char*> pointers_;
};

// Standard output of the process, captured while an object lives.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    // Ends the capture and returns what was written.
    QByteArray take();

private:
    QTemporaryDir folder_;
    int savedDescriptor_ = -1;
};
