#include "GuiTestSession.h"

#include <cstdio>
#include <iostream>
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QPixmap>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QWidget>

#include "LogDialog.h"

QStringList tabTitles(const QTabWidget& tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs.count(); ++i)
        titles.append(tabs.tabText(i));
    return titles;
}

namespace {

// Qt's own settings (the file dialogs' memory) go to one folder for the
// whole run of a suite, removed when it ends. Left to Qt, their folder is
// fixed at their first use from the home folder of the case then running;
// once that case's folder is gone, every later case's dialog would make it
// again, and it would stay in the temporary folder after the suite.
void keepQtSettingsForTheRun()
{
    static QTemporaryDir folder;
    static const bool set = [] {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, folder.path());
        return true;
    }();
    Q_UNUSED(set)
}

} // namespace

GuiTestSession::GuiTestSession()
{
    QStandardPaths::setTestModeEnabled(true);
    keepQtSettingsForTheRun();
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

std::map<QString, QByteArray> GuiTestSession::contents() const
{
    std::map<QString, QByteArray> entries;
    const QDir root(folder());
    QDirIterator it(folder(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info(entry);
        QByteArray& value = entries[root.relativeFilePath(entry)];
        if (info.isSymLink())
            value = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            value = "<folder>";
        else if (info.isFile())
            value = read(root.relativeFilePath(entry));
        else
            value = "<special>";
    }
    return entries;
}

bool GuiTestSession::hardLink(const QString& existing, const QString& name) const
{
    return ::link(QFile::encodeName(path(existing)).constData(), QFile::encodeName(path(name)).constData()) == 0;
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

QStringList clippedTexts(QWidget& root)
{
    QApplication::processEvents();
    QStringList clipped;
    const auto tooNarrow = [](const QFontMetrics& metrics, const QString& text, int room) {
        return !text.isEmpty() && metrics.horizontalAdvance(text) > room;
    };
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->wordWrap() && label->pixmap(Qt::ReturnByValue).isNull() &&
            tooNarrow(label->fontMetrics(), label->text(), label->contentsRect().width()))
            clipped << QStringLiteral("label ") + label->text();
    }
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        // A bold style-sheet font is the button's own font once it is shown.
        if (button->isVisible() && tooNarrow(button->fontMetrics(), button->text(), button->width() - 4))
            clipped << QStringLiteral("button ") + button->text();
    }
    for (QTableWidget* table : root.findChildren<QTableWidget*>()) {
        if (!table->isVisible())
            continue;
        const QHeaderView* header = table->horizontalHeader();
        if (header->isHidden())
            continue;
        QStringList titles;
        for (int column = 0; column < table->columnCount(); ++column) {
            const int room = header->sectionSize(column) - 6;
            const QTableWidgetItem* title = table->horizontalHeaderItem(column);
            titles << (title ? title->text() : QString());
            // A header that wraps its labels needs room for its longest word.
            const QStringList words = header->defaultAlignment() & Qt::TextWordWrap
                                          ? (title ? title->text().split(QLatin1Char(' ')) : QStringList())
                                          : QStringList(title ? title->text() : QString());
            for (const QString& word : words) {
                if (tooNarrow(header->fontMetrics(), word, room))
                    clipped << QStringLiteral("column ") + title->text();
            }
            for (int row = 0; row < table->rowCount(); ++row) {
                const QTableWidgetItem* item = table->item(row, column);
                if (item && item->toolTip().isEmpty() && tooNarrow(table->fontMetrics(), item->text(), room))
                    clipped << QStringLiteral("cell ") + item->text();
            }
        }
        if (header->length() > table->viewport()->width())
            clipped << QStringLiteral("columns ") + titles.join(QLatin1Char('/'));
    }
    return clipped;
}

DesktopFont::DesktopFont() : previous_(QApplication::font())
{
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
}

DesktopFont::~DesktopFont()
{
    QApplication::setFont(previous_);
}

QWidget* turnWheelOver(QWidget& widget, int delta)
{
    QWidget* window = widget.window();
    const QPoint inWindow = widget.mapTo(window, widget.rect().center());
    QWidget* under = window->childAt(inWindow);
    if (!under)
        under = window;
    QWheelEvent event(under->mapFrom(window, inWindow), window->mapToGlobal(inWindow), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As the windowing system's event: the application hands only those on
    // to the parents, and lets them give the focus to a widget that takes
    // it from the wheel.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(under, &event);
    return under;
}

bool pressTabTo(QWidget& widget)
{
    const auto takesTab = [&widget](QWidget* other) {
        return other != &widget && !widget.isAncestorOf(other) && other->window() == widget.window() &&
               other->isVisible() && other->isEnabled() && (other->focusPolicy() & Qt::TabFocus);
    };
    QWidget* before = widget.previousInFocusChain();
    while (before != &widget && !takesTab(before))
        before = before->previousInFocusChain();
    if (before != &widget && !qobject_cast<QAbstractScrollArea*>(before)) {
        before->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } else {
        QWidget* after = widget.nextInFocusChain();
        while (after != &widget && !takesTab(after))
            after = after->nextInFocusChain();
        after->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    }
    return widget.hasFocus();
}

bool saveScreenshot(QWidget& window, const QString& path)
{
    ModalAnswerer::settle();
    if (!window.grab().save(path))
        return false;
    std::cout << path.toStdString() << '\n';
    return true;
}

bool saveBoxShot(ModalAnswerer& answerer, const QString& path, const std::function<void()>& action, int skipped)
{
    bool saved = false;
    int shown = 0;
    answerer.setInspector([&](QDialog* dialog) {
        if (shown++ != skipped)
            return;
        saved = dialog->grab().save(path);
    });
    action();
    ModalAnswerer::settle();
    answerer.setInspector({});
    if (saved)
        std::cout << path.toStdString() << '\n';
    return saved;
}

QString screenshotFolder(int argc, char** argv, int count, const char* usage)
{
    if (argc <= count) {
        std::cerr << "usage: " << usage << '\n';
        return {};
    }
    const QString output = QDir(QString::fromLocal8Bit(argv[count])).absolutePath();
    QDir().mkpath(output);
    return output;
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
