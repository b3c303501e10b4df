#include "WheelFocusRule.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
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

QWidget* WheelFocusRule::valueWidgetOf(QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    for (auto* widget = static_cast<QWidget*>(object); widget; widget = widget->parentWidget())
        if (turnsValue(widget))
            return widget;
    return nullptr;
}

void WheelFocusRule::moveFocusOff(QWidget* widget)
{
    for (QWidget* holder = widget->parentWidget(); holder && !holder->isWindow(); holder = holder->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(holder))
            if (tabs->tabBar()->isVisible() && tabs->tabBar()->isEnabled()) {
                tabs->tabBar()->setFocus(Qt::OtherFocusReason);
                return;
            }
    widget->window()->setFocus(Qt::OtherFocusReason);
}

bool WheelFocusRule::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::Wheel:
        if (turnsValue(watched)) {
            // Qt's default for combo and spin boxes, WheelFocus, lets a
            // passing wheel take the focus; only a click or the Tab key
            // gives it.
            auto* widget = static_cast<QWidget*>(watched);
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            if (event->type() == QEvent::Wheel && !(widget->hasFocus() && given_ == widget)) {
                // Ignored and filtered: the application hands a wheel from
                // the window system on to the parent widget, as for a
                // widget without a wheel handler; any other is dropped.
                event->ignore();
                return true;
            }
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The application gives the focus before the press reaches any
        // filter, so the clicked widget holds it by now.
        if (QWidget* value = valueWidgetOf(watched))
            given_ = value;
        break;
    case QEvent::FocusIn: {
        // The application sends each focus event to the widget's style too.
        if (!watched->isWidgetType())
            break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* value = valueWidgetOf(watched);
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            given_ = value;
        } else if (value && value != given_ &&
                   (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)) {
            // Handed back as a dialog closes, the window comes back or a
            // pop-up of another widget goes: moved on once the hand-over is
            // done, unless the user took the widget meanwhile.
            QPointer<QWidget> guarded(value);
            QMetaObject::invokeMethod(
                this,
                [this, guarded] {
                    if (guarded && guarded->hasFocus() && given_ != guarded)
                        moveFocusOff(guarded);
                },
                Qt::QueuedConnection);
        }
        break;
    }
    case QEvent::FocusOut:
        // A pop-up (a combo box's list, a context menu) takes the focus
        // while it is open and hands it back as it closes; any other loss
        // ends the user's choice.
        if (given_ && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
            !QApplication::activePopupWidget() && valueWidgetOf(watched) == given_)
            given_.clear();
        break;
    case QEvent::Hide:
        if (watched == given_)
            given_.clear();
        break;
    default:
        break;
    }
    return false;
}
