/*
 * Sets the tab width in a tab widget's style sheet from the widget's current width and redoes it
 * on each resize. ResizeFilter and ResizeFilterInf differ only in how they divide the width. Once
 * installed as event filters, each reacts only to resize events of its own tab widget.
 */
#include "ResizeFilter.h"

#include <QEvent>
#include <QTabWidget>

namespace {

// A disabled tab shrinks to an invisible 2-pixel gap, which pages use to
// space the two tabs of an information tab widget.
QString tabStyle(int tabWidth)
{
    return QStringLiteral("QTabBar::tab { color: white; font-weight: bold; height: 30px; width: %1px;"
                          " border-top-left-radius: 4px; border-top-right-radius: 4px; background-color: #0b2d5b; }"
                          " QTabBar::tab:selected { background-color: #3aa4dc; }"
                          " QTabBar::tab:disabled { width: 2px; background-color: transparent; color: transparent; }")
        .arg(tabWidth);
}

} // namespace

int expandingTabWidth(int widgetWidth)
{
    // For example, a width of 607 gives (607 - 7) / 12 = 50 px per tab; integer division drops the
    // remainder.
    return (widgetWidth - 7) / 12;
}

int expandingTabWidthInf(int widgetWidth)
{
    // For example, a width of 402 gives 200 px for each of two tabs, leaving 2 px for the disabled
    // gap tab.
    return (widgetWidth - 2) / 2;
}

void expandingTabsStyleSheet(QTabWidget* widget)
{
    widget->setStyleSheet(tabStyle(expandingTabWidth(widget->geometry().width())));
}

void expandingTabsStyleSheetInf(QTabWidget* widget)
{
    widget->setStyleSheet(tabStyle(expandingTabWidthInf(widget->geometry().width())));
}

// Parented to the tab widget, so Qt deletes the filter along with it.
ResizeFilter::ResizeFilter(QTabWidget* tabs) : QObject(tabs), tabs_(tabs) {}
ResizeFilter::~ResizeFilter() = default;

bool ResizeFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabs_ && event->type() == QEvent::Resize)
        expandingTabsStyleSheet(tabs_);
    // Returning false lets the widget still handle the event, resizes included.
    return false;
}

ResizeFilterInf::ResizeFilterInf(QTabWidget* tabs) : QObject(tabs), tabs_(tabs) {}
ResizeFilterInf::~ResizeFilterInf() = default;

bool ResizeFilterInf::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabs_ && event->type() == QEvent::Resize)
        expandingTabsStyleSheetInf(tabs_);
    return false;
}
