// The program's one rule for the mouse wheel over a value widget (a combo
// box, a spin box of any kind, a date or time edit, a slider): the wheel
// turns its value only while it holds a focus that the user gave it, by a
// click on it or the Tab key, since it last showed. Without it the wheel
// goes on to what holds the widget, so that a scroll area scrolls as over
// its background, and a value that goes into an output is never changed by
// a wheel turned on the way past it. Only the user's own input gives that
// right: a mouse press on the widget, or a Tab or Backtab press that moves
// the focus to it (also where an item view moves it from cell to cell and
// hands it to a cell's widget); never a focus reason alone, which Qt also
// gives when it moves the focus on its own (the Tab reason when the
// focused button disables itself). The right survives the widget's own pop-up, and no
// other pop-up, window or widget taking the focus. A focus that comes back
// on its own, as a dialog or another widget's pop-up closes or the window
// is activated again, gives no right to the wheel and moves off the value
// widget. Installed once on the application, the rule holds for every
// page, dialog, pop-up and item editor, those built later included.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

class WheelFocusRule : public QObject {
    Q_OBJECT

public:
    // Puts the rule on the running application; a second call finds it in
    // place and does nothing.
    static void install();
    // True for a widget whose value a wheel turns: combo boxes, abstract
    // spin boxes and sliders. Scroll bars are not: they scroll, and a scroll
    // area turns them with the wheels it receives.
    static bool turnsValue(const QObject* object);
    // The value widget that is `object` or holds it (a spin box's line
    // edit, a combo box's list), or null.
    static QWidget* valueWidgetOf(QObject* object);
    // Moves the focus off `widget` to what no key or wheel changes a value
    // of: the bar of the tab widget whose page holds it, else its window.
    static void moveFocusOff(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelFocusRule(QObject* parent);
    // Whether the focus that `given_` is losing stays with it or its own
    // pop-up.
    bool keepsGrantOnFocusOut() const;

    // The value widget that the user clicked or reached by the Tab key and
    // that has held the focus since, its own pop-ups aside.
    QPointer<QWidget> given_;
    // A Tab or Backtab press from the window system is being delivered and
    // has moved no focus yet.
    bool tabKeyPressed_ = false;
};
