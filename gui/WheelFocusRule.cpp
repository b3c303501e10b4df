#include "WheelFocusRule.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QScrollBar>
#include <QWidget>

WheelFocusRule::WheelFocusRule(QObject* parent) : QObject(parent) {}

void WheelFocusRule::install()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->findChild<WheelFocusRule*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new WheelFocusRule(application));
}

bool WheelFocusRule::turnsValue(const QObject* object)
{
    if (!object || !object->isWidgetType() || qobject_cast<const QScrollBar*>(object))
        return false;
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
           qobject_cast<const QAbstractSlider*>(object);
}

bool WheelFocusRule::holdsFocus(const QWidget* widget) const
{
    return widget->hasFocus() && !(wheelFocused_ && wheelFocused_ == QApplication::focusWidget());
}

bool WheelFocusRule::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::Wheel:
        if (turnsValue(watched)) {
            // Qt's default for combo and spin boxes, WheelFocus, lets a
            // passing wheel take the focus and with it the right to turn
            // the value; a click or the Tab key still gives it.
            auto* widget = static_cast<QWidget*>(watched);
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            if (event->type() == QEvent::Wheel && !holdsFocus(widget)) {
                // Ignored and filtered: the application hands a wheel from
                // the window system on to the parent widget, as for a
                // widget without a wheel handler; any other is dropped.
                event->ignore();
                return true;
            }
        }
        break;
    case QEvent::FocusIn:
        // The application gives a widget of the wheel-focus policy the focus
        // before any filter sees the wheel; a click's focus is followed by
        // its press, a wheel's is not.
        if (watched->isWidgetType()) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            auto* widget = static_cast<QWidget*>(watched);
            if (reason == Qt::MouseFocusReason)
                wheelFocused_ = widget;
            else if (widget != wheelFocused_ ||
                     (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason))
                wheelFocused_.clear();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        wheelFocused_.clear();
        break;
    default:
        break;
    }
    return false;
}
