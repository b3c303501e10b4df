// Screenshots of the HSM page at the main window's minimum size, for a
// person to look at: a device chosen, the files named and a programmable
// version-2 card read from the stand-in card module; a locked version-1
// card read (the inputs disabled); and the page in the YQT set with its
// microprocessor list; the refusals that come before the questions (an
// identifier too long for a version-1 card, a missing card module), their
// boxes saved beside the window. Run under a display server, e.g. Xvfb
// (scripts/screenshot-hsm-page.sh):
//   hsm_page_screenshots <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <iostream>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "StandInCard.h"
#include "pages/hsm/HsmPage.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "hsm_page_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    ModalAnswerer answerer;

    ArgumentVector arguments({});
    MainWindow window(arguments.argc(), arguments.argv());
    window.resize(window.minimumSize());
    CentralWidget& container = *window.pageContainer;
    auto* page = container.findChild<HsmPage*>();
    if (!page) {
        std::cerr << "no HSM page\n";
        return 1;
    }
    container.mainTabWidget->setCurrentWidget(page);

    // The card module and its card live in a folder of their own, which is
    // the working folder while the card is read.
    StandInCard card("slot=1\nversion=2\nlifeCycle=0x17\ntype=SAMV2\nidentifier=46572d3030343200\ncounter=1000\n");
    const QString folder = QString::fromStdString(card.directory().string());
    page->identifierEdit->setText(QStringLiteral("FW-0043"));
    page->keyEdit->setText(folder + QStringLiteral("/key.bin"));
    page->nonceEdit->setText(folder + QStringLiteral("/nonce.bin"));
    page->deviceCombo->setCurrentIndex(page->deviceCombo->count() - 1);
    page->persoEdit->setText(folder + QStringLiteral("/VelmoK9_perso.bin"));
    page->maximumSpin->setValue(10000);
    page->refreshButton->click();
    bool saved = saveScreenshot(window, output + QStringLiteral("/hsm-page.png"));

    card.writeState("slot=1\nversion=1\nlifeCycle=0x27\nidentifier=4f4c44\ncounter=25\n");
    page->refreshButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/hsm-page-locked.png")) && saved;

    container.displayYQT_Tabs();
    container.mainTabWidget->setCurrentWidget(page);
    saved = saveScreenshot(window, output + QStringLiteral("/hsm-page-yqt.png")) && saved;
    // Refusals known before any write come before the questions, with the
    // cause in words: the box is saved beside the window.
    const auto writeFile = [&folder](const char* name, const QByteArray& bytes) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    writeFile("key.bin", "0123456789ABCDEF");
    writeFile("nonce.bin", "0123456789AB");
    container.displayKPV_Tabs();
    container.mainTabWidget->setCurrentWidget(page);
    card.writeState("slot=1\nversion=1\nlifeCycle=0x17\n");
    page->refreshButton->click();
    page->identifierEdit->setText(QStringLiteral("FW-0043-LONG"));
    const auto program = [page] { page->programButton->click(); };
    saved = saveBoxShot(answerer, output + QStringLiteral("/hsm-refusal-identifier.png"), program) && saved;
    saved = saveScreenshot(window, output + QStringLiteral("/hsm-page-refused.png")) && saved;
    QFile::remove(folder + QStringLiteral("/libnrvp11_SAM.so"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/hsm-refusal-module.png"), program) && saved;

    for (const QString& box : answerer.boxSummaries())
        std::cout << "box: " << box.toStdString() << '\n';
    return saved ? 0 : 1;
}
