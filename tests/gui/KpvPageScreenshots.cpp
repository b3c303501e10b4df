// Screenshots of the KPV and KPVx pages at the main window's minimum size,
// for a person to look at: each page with files listed (the KPV page also
// beside the open side panel) and its package
// viewer after a generation, and the boxes of an output named like an input
// and of a folder in the package's place. Run under a display server, e.g.
// Xvfb (scripts/screenshot-kpv-page.sh):
//   kpv_page_screenshots <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>

#include <iostream>

#include "pages/kpv/AddressDialog.h"
#include "CentralWidget.h"
#include "pages/PackageViewer.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/kpvx/ExtFirAddInfoDialog.h"
#include "IntelHexRecord.h"
#include "LittleEndianFields.h"
#include "SRecordText.h"
#include "TestFirmware.h"
#include "MainWindow.h"
#include "GuiTestSession.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "kpv_page_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    // QTemporaryDir removes its folder and everything in it when it leaves scope at the end of
    // main, so every input written below lasts only for this run.
    QTemporaryDir folder;
    const auto path = [&folder](const char* name) { return folder.filePath(QLatin1String(name)); };
    // Returns true only when the file opens and every byte of data is written; the calls below do
    // not check it.
    const auto write = [&](const char* name, const QByteArray& data) {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    // The second argument to firmware differs from file to file, so no two inputs share their
    // bytes.
    write("application.hex", intelHex(0x08000000, firmware(0x3000, 1)));
    write("bootloader-with-a-long-name.bin", firmware(0x800, 2));
    // The key file is 16 bytes and the nonce file 12, newline included; these are the sizes the
    // page tests require of a key and a nonce.
    write("key.bin", "0123456789ABCDE\n");
    write("nonce.bin", "0123456789A\n");
    write("option-bytes.csv", "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\n");
    // Three little-endian words and then a payload; the second word, 0x20, equals the payload's
    // length, and the two files differ in their first and third words.
    write("keys-a.ulk", le32Words({0x0BF90000, 0x20, 1}) + firmware(0x20, 3));
    write("keys-b.ulk", le32Words({0x0BF90100, 0x20, 0}) + firmware(0x20, 4));
    // The second word, 8, equals the length of the trailing payload that follows the 32 't' bytes.
    write("module.zvl", "ZVLMAGIC" + le32Words({0x08020000, 8}) + QByteArray(32, 't') + firmware(8, 5));

    // The answerer is set up before the window exists and before any click, so each dialog opened
    // by a click below meets the inspector and the queued answers.
    ModalAnswerer answerer;
    write("external-image.bin", firmware(0x2400, 6));
    write("external-assets.hex", intelHex(0x90100000, firmware(0x600, 7)));
    write("external-data.srec", sRecords(0x90200000, firmware(0x300, 8)));
    write("key-areas.kcsv", "100,90000000\n");
    // Stays false unless the S-record dialog below is seen and saved, and the exit status requires
    // it, so a run in which that dialog never appears fails.
    bool dialogSaved = false;
    answerer.setInspector([&](QDialog* dialog) {
        // A raw binary added to the KPV page asks for its start address; the bootloader .bin gets
        // 0x08004000 here.
        if (auto* address = qobject_cast<AddressDialog*>(dialog)) {
            address->addressEdit->setText(QStringLiteral("0x08004000"));
            address->buttons->button(QDialogButtonBox::Ok)->click();
        } else if (auto* described = qobject_cast<ExtFirAddInfoDialog*>(dialog)) {
            // A start already in the field is kept, so only a dialog with an empty field gets
            // 0x90000000.
            if (described->startEdit->text().isEmpty())
                described->startEdit->setText(QStringLiteral("0x90000000"));
            described->regionNumberSpin->setValue(2);
            described->regionModeSpin->setValue(1);
            described->keyEdit->setText(QStringLiteral("0x100"));
            // An S-record file's dialog, its start taken from the file.
            if (described->startEdit->isReadOnly()
                && described->startEdit->text().contains(QStringLiteral("90200000"), Qt::CaseInsensitive))
                dialogSaved = saveScreenshot(*described, output + QStringLiteral("/kpvx-srecord-dialog.png"));
            described->buttons->button(QDialogButtonBox::Ok)->click();
        }
    });
    answerer.answerBoxes({QMessageBox::Yes});

    // The window gets an empty argument list of its own, separate from this program's
    // output-folder argument.
    ArgumentVector arguments({});
    MainWindow window(arguments.argc(), arguments.argv());
    // Shots at the minimum size show the page at its tightest layout.
    window.resize(window.minimumSize());
    CentralWidget& page = *window.pageContainer;

    // Index 8 is the series whose page shows the ULK list, so it must be chosen before ulkAdd is
    // clicked.
    page.kpvPage->mcuCombo->setCurrentIndex(8);
    for (const char* name : {"application.hex", "bootloader-with-a-long-name.bin"}) {
        // Each add click consumes one queued file-dialog answer, so one path is queued before
        // every click.
        answerer.answerFileDialogs({path(name)});
        page.kpvPage->firmwareAdd->click();
    }
    for (const char* name : {"keys-a.ulk", "keys-b.ulk"}) {
        answerer.answerFileDialogs({path(name)});
        page.kpvPage->ulkAdd->click();
    }
    page.kpvPage->keyEdit->setText(path("key.bin"));
    page.kpvPage->nonceEdit->setText(path("nonce.bin"));
    page.kpvPage->obEdit->setText(path("option-bytes.csv"));
    page.kpvPage->outputEdit->setText(path("package.kpv"));
    // A selected row fills the information tables that the screenshot shows.
    page.kpvPage->firmwareList->setCurrentIndex(page.kpvPage->firmwareModel->index(0, 0));
    // Each later shot is written as shot && saved, so every screenshot is still taken after an
    // earlier one fails, and saved ends true only if all succeed.
    bool saved = saveScreenshot(window, output + QStringLiteral("/kpv-page-k9.png"));
    // The same page beside the open side panel.
    page.hamburgerButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/kpv-page-k9-panel-open.png")) && saved;
    // The second click closes the panel again, so the later shots are taken with it closed.
    page.hamburgerButton->click();

    // Index 1 shows the ZVL list and enables the continuation-token field used just below.
    page.kpvPage->mcuCombo->setCurrentIndex(1);
    page.kpvPage->tokenEdit->setText(QStringLiteral("0x0801E000"));
    answerer.answerFileDialogs({path("module.zvl")});
    page.kpvPage->zvlAdd->click();
    page.kpvPage->firmwareList->setCurrentIndex(page.kpvPage->firmwareModel->index(1, 0));
    saved = saveScreenshot(window, output + QStringLiteral("/kpv-page-r3.png")) && saved;

    // After a successful generation the page brings its package viewer to the front, which is what
    // this shot captures.
    page.kpvPage->generateButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/package-viewer.png")) && saved;

    // The KPVx page: both lists, the external S-record file selected.
    page.mainTabWidget->setCurrentWidget(page.kpvxPage);
    page.kpvxPage->mcuCombo->setCurrentIndex(4);
    answerer.answerFileDialogs({path("application.hex")});
    page.kpvxPage->internalAdd->click();
    for (const char* name : {"external-image.bin", "external-assets.hex", "external-data.srec"}) {
        answerer.answerFileDialogs({path(name)});
        page.kpvxPage->externalAdd->click();
    }
    page.kpvxPage->keyAreaEdit->setText(path("key-areas.kcsv"));
    page.kpvxPage->keyEdit->setText(path("key.bin"));
    page.kpvxPage->nonceEdit->setText(path("nonce.bin"));
    page.kpvxPage->obEdit->setText(path("option-bytes.csv"));
    page.kpvxPage->outputEdit->setText(path("package.kpvx"));
    // Row 2 is external-data.srec, the third file added to the external list.
    page.kpvxPage->externalList->setCurrentIndex(page.kpvxPage->externalModel->index(2, 0));
    saved = saveScreenshot(window, output + QStringLiteral("/kpvx-page.png")) && saved;

    page.kpvxPage->generateButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/kpvx-package-viewer.png")) && saved;
    // The refusals, last, as each replaces the dialog answers: a package
    // named like an input (a link to it), which name both files, and a
    // folder in the package's place.
    QFile::link(path("nonce.bin"), path("nonce-link.kpvx"));
    page.kpvxPage->outputEdit->setText(path("nonce-link.kpvx"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/kpvx-refusal-clash.png"),
                        [&page] { page.kpvxPage->generateButton->click(); })
            && saved;
    // The KPV page must be current for its refusal box to appear over it in the shot.
    page.mainTabWidget->setCurrentWidget(page.kpvPage);
    QFile::link(path("application.hex"), path("application-link.kpv"));
    page.kpvPage->outputEdit->setText(path("application-link.kpv"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/kpv-refusal-clash.png"),
                        [&page] { page.kpvPage->generateButton->click(); })
            && saved;
    // A folder named like the package stands where the output file would go.
    QDir().mkpath(path("taken.kpv"));
    page.kpvPage->outputEdit->setText(path("taken.kpv"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/kpv-refusal-folder.png"),
                        [&page] { page.kpvPage->generateButton->click(); })
            && saved;
    // Prints a summary of each box the answerer met, so the run's log records what was shown.
    for (const QString& box : answerer.boxSummaries())
        std::cout << "box: " << box.toStdString() << '\n';
    // && binds tighter than ?:, so the status is 0 only when every screenshot and the S-record
    // dialog shot were saved, and 1 otherwise.
    return saved && dialogSaved ? 0 : 1;
}
