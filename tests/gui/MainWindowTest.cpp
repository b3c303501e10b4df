// The main window: application identity and look, menus and tool bar, the
// actions, the program's command line and the closing protocol.
#include <cmath>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QtTest>

#include "CentralWidget.h"
#include "pages/ulk/UlkPage.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/imagegen/ImageGenPage.h"
#include "DisplayMessage.h"
#include "DisplayMng.h"
#include "GuiTestSession.h"
#include "LogDialog.h"
#include "MainWindow.h"

namespace {

// A menu's entries, "-" for a separator.
QStringList entries(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions)
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The contrast ratio of `colour` against white, from the colours' relative
// luminance.
double contrastWithWhite(const QColor& colour)
{
    // Turns a colour channel from 0 to 1 into its linear light value; at or below 0.03928 the
    // curve is a straight line.
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // Green weighs most and blue least in the luminance, from 0 for black to 1 for white.
    const double luminance = 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
                             0.0722 * channel(colour.blueF());
    // White's luminance is 1, so the ratio is 1.05 over the colour's luminance plus 0.05: 21 for
    // black, 1 for white; a grey of 0.5 on every channel gives luminance about 0.214 and a ratio
    // near 3.98.
    return 1.05 / (luminance + 0.05);
}

// The tab titles of the set the window shows at a plain start, and the expected tabs of most
// commandLine rows.
const QStringList kKpvSet{"KPV", "KPVx", "KPV Option Bytes", "ZVL", "HSM"};

} // namespace

// Receives the addresses that the "Doc" entries open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every address handed to the slot, in the order it came.
    QList<QUrl> opened;
public slots:
    // The slot named "open" at setUrlHandler; documentThatCannotBeOpened names "missing" instead,
    // which this class does not have.
    void open(const QUrl& url) { opened.append(url); }
};

// Each slot builds its own window through makeWindow, and the window is destroyed when the slot's
// pointer goes out of scope.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Made new in init and destroyed in cleanup, so the dialogs and boxes a case records are only
    // that case's.
    std::unique_ptr<GuiTestSession> session;

    // Builds argc and argv from the list, so each case can start the window with its own command
    // line; an empty list gives a plain start.
    std::unique_ptr<MainWindow> makeWindow(const QStringList& arguments = {})
    {
        ArgumentVector vector(arguments);
        return std::make_unique<MainWindow>(vector.argc(), vector.argv());
    }

private slots:
    void initTestCase()
    {
        // Runs once, before the first slot, as in the program.
        MainWindow::setUpApplication(*qApp);
    }
    void init() { session = std::make_unique<GuiTestSession>(); }
    void cleanup() { session.reset(); }

    void applicationIdentityAndStyle()
    {
        // The name, version and organisation set here are the same strings the about text carries.
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quillon"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("2.12.0"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Norvane"));
        const QString style = qApp->styleSheet();
        // Each selector must appear somewhere in the application's style sheet; a failure names
        // the one that is missing.
        for (const char* selector : {"QMainWindow", "QMenuBar::item:pressed", "QMenu#options", "QToolBar",
                                     "QGroupBox#DACertifGenInfoGr", "QPushButton:disabled", "QTabWidget::pane",
                                     "QLabel#helpIconLabel"})
            QVERIFY2(style.contains(QLatin1String(selector)), selector);
        // Each icon must load from the resources; a resource that is not there gives a null
        // pixmap.
        for (const char* image : {":/Norvane.png", ":/parse.png", ":/clear.png", ":/settings.png", ":/logs.png",
                                  ":/close.png"})
            QVERIFY2(!QPixmap(QString::fromLatin1(image)).isNull(), image);
    }

    void windowAndContainer()
    {
        auto window = makeWindow();
        // The same minimum size labelsAndTabTitlesWhole lays the pages out at.
        QCOMPARE(window->minimumSize(), QSize(1500, 850));
        // Building the window shows it; the test never calls show().
        QVERIFY(window->isVisible());
        // No title of its own: the desktop shows the application's name.
        QVERIFY(window->windowTitle().isEmpty());
        QVERIFY(window->pageContainer);
        QCOMPARE(window->centralWidget(), window->pageContainer);
        // A plain start leaves launchMode 0 and exitStatus 2, the values the "normal start" row of
        // closing uses.
        QCOMPARE(window->pageContainer->launchMode, 0);
        QCOMPARE(window->pageContainer->exitStatus, 2);
        // Messages from DisplayMng go through displayMessage once the window exists.
        QVERIFY(DisplayMng::getInstance()->displayCallback == &displayMessage);
        // A plain start opens no dialog and no box.
        QVERIFY(session->answerer.shown().isEmpty());
    }

    void menus_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("File") << "File" << "file" << QStringList{"Check KPV/ZVL", "-", "Clear", "-", "Exit"};
        QTest::newRow("Edit") << "Edit" << "edit" << QStringList{"Undo", "Redo", "-", "Copy", "Cut", "Paste"};
        QTest::newRow("Options") << "Options" << "options" << QStringList{"Log", "-", "Settings"};
        QTest::newRow("Help") << "Help" << "help" << QStringList{"About"};
        // The Doc menu is the only one without an object name.
        QTest::newRow("Doc") << "Doc" << ""
                             << QStringList{"UM3016 Quillon User Manual", "AN5417 Secure programming using Flintmark"};
    }
    void menus()
    {
        QFETCH(QString, title);
        QFETCH(QString, objectName);
        QFETCH(QStringList, entries);
        auto window = makeWindow();
        QMenu* menu = nullptr;
        QStringList titles;
        // Collects every menu title in order and keeps the menu whose title is the row's.
        for (QAction* action : window->menuBar()->actions()) {
            titles.append(action->text());
            if (action->text() == title)
                menu = action->menu();
        }
        QCOMPARE(titles, (QStringList{"File", "Edit", "Options", "Help", "Doc"}));
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), objectName);
        QCOMPARE(::entries(menu->actions()), entries);
        // No entry in any menu has a keyboard shortcut.
        for (const QAction* action : menu->actions())
            QVERIFY(action->shortcut().isEmpty());

        // Each entry is shown whole: the open menu is wider than every
        // entry's text.
        menu->popup(window->mapToGlobal(QPoint(0, 0)));
        // The menu must be exposed before its own and its entries' widths are laid out.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const int textWidth = menu->fontMetrics().horizontalAdvance(action->text());
            QVERIFY2(menu->actionGeometry(action).width() > textWidth, qPrintable(action->text()));
            QVERIFY2(menu->width() > textWidth, qPrintable(action->text()));
        }
        // Hidden again so the open menu does not carry into the next row.
        menu->hide();
    }

    void toolBar()
    {
        auto window = makeWindow();
        // The tool bar is found by its object name.
        QToolBar* bar = window->findChild<QToolBar*>(QStringLiteral("ToolBar"));
        QVERIFY(bar);
        QCOMPARE(bar->windowTitle(), QStringLiteral("ToolBar"));
        QVERIFY(!bar->isFloatable());
        QVERIFY(!bar->isMovable());
        // The tool bar's texts are in lower case and differ from the menu entries they match.
        QCOMPARE(entries(bar->actions()),
                 (QStringList{"check KPV/ZVL", "-", "clear", "-", "settings", "-", "logs", "-", "close"}));
        for (const QAction* action : bar->actions())
            QVERIFY(action->isSeparator() || !action->icon().isNull());

        // The icons are white: a hovered button's background keeps them
        // visible (a contrast of at least 3:1 with white).
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            QWidget* button = bar->widgetForAction(action);
            QVERIFY(button);
            // Marking the button as under the mouse makes the grab paint its hover look; the mark
            // is taken off right after.
            button->setAttribute(Qt::WA_UnderMouse, true);
            const QImage hovered = button->grab().toImage();
            button->setAttribute(Qt::WA_UnderMouse, false);
            // A point of the background beside the centred icon.
            const QColor background = hovered.pixelColor(3, hovered.height() / 2);
            QVERIFY2(contrastWithWhite(background) >= 3.0,
                     qPrintable(action->text() + QStringLiteral(": ") + background.name()));
        }
    }

    void aboutBox()
    {
        auto window = makeWindow();
        // The about text has no title, only a line break and the three identity strings.
        QCOMPARE(CentralWidget::aboutText(), QStringLiteral("\nQuillon\n v2.12.0\nNorvane"));
        // Triggered twice so the check can see that each click makes a box of its own.
        window->aboutAction->trigger();
        window->aboutAction->trigger();
        // A new non-modal box at every click, owned by the window.
        const QVector<ShownDialog>& shown = session->answerer.shown();
        QCOMPARE(shown.size(), 2);
        for (const ShownDialog& box : shown) {
            QCOMPARE(box.className, QStringLiteral("QMessageBox"));
            QCOMPARE(box.text, QStringLiteral("\nQuillon\n v2.12.0\nNorvane"));
            QVERIFY(box.title.isEmpty());
            // Non-modal: trigger returns at once, without waiting for the box to close.
            QVERIFY(!box.modal);
            QVERIFY(box.hasIconPixmap);
            QCOMPARE(box.parent, window.get());
        }
    }

    // Every action of the menus and the tool bar reaches its slot.
    void actionsReachTheirSlots()
    {
        auto window = makeWindow();
        int clears = 0;
        // A counting step added to the page context shows that both clear actions run the clear
        // steps, once per trigger.
        window->pageContainer->pageContext.addClearStep([&clears] { ++clears; });
        window->clearAction->trigger();
        window->clearToolAction->trigger();
        QCOMPARE(clears, 2);

        window->logAction->trigger();
        window->logsToolAction->trigger();
        // Both log actions open a dialog, one each, so two dialogs titled "Log" are recorded.
        QCOMPARE(session->answerer.shown().size(), 2);
        for (const ShownDialog& dialog : session->answerer.shown())
            QCOMPARE(dialog.title, QStringLiteral("Log"));

        // Closing from the tool bar hides the window; it is shown again so the exit action's own
        // effect can be seen.
        window->closeToolAction->trigger();
        QVERIFY(!window->isVisible());
        window->show();
        window->exitAction->trigger();
        QVERIFY(!window->isVisible());
    }

    // Each opening of the log window shows the entries collected so far.
    void logWindowShowsTheEntriesSoFar()
    {
        auto window = makeWindow();
        QStringList seen;
        // The inspector sees each dialog while it is open and copies the log text shown at that
        // moment.
        session->answerer.setInspector([&seen](QDialog* dialog) {
            if (auto* log = qobject_cast<LogDialog*>(dialog))
                seen.append(log->textView->toPlainText());
        });
        // Each entry is one line ending in a space and its text; what comes before the space is
        // not checked.
        DisplayMng::getInstance()->logMessage(Plain, L"first");
        window->Log();
        DisplayMng::getInstance()->logMessage(Success, L"second");
        window->Log();
        QCOMPARE(seen.size(), 2);
        // The first opening shows one line; the second shows two, the first of them unchanged.
        QCOMPARE(seen[0].split('\n').size(), 1);
        QVERIFY(seen[0].endsWith(QLatin1String(" first")));
        QCOMPARE(seen[1].split('\n').size(), 2);
        QVERIFY(seen[1].startsWith(seen[0] + QLatin1Char('\n')));
        QVERIFY(seen[1].endsWith(QLatin1String(" second")));
    }

    void documentLinks()
    {
        auto window = makeWindow();
        UrlRecorder recorder;
        // Requests to open https addresses go to the recorder's open slot instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        window->userManualAction->trigger();
        window->applicationNoteAction->trigger();
        // The handler is removed before the comparison, so a failing check does not leave it
        // installed for later cases.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(QString::fromLatin1(MainWindow::kUserManualUrl)),
                                               QUrl(QString::fromLatin1(MainWindow::kApplicationNoteUrl))}));
        // Opening a document that works shows no box.
        QVERIFY(session->answerer.shown().isEmpty());
    }

    void documentThatCannotBeOpened()
    {
        auto window = makeWindow();
        UrlRecorder recorder;
        // A handler without the named slot makes the URL handler fail.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "missing");
        // The slots behind the two Doc entries, called directly; each failure gives its own box.
        window->OpenDoc();
        window->OpenRef();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(session->answerer.boxSummaries(),
                 (QStringList{"Error: User Manual not found", "Error: Application note not found"}));
        for (const ShownDialog& box : session->answerer.shown()) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.parent, window.get());
        }
    }

    void editActions()
    {
        auto window = makeWindow();
        // The field is a child of the KPV page, so it lives inside the window and receives its
        // focus.
        auto* field = new QLineEdit(window->pageContainer->kpvPage);
        field->setText(QStringLiteral("firmware.hex"));
        // The edit actions act on the focused widget, so the window is made active and the field
        // focused; focus arrives later, hence the wait.
        QApplication::setActiveWindow(window.get());
        field->setFocus();
        QVERIFY(QTest::qWaitFor([field] { return field->hasFocus(); }));
        // All the text is selected so that copy and cut take it whole.
        field->selectAll();

        // Each action in turn, with the field's text and the clipboard after it.
        const struct {
            QAction* action;
            const char* text;
            const char* clipboard;
        } steps[] = {
            {window->copyAction, "firmware.hex", "firmware.hex"},
            {window->cutAction, "", "firmware.hex"},
            {window->undoAction, "firmware.hex", "firmware.hex"},
            {window->redoAction, "", "firmware.hex"},
            {window->pasteAction, "firmware.hex", "firmware.hex"},
        };
        for (const auto& step : steps) {
            step.action->trigger();
            // Lets any posted events of the action run before the field and the clipboard are
            // read.
            QCoreApplication::processEvents();
            QCOMPARE(field->text(), QString::fromLatin1(step.text));
            QCOMPARE(QApplication::clipboard()->text(), QString::fromLatin1(step.clipboard));
        }
    }

    void editActionWithoutFocusDoesNothing()
    {
        auto window = makeWindow();
        auto* field = new QLineEdit(window->pageContainer->kpvPage);
        field->setText(QStringLiteral("kept"));
        field->selectAll();
        // With no active window, no widget has focus; the next line checks this before the actions
        // run.
        QApplication::setActiveWindow(nullptr);
        QVERIFY(!QApplication::focusWidget());
        window->undoAction->trigger();
        window->cutAction->trigger();
        QCoreApplication::processEvents();
        // Without a focused widget, undo and cut leave the selected text untouched.
        QCOMPARE(field->text(), QStringLiteral("kept"));
    }

    // At the window's minimum size, with the side panel closed and open,
    // the image-value labels of the KPV set's pages and every tab title are
    // whole.
    void labelsAndTabTitlesWhole()
    {
        auto window = makeWindow();
        // Everything is checked at the smallest size the window allows.
        window->resize(window->minimumSize());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        CentralWidget* container = window->pageContainer;
        QTabWidget* tabs = container->mainTabWidget;
        // Tab titles are measured in bold at 8 points, and each tab must be at least that wide.
        QFont titleFont = tabs->tabBar()->font();
        titleFont.setBold(true);
        titleFont.setPointSize(8);
        const QFontMetrics titleMetrics(titleFont);
        // Two passes: first with the side panel closed, then after one click on the hamburger
        // button opens it, and it stays open.
        for (const bool panelOpen : {false, true}) {
            if (panelOpen)
                container->hamburgerButton->click();
            // The side panel is 50 pixels wide closed and 320 open.
            QCOMPARE(container->sidePanel->width(), panelOpen ? 320 : 50);
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                // Lets the newly shown page lay itself out before its labels are measured.
                ModalAnswerer::settle();
                const QString where = tabs->tabText(i) + (panelOpen ? QStringLiteral(", panel open") : QString());
                QVERIFY2(tabs->tabBar()->tabRect(i).width() >= titleMetrics.horizontalAdvance(tabs->tabText(i)),
                         qPrintable(where));
                // The labels of the widest rows, the image values.
                for (const QLabel* label : tabs->widget(i)->findChildren<QLabel*>()) {
                    // Only visible labels with one of these four texts are checked; all other
                    // labels are skipped.
                    if (!label->isVisible() ||
                        !QStringList{"Image version", "Generate Hash", "Available RAM size (Byte)",
                                     "Continuation token address"}
                             .contains(label->text()))
                        continue;
                    // Whole: as wide as its longest word and as high as its
                    // lines at that width.
                    QVERIFY2(label->width() >= label->minimumSizeHint().width() &&
                                 label->height() >= label->heightForWidth(label->width()),
                             qPrintable(where + QStringLiteral(": ") + label->text()));
                }
            }
        }
    }

    // The main window gives the ULkey page's scroll area the page's size.
    void resizeSizesTheTemplateScrollArea()
    {
        auto window = makeWindow();
        CentralWidget& container = *window->pageContainer;
        // A scroll area is made a child of the ULkey page, since the window sizes that area on
        // resize.
        container.ulkScrollArea = new QScrollArea(container.ulkeyPage);
        container.ulkeyPage->resize(700, 500);
        window->resize(1600, 900);
        // After the window resize, the scroll area's minimum size and size both equal the page's
        // 700 by 500, not the window's 1600 by 900.
        QCOMPARE(container.ulkScrollArea->minimumSize(), QSize(700, 500));
        QCOMPARE(container.ulkScrollArea->size(), QSize(700, 500));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("launchMode");
        QTest::addColumn<QString>("templatePath");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("panelShown");
        QTest::addColumn<QStringList>("boxes");

        // "none" stands for no error box; "boxes" lists each box as its icon word and text.
        const QStringList none;
        const QStringList yqt{"YQT", "HSM"};
        const QStringList k9{"ULkey", "Image Gen", "License Gen", "DA CertifGen", "HSM"};
        // Every command-line error box has this prefix.
        auto error = [](const char* text) { return QStringList{QStringLiteral("Error: Error: ") + text}; };
        // -ulk opens its template at once; these paths name no file.
        const QStringList missing = error("XML document is invalid! xml version is wrong or missed");

        // An argument that is not an option is ignored: plain start, KPV set, side panel shown.
        QTest::newRow("no option") << QStringList{"file.xml"} << 0 << "" << kKpvSet << 0 << true << none;
        // -ng alone sets launchMode 1 and leaves no tab, so the current index is -1.
        QTest::newRow("-ng alone clears the tab bar") << QStringList{"-ng"} << 1 << "" << none << -1 << true << none;
        // The Image Gen page opens the template at once: these do not exist.
        const QStringList missingTemplate = error("XML document is invalid! xml version is wrong or missed");
        // A path after -pb has its backslashes turned into forward slashes; -ng keeps launchMode
        // at 1, and the side panel is hidden.
        QTest::newRow("-ng -pb path") << QStringList{"-ng", "-pb", "C:\\Tools\\mcuboot.xml"} << 1
                                      << "C:/Tools/mcuboot.xml" << QStringList{"Image Gen"} << 0 << false
                                      << missingTemplate;
        QTest::newRow("-pb path") << QStringList{"-pb", "/t/mcuboot.xml"} << 2 << "/t/mcuboot.xml"
                                  << QStringList{"Image Gen"} << 0 << false << missingTemplate;
        QTest::newRow("-ulk with a Windows path") << QStringList{"-ulk", "C:\\Users\\me\\ulk.xml"} << 2
                                                  << "C:/Users/me/ulk.xml" << QStringList{"ULkey"} << 0 << false
                                                  << missing;
        // An option with no path after it leaves launchMode 0 and an empty template path, and
        // shows one error.
        QTest::newRow("-ulk last") << QStringList{"-ulk"} << 0 << "" << QStringList{"ULkey"} << 0 << false
                                   << error("Please Check input XML ulkey");
        QTest::newRow("-pb last") << QStringList{"-pb"} << 0 << "" << QStringList{"Image Gen"} << 0 << false
                                  << error("Please Check input XML Imgtool");
        QTest::newRow("-ng -ulk last") << QStringList{"-ng", "-ulk"} << 1 << "" << QStringList{"ULkey"} << 0 << false
                                       << error("Please Check input XML ulkey");
        // -ng after a template sets launchMode 1 but keeps the template path.
        QTest::newRow("-ng after a template keeps 1") << QStringList{"-ulk", "a.xml", "-ng"} << 1 << "a.xml"
                                                      << QStringList{"ULkey"} << 0 << false << missing;
        // -ulk after another argument adds ULkey after the KPV set's five tabs and makes it
        // current, at index 5.
        QTest::newRow("-ulk not first keeps the set")
            << QStringList{"x", "-ulk", "a.xml"} << 2 << "a.xml" << (kKpvSet + QStringList{"ULkey"}) << 5 << false
            << missing;
        // Set names after -tab match in any case: YQT and yqt, K9 and k9.
        QTest::newRow("-tab YQT 1") << QStringList{"-tab", "YQT", "1"} << 0 << "" << yqt << 1 << true << none;
        QTest::newRow("-tab kpv 4") << QStringList{"-tab", "kpv", "4"} << 0 << "" << kKpvSet << 4 << true << none;
        QTest::newRow("-tab j2 0") << QStringList{"-tab", "j2", "0"} << 0 << "" << QStringList{"VelmoJ2 Sign"} << 0
                                   << true << none;
        QTest::newRow("-tab K9 2") << QStringList{"-tab", "K9", "2"} << 0 << "" << k9 << 2 << true << none;
        // An index outside the set shows the set at index 0 with an error that names the set.
        QTest::newRow("-tab yqt 2") << QStringList{"-tab", "yqt", "2"} << 0 << "" << yqt << 0 << true
                                    << error("Please check the [-tab] index value\nWrong tab window index for YQT\n"
                                             "Syntax: -tab [name] [index]");
        QTest::newRow("-tab kpv -1") << QStringList{"-tab", "kpv", "-1"} << 0 << "" << kKpvSet << 0 << true
                                     << error("Please check the [-tab] index value\nWrong tab window index for KPV\n"
                                              "Syntax: -tab [name] [index]");
        QTest::newRow("-tab j2 1") << QStringList{"-tab", "j2", "1"} << 0 << "" << QStringList{"VelmoJ2 Sign"} << 0
                                   << true
                                   << error("Please check the [-tab] index value\nWrong tab window index for J2\n"
                                            "Syntax: -tab [name] [index]");
        QTest::newRow("-tab k9 9") << QStringList{"-tab", "k9", "9"} << 0 << "" << k9 << 0 << true
                                   << error("Please check the [-tab] index value\nWrong tab window index for K9\n"
                                            "Syntax: -tab [name] [index]");
        // An index that is not a number gives a message with no set name in it.
        QTest::newRow("-tab kpv x") << QStringList{"-tab", "kpv", "x"} << 0 << "" << kKpvSet << 0 << true
                                    << error("Please check the [-tab] index value\nWrong tab window index \n"
                                             "Syntax: -tab [name] [index]");
        // "zvl" is not a set name, although ZVL is a tab title in the KPV set.
        QTest::newRow("-tab zvl 0") << QStringList{"-tab", "zvl", "0"} << 0 << "" << kKpvSet << 0 << true
                                    << error("Please check the [-tab] argument values\nWrong tab window name \n"
                                             "Syntax: -tab [name] [index]");
        QTest::newRow("-tab with a key only")
            << QStringList{"-tab", "kpv"} << 0 << "" << kKpvSet << 0 << true
            << error("Please check the [-tab] argument values.\nSyntax: -tab [name] [index] ");
        // "-tab yqt 1" is applied, "-tab j2 5" fails and leaves the J2 set at index 0, and "-tab
        // kpv 2" is never read.
        QTest::newRow("the first error ends the walk")
            << QStringList{"-tab", "yqt", "1", "-tab", "j2", "5", "-tab", "kpv", "2"} << 0 << ""
            << QStringList{"VelmoJ2 Sign"} << 0 << true
            << error("Please check the [-tab] index value\nWrong tab window index for J2\n"
                     "Syntax: -tab [name] [index]");
        // After -ng has cleared the tab bar, -tab brings back a set and selects its index.
        QTest::newRow("-ng -tab kpv 2") << QStringList{"-ng", "-tab", "kpv", "2"} << 1 << "" << kKpvSet << 2 << true
                                        << none;
        QTest::newRow("-ulk path then -tab") << QStringList{"-ulk", "a.xml", "-tab", "yqt", "1"} << 2 << "a.xml"
                                             << yqt << 1 << false << missing;
        // "-NG" and "-Tab" are not options, so the window starts as a plain start.
        QTest::newRow("options are case-sensitive") << QStringList{"-NG", "-Tab", "yqt", "1"} << 0 << "" << kKpvSet
                                                    << 0 << true << none;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, launchMode);
        QFETCH(QString, templatePath);
        QFETCH(QStringList, tabs);
        QFETCH(int, current);
        QFETCH(bool, panelShown);
        QFETCH(QStringList, boxes);

        auto window = makeWindow(arguments);
        // Lets the boxes the start opens appear before anything is checked.
        ModalAnswerer::settle();
        const CentralWidget& container = *window->pageContainer;
        QCOMPARE(container.launchMode, launchMode);
        QCOMPARE(QString::fromStdString(container.templatePath), templatePath);
        QCOMPARE(tabTitles(*container.mainTabWidget), tabs);
        QCOMPARE(container.mainTabWidget->currentIndex(), current);
        // Checks whether the side panel would be visible within the window, so the result does not
        // depend on the window's own state.
        QCOMPARE(container.sidePanel->isVisibleTo(window.get()), panelShown);
        QCOMPARE(session->answerer.boxSummaries(), boxes);
        // Every box the command line opens is a modal Critical box.
        for (const ShownDialog& box : session->answerer.shown()) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QVERIFY(box.modal);
        }
        // Each error is logged once as well.
        QCOMPARE(LogDialog::logs.size(), boxes.size());
        // Where ULkey or Image Gen is shown, the tab index the container keeps points at that
        // page.
        if (tabs.contains(QLatin1String("ULkey")))
            QCOMPARE(container.mainTabWidget->widget(container.ulkeyTabIndex), container.ulkeyPage);
        if (tabs.contains(QLatin1String("Image Gen")))
            QCOMPARE(container.mainTabWidget->widget(container.imageGenTabIndex), static_cast<QWidget*>(container.imageGenPage));
    }

    void closing_data()
    {
        QTest::addColumn<int>("launchMode");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<int>("processStatus");
        QTest::addColumn<QByteArray>("output");
        // A plain start returns 0 and prints nothing; in every other start the process returns the
        // exitStatus set and prints "Quillon is closed".
        QTest::newRow("normal start") << 0 << 2 << 0 << QByteArray();
        QTest::newRow("-ng, nothing saved") << 1 << 2 << 2 << QByteArray("Quillon is closed\n");
        QTest::newRow("-ng, configuration saved") << 1 << 3 << 3 << QByteArray("Quillon is closed\n");
        QTest::newRow("-ng, saving failed") << 1 << 4 << 4 << QByteArray("Quillon is closed\n");
        QTest::newRow("template path") << 2 << 2 << 2 << QByteArray("Quillon is closed\n");
    }
    void closing()
    {
        QFETCH(int, launchMode);
        QFETCH(int, exitStatus);
        QFETCH(int, processStatus);
        QFETCH(QByteArray, output);

        auto window = makeWindow();
        window->pageContainer->launchMode = launchMode;
        window->pageContainer->exitStatus = exitStatus;
        // The close is posted so it runs inside the event loop that exec starts below.
        QTimer::singleShot(0, window.get(), &QWidget::close);
        // Only a guard against a loop that would never end.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
        // After two minutes the loop ends with -99, which fails the status check.
        guard.start(120000);
        // Everything written to standard output while the loop runs is captured, then taken for
        // the check.
        CapturedStdout captured;
        const int status = QApplication::exec();
        const QByteArray written = captured.take();
        // Closing can change this setting, so it is set back to true for the cases after this one.
        QApplication::setQuitOnLastWindowClosed(true);

        QVERIFY(!window->isVisible());
        QCOMPARE(status, processStatus);
        QCOMPARE(written, output);
    }
};

// Creates the application object and runs every private slot in declaration order, each between
// init and cleanup.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
