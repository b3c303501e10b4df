// Screenshots of the box that waits for a folder another run holds, for a
// person to look at: the main window at its minimum size with the ZVL page
// writing into a folder that this program holds, the box in front of it
// (the whole screen), and the box alone. The wait is then given up, and
// the box that tells so is saved too. Run
// under a display server, e.g. Xvfb (scripts/screenshot-folder-wait.sh):
//   folder_wait_screenshots <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>

#include <iostream>

#include "CentralWidget.h"
#include "FolderWaitBox.h"
#include "GuiTestSession.h"
#include "HeldFolder.h"
#include "MainWindow.h"
#include "pages/zvl/ZvlPage.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "folder_wait_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    GuiTestSession session;
    const auto path = [&session](const char* name) { return session.path(QString::fromUtf8(name)); };
    if (!QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("application-firmware.elf"))
        || !session.write(QStringLiteral("key.bin"), "0123456789ABCDEF")
        || !session.write(QStringLiteral("nonce.bin"), "0123456789AB")
        || !session.write(QStringLiteral("security-version.bin"), QByteArray(16, '\1'))
        || !QDir(session.folder()).mkpath(QStringLiteral("release images"))) {
        std::cerr << "the inputs could not be written\n";
        return 1;
    }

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
    zvl.outputEdit->setText(path("release images/application-firmware.zvl"));
    zvl.clearEdit->setText(path("release images/application-firmware_clear.elf"));

    // Another run writing into the folder, as this program holds it.
    HeldFolder held(path("release images"));
    if (!held.held()) {
        std::cerr << "the output folder could not be locked\n";
        return 1;
    }
    bool saved = false;
    bool givenUpSaved = false;
    session.answerer.setInspector([&](QDialog* dialog) {
        // The box that tells the wait was given up, beside the window.
        if (dialog->windowTitle() == QLatin1String("Information")) {
            for (int round = 0; round < 20; ++round) {
                QCoreApplication::processEvents();
                QThread::msleep(20);
            }
            const QString givenUp = output + QStringLiteral("/folder-wait-given-up.png");
            givenUpSaved = dialog->grab().save(givenUp);
            if (givenUpSaved)
                std::cout << givenUp.toStdString() << '\n';
            return;
        }
        if (dialog->windowTitle() != QLatin1String(FolderWaitBox::kTitle))
            return;
        // The window and the box drawn on the screen first.
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        const QString screen = output + QStringLiteral("/folder-wait.png");
        const QString box = output + QStringLiteral("/folder-wait-box.png");
        saved = QGuiApplication::primaryScreen()->grabWindow(0).save(screen) && dialog->grab().save(box);
        if (saved)
            std::cout << screen.toStdString() << '\n' << box.toStdString() << '\n';
    });
    // The wait given up once the pictures are taken.
    session.answerer.answerBoxes({QMessageBox::Ok, QMessageBox::Cancel});
    zvl.generateButton->click();
    ModalAnswerer::settle();
    for (const QString& summary : session.answerer.boxSummaries())
        std::cout << "  box: " << summary.toStdString() << '\n';
    return saved && givenUpSaved ? 0 : 1;
}
