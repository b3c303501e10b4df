// Screenshot of the box that a settings file which cannot be written shows
// when the main window closes, the window at its minimum size, for a person
// to look at. The write is cut short by a file-size limit, so the settings
// file beside the program is left as it was. Run under a display server,
// e.g. Xvfb (scripts/screenshot-settings.sh):
//   settings_screenshots <output folder>
#include <QApplication>
#include <QDialog>
#include <QPixmap>

#include <iostream>

#include "FileSizeLimit.h"
#include "GuiTestSession.h"
#include "MainWindow.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QString output = screenshotFolder(argc, argv, 1, "settings_screenshots <output folder>");
    if (output.isEmpty())
        return 2;
    ModalAnswerer answerer;
    ArgumentVector arguments({});
    MainWindow window(arguments.argc(), arguments.argv());
    window.resize(window.minimumSize());
    window.show();
    ModalAnswerer::settle();
    // The box is shown while the limit holds, so its picture is saved after.
    QPixmap box;
    answerer.setInspector([&box](QDialog* dialog) {
        if (box.isNull())
            box = dialog->grab();
    });
    const bool limited = underFileSizeLimit(64, [&] { window.close(); });
    ModalAnswerer::settle();
    answerer.setInspector({});
    const QString path = output + QStringLiteral("/settings-write-failure.png");
    if (!limited || box.isNull() || !box.save(path))
        return 1;
    std::cout << path.toStdString() << '\n';
    return 0;
}
