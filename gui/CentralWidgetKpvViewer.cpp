// The package viewer: reads a KPV or KPVx package back from disk and lists
// its areas in the "KPV information" or "KPVx information" tab.
#include "CentralWidget.h"

#include <QColor>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "FileKPV.h"
#include "PackageFormat.h"
#include "PageWidgets.h"

namespace {

// Display style of one area type: its one-letter code, its label and the cell's background and
// text colours.
struct AreaLook {
    char letter;
    const char* type;
    QColor background;
    QColor text;
};

// Firmware rows in the colour of a selected tab; modules in teal.
const AreaLook kAreaLooks[] = {
    {'F', "Firmware", PageWidgets::kLightAccent, Qt::white},
    {'E', "External", PageWidgets::kDarkBlue, Qt::white},
    {'O', "ULkey", PageWidgets::kDarkBlue, Qt::white},
    {'C', "Configuration", QColor(0xb0, 0x30, 0x90), Qt::white},
    {'K', "Key", QColor(0xb0, 0x30, 0x90), Qt::white},
    {'M', "Module", QColor(0x1a, 0x7a, 0x70), Qt::white},
    {'P', "Pause", QColor(0xd8, 0xd8, 0xd8), Qt::black},
    {'R', "Resume", QColor(0xd8, 0xd8, 0xd8), Qt::black},
    {'S', "SKPV", QColor(0xf5, 0xd9, 0x3b), Qt::black},
};

// Searches the known letters in order; the first match wins.
const AreaLook& areaLook(char letter)
{
    for (const AreaLook& look : kAreaLooks) {
        if (look.letter == letter)
            return look;
    }
    // The reader refuses every other letter; shown plainly all the same.
    static const AreaLook unknown{'?', "", Qt::white, Qt::black};
    return unknown;
}

// Returns a new centred cell in the look's colours. The table takes ownership once the item is set
// into it.
QTableWidgetItem* areaCell(const QString& text, const AreaLook& look)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(look.background);
    item->setForeground(look.text);
    return item;
}

} // namespace

// Fills the overview and areas tables of the KPV or KPVx viewer from a package on disk. When
// isBrowsed is true the path comes from the viewer's own field; otherwise it comes from the page's
// output field.
void CentralWidget::parseKpvFile(QString kpvType, bool isBrowsed)
{
    // Any kind but "kpv" is shown on the KPVx page.
    const bool kpv = kpvType.compare(QLatin1String("kpv"), Qt::CaseInsensitive) == 0;
    QTableWidget* overview = kpv ? kpvPackageOverview : kpvxPackageOverview;
    QTableWidget* segments = kpv ? kpvPackageSegments : kpvxPackageSegments;
    // Returns silently if either table is missing.
    if (!overview || !segments)
        return;
    const QString path = kpv ? (isBrowsed ? kpvParseEdit : kpvOutputEdit)->text()
                             : (isBrowsed ? kpvxParseEdit : kpvxOutputEdit)->text();
    if (!QFileInfo::exists(path)) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failure to parse KPV file, image doesn't exist."), QMessageBox::Ok);
        return;
    }
    // The KPVx list selections are cleared and their remove buttons disabled for either kind of
    // package, whenever those widgets exist.
    if (kpvxInternalList) {
        kpvxInternalList->clearSelection();
        kpvxExternalList->clearSelection();
        kpvxInternalRemove->setEnabled(false);
        kpvxExternalRemove->setEnabled(false);
    }
    std::unique_ptr<FileType> loaded;
    // A file that fails to load or is not a package leaves both tables empty. No message is shown
    // here.
    if (!loadRecord(path, loaded) || loaded->type != FileTypeKpv) {
        loaded.reset();
        clearPackageTables(overview, segments);
        return;
    }
    const std::unique_ptr<FileKPV> package = takeAs<FileKPV>(loaded);
    const int count = static_cast<int>(package->segmentCount());

    const QFileInfo info(path);
    clearPackageTables(overview, segments);
    // The KPV overview fills one column with name, size and a fixed "01". The KPVx overview fills
    // one row of six cells.
    if (kpv) {
        auto* name = new QTableWidgetItem(info.fileName());
        name->setToolTip(info.fileName());
        overview->setItem(0, 0, name);
        overview->setItem(1, 0, new QTableWidgetItem(sizeText(info.size())));
        overview->setItem(2, 0, new QTableWidgetItem(QStringLiteral("01")));
    } else {
        // Counts firmware and external areas. For example, areas F, F, E, C give 2 firmware, 1
        // external and a total of 4.
        int firmwareAreas = 0;
        int externalAreas = 0;
        for (int i = 0; i < count; ++i) {
            const char letter = package->areas[static_cast<std::size_t>(i)].areaType;
            firmwareAreas += letter == 'F';
            externalAreas += letter == 'E';
        }
        const QStringList values{info.fileName(),
                                 sizeText(info.size()),
                                 QStringLiteral("01"),
                                 QString::number(firmwareAreas),
                                 QString::number(externalAreas),
                                 QString::number(count)};
        // All overview cells share the external-area colours.
        const AreaLook look{'E', "", PageWidgets::kDarkBlue, Qt::white};
        for (int column = 0; column < values.size(); ++column)
            overview->setItem(0, column, areaCell(values[column], look));
        overview->item(0, 0)->setToolTip(info.fileName());
    }

    segments->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const SegmentKPV& area = package->areas[static_cast<std::size_t>(i)];
        const AreaLook& look = areaLook(area.areaType);
        // An external area's size leaves out its information block.
        const std::uint32_t shown =
            area.areaType == 'E' && area.size >= PackageFormat::kExternalInfoBlockSize
                ? area.size - PackageFormat::kExternalInfoBlockSize
                : area.size;
        // Rows are numbered from 1.
        segments->setItem(i, 0, areaCell(QString::number(i + 1), look));
        segments->setItem(i, 1, areaCell(QLatin1String(look.type), look));
        QTableWidgetItem* size = areaCell(sizeText(shown), look);
        size->setToolTip(QString::number(shown) + QStringLiteral(" Bytes"));
        segments->setItem(i, 2, size);
        // The address is shown in upper-case hex without padding, so 0x08000000 appears as
        // 0x8000000.
        segments->setItem(i, 3, areaCell(QStringLiteral("0x") + QString::number(area.address, 16).toUpper(), look));
    }
    (kpv ? kpvInfoTabs : kpvxInfoTabs)->setCurrentIndex(1);
}

void CentralWidget::OpenKpvFile()
{
    // The dialog opens at the last chosen path. A cancelled dialog returns an empty path, and
    // nothing is parsed.
    lastFilePath = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), lastFilePath,
                                                QStringLiteral("kpv files (*.kpv)"));
    if (lastFilePath.isEmpty())
        return;
    kpvParseEdit->setText(lastFilePath);
    parseKpvFile(QStringLiteral("kpv"), true);
}

// Same as OpenKpvFile, but with the .kpvx filter, the KPVx parse field and the KPVx tables.
void CentralWidget::OpenKpvxFile()
{
    lastFilePath = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), lastFilePath,
                                                QStringLiteral("kpvx files (*.kpvx)"));
    if (lastFilePath.isEmpty())
        return;
    kpvxParseEdit->setText(lastFilePath);
    parseKpvFile(QStringLiteral("kpvx"), true);
}
