// Screenshots of the signing page and of the Image Gen page at the main
// window's minimum size, for a person to look at: the signing page with an
// image chosen and after a signature (and the boxes that ask for the pass
// phrase of an encrypted key and that refuse an output named like the key
// or a folder in the output's place),
// the Image Gen page with the sample
// MCUboot template open, and the same template opened for the configuration
// tool ("-ng -pb"). Run under a display server, e.g. Xvfb
// (scripts/screenshot-sign-imagegen.sh):
//   sign_imagegen_screenshots <output folder>
#include <QApplication>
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
#include "OpensslTool.h"
#include "pages/imagegen/ImageGenPage.h"
#include "pages/sign/SignPage.h"

namespace {

bool copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "sign_imagegen_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    // The scratch folder is the working and home folder: the template dialog
    // keeps its remembered folder in a configuration file named relative to
    // the working folder, which must not land in the person's own.
    GuiTestSession session;
    const auto path = [&session](const char* name) { return session.path(QLatin1String(name)); };

    // An image with the wireless-stack marker, and its key.
    QByteArray image(0x1800, '\x5a');
    image.replace(0x1700, 4, QByteArray::fromHex("91293723"));
    {
        QFile file(path("wireless-stack-application.bin"));
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
            return 1;
    }
    if (makePrivateKey(session.folder(), QStringLiteral("signing-key.pem"),
                       {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
            .isEmpty())
        return 1;
    const QString examples = QStringLiteral(TEMPLATE_EXAMPLES);
    if (!copy(examples + QStringLiteral("/mcuboot-template.xml"), path("mcuboot-template.xml")) ||
        !copy(examples + QStringLiteral("/ulk-template.xml"), path("ulk-template.xml")))
        return 1;

    ModalAnswerer& answerer = session.answerer;
    bool saved = true;
    {
        ArgumentVector arguments({"-tab", "j2", "0"});
        MainWindow window(arguments.argc(), arguments.argv());
        window.resize(window.minimumSize());
        CentralWidget& container = *window.pageContainer;
        SignPage& sign = *container.signPage;
        answerer.answerFileDialogs({path("wireless-stack-application.bin")});
        sign.inputOpen->click();
        sign.keyEdit->setText(path("signing-key.pem"));
        // An output named like the key (a link to it): the box names both.
        QFile::link(path("signing-key.pem"), path("key-link.bin"));
        sign.outputEdit->setText(path("key-link.bin"));
        saved = saveBoxShot(answerer, output + QStringLiteral("/sign-refusal-clash.png"),
                            [&sign] { sign.generateButton->click(); })
                && saved;
        sign.outputEdit->setText(path("signed-application.bin"));
        sign.versionSpin->setValue(3);
        sign.passPhraseEdit->setText(QStringLiteral("phrase"));
        sign.outputEdit->setText(path("signed-application.bin"));
        saved = saveScreenshot(window, output + QStringLiteral("/sign-page.png")) && saved;

        sign.passPhraseEdit->clear();
        sign.generateButton->click();
        saved = saveScreenshot(window, output + QStringLiteral("/sign-page-signed.png")) && saved;

        // An encrypted key without its pass phrase: the box says what is
        // missing.
        sign.keyEdit->setText(makeEncryptedKey(session.folder(), path("signing-key.pem"),
                                               QStringLiteral("encrypted-key.pem"), QStringLiteral("-aes-128-cbc"),
                                               QStringLiteral("phrase")));
        saved = saveBoxShot(answerer, output + QStringLiteral("/sign-refusal-pass-phrase.png"),
                            [&sign] { sign.generateButton->click(); })
                && saved;
        sign.keyEdit->setText(path("signing-key.pem"));
        // An output named like the key (a link to it): the box names both.
        QFile::link(path("signing-key.pem"), path("key-link.bin"));
        sign.outputEdit->setText(path("key-link.bin"));
        saved = saveBoxShot(answerer, output + QStringLiteral("/sign-refusal-clash.png"),
                            [&sign] { sign.generateButton->click(); })
                && saved;
        // A folder in the signed image's place: refused before signing.
        QDir(session.folder()).mkpath(QStringLiteral("signed images"));
        sign.outputEdit->setText(path("signed images"));
        saved = saveBoxShot(answerer, output + QStringLiteral("/sign-refusal-folder.png"),
                            [&sign] { sign.generateButton->click(); })
                && saved;
        sign.outputEdit->setText(path("signed-application.bin"));

        // The K9 set with the sample template open on the Image Gen page.
        container.displayK9_Tabs();
        container.mainTabWidget->setCurrentWidget(container.imageGenPage);
        answerer.answerFileDialogs({path("mcuboot-template.xml")});
        container.imageGenPage->openButton->click();
        saved = saveScreenshot(window, output + QStringLiteral("/imagegen-page.png")) && saved;
    }
    {
        // Started by the configuration tool: "Save Configuration".
        ArgumentVector arguments({"-ng", "-pb", path("mcuboot-template.xml")});
        MainWindow window(arguments.argc(), arguments.argv());
        window.resize(window.minimumSize());
        saved = saveScreenshot(window, output + QStringLiteral("/imagegen-page-save.png")) && saved;
        window.pageContainer->launchMode = 0;
    }
    for (const QString& box : answerer.boxSummaries())
        std::cout << "box: " << box.toStdString() << '\n';
    return saved ? 0 : 1;
}
