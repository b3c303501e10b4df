#include <QApplication>

#include "MainWindow.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    MainWindow window(argc, argv);
    return application.exec();
}
