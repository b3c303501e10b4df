#include "GuiTestSession.h"

#include <cstdio>
#include <iostream>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QPixmap>
#include <QWidget>

#include "LogDialog.h"

QStringList tabTitles(const QTabWidget& tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs.count(); ++i)
        titles.append(tabs.tabText(i));
    return titles;
}

GuiTestSession::GuiTestSession()
{
    QStandardPaths::setTestModeEnabled(true);
    previousWorkingFolder_ = QDir::currentPath();
    previousHome_ = qgetenv("HOME");
    QDir::setCurrent(folder_.path());
    qputenv("HOME", QFile::encodeName(folder_.path()));
    QFile::remove(settingsFile());
    LogDialog::logs.clear();
}

GuiTestSession::~GuiTestSession()
{
    // Windows the case left open go before the next case starts.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->close();
    ModalAnswerer::settle();
    QFile::remove(settingsFile());
    LogDialog::logs.clear();
    qputenv("HOME", previousHome_);
    QDir::setCurrent(previousWorkingFolder_);
}

bool GuiTestSession::write(const QString& name, const QByteArray& bytes) const
{
    QFile file(path(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray GuiTestSession::read(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList GuiTestSession::boxes()
{
    ModalAnswerer::settle();
    return answerer.boxSummaries();
}

QStringList tableColumn(const QTableWidget& table, int column)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts.append(table.item(row, column) ? table.item(row, column)->text() : QString());
    return texts;
}

QStringList tableRow(const QTableWidget& table, int row)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column)
        texts.append(table.item(row, column) ? table.item(row, column)->text() : QString());
    return texts;
}

QString GuiTestSession::applicationFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString GuiTestSession::settingsFile()
{
    return applicationFolder() + QStringLiteral("/Settings.ini");
}

bool saveScreenshot(QWidget& window, const QString& path)
{
    ModalAnswerer::settle();
    if (!window.grab().save(path))
        return false;
    std::cout << path.toStdString() << '\n';
    return true;
}

ArgumentVector::ArgumentVector(const QStringList& arguments)
{
    storage_.push_back(QByteArrayLiteral("Quillon"));
    for (const QString& argument : arguments)
        storage_.push_back(argument.toUtf8());
    for (QByteArray& bytes : storage_)
        pointers_.push_back(bytes.data());
    pointers_.push_back(nullptr);
}

CapturedStdout::CapturedStdout()
{
    std::cout.flush();
    std::fflush(stdout);
    savedDescriptor_ = dup(STDOUT_FILENO);
    const QByteArray path = QFile::encodeName(folder_.filePath(QStringLiteral("stdout")));
    const int file = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDOUT_FILENO);
    close(file);
}

CapturedStdout::~CapturedStdout()
{
    take();
}

QByteArray CapturedStdout::take()
{
    if (savedDescriptor_ < 0)
        return {};
    std::cout.flush();
    std::fflush(stdout);
    dup2(savedDescriptor_, STDOUT_FILENO);
    close(savedDescriptor_);
    savedDescriptor_ = -1;
    QFile file(folder_.filePath(QStringLiteral("stdout")));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
