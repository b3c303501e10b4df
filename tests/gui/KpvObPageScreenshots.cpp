// Screenshots of the option-byte page at the main window's minimum size, for
// a person to look at: a device chosen, with its register tree, bit-map
// grids, editors and values table at the top of the tree, scrolled to the
// registers with line edits, and with the first register's field rows
// after a generation, and the box of a folder named as the generation path
// beside the window. Run under a display server, e.g. Xvfb
// (scripts/screenshot-kpvob-page.sh):
//   kpvob_page_screenshots <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <iostream>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "pages/kpvob/KpvObPage.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "kpvob_page_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    QTemporaryDir folder;
    ModalAnswerer answerer;

    ArgumentVector arguments({});
    MainWindow window(arguments.argc(), arguments.argv());
    window.resize(window.minimumSize());
    CentralWidget& container = *window.pageContainer;
    auto* page = container.findChild<KpvObPage*>();
    if (!page) {
        std::cerr << "no option-byte page\n";
        return 1;
    }
    container.mainTabWidget->setCurrentWidget(page);

    // VelmoP8: a register of bits, combo boxes and a field crossing bit 16
    // first, registers of wide fields below.
    page->mcuCombo->setCurrentIndex(6);
    bool saved = saveScreenshot(window, output + QStringLiteral("/kpvob-page.png"));

    // The registers of wide fields, with their line edits.
    QTreeWidget* tree = page->registerTree;
    if (tree->topLevelItemCount() < 3) {
        std::cerr << "too few registers\n";
        return 1;
    }
    tree->scrollToItem(tree->topLevelItem(1), QAbstractItemView::PositionAtTop);
    saved = saveScreenshot(window, output + QStringLiteral("/kpvob-page-scrolled.png")) && saved;

    // The first register's field rows, and the table after a generation.
    tree->topLevelItem(0)->setExpanded(true);
    tree->scrollToItem(tree->topLevelItem(0)->child(0), QAbstractItemView::PositionAtTop);
    page->pathEdit->setText(folder.filePath(QStringLiteral("KPV_OB_P8.csv")));
    page->generateButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/kpvob-page-generated.png")) && saved;

    // A folder named as the generation path: the box names it.
    page->pathEdit->setText(folder.path());
    saved = saveBoxShot(answerer, output + QStringLiteral("/kpvob-refusal-folder.png"),
                        [page] { page->generateButton->click(); })
            && saved;
    for (const QString& box : answerer.boxSummaries())
        std::cout << "box: " << box.toStdString() << '\n';
    return saved ? 0 : 1;
}
