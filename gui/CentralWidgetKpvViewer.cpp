// The package viewer: reads a KPV package back from disk and lists its
// areas in the page's "KPV information" tab.
#include "CentralWidget.h"

#include <QColor>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>

#include "FileKPV.h"

namespace {

struct AreaLook {
    char letter;
    const char* type;
    QColor background;
    QColor text;
};

// Firmware rows in the colour of a selected tab; modules in teal.
const AreaLook kAreaLooks[] = {
    {'F', "Firmware", QColor(0x3a, 0xa4, 0xdc), Qt::white},
    {'E', "External", QColor(0x1f, 0x3f, 0x8f), Qt::white},
    {'O', "ULkey", QColor(0x1f, 0x3f, 0x8f), Qt::white},
    {'C', "Configuration", QColor(0xb0, 0x30, 0x90), Qt::white},
    {'K', "Key", QColor(0xb0, 0x30, 0x90), Qt::white},
    {'M', "Module", QColor(0x1a, 0x7a, 0x70), Qt::white},
    {'P', "Pause", QColor(0xd8, 0xd8, 0xd8), Qt::black},
    {'R', "Resume", QColor(0xd8, 0xd8, 0xd8), Qt::black},
    {'S', "SKPV", QColor(0xf5, 0xd9, 0x3b), Qt::black},
};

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

QTableWidgetItem* areaCell(const QString& text, const AreaLook& look)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(look.background);
    item->setForeground(look.text);
    return item;
}

} // namespace

void CentralWidget::parseKpvFile(QString kpvType, bool isBrowsed)
{
    // Only the KPV page's tables exist; the KPVx page brings its own.
    if (kpvType.compare(QLatin1String("kpv"), Qt::CaseInsensitive) != 0 || !kpvPackageOverview)
        return;
    const QString path = isBrowsed ? kpvParseEdit->text() : kpvOutputEdit->text();
    if (!QFileInfo::exists(path)) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failure to parse KPV file, image doesn't exist."), QMessageBox::Ok);
        return;
    }
    std::unique_ptr<FileType> loaded;
    if (!loadRecord(path, loaded) || loaded->type != FileTypeKpv) {
        loaded.reset();
        kpvPackageOverview->clearContents();
        kpvPackageSegments->clearContents();
        kpvPackageSegments->setRowCount(0);
        return;
    }
    const std::unique_ptr<FileKPV> package = takeAs<FileKPV>(loaded);

    const QFileInfo info(path);
    kpvPackageOverview->clearContents();
    kpvPackageSegments->clearContents();
    auto* name = new QTableWidgetItem(info.fileName());
    name->setToolTip(info.fileName());
    kpvPackageOverview->setItem(0, 0, name);
    kpvPackageOverview->setItem(1, 0, new QTableWidgetItem(sizeText(info.size())));
    kpvPackageOverview->setItem(2, 0, new QTableWidgetItem(QStringLiteral("01")));

    const int count = static_cast<int>(package->segmentCount());
    kpvPackageSegments->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const SegmentKPV& area = package->areas[static_cast<std::size_t>(i)];
        const AreaLook& look = areaLook(area.areaType);
        // An external area's size leaves out its 16-byte information block.
        const std::uint32_t shown = area.areaType == 'E' && area.size >= 16 ? area.size - 16 : area.size;
        kpvPackageSegments->setItem(i, 0, areaCell(QString::number(i + 1), look));
        kpvPackageSegments->setItem(i, 1, areaCell(QLatin1String(look.type), look));
        QTableWidgetItem* size = areaCell(sizeText(shown), look);
        size->setToolTip(QString::number(shown) + QStringLiteral(" Bytes"));
        kpvPackageSegments->setItem(i, 2, size);
        kpvPackageSegments->setItem(i, 3,
                                    areaCell(QStringLiteral("0x") + QString::number(area.address, 16).toUpper(), look));
    }
    kpvInfoTabs->setCurrentIndex(1);
}

void CentralWidget::OpenKpvFile()
{
    lastFilePath = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), lastFilePath,
                                                QStringLiteral("kpv files (*.kpv)"));
    if (lastFilePath.isEmpty())
        return;
    kpvParseEdit->setText(lastFilePath);
    parseKpvFile(QStringLiteral("kpv"), true);
}
