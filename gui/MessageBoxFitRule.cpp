#include "MessageBoxFitRule.h"

#include "ApplicationRule.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWindow>

namespace {

// The object name Qt gives a message box's text.
const char kBoxText[] = "qt_msgbox_label";

// Puts a scroll area in the place of `text` in the layout of its box, and
// the text into it, in the look it had in the box.
QScrollArea* scrollInPlace(QLabel* text, QLayout* layout)
{
    auto* area = new QScrollArea(text->parentWidget());
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    delete layout->replaceWidget(text, area);
    area->setWidget(text);
    text->setAutoFillBackground(false);
    return area;
}

// The scroll area that holds `text`, or null while the text lies in its box.
QScrollArea* areaOf(QLabel* text)
{
    QWidget* view = text->parentWidget();
    auto* area = qobject_cast<QScrollArea*>(view ? view->parentWidget() : nullptr);
    return area && area->viewport() == view ? area : nullptr;
}

// The window a box is shown over, if any.
const QWidget* windowUnder(const QWidget* box)
{
    return box->parentWidget() ? box->parentWidget()->window() : nullptr;
}

// The available area of the screen a box is shown on: that of the window
// it is shown over, else the one under the mouse pointer, as Qt chooses
// where to place a dialog.
QRect availableArea(const QWidget* box)
{
    const QWidget* under = windowUnder(box);
    QScreen* screen = under ? under->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The frame that the window system puts around a window: the left border
// (for the sides and the bottom) and the title bar of the windows shown so
// far; where none has a frame yet, or an unlikely one (an embedded window),
// the 10 and 40 pixels that Qt allows for them when it places a dialog.
QMargins frameAllowance()
{
    int side = 0;
    int top = 0;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            side = std::max(side, window->geometry().x() - window->x());
            top = std::max(top, window->geometry().y() - window->y());
        }
    }
    if (side == 0 || top == 0 || side >= 10 || top >= 40) {
        side = 10;
        top = 40;
    }
    return {side, top, side, side};
}

// Places `box` as Qt places a dialog as it is shown, centred over the
// window it is shown over, else on its screen, with its frame within the
// screen's available area.
void place(QMessageBox* box)
{
    const QRect available = availableArea(box);
    const QMargins frame = frameAllowance();
    const QWidget* under = windowUnder(box);
    const QPoint centre = under ? under->geometry().center() : available.center();
    const QSize framed = box->size().grownBy(frame);
    const int x = std::max(available.left(), std::min(centre.x() - framed.width() / 2,
                                                      available.left() + available.width() - framed.width()));
    const int y = std::max(available.top(), std::min(centre.y() - framed.height() / 2,
                                                     available.top() + available.height() - framed.height()));
    box->move(x, y);
}

} // namespace

MessageBoxFitRule::MessageBoxFitRule(QObject* parent) : QObject(parent) {}

void MessageBoxFitRule::install()
{
    installOnApplication<MessageBoxFitRule>([](QObject* application) { return new MessageBoxFitRule(application); });
}

QSize MessageBoxFitRule::room(const QWidget* box)
{
    return availableArea(box).size().shrunkBy(frameAllowance());
}

bool MessageBoxFitRule::fit(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* text = box->findChild<QLabel*>(QLatin1String(kBoxText));
    if (!grid || !text)
        return false;
    const QSize room = MessageBoxFitRule::room(box);
    QScrollArea* area = areaOf(text);
    if (!area) {
        // Laid out at the size the box gave itself: a box's layout follows a
        // new size only after the resize event.
        grid->setGeometry(box->contentsRect());
        // A word that no line can break may be wider than the box.
        if (box->width() <= room.width() && box->height() <= room.height() &&
            text->width() >= text->minimumSizeHint().width())
            return false;
        // The text's width in the box, less what the box is too wide.
        const int width = text->width() - std::max(0, box->width() - room.width());
        area = scrollInPlace(text, grid);
        area->setMinimumWidth(width);
        area->setFixedHeight(room.height());
        area->show();
    }
    const QSize before = box->size();
    // As tall as the text where the room allows it, with the bar below it
    // where a word that no line can break is wider than the area; the box's
    // other rows as its layout has them beside the text area. A size that
    // stays is not set again: the layout would ask to be laid out anew.
    const int width = area->minimumWidth();
    int needed = text->wordWrap() ? text->heightForWidth(width) : text->sizeHint().height();
    if (text->minimumSizeHint().width() > width)
        needed += area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    const int rest = grid->totalMinimumSize().height() - area->minimumHeight();
    const int height = std::max(std::min(needed, room.height() - rest), text->fontMetrics().lineSpacing());
    if (area->minimumHeight() != height)
        area->setFixedHeight(height);
    box->setFixedSize(std::min(box->width(), room.width()), rest + height);
    return box->size() != before;
}

bool MessageBoxFitRule::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        // A box's window is shown once the box has given itself its size
        // and its place, before the window system shows it.
        if (watched->isWindowType()) {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (box && box->windowHandle() == watched && fit(box))
                    place(box);
            }
        }
        break;
    case QEvent::LayoutRequest: {
        // A box whose text scrolls keeps the size this rule gives it: its
        // layout lays it out anew, but the box, which would size itself to
        // the text area's width and wrap its text or not by that, is left
        // out.
        auto* box = qobject_cast<QMessageBox*>(watched);
        auto* text = box ? box->findChild<QLabel*>(QLatin1String(kBoxText)) : nullptr;
        if (text && areaOf(text)) {
            box->layout()->activate();
            fit(box);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}
