// The page sets of the container: which pages each set shows, the switch
// that puts one set on the tab bar, and the side panel that offers them.
#include "CentralWidget.h"

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "pages/ResizeFilter.h"
#include "pages/certifgenda/CertifGenDA.h"
#include "pages/hsm/HsmPage.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvob/KpvObPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/imagegen/ImageGenPage.h"
#include "pages/sign/SignPage.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"
#include "pages/ulk/UlkPage.h"
#include "pages/license/LicenseGeneration.h"

// Lists the pages of a set in tab order with their titles. Entries keep null pages, and showTabSet
// skips them. The HSM page belongs to the KPV, YQT and K9 sets; showTabSet clears the tab widget
// before adding, so that one widget is never in two tabs at once.
QVector<CentralWidget::TabSetPage> CentralWidget::tabSetPages(TabSet set) const
{
    switch (set) {
    case TabSet::KpvSet:
        return {{kpvPage, QStringLiteral("KPV")},
                {kpvxPage, QStringLiteral("KPVx")},
                {kpvObPage, QStringLiteral("KPV Option Bytes")},
                {zvlPage, QStringLiteral("ZVL")},
                {hsmPage, QStringLiteral("HSM")}};
    case TabSet::YqtSet:
        return {{yqtPage, QStringLiteral("YQT")}, {hsmPage, QStringLiteral("HSM")}};
    case TabSet::J2Set:
        return {{signPage, QStringLiteral("VelmoJ2 Sign")}};
    case TabSet::K9Set:
        return {{ulkeyPage, QStringLiteral("ULkey")},
                {imageGenPage, QStringLiteral("Image Gen")},
                {licenseGeneration, QStringLiteral("License Gen")},
                {certifGenDA, QStringLiteral("DA CertifGen")},
                {hsmPage, QStringLiteral("HSM")}};
    }
    // Reached only when set holds a value that no case names; the caller then shows no tabs.
    return {};
}

// Matches the key case-insensitively, so "K9" or "k9" both give K9Set. On no match it returns
// false and leaves set as the caller had it.
bool CentralWidget::tabSetFromKey(const QString& key, TabSet& set)
{
    static const struct {
        const char* key;
        TabSet set;
    } kKeys[] = {{"kpv", TabSet::KpvSet}, {"yqt", TabSet::YqtSet}, {"j2", TabSet::J2Set}, {"k9", TabSet::K9Set}};
    for (const auto& entry : kKeys) {
        if (key.compare(QLatin1String(entry.key), Qt::CaseInsensitive) == 0) {
            set = entry.set;
            return true;
        }
    }
    return false;
}

void CentralWidget::showTabSet(TabSet set)
{
    // Only the tabs go; the pages stay alive as children of the tab widget.
    mainTabWidget->clear();
    // A page that was never built is skipped, so later pages move up one index: in the KPV set
    // with no KPVx page, ZVL lands at index 2 instead of 3.
    for (const TabSetPage& entry : tabSetPages(set)) {
        if (!entry.page)
            continue;
        const int index = mainTabWidget->addTab(entry.page, entry.title);
        // Records where the ULkey and Image Gen pages landed, narrowed to std::uint8_t. With every
        // K9 page built they get 0 and 1. A set without them leaves the earlier values in place.
        if (entry.page == ulkeyPage)
            ulkeyTabIndex = static_cast<std::uint8_t>(index);
        else if (entry.page == imageGenPage)
            imageGenTabIndex = static_cast<std::uint8_t>(index);
    }
    mainTabWidget->setCurrentIndex(0);
    // The new titles may need wider tabs than the last resize gave.
    expandingTabsStyleSheet(mainTabWidget);
    // The HSM page lists the devices of the set it is shown in.
    if (set == TabSet::KpvSet || set == TabSet::K9Set)
        setHsmMcuSelectComponent(true);
    else if (set == TabSet::YqtSet)
        setHsmMcuSelectComponent(false);
    // This array is indexed by the set's integer value, so its order has to follow the order of
    // TabSet's values.
    static const char* const kKeys[] = {"kpv", "yqt", "j2", "k9"};
    // The panel check lets this run before initPanelIcons has built the buttons; initPanelIcons
    // itself calls displayKPV_Tabs last, once they exist.
    if (sidePanel && kpvIconButton)
        highlightCurrentIcon(QLatin1String(kKeys[static_cast<int>(set)]));
}

// Each of these four slots shows one set by name.
void CentralWidget::displayKPV_Tabs()
{
    showTabSet(TabSet::KpvSet);
}

void CentralWidget::displayYQT_Tabs()
{
    showTabSet(TabSet::YqtSet);
}

void CentralWidget::displayJ2_Tabs()
{
    showTabSet(TabSet::J2Set);
}

void CentralWidget::displayK9_Tabs()
{
    showTabSet(TabSet::K9Set);
}

// ---- Side panel ----

namespace {

// One gradient shared by the current icon's highlight and the other icons' hover.
const QString kHighlight =
    QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #0b2d5b, stop:1 #87cefa)");

// Builds a rule for one widget type: "QLabel" gives "QLabel { background: <gradient>; }".
QString highlightedStyle(const char* widget)
{
    return QStringLiteral("%1 { background: %2; }").arg(QLatin1String(widget), kHighlight);
}

// Buttons stay transparent and take the gradient only under the pointer.
QString hoverStyle()
{
    return QStringLiteral("QPushButton { background: transparent; } QPushButton:hover { background: %1; }")
        .arg(kHighlight);
}

// The button has no parent here; it gets one when the panel's layout is installed on sidePanel in
// initPanelIcons.
QPushButton* panelButton(const char* objectName, const char* icon)
{
    auto* button = new QPushButton;
    button->setObjectName(QLatin1String(objectName));
    button->setIcon(QIcon(QLatin1String(icon)));
    button->setIconSize(QSize(32, 32));
    button->setFixedSize(44, 40);
    return button;
}

// Labels start hidden; displayHamburger shows them when the panel opens.
QLabel* panelLabel(const char* objectName)
{
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(objectName));
    label->hide();
    return label;
}

// Either widget may be null; with both null the row is empty, as the K9 row is.
QHBoxLayout* panelRow(QWidget* button, QWidget* label)
{
    auto* row = new QHBoxLayout;
    if (button)
        row->addWidget(button);
    if (label)
        row->addWidget(label);
    row->setAlignment(Qt::AlignLeft);
    return row;
}

QFrame* panelSeparator()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("background-color: #ddeef8;"));
    line->setFixedHeight(2);
    return line;
}

} // namespace

// Builds the side panel inside sidePanel and sidePanelLayout, which must exist before the call.
// Rows run hamburger, KPV, YQT, J2 and an empty K9 row with separators between them, then a
// stretch, and the help row at the bottom. It ends by showing the KPV set.
void CentralWidget::initPanelIcons()
{
    hamburgerButton = new QPushButton;
    hamburgerButton->setObjectName(QStringLiteral("hamburgerIcon"));
    hamburgerButton->setIcon(QIcon(QStringLiteral(":/hamburger.png")));
    hamburgerButton->setIconSize(QSize(35, 35));
    auto* hamburgerRow = new QHBoxLayout;
    hamburgerRow->addWidget(hamburgerButton);
    hamburgerRow->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    kpvIconButton = panelButton("kpvIcon", ":/kpvIcon.png");
    yqtIconButton = panelButton("yqtIcon", ":/yqtIcon.png");
    j2IconButton = panelButton("j2Icon", ":/j2Icon.png");
    kpvIconLabel = panelLabel("kpvIconLabel");
    yqtIconLabel = panelLabel("yqtIconLabel");
    j2IconLabel = panelLabel("j2IconLabel");
    QHBoxLayout* kpvRow = panelRow(kpvIconButton, kpvIconLabel);
    QHBoxLayout* yqtRow = panelRow(yqtIconButton, yqtIconLabel);
    QHBoxLayout* j2Row = panelRow(j2IconButton, j2IconLabel);
    // The K9 set is reached through -tab only: its button and label exist
    // but stay out of the panel. They belong to the panel all the same.
    k9IconButton = panelButton("k9Icon", ":/k9Icon.png");
    k9IconLabel = panelLabel("k9IconLabel");
    // Parenting them to the panel makes Qt delete them with it although no layout holds them.
    k9IconButton->setParent(sidePanel);
    k9IconLabel->setParent(sidePanel);
    // Only the button needs hiding; panelLabel already hid the label.
    k9IconButton->hide();
    QHBoxLayout* k9Row = panelRow(nullptr, nullptr);

    helpIconButton = panelButton("helpIcon", ":/helpIcon.png");
    // The help button keeps this hover rule: highlightCurrentIcon never restyles it.
    helpIconButton->setStyleSheet(QStringLiteral("QPushButton:hover { background: %1; }").arg(kHighlight));
    helpIconLabel = panelLabel("helpIconLabel");
    QHBoxLayout* helpRow = panelRow(helpIconButton, helpIconLabel);

    auto* upper = new QVBoxLayout;
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(0);
    upper->addLayout(hamburgerRow);
    upper->addLayout(kpvRow);
    upper->addWidget(panelSeparator());
    upper->addLayout(yqtRow);
    upper->addWidget(panelSeparator());
    upper->addLayout(j2Row);
    upper->addWidget(panelSeparator());
    upper->addLayout(k9Row);
    upper->addStretch();

    auto* lower = new QVBoxLayout;
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(2);
    lower->addWidget(panelSeparator());
    lower->addLayout(helpRow);

    sidePanelLayout->addLayout(upper);
    sidePanelLayout->addLayout(lower);
    sidePanelLayout->setAlignment(Qt::AlignHCenter);
    sidePanelLayout->setContentsMargins(0, 0, 0, 0);
    sidePanel->setAlignment(Qt::AlignLeft);
    // Fifty pixels is the closed width that displayHamburger returns to.
    sidePanel->setFixedWidth(50);
    sidePanel->setLayout(sidePanelLayout);
    sidePanel->setStyleSheet(
        QStringLiteral("QGroupBox { background-color: #0b2d5b; border-radius: 4px; border-width: 0px; }"));
    displayKPV_Tabs();
}

// Toggles the panel between closed, 50 pixels with icons only, and open, 320 pixels with labels
// beside the icons; isHamburgerOpen records which state it is in.
void CentralWidget::displayHamburger()
{
    QLabel* const labels[] = {kpvIconLabel, yqtIconLabel, j2IconLabel, k9IconLabel, helpIconLabel};
    if (isHamburgerOpen) {
        sidePanel->setFixedWidth(50);
        isHamburgerOpen = false;
        hamburgerButton->setIcon(QIcon(QStringLiteral(":/hamburger.png")));
        for (QLabel* label : labels)
            label->hide();
        return;
    }
    sidePanel->setFixedWidth(320);
    isHamburgerOpen = true;
    hamburgerButton->setIcon(QIcon(QStringLiteral(":/rotateHamburger.png")));
    // The trailing blanks keep the labels wide.
    kpvIconLabel->setText(QStringLiteral("Kavelin") + QString(46, QLatin1Char(' ')));
    yqtIconLabel->setText(QStringLiteral("MPU YQT") + QString(62, QLatin1Char(' ')));
    j2IconLabel->setText(QStringLiteral("J2 Sign") + QString(63, QLatin1Char(' ')));
    k9IconLabel->setText(QStringLiteral("K9 Secure Firmware") + QString(52, QLatin1Char(' ')));
    helpIconLabel->setText(QStringLiteral("About") + QString(63, QLatin1Char(' ')));
    // The labels' font once the panel is open.
    static const QFont fontLabel(QStringLiteral("Segoe UI"), 11);
    for (QLabel* label : labels)
        label->setFont(fontLabel);
    kpvIconLabel->show();
    yqtIconLabel->show();
    j2IconLabel->show();
    helpIconLabel->show();
    // The K9 label stays hidden even when the panel is open, like its button.
    k9IconLabel->hide();
}

// Styles the panel in two passes. The first only decides whether the key names one of the four
// sets; the second highlights that set's button and label and resets the rest. Example: "yqt"
// highlights the YQT pair and gives the others the hover rule; an unknown key such as "help"
// highlights nothing and turns hover off on all four buttons.
void CentralWidget::highlightCurrentIcon(QString key)
{
    struct Entry {
        const char* key;
        QPushButton* button;
        QLabel* label;
    };
    const Entry entries[] = {{"kpv", kpvIconButton, kpvIconLabel},
                             {"yqt", yqtIconButton, yqtIconLabel},
                             {"j2", j2IconButton, j2IconLabel},
                             {"k9", k9IconButton, k9IconLabel}};
    bool known = false;
    for (const Entry& entry : entries)
        known = known || key.compare(QLatin1String(entry.key), Qt::CaseInsensitive) == 0;
    for (const Entry& entry : entries) {
        if (key.compare(QLatin1String(entry.key), Qt::CaseInsensitive) == 0) {
            entry.button->setStyleSheet(highlightedStyle("QPushButton"));
            // Of the four labels, only YQT's gets white text on its highlight.
            const bool whiteText = key.compare(QLatin1String("yqt"), Qt::CaseInsensitive) == 0;
            entry.label->setStyleSheet(whiteText ? QStringLiteral("QLabel { color: white; background: %1; }").arg(kHighlight)
                                                 : highlightedStyle("QLabel"));
        } else {
            entry.button->setStyleSheet(known ? hoverStyle()
                                              : QStringLiteral("QPushButton { background: transparent; }"));
            entry.label->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
        }
    }
}

// Shows the about box with the container as its parent.
void CentralWidget::displayHelp()
{
    showAboutBox(this);
}
