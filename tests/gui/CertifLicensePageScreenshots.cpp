// Screenshots of the License and certificate pages at the main window's
// minimum size, for a person to look at: the License page with its files
// named and its refusal of a license whose folder does not exist, and the
// certificate page with the K9 template loaded, once as a
// root certificate that was generated and once as an intermediate
// certificate with its chaining input, and its microcontroller box with the
// focus and the frame that shows it. Run under a display server, e.g.
// Xvfb (scripts/screenshot-certif-license-pages.sh):
//   certif_license_page_screenshots <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "pages/certifgenda/CertifGenDA.h"
#include "pages/license/LicenseGeneration.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "certif_license_page_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    QTemporaryDir folder;
    // The certificate generator writes its configuration under the home
    // folder; a scratch one keeps the person's own untouched.
    qputenv("HOME", folder.path().toUtf8());
    const auto path = [&folder](const char* name) { return folder.filePath(QLatin1String(name)); };
    const auto write = [&](const char* name, const QByteArray& data) {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    write("device-public-key.bin", QByteArray(64, 'p'));
    write("firmware-key.bin", "0123456789ABCDE\n");
    write("nonce.bin", "0123456789A\n");
    write("root-private-key.pem", "root key");
    write("root-public-key.pem", "root public key");
    write("intermediate-public-key.pem", "intermediate public key");

    ModalAnswerer answerer;
    ArgumentVector arguments({});
    MainWindow window(arguments.argc(), arguments.argv());
    window.resize(window.minimumSize());
    CentralWidget& container = *window.pageContainer;
    container.showTabSet(TabSet::K9Set);

    LicenseGeneration& license = *container.licenseGeneration;
    container.mainTabWidget->setCurrentWidget(&license);
    license.licenseTypeCombo->setCurrentIndex(1);
    license.licensePubKeyEdit->setText(path("device-public-key.bin"));
    license.licenseFwKeyEdit->setText(path("firmware-key.bin"));
    license.licenseNonceEdit->setText(path("nonce.bin"));
    license.licenseVersionSpin->setValue(3);
    answerer.answerFileDialogs({folder.path()});
    license.licenseSelectFolderButton->click();
    bool saved = saveScreenshot(window, output + QStringLiteral("/license-page.png"));
    // A license in a folder that does not exist: refused before the
    // generator runs, with the line of every page.
    const QString licensePath = license.licenseOutputEdit->text();
    license.licenseOutputEdit->setText(path("missing/License_V0.bin"));
    saved = saveBoxShot(answerer, output + QStringLiteral("/license-refusal-missing-folder.png"),
                        [&license] { license.licenseGenerateButton->click(); })
            && saved;
    license.licenseOutputEdit->setText(licensePath);

    CertifGenDA& certificate = *container.certifGenDA;
    container.mainTabWidget->setCurrentWidget(&certificate);
    certificate.mcuCombo->setCurrentIndex(1);
    certificate.issuerEdit->setText(path("root-private-key.pem"));
    certificate.subjectEdit->setText(path("root-public-key.pem"));
    certificate.certificateEdit->setText(path("root-certificate.b64"));
    certificate.generateButton->click();
    saved = saveScreenshot(window, output + QStringLiteral("/certificate-page-root.png")) && saved;

    certificate.roleCombo->setCurrentText(QStringLiteral("INTERMEDIATE"));
    certificate.subjectEdit->setText(path("intermediate-public-key.pem"));
    answerer.answerFileDialogs({path("root-certificate.b64")});
    certificate.chainOpen->click();
    certificate.certificateEdit->setText(path("intermediate-certificate.b64"));
    certificate.maskButtons[0]->click();
    certificate.maskButtons[5]->click();
    saved = saveScreenshot(window, output + QStringLiteral("/certificate-page-intermediate.png")) && saved;

    // The focus as a click gives it, which the base style would not mark.
    // Only an active window draws a focus frame: a window the display
    // never activated fails the program rather than give a picture without
    // the frame its name promises.
    window.activateWindow();
    const bool active = QTest::qWaitForWindowActive(&window);
    if (!active)
        std::cerr << "the window did not become active: certificate-page-focus.png shows no focus frame\n";
    certificate.mcuCombo->setFocus(Qt::MouseFocusReason);
    saved = saveScreenshot(window, output + QStringLiteral("/certificate-page-focus.png")) && active && saved;
    for (const QString& box : answerer.boxSummaries())
        std::cout << "box: " << box.toStdString() << '\n';
    return saved ? 0 : 1;
}
