// Screenshots of the ZVL and YQT pages at the main window's minimum size,
// for a person to look at: the ZVL page with an ELF file and its sections
// listed, the YQT page after a generation, and the ORX page (which no page
// set shows) with its files named and after a generation; and the boxes of
// the ZVL set's question, of a run that wrote nothing, of a smaller set over
// a larger one, of the pages' refusals of a folder in an output's place, of
// an output's missing folder and of an output named like an input. Run
// under a
// display server,
// e.g. Xvfb (scripts/screenshot-zvl-yqt-pages.sh):
//   zvl_yqt_page_screenshots <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <iostream>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "IntelHexRecord.h"
#include "MainWindow.h"
#include "OpensslTool.h"
#include "TestFirmware.h"
#include "pages/orx/OrxPage.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "zvl_yqt_page_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    QTemporaryDir folder;
    const auto path = [&folder](const char* name) { return folder.filePath(QLatin1String(name)); };
    const auto write = [&](const char* name, const QByteArray& data) {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("application-firmware.elf"));
    write("key.bin", "0123456789ABCDEF");
    write("nonce.bin", "0123456789AB");
    write("security-version.bin", QByteArray(16, '\1'));
    write("device-secrets.bin", firmware(148, 6));
    write("yqt-key.bin", firmware(16, 2));
    write("yqt-nonce.bin", firmware(16, 3));
    const QString privateKey = makePrivateKey(folder.path(), QStringLiteral("owner.key"),
                                              {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    if (makePublicKey(folder.path(), privateKey, QStringLiteral("oem-public-key.pem")).isEmpty()) {
        std::cerr << "openssl could not make the OEM key\n";
        return 1;
    }

    ModalAnswerer answerer;
    ArgumentVector arguments({});
    MainWindow window(arguments.argc(), arguments.argv());
    window.resize(window.minimumSize());
    CentralWidget& container = *window.pageContainer;

    container.displayKPV_Tabs();
    ZvlPage& zvl = *container.zvlPage;
    container.mainTabWidget->setCurrentWidget(&zvl);
    zvl.elfEdit->setText(path("application-firmware.elf"));
    emit zvl.elfEdit->editingFinished();
    zvl.sectionCombo->setCurrentText(QStringLiteral(".table_a"));
    zvl.keyEdit->setText(path("key.bin"));
    zvl.nonceEdit->setText(path("nonce.bin"));
    zvl.svEdit->setText(path("security-version.bin"));
    zvl.outputEdit->setText(path("application-firmware.zvl"));
    zvl.clearEdit->setText(path("application-firmware_clear.elf"));
    bool saved = saveScreenshot(window, output + QStringLiteral("/zvl-page-sections.png"));
    zvl.generateButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/zvl-page-generated.png")) && saved;

    // A second run over the first one's set (a module and the clear copy in
    // one folder): one question for the folder, and after a No the box that
    // says nothing was written.
    zvl.sectionCombo->setCurrentText(QStringLiteral(".isr_vector"));
    answerer.answerBoxes({QMessageBox::No});
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-question-set.png"),
                        [&zvl] { zvl.generateButton->click(); })
            && saved;
    answerer.answerBoxes({QMessageBox::No});
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-nothing-written.png"),
                        [&zvl] { zvl.generateButton->click(); }, 1)
            && saved;
    // A folder in the clear copy's place, and a clear copy named like the
    // key: refused at once, the clash naming both files.
    QDir().mkpath(path("clear-copy.elf"));
    zvl.clearEdit->setText(path("clear-copy.elf"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-refusal-folder.png"),
                        [&zvl] { zvl.generateButton->click(); })
            && saved;
    QFile::link(path("key.bin"), path("key-link.elf"));
    zvl.clearEdit->setText(path("key-link.elf"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-refusal-clash.png"),
                        [&zvl] { zvl.generateButton->click(); })
            && saved;
    zvl.clearEdit->setText(path("application-firmware_clear.elf"));
    // A clash with the ELF file itself: both files named with their roles.
    QFile::link(path("application-firmware.elf"), path("elf-link.elf"));
    zvl.clearEdit->setText(path("elf-link.elf"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-refusal-clash-elf.png"),
                        [&zvl] { zvl.generateButton->click(); })
            && saved;
    // A clear copy whose folder does not exist: refused before any question.
    zvl.clearEdit->setText(path("no such folder/application-firmware_clear.elf"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-refusal-missing-folder.png"),
                        [&zvl] { zvl.generateButton->click(); })
            && saved;

    // A set of two modules over an earlier set of 257 in its folder, the
    // clear copy in a second folder that holds the earlier one: the
    // folder's question says which further modules stay beside the new
    // set, the second folder's question names its folder.
    QDir().mkpath(path("release"));
    QDir().mkpath(path("release-clear"));
    for (int i = 0; i < 257; ++i)
        write(qPrintable(QStringLiteral("release/big%1.zvl").arg(i)), "an earlier module");
    write("release-clear/big_clear.elf", "an earlier clear copy");
    QFile::copy(QStringLiteral(ELF_FIXTURES "/zvl-limit.elf"), path("big.elf"));
    zvl.elfEdit->setText(path("big.elf"));
    emit zvl.elfEdit->editingFinished();
    zvl.sectionCombo->setCurrentText(QStringLiteral(".zvl_over"));
    zvl.outputEdit->setText(path("release/big.zvl"));
    zvl.clearEdit->setText(path("release-clear/big_clear.elf"));
    // The placement warning first, then Yes to the modules' folder.
    answerer.answerBoxes({QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No});
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-question-further-modules.png"),
                        [&zvl] { zvl.generateButton->click(); }, 1)
            && saved;
    answerer.answerBoxes({QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No});
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-question-second-folder.png"),
                        [&zvl] { zvl.generateButton->click(); }, 2)
            && saved;
    // Only further modules there: a question of its own.
    QFile::remove(path("release-clear/big_clear.elf"));
    for (int i = 0; i < 2; ++i)
        QFile::remove(path(qPrintable(QStringLiteral("release/big%1.zvl").arg(i))));
    answerer.answerBoxes({QMessageBox::Ok, QMessageBox::No});
    saved = saveBoxShot(answerer, output + QStringLiteral("/zvl-question-further-only.png"),
                        [&zvl] { zvl.generateButton->click(); }, 1)
            && saved;

    container.displayYQT_Tabs();
    YqtPage& yqt = *container.yqtPage;
    container.mainTabWidget->setCurrentWidget(&yqt);
    yqt.unlockEdit->setText(QStringLiteral("0x1234"));
    yqt.relockEdit->setText(QStringLiteral("0x0567"));
    answerer.answerFileDialogs({path("device-secrets.bin")});
    yqt.secretsOpen->click();
    yqt.oemEdit->setText(path("oem-public-key.pem"));
    yqt.keyEdit->setText(path("yqt-key.bin"));
    yqt.nonceEdit->setText(path("yqt-nonce.bin"));
    yqt.outputEdit->setText(path("out.yqt"));
    yqt.generateButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/yqt-page-generated.png")) && saved;
    // An output named like the key (a link to it), and a folder in the
    // output's place.
    QFile::link(path("yqt-key.bin"), path("yqt-key-link.yqt"));
    yqt.outputEdit->setText(path("yqt-key-link.yqt"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/yqt-refusal-clash.png"),
                        [&yqt] { yqt.generateButton->click(); })
            && saved;
    QDir().mkpath(path("taken.yqt"));
    yqt.outputEdit->setText(path("taken.yqt"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/yqt-refusal-folder.png"),
                        [&yqt] { yqt.generateButton->click(); })
            && saved;
    yqt.outputEdit->setText(path("out.yqt"));
    yqt.deviceCombo->setCurrentIndex(1);
    saved = saveScreenshot(window, output + QStringLiteral("/yqt-page-z21.png")) && saved;

    // The ORX page, which no page set shows, in the window's tab widget:
    // its files named, then after "Generate ORX".
    container.InitOrxTab();
    OrxPage& orx = *container.orxPage;
    container.mainTabWidget->addTab(&orx, QStringLiteral("ORX"));
    container.mainTabWidget->setCurrentWidget(&orx);
    // No container wires the page's buttons: its slots are called as a
    // container that offers it would.
    write("application-firmware.hex", intelHex(0x08004000, QByteArray(1536, '\x5a')));
    orx.orxFirmwareEdit->setText(path("application-firmware.hex"));
    orx.ParseOrxFirmware();
    orx.orxKeyEdit->setText(path("key.bin"));
    orx.orxNonceEdit->setText(path("nonce.bin"));
    orx.orxVersionSpin->setValue(3);
    orx.orxHeaderEdit->setText(path("application-firmware.orxh"));
    orx.orxImageEdit->setText(path("application-firmware.orx"));
    saved = saveScreenshot(window, output + QStringLiteral("/orx-page.png")) && saved;
    orx.GenerateOrx();
    saved = saveScreenshot(window, output + QStringLiteral("/orx-page-generated.png")) && saved;
    // A header named like the firmware (a link to it).
    QFile::link(path("application-firmware.hex"), path("firmware-link.orxh"));
    orx.orxHeaderEdit->setText(path("firmware-link.orxh"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/orx-refusal-clash.png"), [&orx] { orx.GenerateOrx(); })
            && saved;

    for (const QString& box : answerer.boxSummaries())
        std::cout << "  box: " << box.toStdString() << '\n';
    return saved ? 0 : 1;
}
