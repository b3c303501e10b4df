#include <csignal>

#include <QApplication>

#include "MainWindow.h"

int main(int argc, char** argv)
{
    // A write past a file-size limit fails with EFBIG and is reported, as a
    // full disk is, instead of ending the program with SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    MainWindow window(argc, argv);
    return application.exec();
}
