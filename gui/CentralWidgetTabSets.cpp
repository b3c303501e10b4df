// The page sets of the container: which pages each set shows, and the
// switch that puts one set on the tab bar.
#include "CentralWidget.h"

#include <QTabWidget>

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
                {hsmPage, QStringLiteral("HSM")}};
    }
    return {};
}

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
    for (const TabSetPage& entry : tabSetPages(set)) {
        if (!entry.page)
            continue;
        const int index = mainTabWidget->addTab(entry.page, entry.title);
        if (entry.page == ulkeyPage)
            ulkeyTabIndex = static_cast<std::uint8_t>(index);
        else if (entry.page == imageGenPage)
            imageGenTabIndex = static_cast<std::uint8_t>(index);
    }
    mainTabWidget->setCurrentIndex(0);
}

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
