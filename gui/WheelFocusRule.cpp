#include "WheelFocusRule.h"

#include "ApplicationRule.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

WheelFocusRule::WheelFocusRule(QObject* parent) : QObject(parent) {}

void WheelFocusRule::install()
{
    installOnApplication<WheelFocusRule>([](QObject* application) { return new WheelFocusRule(application); });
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

bool WheelFocusRule::keepsGrantOnFocusOut() const
{
    // A pop-up takes the keyboard while it is open. The widget's own (a
    // combo box's list, its context menu) keeps the grant; any other (a
    // menu of the menu bar, another widget's menu) ends it, as a focus that
    // goes to another widget or window does.
    if (QWidget* popup = QApplication::activePopupWidget())
        return valueWidgetOf(popup) == given_;
    return valueWidgetOf(QApplication::focusWidget()) == given_;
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
        tabKeyPressed_ = false;
        // The user's own press: the application gives the focus before the
        // press reaches any filter, so a clicked widget that takes the
        // focus holds it by now. A press inside the widget's own pop-up
        // leaves the grant as it is.
        if (event->spontaneous())
            if (QWidget* value = valueWidgetOf(watched))
                if (value->hasFocus())
                    given_ = value;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Qt moves the focus with the Tab reason for the Tab key and also
        // on its own, when the focused widget is disabled or hidden (a
        // button that disables itself as it is clicked); only a focus that
        // moves while the user's Tab or Backtab press is delivered counts.
        // The press counts for the focus it moves until the next key or
        // mouse event, and no longer than the events it started: a press
        // that a text field keeps moves no focus and leaves nothing behind.
        if (event->spontaneous()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool tab = event->type() == QEvent::KeyPress && (key == Qt::Key_Tab || key == Qt::Key_Backtab);
            if (tab && !tabKeyPressed_)
                QMetaObject::invokeMethod(
                    this, [this] { tabKeyPressed_ = false; }, Qt::QueuedConnection);
            tabKeyPressed_ = tab;
        }
        break;
    case QEvent::FocusIn: {
        // The application sends each focus event to the widget's style too.
        if (!watched->isWidgetType())
            break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* value = valueWidgetOf(watched);
        const bool tabReason = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        if (tabKeyPressed_ && (tabReason || reason == Qt::OtherFocusReason)) {
            // The user's key moved it, however many steps the focus takes:
            // an item view that the key leads into, or on from cell to
            // cell, takes the focus itself and hands it to the widget of
            // its new current cell, each step without the Tab reason. The
            // widget the press leaves it on holds the grant.
            given_ = value;
        } else if (tabReason) {
            given_ = nullptr;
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
        if (given_ && watched->isWidgetType() && valueWidgetOf(watched) == given_ && !keepsGrantOnFocusOut())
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
