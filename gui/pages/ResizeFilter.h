// Tab bars whose tabs share out the width of their tab widget, and the event
// filters that re-apply that style whenever the watched tab widget is
// resized: `ResizeFilter` for the container's main tab widget,
// `ResizeFilterInf` for the two-tab information tab widgets of the pages.
#pragma once

#include <QObject>

class QTabWidget;

// Twelve tabs to the width of the main tab widget: (W - 7) / 12 pixels each
// (wider when a title needs more).
int expandingTabWidth(int widgetWidth);
// Two tabs to the width of an information tab widget: (W - 2) / 2 pixels.
int expandingTabWidthInf(int widgetWidth);

void expandingTabsStyleSheet(QTabWidget* widget);
void expandingTabsStyleSheetInf(QTabWidget* widget);

class ResizeFilter : public QObject {
    Q_OBJECT

public:
    // `tabs` is both the parent and the watched widget.
    explicit ResizeFilter(QTabWidget* tabs);
    ~ResizeFilter() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    using StyleFunction = void (*)(QTabWidget*);
    ResizeFilter(QTabWidget* tabs, StyleFunction style);

private:
    QTabWidget* tabs_;
    StyleFunction style_;
};

class ResizeFilterInf : public ResizeFilter {
    Q_OBJECT

public:
    explicit ResizeFilterInf(QTabWidget* tabs);
    ~ResizeFilterInf() override;
};
