// Every text of the program reads whole, whatever the theme, font and scale:
// a width that a page or the style sheet fixes in pixels gives way to what
// its label's, button's or check box's text needs, once the widget is shown
// and when its text, font or style sheet changes later; widgets in item
// views keep their column's width, and limits that leave room stay.
//
// The pages themselves are checked in runs of this suite's own program
// under the default look (the off-screen platform) and under GTK's
// platform theme (on a private Xvfb display, where it can start), each at
// scale factors 1, 1.25, 1.5 and 2: the main window at its minimum size,
// every page of every page set with the side panel closed and open, each
// entry of each of the page's combo boxes in turn, the ULkey and Image Gen
// pages filled from the sample templates. No label, push button, check box
// or radio button is narrower than its text, none reaches past what holds
// it, no control lies out of reach, and the window's layout needs no more
// than its minimum size. Then the ULkey and Image Gen pages show templates
// whose titles are 122 and 220 characters long (and a form label of 70):
// a title may be cut, as its page lets it narrow, but no control of the
// page leaves the view, and the form label keeps the room it has in a
// program without the rule. Last, texts far longer than a message box can
// show in its place (a line that names hundreds of files, a value that no
// line can break) come as the library's messages: each box lies within its
// screen, its OK button there and answering, its whole text in reach.
//   test_gui_whole_texts --check-pages [--desktop-font] [--long-titles [--without-rule]]
//   runs the check of the pages (with --long-titles, of the long titles
//   only; with --without-rule, in a program whose rule never acts) and
//   prints what it finds ("! " before each fault, "room <title length>
//   <width>" for the form label).
#include <functional>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "CentralWidget.h"
#include "DisplayMessage.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "ProgramRun.h"
#include "WholeTextRule.h"
#include "pages/imagegen/ImageGenPage.h"
#include "pages/ulk/UlkPage.h"
#include "pages/zvl/ZvlPage.h"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace {

const char kCheckPages[] = "--check-pages";
// Given after it for the default look: the program's font is that of a
// desktop without a theme of its own (the off-screen platform's is larger).
const char kDesktopFont[] = "--desktop-font";
// Given after it: only the pages of the long titles are checked, and with
// the next, in a program whose rule is taken off the application before
// the window is built.
const char kLongTitles[] = "--long-titles";
const char kWithoutRule[] = "--without-rule";

// The lengths of the long titles, and the long form label.
const int kTitleLengths[] = {122, 220};
const QString kLongLabel = QStringLiteral("Authentication key (the public key of the customer signing authority)");

// ---- the run that checks the pages ----

// Whether Qt's GTK 3 platform theme is loaded into this process.
bool gtkThemeLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libqgtk3.so");
}

void print(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

// Prints each text of `window` that does not read whole (but those of
// `mayBeCut`), each control out of reach, and the size its layout needs
// where that outgrows its minimum size, as "! <where>: ...".
void checkWindow(QMainWindow& window, const QString& where, const QStringList& mayBeCut = {})
{
    ModalAnswerer::settle();
    for (const QString& text : clippedTextWidgets(window)) {
        if (!mayBeCut.contains(text.section(QLatin1Char(' '), 1)))
            print(QStringLiteral("! ") + where + QStringLiteral(": ") + text);
    }
    for (const QString& control : unreachableControls(window))
        print(QStringLiteral("! ") + where + QStringLiteral(": out of reach: ") + control);
    const QSize needed = window.minimumSizeHint();
    if (needed.width() > window.minimumWidth() || needed.height() > window.minimumHeight())
        print(QStringLiteral("! %1: the window needs %2 x %3").arg(where).arg(needed.width()).arg(needed.height()));
}

// A title of words, `length` characters long.
QString longTitle(int length)
{
    const QString words = QStringLiteral("K9 ULK key configuration for the secure production line of the customer "
                                         "signing authority, release candidate of the board revision C with the "
                                         "debug port open for the field service ");
    QString title = words.repeated(length / words.size() + 1).left(length);
    // A template's texts are read without blanks at their ends.
    if (title.back().isSpace())
        title.back() = QLatin1Char('s');
    return title;
}

// Writes into the session's folder a copy of the sample template `name`
// whose title is `title` and whose "Authentication key" row is named with
// the long form label; returns its path.
QString longTitleTemplate(const GuiTestSession& session, const QString& name, const QString& sampleTitle,
                          const QString& title)
{
    QByteArray text = session.read(name);
    text.replace(("<Title>" + sampleTitle + "</Title>").toUtf8(), ("<Title>" + title + "</Title>").toUtf8());
    text.replace("<Name>Authentication key</Name>", ("<Name>" + kLongLabel + "</Name>").toUtf8());
    const QString path = QStringLiteral("long-") + QString::number(title.size()) + QLatin1Char('-') + name;
    session.write(path, text);
    return session.path(path);
}

// The ULkey and Image Gen pages with each long title: the title and the
// long form label may be cut, nothing else (`check`); prints the form
// label's width as "room <title length> <width>".
void checkLongTitles(MainWindow& window, GuiTestSession& session, bool check)
{
    CentralWidget& container = *window.pageContainer;
    container.showTabSet(TabSet::K9Set);
    QTabWidget& tabs = *container.mainTabWidget;
    for (const int length : kTitleLengths) {
        const QString title = longTitle(length);
        session.answerer.answerFileDialogs({longTitleTemplate(session, QStringLiteral("ulk-template.xml"),
                                                              QStringLiteral("K9 ULK key configuration"), title)});
        container.ulkeyPage->openButton->click();
        ModalAnswerer::settle();
        session.answerer.answerFileDialogs({longTitleTemplate(session, QStringLiteral("mcuboot-template.xml"),
                                                              QStringLiteral("K9 secure application image"), title)});
        container.imageGenPage->openButton->click();
        ModalAnswerer::settle();
        for (QWidget* page : {static_cast<QWidget*>(container.ulkeyPage), static_cast<QWidget*>(container.imageGenPage)}) {
            tabs.setCurrentWidget(page);
            if (check)
                checkWindow(window,
                            QStringLiteral("k9/%1, a title of %2 characters").arg(tabs.tabText(tabs.currentIndex())).arg(length),
                            {title, kLongLabel});
        }
        tabs.setCurrentWidget(container.ulkeyPage);
        ModalAnswerer::settle();
        for (const QLabel* label : container.ulkeyPage->rowLabels) {
            if (label->text() == kLongLabel)
                print(QStringLiteral("room %1 %2").arg(length).arg(label->width()));
        }
    }
}

// Each long text in a box over the window, as the library's messages
// come: printed as "! box <name>: <fault>" where the box cannot be read
// or answered whole on its screen, else as "box <name>"; a click on its
// OK button must close it.
void checkLongBoxes(GuiTestSession& session)
{
    for (const auto& [name, text] : longBoxTexts()) {
        QStringList faults{QStringLiteral("no box")};
        session.answerer.setInspector([&faults](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box)
                return;
            faults = boxFaults(*box);
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            if (box->isVisible())
                faults << QStringLiteral("a click on OK left it up");
        });
        displayMessage(Warning, text.toStdWString().c_str());
        ModalAnswerer::settle();
        session.answerer.setInspector({});
        for (const QString& fault : faults)
            print(QStringLiteral("! box ") + QLatin1String(name) + QStringLiteral(": ") + fault);
        if (faults.isEmpty())
            print(QStringLiteral("box ") + QLatin1String(name));
    }
}

int checkPages(int argc, char** argv)
{
    // The file dialogs that open the templates are Qt's own, which the
    // answerer answers: the GTK theme's would be GTK's, out of its reach.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    MainWindow::setUpApplication(application);
    const QStringList options = QApplication::arguments().mid(2);
    std::unique_ptr<DesktopFont> desktopFont;
    if (options.contains(QLatin1String(kDesktopFont)))
        desktopFont = std::make_unique<DesktopFont>();
    const bool longTitlesOnly = options.contains(QLatin1String(kLongTitles));
    const bool withoutRule = longTitlesOnly && options.contains(QLatin1String(kWithoutRule));
    if (withoutRule) {
        // The container then finds the rule in place and puts up no other.
        WholeTextRule::install();
        application.removeEventFilter(application.findChild<WholeTextRule*>(QString(), Qt::FindDirectChildrenOnly));
    }
    GuiTestSession session;
    // The sample templates, their key and an ELF file, for the pages that
    // show rows only for a file.
    const QDir samples(QStringLiteral(TEMPLATE_EXAMPLES));
    QDir(session.folder()).mkpath(QStringLiteral("keys"));
    for (const QString& name : {QStringLiteral("ulk-template.xml"), QStringLiteral("mcuboot-template.xml"),
                                QStringLiteral("keys/auth_pub.pem")})
        QFile::copy(samples.filePath(name), session.path(name));
    QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), session.path(QStringLiteral("firmware.elf")));

    ArgumentVector arguments({});
    MainWindow window(arguments.argc(), arguments.argv());
    window.resize(window.minimumSize());
    if (!QTest::qWaitForWindowExposed(&window)) {
        print(QStringLiteral("! the window was not shown"));
        return 1;
    }
    print(QStringLiteral("theme ") + (gtkThemeLoaded() ? QStringLiteral("gtk3") : QStringLiteral("none")));
    print(QStringLiteral("ratio ") + QString::number(window.devicePixelRatioF()));
    print(QStringLiteral("font ") + QApplication::font().family() + QLatin1Char(' ') +
          QString::number(QApplication::font().pointSizeF()));
    if (longTitlesOnly) {
        checkLongTitles(window, session, !withoutRule);
        return 0;
    }

    CentralWidget& container = *window.pageContainer;
    session.answerer.answerFileDialogs({session.path(QStringLiteral("ulk-template.xml"))});
    container.ulkeyPage->openButton->click();
    ModalAnswerer::settle();
    session.answerer.answerFileDialogs({session.path(QStringLiteral("mcuboot-template.xml"))});
    container.imageGenPage->openButton->click();
    ModalAnswerer::settle();
    container.zvlPage->elfEdit->setText(session.path(QStringLiteral("firmware.elf")));
    emit container.zvlPage->elfEdit->editingFinished();

    QTabWidget& tabs = *container.mainTabWidget;
    const struct {
        TabSet set;
        const char* name;
    } sets[] = {{TabSet::KpvSet, "kpv"}, {TabSet::YqtSet, "yqt"}, {TabSet::J2Set, "j2"}, {TabSet::K9Set, "k9"}};
    // The side panel starts closed; its button opens and closes it.
    bool panelShown = false;
    for (const auto& entry : sets) {
        container.showTabSet(entry.set);
        for (const bool panelOpen : {false, true}) {
            if (panelShown != panelOpen) {
                container.hamburgerButton->click();
                panelShown = panelOpen;
            }
            for (int i = 0; i < tabs.count(); ++i) {
                tabs.setCurrentIndex(i);
                const QString where = QLatin1String(entry.name) + QLatin1Char('/') + tabs.tabText(i) +
                                      (panelOpen ? QStringLiteral(", panel open") : QString());
                if (!panelOpen)
                    print(QStringLiteral("page ") + QLatin1String(entry.name) + QLatin1Char('/') + tabs.tabText(i));
                checkWindow(window, where);
                // Each entry of each combo box in turn: a series shows
                // rows of its own.
                for (QComboBox* combo : tabs.widget(i)->findChildren<QComboBox*>()) {
                    if (!combo->isVisible() || !combo->isEnabled() || insideItemView(*combo))
                        continue;
                    const int was = combo->currentIndex();
                    for (int item = 0; item < combo->count(); ++item) {
                        combo->setCurrentIndex(item);
                        checkWindow(window, where + QStringLiteral(", ") + combo->itemText(item));
                    }
                    combo->setCurrentIndex(was);
                }
            }
        }
        container.hamburgerButton->click();
        panelShown = false;
    }
    checkLongTitles(window, session, true);
    checkLongBoxes(session);
    return 0;
}

// ---- the suite ----

// A private X server for the suite's runs under the GTK theme; Xvfb
// chooses a free display itself. The suite holds one connection to it
// until the end, and the server ends by itself once that connection goes,
// even when the suite is killed. Its screen holds the window at scale 2.
class XvfbServer {
public:
    // Empty when it started, else why not.
    QString start()
    {
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("3200x1800x24"),
                                               QStringLiteral("-terminate"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp")});
        if (!server_.waitForStarted(30000))
            return QStringLiteral("Xvfb did not start: ") + server_.errorString();
        while (!server_.canReadLine() && server_.waitForReadyRead(60000)) {
        }
        const QByteArray number = server_.readLine().trimmed();
        if (number.isEmpty())
            return QStringLiteral("Xvfb named no display");
        display_ = QStringLiteral(":") + QString::fromLatin1(number);
        connection_ = XOpenDisplay(display_.toLatin1().constData());
        return connection_ ? QString() : QStringLiteral("no connection to Xvfb on ") + display_;
    }
    ~XvfbServer()
    {
        if (connection_)
            XCloseDisplay(connection_);
        if (server_.state() != QProcess::NotRunning && !server_.waitForFinished(30000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }
    const QString& display() const { return display_; }

private:
    QProcess server_;
    QString display_;
    Display* connection_ = nullptr;
};

// A widget of a case, built into a row of a window of its own, and what
// the case does to it once it is shown.
struct RuleCase {
    const char* name;
    std::function<QWidget*()> make;
    // Done once the window is shown; none where empty.
    std::function<void(QWidget*)> change;
    // The widget is hidden until the change shows it.
    bool hiddenAtFirst = false;
};

const QString kLongText = QStringLiteral("Upload Option Bytes CSV File");

template <typename Widget>
Widget* capped(Widget* widget, int width)
{
    widget->setMaximumWidth(width);
    return widget;
}

template <typename Widget>
Widget* fixed(Widget* widget, int width)
{
    widget->setFixedWidth(width);
    return widget;
}

QLabel* wrapping(QLabel* label)
{
    label->setWordWrap(true);
    return label;
}

QLabel* smallFont(QLabel* label)
{
    label->setFont(QFont(QStringLiteral("DejaVu Sans"), 6));
    return label;
}

const std::vector<RuleCase>& ruleCases()
{
    static const std::vector<RuleCase> cases{
        {"label capped below its text", [] { return capped(new QLabel(QStringLiteral("Microcontroller")), 20); }, {}},
        {"label of a fixed width", [] { return fixed(new QLabel(QStringLiteral("Microcontroller")), 20); }, {}},
        {"wrapping label capped below its longest word",
         [] { return capped(wrapping(new QLabel(QStringLiteral("Continuation token address"))), 20); },
         {}},
        {"push button of the look's width", [] { return new QPushButton(kLongText); }, {}},
        {"push button capped", [] { return capped(new QPushButton(QStringLiteral("Select folder")), 30); }, {}},
        {"push button with an icon", [] {
             auto* button = new QPushButton(QIcon(QStringLiteral(":/parse.png")), QStringLiteral("Check"));
             button->setIconSize(QSize(48, 48));
             return button;
         }, {}},
        {"check box of a fixed width", [] { return fixed(new QCheckBox(QStringLiteral("Generate settings file")), 30); },
         {}},
        {"radio button capped", [] { return capped(new QRadioButton(QStringLiteral("Padding byte 0xFF")), 30); }, {}},
        {"label whose text grows once shown", [] { return capped(new QLabel(QStringLiteral("Nonce")), 80); },
         [](QWidget* widget) { static_cast<QLabel*>(widget)->setText(QStringLiteral("Continuation token address")); }},
        {"label whose font grows once shown",
         [] { return capped(smallFont(new QLabel(QStringLiteral("Microcontroller"))), 130); },
         [](QWidget* widget) { widget->setFont(QFont(QStringLiteral("DejaVu Sans"), 20)); }},
        {"push button whose text grows once shown", [] { return new QPushButton(QStringLiteral("Open")); },
         [](QWidget* widget) { static_cast<QPushButton*>(widget)->setText(kLongText); }},
        {"label whose style sheet pads it once shown", [] { return capped(new QLabel(QStringLiteral("Nonce file")), 100); },
         [](QWidget* widget) { widget->setStyleSheet(QStringLiteral("QLabel { padding: 4px 60px; }")); }},
        {"check box shown later", [] { return fixed(new QCheckBox(QStringLiteral("Generate log file")), 30); },
         [](QWidget* widget) { widget->show(); }, true},
    };
    return cases;
}

} // namespace

class WholeTextTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiTestSession> session;
    std::unique_ptr<CentralWidget> rules;
    std::unique_ptr<XvfbServer> xvfb;
    QString xvfbFailure;

    // A window of `widgets` in a row, shown at `width`.
    static std::unique_ptr<QWidget> rowWindow(const QList<QWidget*>& widgets, int width = 600)
    {
        auto window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        for (QWidget* widget : widgets)
            row->addWidget(widget);
        row->addStretch();
        window->resize(width, 200);
        window->show();
        return window;
    }

private slots:
    void initTestCase()
    {
        MainWindow::setUpApplication(*qApp);
        // The program's container puts its rules onto the application,
        // with pages or without.
        rules = std::make_unique<CentralWidget>(0);
    }
    void init()
    {
        session = std::make_unique<GuiTestSession>();
    }
    void cleanup()
    {
        session.reset();
    }
    void cleanupTestCase()
    {
        xvfb.reset();
        rules.reset();
    }

    void fixedWidthsGiveWayToText_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < ruleCases().size(); ++i)
            QTest::newRow(ruleCases()[i].name) << static_cast<int>(i);
    }
    // A widget of a window of its own follows the rule like any page's.
    void fixedWidthsGiveWayToText()
    {
        QFETCH(int, index);
        const RuleCase& c = ruleCases()[static_cast<std::size_t>(index)];
        QWidget* widget = c.make();
        if (c.hiddenAtFirst)
            widget->hide();
        auto window = rowWindow({widget});
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (c.change)
            c.change(widget);
        ModalAnswerer::settle();
        QVERIFY(widget->isVisible());
        QCOMPARE(clippedTextWidgets(*window).join(QStringLiteral(", ")), QString());
    }

    // Limits that leave the text its room stay as the page set them, and a
    // widget in a table cell keeps its column's width, which is the table's
    // to choose (its tool tip or a wider column shows the rest).
    void leavesRoomyAndCellWidgetsAlone()
    {
        auto* label = capped(new QLabel(QStringLiteral("Nonce")), 500);
        auto* button = new QPushButton(QStringLiteral("Open"));
        button->setMinimumWidth(300);
        auto* table = new QTableWidget(1, 2);
        table->setColumnWidth(0, 40);
        auto* cell = new QPushButton(kLongText);
        table->setCellWidget(0, 0, cell);
        auto window = rowWindow({label, button, table}, 1200);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ModalAnswerer::settle();
        QCOMPARE(label->maximumWidth(), 500);
        QCOMPARE(label->minimumWidth(), 0);
        QCOMPARE(button->minimumWidth(), 300);
        QCOMPARE(button->maximumWidth(), QWIDGETSIZE_MAX);
        QCOMPARE(cell->minimumWidth(), 0);
        QVERIFY2(cell->width() <= 40, qPrintable(QString::number(cell->width())));
    }

    // A minimum width of a label's own below its text is the floor down to
    // which its page lets it narrow (a template's title of any length): it
    // stays, and in a view that never scrolls sideways the button beside
    // the label stays in view.
    void aFloorBelowTheTextStays()
    {
        auto* title = new QLabel(longTitle(220));
        title->setMinimumSize(52, 52);
        auto* button = new QPushButton(QStringLiteral("Select Path"));
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->addWidget(title);
        row->addWidget(button);
        QScrollArea view;
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setWidgetResizable(true);
        view.setWidget(content);
        view.resize(500, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        ModalAnswerer::settle();
        QCOMPARE(title->minimumWidth(), 52);
        QCOMPARE(unreachableControls(view).join(QStringLiteral(", ")), QString());
    }

    // The runs under each look in a test function of their own: Qt Test
    // gives each function five minutes for all its rows.
    void pagesReadWholeInTheDefaultLook_data() { scales(); }
    void pagesReadWholeInTheDefaultLook()
    {
        QFETCH(QString, scale);
        pagesReadWhole(false, scale);
    }
    void pagesReadWholeUnderTheGtkTheme_data() { scales(); }
    void pagesReadWholeUnderTheGtkTheme()
    {
        QFETCH(QString, scale);
        pagesReadWhole(true, scale);
    }
    // A title far longer than its page is wide narrows down to the floor
    // its page gives it, as in a program without the rule: the form beside
    // it keeps the room it had there, so that its long label is not cut
    // any earlier, and every control stays in view (the check run says
    // where one does not).
    void longTitlesKeepTheFormsRoom()
    {
        QProcessEnvironment environment = displayProgramEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QStringList withRule, withoutRule;
        checkRun(environment, {QLatin1String(kDesktopFont), QLatin1String(kLongTitles)}, withRule);
        checkRun(environment, {QLatin1String(kDesktopFont), QLatin1String(kLongTitles), QLatin1String(kWithoutRule)},
                 withoutRule);
        if (QTest::currentTestFailed())
            return;
        const QStringList faults = withRule.filter(QRegularExpression(QStringLiteral("^! ")));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        const QRegularExpression room(QStringLiteral("^room (\\d+) (\\d+)$"));
        const QStringList rooms = withRule.filter(room);
        const QStringList roomsWithoutRule = withoutRule.filter(room);
        QCOMPARE(rooms.size(), 2);
        QCOMPARE(roomsWithoutRule.size(), 2);
        for (int i = 0; i < rooms.size(); ++i) {
            const QRegularExpressionMatch with = room.match(rooms[i]);
            const QRegularExpressionMatch without = room.match(roomsWithoutRule[i]);
            QCOMPARE(with.captured(1), without.captured(1));
            QVERIFY2(with.captured(2).toInt() >= without.captured(2).toInt(),
                     qPrintable(rooms[i] + QStringLiteral(" with the rule, without it ") + roomsWithoutRule[i]));
        }
    }

private:
    // The scale factors of the runs.
    static void scales()
    {
        QTest::addColumn<QString>("scale");
        for (const char* scale : {"1", "1.25", "1.5", "2"})
            QTest::addRow("scale %s", scale) << QString::fromLatin1(scale);
    }

    // The check of the pages in a run of this suite's program under the GTK
    // theme or the default look, at `scale`.
    void pagesReadWhole(bool gtk, const QString& scale)
    {
        QProcessEnvironment environment = displayProgramEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        // The GTK theme's desktop: a home, settings and runtime folder of
        // the run's own, whose defaults (GTK's "Sans 10") it shows, and
        // GTK's settings kept in memory rather than in the user's database.
        QTemporaryDir desktop;
        QVERIFY(desktop.isValid());
        if (gtk) {
            const QString plugin =
                QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqgtk3.so");
            if (!QFileInfo::exists(plugin))
                QSKIP("Qt's GTK 3 platform theme is not installed (qt5-gtk-platformtheme)");
            if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
                QSKIP("Xvfb is not installed: GTK's theme needs an X display");
            if (!xvfb) {
                xvfb = std::make_unique<XvfbServer>();
                xvfbFailure = xvfb->start();
            }
            QVERIFY2(xvfbFailure.isEmpty(), qPrintable(xvfbFailure));
            QVERIFY(QDir(desktop.path()).mkpath(QStringLiteral("runtime")));
            QVERIFY(QFile::setPermissions(desktop.filePath(QStringLiteral("runtime")),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            environment.insert(QStringLiteral("DISPLAY"), xvfb->display());
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
            environment.insert(QStringLiteral("HOME"), desktop.path());
            for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                environment.insert(QLatin1String(folder), desktop.path());
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), desktop.filePath(QStringLiteral("runtime")));
            environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
            environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }

        QStringList lines;
        checkRun(environment, gtk ? QStringList() : QStringList{QLatin1String(kDesktopFont)}, lines);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(lines.contains(QStringLiteral("theme ") + (gtk ? QStringLiteral("gtk3") : QStringLiteral("none"))),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.contains(QStringLiteral("ratio ") + scale), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^page "))),
                 (QStringList{"page kpv/KPV", "page kpv/KPVx", "page kpv/KPV Option Bytes", "page kpv/ZVL",
                              "page kpv/HSM", "page yqt/YQT", "page yqt/HSM", "page j2/VelmoJ2 Sign",
                              "page k9/ULkey", "page k9/Image Gen", "page k9/License Gen", "page k9/DA CertifGen",
                              "page k9/HSM"}));
        const QStringList faults = lines.filter(QRegularExpression(QStringLiteral("^! ")));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^room "))).size(), 2);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^box "))).size(), int(longBoxTexts().size()));
    }

    // Runs this suite's program's check of the pages with `options` in
    // `environment`, and its lines of output into `lines`; fails the case
    // where it does not end normally.
    static void checkRun(const QProcessEnvironment& environment, const QStringList& options, QStringList& lines)
    {
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(QCoreApplication::applicationFilePath(), QStringList{QLatin1String(kCheckPages)} + options);
        QVERIFY(run.waitForStarted(30000));
        QVERIFY(run.waitForFinished(-1));
        const QByteArray errors = run.readAllStandardError();
        lines = QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == 0,
                 qPrintable(lines.join(QLatin1Char('\n')) + QString::fromLocal8Bit(errors.right(3000))));
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], kCheckPages) == 0)
        return checkPages(argc, argv);
    QApplication application(argc, argv);
    WholeTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WholeTextTest.moc"
