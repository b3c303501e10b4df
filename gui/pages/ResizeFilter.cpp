#include "pages/ResizeFilter.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QTabWidget>

namespace {

// A disabled tab shrinks to an invisible 2-pixel gap, which pages use to
// space the two tabs of an information tab widget. Tabs have no padding, so
// the longest titles fit the computed width at the window's minimum size;
// `margin` is the gap after each tab.
QString tabStyle(int tabWidth, int margin)
{
    return QStringLiteral("QTabBar::tab { color: white; font-weight: bold; font-size: 8pt; height: 30px; width: %1px;"
                          " padding: 0px; margin-right: %2px;"
                          " border-top-left-radius: 4px; border-top-right-radius: 4px; background-color: #0b2d5b; }"
                          " QTabBar::tab:selected { background-color: #3aa4dc; }"
                          " QTabBar::tab:disabled { width: 2px; background-color: transparent; color: transparent; }")
        .arg(tabWidth)
        .arg(margin);
}

} // namespace

int expandingTabWidth(int widgetWidth)
{
    return (widgetWidth - 7) / 12;
}

int expandingTabWidthInf(int widgetWidth)
{
    return (widgetWidth - 2) / 2;
}

void expandingTabsStyleSheet(QTabWidget* widget)
{
    // A narrow widget (the side panel open) still gives every title its
    // whole width; the tab bar scrolls when the tabs outgrow it.
    QFont font = widget->font();
    font.setBold(true);
    font.setPointSize(8);
    const QFontMetrics metrics(font);
    int width = expandingTabWidth(widget->geometry().width());
    for (int i = 0; i < widget->count(); ++i)
        if (widget->isTabEnabled(i))
            width = std::max(width, metrics.horizontalAdvance(widget->tabText(i)) + 8);
    widget->setStyleSheet(tabStyle(width, 4));
}

void expandingTabsStyleSheetInf(QTabWidget* widget)
{
    // Two tabs of half the width leave no room for a gap between them.
    widget->setStyleSheet(tabStyle(expandingTabWidthInf(widget->geometry().width()), 0));
}

ResizeFilter::ResizeFilter(QTabWidget* tabs) : ResizeFilter(tabs, expandingTabsStyleSheet) {}
ResizeFilter::ResizeFilter(QTabWidget* tabs, StyleFunction style) : QObject(tabs), tabs_(tabs), style_(style) {}
ResizeFilter::~ResizeFilter() = default;

bool ResizeFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabs_ && event->type() == QEvent::Resize)
        style_(tabs_);
    return false;
}

ResizeFilterInf::ResizeFilterInf(QTabWidget* tabs) : ResizeFilter(tabs, expandingTabsStyleSheetInf) {}
ResizeFilterInf::~ResizeFilterInf() = default;
