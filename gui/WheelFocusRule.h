// The program's one rule for the mouse wheel over a value widget (a combo
// box, a spin box of any kind, a date or time edit, a slider): the wheel
// turns its value only while the user has given it the focus. Without the
// focus the wheel goes on to what holds the widget, so that a scroll area
// scrolls as over its background, and a value that goes into an output is
// never changed by a wheel turned on the way past it. Installed once on the
// application, it holds for every page, dialog, pop-up and item editor,
// those built later included.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelFocusRule(QObject* parent);
    // Whether `widget` holds a focus that the user gave it.
    bool holdsFocus(const QWidget* widget) const;

    // The widget that last took the focus from the mouse with no button
    // press after it: a wheel gave it, which gives no right to the wheel.
    QPointer<QWidget> wheelFocused_;
};
