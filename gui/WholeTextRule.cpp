#include "WholeTextRule.h"

#include "ApplicationRule.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// The push button fills the option it is painted with in a protected
// member; the style is asked about the button with that same option.
struct PushButtonOption : QPushButton {
    using QPushButton::initStyleOption;
};

// A push button's text, icon and menu arrow, and the frame and padding
// that its style puts around them in the widest of the states it takes:
// the look's style sheet gives a hovered, pressed or disabled button a
// border that a button at rest lacks. The button's own size hint cannot
// tell: a width in the style sheet fixes it whatever the text.
int pushButtonWidth(const QPushButton* button)
{
    QStyleOptionButton option;
    void (QPushButton::*initOption)(QStyleOptionButton*) const = &PushButtonOption::initStyleOption;
    (button->*initOption)(&option);
    const QStyle* style = button->style();
    const QFontMetrics metrics = button->fontMetrics();
    int content = metrics.size(Qt::TextShowMnemonic, option.text).width();
    // Qt's push buttons put 4 pixels between the icon and the text.
    if (!option.icon.isNull())
        content += option.iconSize.width() + 4;
    if (option.features & QStyleOptionButton::HasMenu)
        content += style->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
    option.rect = QRect(0, 0, content + 100, std::max(button->height(), 2 * metrics.height()));
    const QStyle::State rest = option.state & ~(QStyle::State_MouseOver | QStyle::State_Sunken);
    int frame = 0;
    for (const QStyle::State state : {rest, rest | QStyle::State_MouseOver,
                                      rest | QStyle::State_MouseOver | QStyle::State_Sunken,
                                      rest & ~QStyle::State_Enabled}) {
        option.state = state;
        frame = std::max(frame, option.rect.width() -
                                    style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width());
    }
    return content + frame;
}

bool insideItemView(const QWidget* widget)
{
    for (const QWidget* holder = widget->parentWidget(); holder; holder = holder->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(holder))
            return true;
    return false;
}

} // namespace

WholeTextRule::WholeTextRule(QObject* parent) : QObject(parent) {}

void WholeTextRule::install()
{
    installOnApplication<WholeTextRule>([](QObject* application) { return new WholeTextRule(application); });
}

int WholeTextRule::neededWidth(const QWidget* widget)
{
    if (insideItemView(widget))
        return 0;
    // A label's and a check or radio button's minimum size hint is their
    // text's (a word-wrapping label's longest word) with the margins,
    // indicator and padding that the style gives them.
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text().isEmpty() ? 0 : label->minimumSizeHint().width();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text().isEmpty() ? 0 : pushButtonWidth(button);
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return static_cast<const QAbstractButton*>(widget)->text().isEmpty() ? 0 : widget->minimumSizeHint().width();
    return 0;
}

void WholeTextRule::fit(QWidget* widget)
{
    const int needed = neededWidth(widget);
    if (needed <= 0)
        return;
    const bool ignoresHints = widget->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
    // The narrowest a layout makes the widget: its minimum width where one
    // is set, else its minimum size hint, unless it lets the layout ignore
    // its hints.
    int narrowest = widget->minimumWidth();
    if (narrowest <= 0 && !ignoresHints)
        narrowest = widget->minimumSizeHint().width();
    // The width a layout gives the widget where it has the room: its size
    // hint. A width fixed in pixels (minimum and maximum alike) or a size
    // hint below the text (a style sheet's width) would cut the text even
    // then; a minimum of its own below a text that its size hint holds is
    // the page's floor (see the header), left as it is.
    const bool fixedWidth = widget->minimumWidth() == widget->maximumWidth();
    const int preferred = ignoresHints ? 0 : widget->sizeHint().width();
    if (widget->maximumWidth() < needed)
        widget->setMaximumWidth(needed);
    if (narrowest < needed && (fixedWidth || preferred < needed))
        widget->setMinimumWidth(needed);
}

bool WholeTextRule::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildPolished: {
        // Sent to the parent once the child's style sheet and font are in
        // place, before the layout that shows it first lays it out.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            fit(static_cast<QWidget*>(child));
        break;
    }
    case QEvent::LayoutRequest:
        // A child's new text, font, style sheet or visibility asks the
        // layout of its parent to lay it out again; the filter sees the
        // request before the layout does.
        if (watched->isWidgetType()) {
            const QObjectList children = watched->children();
            for (QObject* child : children) {
                if (child->isWidgetType() && static_cast<QWidget*>(child)->testAttribute(Qt::WA_WState_Polished))
                    fit(static_cast<QWidget*>(child));
            }
        }
        break;
    default:
        break;
    }
    return false;
}
