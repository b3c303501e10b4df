#include "GuiTestSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QCheckBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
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

namespace {

// What a text draws: blanks at its end draw nothing.
QString drawnText(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// The width a label lays its text out in: its contents less its margin
// and, for a text at its left or right, its indent, which Qt makes half an
// "x" wide for a label with a frame (a style sheet's padding is one) when
// no indent is set.
int labelTextRoom(const QLabel& label)
{
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() > 0)
        indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label.margin();
    const Qt::Alignment alignment = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
    if (indent < 0 || !(alignment & (Qt::AlignLeft | Qt::AlignRight)))
        indent = 0;
    return label.contentsRect().width() - 2 * label.margin() - indent;
}

// The words of a text, each on a line of its own where the text wraps.
QStringList textLines(const QString& text, bool wraps)
{
    return wraps ? text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts) : QStringList(text);
}

// False where a widget that holds `widget`, up to its window, cuts it off:
// it reaches past that holder's edge. The widgets in an item view's cells
// are the view's to show; the content of another scroll area may lie past
// its view only in a direction in which the area scrolls (its scroll bar
// for that direction is shown): there it is scrolled into the view.
bool insideItsHolders(const QWidget& widget)
{
    const QWidget* window = widget.window();
    QRect area(QPoint(0, 0), widget.size());
    for (const QWidget* inner = &widget; inner != window; inner = inner->parentWidget()) {
        const QWidget* holder = inner->parentWidget();
        area.translate(inner->pos());
        const QRect bounds(QPoint(0, 0), holder->size());
        const auto* scroller = qobject_cast<const QAbstractScrollArea*>(holder->parentWidget());
        if (scroller && scroller->viewport() == holder) {
            if (qobject_cast<const QAbstractItemView*>(scroller))
                return true;
            // Where it can be scrolled to: as much of it as the view holds.
            if (scroller->horizontalScrollBar()->isVisible())
                area.setRect(bounds.left(), area.top(), std::min(area.width(), bounds.width()), area.height());
            if (scroller->verticalScrollBar()->isVisible())
                area.setRect(area.left(), bounds.top(), area.width(), std::min(area.height(), bounds.height()));
        }
        if (!bounds.contains(area))
            return false;
    }
    return true;
}

} // namespace

bool insideItemView(const QWidget& widget)
{
    for (const QWidget* holder = widget.parentWidget(); holder; holder = holder->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(holder))
            return true;
    return false;
}

QStringList clippedTextWidgets(QWidget& root)
{
    QApplication::processEvents();
    QStringList clipped;
    const auto tooNarrow = [](const QFontMetrics& metrics, const QString& text, int room) {
        return !text.isEmpty() && metrics.size(Qt::TextShowMnemonic, text).width() > room;
    };
    for (QLabel* label : root.findChildren<QLabel*>()) {
        const QString text = drawnText(label->text());
        if (!label->isVisible() || text.isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
            continue;
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        bool narrow = false;
        if (rich) {
            // A rich text's longest line, or its longest word where it wraps.
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            if (label->wordWrap())
                document.setTextWidth(0);
            narrow = std::ceil(document.idealWidth()) > labelTextRoom(*label);
        } else {
            for (const QString& line : textLines(text, label->wordWrap()))
                narrow = narrow || tooNarrow(label->fontMetrics(), line, labelTextRoom(*label));
        }
        // A wrapping label also needs the height of its lines at its width.
        if (narrow || (label->wordWrap() && label->height() < label->heightForWidth(label->width())))
            clipped << QStringLiteral("label ") + text;
        else if (!insideItsHolders(*label))
            clipped << QStringLiteral("label outside its group ") + text;
    }
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        // A bold style-sheet font is the button's own font once it is shown;
        // the room leaves the 2 pixels at each side that the look's frame
        // of a hovered button takes, and an icon's room left of the text.
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        if (tooNarrow(button->fontMetrics(), button->text(), button->width() - 4 - icon))
            clipped << QStringLiteral("button ") + button->text();
        else if (!insideItsHolders(*button))
            clipped << QStringLiteral("button outside its group ") + button->text();
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        const bool check = qobject_cast<QCheckBox*>(button);
        if (!button->isVisible() || button->text().isEmpty() || (!check && !qobject_cast<QRadioButton*>(button)))
            continue;
        // The text lies right of the indicator and the style's spacing.
        const QStyle* style = button->style();
        const int indicator =
            check ? style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                        style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button)
                  : style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                        style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
        if (tooNarrow(button->fontMetrics(), button->text(), button->width() - indicator))
            clipped << (check ? QStringLiteral("check box ") : QStringLiteral("radio button ")) + button->text();
        else if (!insideItsHolders(*button))
            clipped << (check ? QStringLiteral("check box outside its group ")
                              : QStringLiteral("radio button outside its group ")) + button->text();
    }
    return clipped;
}

QStringList clippedTexts(QWidget& root)
{
    QStringList clipped = clippedTextWidgets(root);
    const auto tooNarrow = [](const QFontMetrics& metrics, const QString& text, int room) {
        return !text.isEmpty() && metrics.horizontalAdvance(text) > room;
    };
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

QStringList unreachableControls(QWidget& root)
{
    QApplication::processEvents();
    QStringList unreachable;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // A scroll area's own bars, and the widgets of an item view's cells,
        // which the view scrolls.
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                             qobject_cast<QAbstractItemView*>(widget) ||
                             (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget));
        if (!control || !widget->isVisible() || insideItemView(*widget) || insideItsHolders(*widget))
            continue;
        QString name = widget->metaObject()->className();
        if (const auto* button = qobject_cast<QAbstractButton*>(widget))
            name += QLatin1Char(' ') + button->text();
        else if (!widget->objectName().isEmpty())
            name += QLatin1Char(' ') + widget->objectName();
        unreachable << name;
    }
    return unreachable;
}

const std::vector<std::pair<const char*, QString>>& longBoxTexts()
{
    static const std::vector<std::pair<const char*, QString>> texts = [] {
        QString named = QStringLiteral("Warning: A run of Quillon_CLI -zvl was killed while it replaced its files; each "
                                       "earlier file it kept aside is under one of these hidden names: ");
        for (int i = 0; named.size() < 30000; ++i)
            named += QStringLiteral("/home/engineer/board-c/out/.module-%1.zvl.old (%2 bytes), ")
                         .arg(i, 3, 10, QLatin1Char('0'))
                         .arg(4096 + i);
        QString lines = QStringLiteral("Warning: 400 files were left out:");
        for (int i = 0; i < 400; ++i)
            lines += QStringLiteral("\ngone%1.bin").arg(i);
        return std::vector<std::pair<const char*, QString>>{
            {"30,000 characters naming hundreds of files", named.left(30000)},
            {"400 short lines", lines},
            {"a word wider than the screen",
             QStringLiteral("Error: The value 0x") + QStringLiteral("DEADBEEF").repeated(30) + QStringLiteral(" is too long")}};
    }();
    return texts;
}

QStringList boxFaults(QMessageBox& box)
{
    QApplication::processEvents();
    QStringList faults;
    const QRect screen = box.screen()->availableGeometry();
    if (!screen.contains(box.frameGeometry()))
        faults << QStringLiteral("a box of %1 x %2 at %3, %4 on a screen of %5 x %6")
                      .arg(box.frameGeometry().width())
                      .arg(box.frameGeometry().height())
                      .arg(box.frameGeometry().x())
                      .arg(box.frameGeometry().y())
                      .arg(screen.width())
                      .arg(screen.height());
    for (QAbstractButton* button : box.buttons()) {
        const QRect area(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (!screen.contains(area) || box.childAt(box.mapFromGlobal(area.center())) != button)
            faults << QStringLiteral("the button ") + button->text() + QStringLiteral(" out of reach");
    }
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return faults << QStringLiteral("no text");
    // Every line laid out (a line breaks after a slash or a hyphen too),
    // and the end in view at the end of each scroll bar.
    if (label->width() < label->minimumSizeHint().width() ||
        label->height() < (label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height()))
        faults << QStringLiteral("the text not laid out whole");
    QWidget* view = label->parentWidget();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view->parentWidget())) {
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
            bar->setValue(bar->maximum());
        QApplication::processEvents();
    }
    if (!view->rect().adjusted(0, 0, 1, 1).contains(label->mapTo(view, QPoint(label->width(), label->height()))) ||
        !insideItsHolders(*view))
        faults << QStringLiteral("the text's end out of reach");
    return faults;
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
