// "Check KPV/ZVL": reads an existing KPV package or ZVL module back through
// the loader and describes it in the tables of the KPV or ZVL page.
#include "MainWindow.h"

#include <memory>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>

#include "CentralWidget.h"
#include "FileKPV.h"
#include "LittleEndian.h"
#include "PackageFormat.h"
#include "pages/PackageViewer.h"
#include "pages/PageWidgets.h"
#include "pages/kpv/KpvPage.h"
#include "pages/zvl/ZvlPage.h"

namespace {

// The size of a checked file: its byte count taken as 32 bits, the quotient
// with up to 6 significant digits.
QString checkedSizeText(const QFileInfo& info)
{
    return PageWidgets::sizeText(static_cast<quint32>(info.size()), 6);
}

} // namespace

void MainWindow::Check()
{
    const QString start =
        checkedPackagePath.isEmpty() ? QCoreApplication::applicationDirPath() : checkedPackagePath;
    checkedPackagePath = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), start,
                                                      QStringLiteral("Secure firmwares (*.kpv *.zvl)"));
    if (checkedPackagePath.isEmpty())
        return;
    const QString path = checkedPackagePath;
    if (path.endsWith(QLatin1String(".kpv")))
        checkPackage(path);
    else if (path.endsWith(QLatin1String(".zvl")))
        checkModule(path);
    else
        refuseCheckedFile();
}

void MainWindow::showCheckedPage(QWidget* page, QTabWidget* infoTabs, int infoTab)
{
    // The results are always shown: a page set without the page gives way
    // to the KPV set, which holds both pages the check fills.
    QTabWidget& tabs = *pageContainer->mainTabWidget;
    if (tabs.indexOf(page) < 0)
        pageContainer->showTabSet(TabSet::KpvSet);
    tabs.setCurrentWidget(page);
    infoTabs->setCurrentIndex(infoTab);
}

void MainWindow::checkPackage(const QString& path)
{
    KpvPage& page = *pageContainer->kpvPage;
    PackageViewer& viewer = *page.viewer;
    std::unique_ptr<FileType> loaded;
    std::unique_ptr<FileKPV> package;
    if (pageContainer->pageContext.loadRecord(path, loaded) && loaded->type == FileTypeKpv)
        package = takeRecord<FileKPV>(loaded);
    loaded.reset();
    viewer.clear();
    if (!package)
        return;

    const QFileInfo info(path);
    auto* name = new QTableWidgetItem(info.fileName());
    name->setToolTip(info.fileName());
    viewer.overview->setItem(0, 0, name);
    viewer.overview->setItem(1, 0, new QTableWidgetItem(checkedSizeText(info)));
    viewer.overview->setItem(2, 0, new QTableWidgetItem(QStringLiteral("01")));

    const int count = static_cast<int>(package->areas.size());
    viewer.segments->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const SegmentKPV& area = package->areas[static_cast<std::size_t>(i)];
        const QStringList cells{QString::number(i + 1), PackageViewer::areaTypeName(area.areaType),
                                QString::number(area.size) + QStringLiteral(" B"),
                                PageWidgets::hexAddress(area.address)};
        for (int column = 0; column < cells.size(); ++column)
            viewer.segments->setItem(i, column, PageWidgets::centredItem(cells[column]));
    }
    showCheckedPage(&page, page.infoTabs, 1);
    package.reset();
    QMessageBox(QMessageBox::Information, QStringLiteral("Success"), QStringLiteral("Valid KPV file"),
                QMessageBox::Ok, this)
        .exec();
}

void MainWindow::checkModule(const QString& path)
{
    ZvlPage& page = *pageContainer->zvlPage;
    std::unique_ptr<FileType> loaded;
    std::unique_ptr<FileData> module;
    if (pageContainer->pageContext.loadRecord(path, loaded) && loaded->type == FileTypeZvl)
        module = takeRecord<FileData>(loaded);
    loaded.reset();
    page.clearZvlInformation();
    // The address is the word after the magic: a module without it whole is
    // refused rather than read past its end.
    constexpr std::size_t kAddressEnd = PackageFormat::kZvlAddressOffset + 4;
    if (!module || module->segments.empty() || module->segments.front().size < kAddressEnd)
        return;
    const std::uint32_t address = readLe32(module->segments.front().data() + PackageFormat::kZvlAddressOffset);
    module.reset();

    const QFileInfo info(path);
    page.showZvlInformation(info.fileName(), QStringLiteral("1"), checkedSizeText(info),
                            PageWidgets::hexAddress(address));
    showCheckedPage(&page, page.infoTabs, 2);
    QMessageBox(QMessageBox::Information, QStringLiteral("Information"), QStringLiteral("Valid ZVL file"),
                QMessageBox::Ok, this)
        .exec();
}

void MainWindow::refuseCheckedFile()
{
    pageContainer->kpvPage->viewer->clear();
    pageContainer->zvlPage->clearZvlInformation();
    QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("It is neither an KPV nor an ZVL file"),
                QMessageBox::Ok, this)
        .exec();
}
