/*
 * Builds the main window and connects it to the page container. The constructor shows the window
 * first, then creates the menus and tool bar, then the container, and only then connects every
 * action, because the connections need every action to exist already. It then restores the
 * settings file and, when there are arguments, applies the command line. The command line sets the
 * container's launchMode, which closeEvent reads: at 0 a close ends the program as usual,
 * otherwise it ends the event loop with the container's exitStatus.
 */
#include "MainWindow.h"

#include <iostream>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>

#include "CentralWidget.h"
#include "DisplayMng.h"
#include "FolderWaitBox.h"
#include "LogDialog.h"
#include "pages/imagegen/ImageGenPage.h"
#include "pages/sign/SignPage.h"
#include "pages/ulk/UlkPage.h"
#include "pages/yqt/YqtPage.h"

// The message manager of the main window (command-line errors).
DisplayMng* cManager = DisplayMng::getInstance();

// Outside any namespace, as Qt's resource initialisation requires; the
// resources live in a static library, so nothing registers them by itself.
static void initGuiResources()
{
    // Registers the compiled resources so that ":/" paths such as the style sheet and the tool-bar
    // icons resolve.
    Q_INIT_RESOURCE(quillon);
}

namespace {

void registerResourcesOnce()
{
    // A function-local static is initialised only once, so setUpApplication and the constructor
    // can both call this in either order and the resources are registered a single time.
    static const bool registered = (initGuiResources(), true);
    (void)registered;
}

} // namespace

const char* const MainWindow::kUserManualUrl = "https://www.norvane.com/docs/UM3016-quillon-user-manual.pdf";
const char* const MainWindow::kApplicationNoteUrl =
    "https://www.norvane.com/docs/AN5417-secure-programming-using-flintmark.pdf";

// Called with the application object; the folder waiter installed here is process-wide.
void MainWindow::setUpApplication(QApplication& application)
{
    registerResourcesOnce();
    QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    // A write that finds its folder held by another run waits in a box
    // while the window stays answerable, instead of blocking the program.
    FolderWaitBox::install();
    // When the resource is absent or cannot be opened, no style sheet is set and Qt's default look
    // stays.
    QFile style(QStringLiteral(":/style.qss"));
    if (style.open(QIODevice::ReadOnly))
        application.setStyleSheet(QString::fromUtf8(style.readAll()));
}

MainWindow::MainWindow(int argc, char** argv, QWidget* parent) : QMainWindow(parent)
{
    registerResourcesOnce();
    // Shown before the container exists: the resize events of show() find
    // no container yet.
    setMinimumSize(1500, 850);
    show();

    createMenus();
    createToolBar();

    // Created after the menus and tool bar; the resize events of the earlier show() find
    // pageContainer still null, which resizeEvent checks.
    pageContainer = new CentralWidget(1, this);
    setCentralWidget(pageContainer);

    // Needs every action from createMenus and createToolBar; an action still null here would leave
    // its connection unmade.
    connectActions();

    // Settings are restored only when the file exists; the two Display calls then show the signing
    // image and secrets paths that LoadSettings put into the pages.
    if (QFile::exists(settingsFilePath())) {
        LoadSettings();
        pageContainer->DisplaySignInfo(pageContainer->signPage->signImagePath);
        pageContainer->DisplayBlobInfo(pageContainer->yqtPage->yqtSecretsPath);
    }

    // 0 stands for a run started without options; applyCommandLine raises it to 1 for -ng or 2 for
    // a template.
    pageContainer->launchMode = 0;
    // applyCommandLine reads arguments.at(1) unguarded, so it is called only when there is at
    // least one argument after the program name.
    if (argc > 1) {
        QList<QByteArray> arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QByteArray(argv[i]));
        applyCommandLine(arguments);
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::createMenus()
{
    menuBarWidget = new QMenuBar(this);
    setMenuBar(menuBarWidget);

    fileMenu = menuBarWidget->addMenu(QStringLiteral("File"));
    fileMenu->setObjectName(QStringLiteral("file"));
    checkAction = fileMenu->addAction(QStringLiteral("Check KPV/ZVL"));
    fileMenu->addSeparator();
    clearAction = fileMenu->addAction(QStringLiteral("Clear"));
    fileMenu->addSeparator();
    exitAction = fileMenu->addAction(QStringLiteral("Exit"));

    editMenu = menuBarWidget->addMenu(QStringLiteral("Edit"));
    editMenu->setObjectName(QStringLiteral("edit"));
    undoAction = editMenu->addAction(QStringLiteral("Undo"));
    redoAction = editMenu->addAction(QStringLiteral("Redo"));
    editMenu->addSeparator();
    copyAction = editMenu->addAction(QStringLiteral("Copy"));
    cutAction = editMenu->addAction(QStringLiteral("Cut"));
    pasteAction = editMenu->addAction(QStringLiteral("Paste"));

    optionsMenu = menuBarWidget->addMenu(QStringLiteral("Options"));
    optionsMenu->setObjectName(QStringLiteral("options"));
    logAction = optionsMenu->addAction(QStringLiteral("Log"));
    optionsMenu->addSeparator();
    settingsAction = optionsMenu->addAction(QStringLiteral("Settings"));

    helpMenu = menuBarWidget->addMenu(QStringLiteral("Help"));
    helpMenu->setObjectName(QStringLiteral("help"));
    aboutAction = helpMenu->addAction(QStringLiteral("About"));

    docMenu = menuBarWidget->addMenu(QStringLiteral("Doc"));
    userManualAction = docMenu->addAction(QStringLiteral("UM3016 Quillon User Manual"));
    applicationNoteAction = docMenu->addAction(QStringLiteral("AN5417 Secure programming using Flintmark"));
}

void MainWindow::createToolBar()
{
    toolBar = addToolBar(QStringLiteral("ToolBar"));
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setFloatable(false);
    toolBar->setMovable(false);
    checkToolAction = toolBar->addAction(QIcon(QStringLiteral(":/parse.png")), QStringLiteral("check KPV/ZVL"));
    toolBar->addSeparator();
    clearToolAction = toolBar->addAction(QIcon(QStringLiteral(":/clear.png")), QStringLiteral("clear"));
    toolBar->addSeparator();
    settingsToolAction = toolBar->addAction(QIcon(QStringLiteral(":/settings.png")), QStringLiteral("settings"));
    toolBar->addSeparator();
    logsToolAction = toolBar->addAction(QIcon(QStringLiteral(":/logs.png")), QStringLiteral("logs"));
    toolBar->addSeparator();
    closeToolAction = toolBar->addAction(QIcon(QStringLiteral(":/close.png")), QStringLiteral("close"));
}

void MainWindow::connectActions()
{
    connect(checkAction, &QAction::triggered, this, &MainWindow::Check);
    connect(checkToolAction, &QAction::triggered, this, &MainWindow::Check);
    connect(clearAction, &QAction::triggered, this, &MainWindow::Clear);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    connect(undoAction, &QAction::triggered, this, &MainWindow::Undo);
    connect(redoAction, &QAction::triggered, this, &MainWindow::Redo);
    connect(copyAction, &QAction::triggered, this, &MainWindow::Copy);
    connect(cutAction, &QAction::triggered, this, &MainWindow::Cut);
    connect(pasteAction, &QAction::triggered, this, &MainWindow::Paste);
    connect(logAction, &QAction::triggered, this, &MainWindow::Log);
    connect(settingsAction, &QAction::triggered, this, &MainWindow::Settings);
    connect(settingsToolAction, &QAction::triggered, this, &MainWindow::Settings);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::About);
    connect(userManualAction, &QAction::triggered, this, &MainWindow::OpenDoc);
    connect(applicationNoteAction, &QAction::triggered, this, &MainWindow::OpenRef);
    connect(clearToolAction, &QAction::triggered, this, &MainWindow::Clear);
    connect(logsToolAction, &QAction::triggered, this, &MainWindow::Log);
    connect(closeToolAction, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::reportCommandLineError(const char* text)
{
    // The text goes in as the argument of "%s", so a '%' in it is printed rather than read as a
    // format.
    cManager->logMessage(Error, L"%s", text);
}

void MainWindow::addTemplatePage(QWidget* page, const QString& title, std::uint8_t& tabIndex)
{
    pageContainer->sidePanel->hide();
    if (pageContainer->hamburgerButton)
        pageContainer->hamburgerButton->hide();
    // addTab's index is truncated to 8 bits; the side panel and hamburger button are hidden so the
    // template page takes the window alone.
    tabIndex = static_cast<std::uint8_t>(pageContainer->mainTabWidget->addTab(page, title));
}

void MainWindow::applyCommandLine(const QList<QByteArray>& arguments)
{
    CentralWidget& container = *pageContainer;
    QTabWidget& tabs = *container.mainTabWidget;

    // Only a first option that opens a template or -ng clears the existing tabs, so "prog -tab
    // NAME N" keeps the tab set and just selects it.
    const QByteArray& first = arguments.at(1);
    if (first == "-ng" || first == "-ulk" || first == "-pb")
        tabs.clear();

    // A template path or a -tab operand is examined in its turn as well; it
    // matches no option.
    for (int i = 0; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments.at(i);
        const bool hasNext = i + 1 < arguments.size();
        if (argument == "-ng") {
            // Once set to 1, a later -ulk or -pb keeps it at 1, because the template branch writes
            // 2 only when the mode is not 1.
            container.launchMode = 1;
        } else if (argument == "-ulk" || argument == "-pb") {
            const bool ulkey = argument == "-ulk";
            std::uint8_t& tabIndex = ulkey ? container.ulkeyTabIndex : container.imageGenTabIndex;
            addTemplatePage(ulkey ? static_cast<QWidget*>(container.ulkeyPage) : container.imageGenPage,
                            ulkey ? QStringLiteral("ULkey") : QStringLiteral("Image Gen"), tabIndex);
            // An option with no path still adds and selects its page, then reports and stops every
            // remaining argument.
            if (!hasNext) {
                tabs.setCurrentIndex(tabIndex);
                reportCommandLineError(ulkey ? "Please Check input XML ulkey" : "Please Check input XML Imgtool");
                return;
            }
            QByteArray path = arguments.at(i + 1);
            // One template per option, as on the command line: a value after
            // it would otherwise be dropped without a word. A warning box, as
            // the log window is not where a user looks at start.
            for (int extra = i + 2; ulkey && extra < arguments.size() && !arguments.at(extra).startsWith('-'); ++extra)
                cManager->logMessage(Warning,
                                     L"The value %s after the template %s is ignored: give each template its own "
                                     L"-ulk option",
                                     arguments.at(extra).constData(), path.constData());
            // Backslashes become forward slashes, e.g. "C:\t\a.xml" becomes "C:/t/a.xml", before
            // the open call reads templatePath.
            path.replace('\\', '/');
            container.templatePath = path.toStdString();
            if (container.launchMode != 1)
                container.launchMode = 2;
            if (ulkey)
                container.OpenULkeyKey();
            else
                container.OpenMCUboot();
            tabs.setCurrentIndex(tabIndex);
            if (ulkey && container.ulkScrollArea)
                container.ulkScrollArea->setMinimumSize(width() * 98 / 100, height() * 3 / 4);
        } else if (argument == "-tab") {
            // Needs a name and an index after -tab: for "prog -tab kpv" the size is 3 and i is 1,
            // so 3 >= 3 reports the syntax.
            if (i + 2 >= arguments.size()) {
                reportCommandLineError("Please check the [-tab] argument values.\nSyntax: -tab [name] [index] ");
                return;
            }
            TabSet set;
            if (!CentralWidget::tabSetFromKey(QString::fromUtf8(arguments.at(i + 1)), set)) {
                reportCommandLineError("Please check the [-tab] argument values\nWrong tab window name \n"
                                       "Syntax: -tab [name] [index]");
                return;
            }
            bool isNumber = false;
            // Base 10 only; "2x" or an empty operand sets isNumber to false.
            const int index = arguments.at(i + 2).toInt(&isNumber, 10);
            if (!isNumber) {
                reportCommandLineError("Please check the [-tab] index value\nWrong tab window index \n"
                                       "Syntax: -tab [name] [index]");
                return;
            }
            // The set is shown before the range check, so the index is checked against that set's
            // tab count, and a bad index leaves the set shown.
            container.showTabSet(set);
            if (index < 0 || index >= tabs.count()) {
                static const char* const kSetIndexErrors[] = {
                    "Please check the [-tab] index value\nWrong tab window index for KPV\nSyntax: -tab [name] [index]",
                    "Please check the [-tab] index value\nWrong tab window index for YQT\nSyntax: -tab [name] [index]",
                    "Please check the [-tab] index value\nWrong tab window index for J2\nSyntax: -tab [name] [index]",
                    "Please check the [-tab] index value\nWrong tab window index for K9\nSyntax: -tab [name] [index]",
                };
                // The set's integer value picks its own message from the table.
                reportCommandLineError(kSetIndexErrors[static_cast<int>(set)]);
                return;
            }
            // A valid -tab does not stop the walk: later arguments are still examined and may
            // change the current tab again.
            tabs.setCurrentIndex(index);
        }
    }
}

void MainWindow::postShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    // Without a focused widget the edit action does nothing.
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    // Posted rather than sent, the events are delivered by the event loop after the action's slot
    // returns; Qt takes ownership of each heap-allocated event.
    QCoreApplication::postEvent(focus, new QKeyEvent(QEvent::KeyPress, key, modifiers, QString(), false, 1));
    QCoreApplication::postEvent(focus, new QKeyEvent(QEvent::KeyRelease, key, modifiers, QString(), false, 1));
}

void MainWindow::Undo()
{
    postShortcut(Qt::Key_Z, Qt::ControlModifier);
}

void MainWindow::Redo()
{
    // Redo is sent as Ctrl+Shift+Z.
    postShortcut(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
}

void MainWindow::Copy()
{
    postShortcut(Qt::Key_C, Qt::ControlModifier);
}

void MainWindow::Cut()
{
    postShortcut(Qt::Key_X, Qt::ControlModifier);
}

void MainWindow::Paste()
{
    postShortcut(Qt::Key_V, Qt::ControlModifier);
}

void MainWindow::openDocument(const char* url, const char* failureText)
{
    // openUrl returns false when no handler opens the address; only then is the modal error box
    // shown.
    if (QDesktopServices::openUrl(QUrl(QString::fromLatin1(url))))
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromLatin1(failureText), QMessageBox::Ok,
                    this);
    box.exec();
}

void MainWindow::OpenDoc()
{
    openDocument(kUserManualUrl, "User Manual not found");
}

void MainWindow::OpenRef()
{
    openDocument(kApplicationNoteUrl, "Application note not found");
}

void MainWindow::About()
{
    CentralWidget::showAboutBox(this);
}

void MainWindow::Log()
{
    // A fresh dialog each time, filled with the whole log from its start and destroyed when the
    // modal exec returns.
    LogDialog dialog(this);
    dialog.ReadLogs();
    dialog.exec();
}

void MainWindow::Clear()
{
    pageContainer->runClearSteps();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Skipped until the container, the ULkey scroll area and the ULkey page all exist; the first
    // resize events come from show() in the constructor.
    if (!pageContainer || !pageContainer->ulkScrollArea || !pageContainer->ulkeyPage)
        return;
    const QSize size = pageContainer->ulkeyPage->size();
    pageContainer->ulkScrollArea->setMinimumSize(size);
    pageContainer->ulkScrollArea->resize(size);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Settings are saved at every close, including repeated closes while the program is ending.
    SaveSettings();
    event->accept();
    // At launchMode 0 the close goes on as usual and Qt's quit on the last window ends the
    // program; closing lets a tool-launched run print its line and exit only once.
    if (pageContainer->launchMode == 0 || closing)
        return;
    closing = true;
    // std::endl flushes, so the line reaches the launching tool before the program ends.
    std::cout << "Quillon is closed" << std::endl;
    // Closing the last window posts a quit of its own, which must not turn
    // the status into 0 whatever order the loop delivers the two in.
    QApplication::setQuitOnLastWindowClosed(false);
    // Ends the event loop with the status the container holds for the tool that started the run.
    QCoreApplication::exit(pageContainer->exitStatus);
}
