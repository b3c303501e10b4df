// Screenshots of the ULkey page at the main window's minimum size, for a
// person to look at: the sample ULK template of examples/templates open,
// the top of the form and, scrolled down, the debug-permission table and
// the key-file rows, then the page after "Generate ULkey", the whole
// screen while the "Encryption option is enabled" box is up, the box of a
// key file that cannot be written and the warning of a value after the
// template on the command line. Run under a
// display server, e.g. Xvfb (scripts/screenshot-ulk-page.sh):
//   ulk_page_screenshots <sample template> <output folder>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <functional>
#include <iostream>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "pages/ulk/PermissionTable.h"
#include "pages/ulk/UlkPage.h"

namespace {

bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    bool copied = true;
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        copied = (entry.isDir() ? copyTree(entry.filePath(), target) : QFile::copy(entry.filePath(), target)) && copied;
    }
    return copied;
}

// Saves a picture of the first box that `action` shows whose text holds
// `part`, and prints its path.
bool saveBoxWith(ModalAnswerer& answerer, const QString& part, const QString& path,
                 const std::function<void()>& action)
{
    bool saved = false;
    answerer.setInspector([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (saved || !box || !box->text().contains(part))
            return;
        saved = box->grab().save(path);
    });
    action();
    ModalAnswerer::settle();
    answerer.setInspector({});
    if (saved)
        std::cout << path.toStdString() << '\n';
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 2, "ulk_page_screenshots <sample template> <output folder>");
    if (output.isEmpty())
        return 2;
    const QFileInfo sample(QString::fromLocal8Bit(argv[1]));
    // The template and its key files are copied: opening and generating
    // write into the template's folder.
    QTemporaryDir folder;
    if (!copyTree(sample.absolutePath(), folder.path())) {
        std::cerr << "cannot copy " << sample.absolutePath().toStdString() << '\n';
        return 1;
    }
    QDir::setCurrent(folder.path());
    const QString templatePath = folder.filePath(sample.fileName());

    ModalAnswerer answerer;
    // The screen while the "Encryption option is enabled" box is up: the
    // form behind it must already be laid out.
    bool boxSaved = false;
    answerer.setInspector([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (boxSaved || !box || !box->text().contains(QStringLiteral("Encryption option")))
            return;
        QCoreApplication::processEvents();
        const QString path = output + QStringLiteral("/ulk-page-encryption-box.png");
        boxSaved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        if (boxSaved)
            std::cout << path.toStdString() << '\n';
    });
    ArgumentVector arguments({QStringLiteral("-ulk"), templatePath});
    MainWindow window(arguments.argc(), arguments.argv());
    window.resize(window.minimumSize());
    CentralWidget& container = *window.pageContainer;
    UlkPage& page = *container.ulkeyPage;
    bool saved = saveScreenshot(window, output + QStringLiteral("/ulk-page.png"));

    // The permission table and the rows below it.
    QScrollBar* scroll = page.scrollArea->verticalScrollBar();
    if (page.permission)
        page.scrollArea->ensureWidgetVisible(page.permission->tree, 0, 0);
    saved = saveScreenshot(window, output + QStringLiteral("/ulk-page-permissions.png")) && saved;
    scroll->setValue(scroll->maximum());
    saved = saveScreenshot(window, output + QStringLiteral("/ulk-page-bottom.png")) && saved;

    // The download slot switched off, a password typed, the key file
    // written.
    if (!page.checkBoxes.empty())
        page.checkBoxes.front()->setChecked(false);
    for (QLineEdit* editor : page.formEditors)
        if (editor->echoMode() == QLineEdit::Password)
            editor->setText(QStringLiteral("sample-pass"));
    page.generateButton->click();
    scroll->setValue(0);
    saved = saveScreenshot(window, output + QStringLiteral("/ulk-page-generated.png")) && saved;

    // A folder in the key file's place: the failure says so, with the
    // system's reason.
    const QString keyFile = page.outputEdit->text();
    QDir().mkpath(folder.filePath(QStringLiteral("taken.bin")));
    page.outputEdit->setText(folder.filePath(QStringLiteral("taken.bin")));
    saved = saveBoxWith(answerer, QStringLiteral("Fail ULkey Generation"),
                        output + QStringLiteral("/ulk-failure-folder.png"), [&page] { page.generateButton->click(); })
            && saved;
    page.outputEdit->setText(keyFile);

    // A value after the template on the program's command line: a warning
    // box, not only a line of the log window.
    saved = saveBoxWith(answerer, QStringLiteral("is ignored"), output + QStringLiteral("/ulk-warning-extra-value.png"),
                        [&templatePath] {
                            ArgumentVector extra({QStringLiteral("-ulk"), templatePath, QStringLiteral("second.xml")});
                            MainWindow launched(extra.argc(), extra.argv());
                        })
            && saved;
    return saved && boxSaved ? 0 : 1;
}
