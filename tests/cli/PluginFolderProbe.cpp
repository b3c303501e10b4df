// What a Qt program does with a plugin folder that QT_PLUGIN_PATH names
// when nothing closes it: a core application whose network access (the one
// the schema library of the commands uses) loads every network-bearer
// plugin of the folder. The display-environment suite runs it to show that
// the folder's marker plugins announce themselves once Qt loads them.
#include <QCoreApplication>
#include <QNetworkAccessManager>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QNetworkAccessManager access;
    return 0;
}
