// The one top-level window of the graphical program: menus, tool bar, the
// page container as central widget, the edit actions, "Clear", the about box,
// the documentation links, the program's own command line and the closing
// protocol of tool-launched runs.
#pragma once

#include <cstdint>

#include <QList>
#include <QMainWindow>
#include <QString>

#include "SettingsFileText.h"

class CentralWidget;
class QAction;
class QApplication;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QResizeEvent;
class QTabWidget;
class QToolBar;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(int argc, char** argv, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The application's name, version and organisation, the style sheet
    // ":/style.qss" (none when the resource is missing) and the wait for a
    // folder that another run holds (FolderWaitBox).
    static void setUpApplication(QApplication& application);

    // The addresses that the "Doc" entries open.
    static const char* const kUserManualUrl;
    static const char* const kApplicationNoteUrl;

    CentralWidget* pageContainer = nullptr;
    // Path of the package last checked.
    QString checkedPackagePath;
    // Settings options: padding byte 0xFF (else 0x00), log file, settings
    // file, log file path.
    bool paddingChoice = true;
    bool logOption = false;
    bool settingsFileOption = true;
    // The settings file is something else than a regular file (a FIFO, a
    // folder): it is neither read nor written, and that is told once.
    bool settingsFileIrregularTold = false;
    QString logFilePath;

public slots:
    // "Check KPV/ZVL": asks for a package or module and shows it.
    void Check();
    void OpenDoc();
    void OpenRef();
    void Undo();
    void Redo();
    void Copy();
    void Cut();
    void Paste();
    void Clear();
    void About();
    void Log();
    // "Settings": runs the settings dialog and applies what it confirms.
    void Settings();

public:
    // "Settings.ini" in the program's folder: restored once at construction
    // when it exists, written at every close while the settings-file option
    // is on.
    static QString settingsFilePath();
    void LoadSettings();
    void SaveSettings();
    // True, after its one warning, when the settings file's name stands for
    // something else than a regular file.
    bool settingsFileIrregular();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Set by the first close of a tool-launched run: a window closed again
    // while the program is still ending says its closing line only once.
    bool closing = false;
    void createMenus();
    void createToolBar();
    void connectActions();
    // Walks the arguments (program name first) as the tools that start the
    // program on one page pass them; stops at the first error, which it
    // reports at the error level.
    void applyCommandLine(const QList<QByteArray>& arguments);
    void addTemplatePage(QWidget* page, const QString& title, std::uint8_t& tabIndex);
    void reportCommandLineError(const char* text);
    // Posts a key press and release of `key` to the focused widget.
    void postShortcut(int key, Qt::KeyboardModifiers modifiers);
    void openDocument(const char* url, const char* failureText);
    // Every key of the settings file, in its groups.
    void writeSettings(SettingsFileText::Draft& settings) const;
    // Every key read back into the options and pages; `damaged` is set when
    // a value does not convert (it keeps its default).
    void readSettings(SettingsFileText::Reader& settings, bool& damaged);
    // A saved window size within the screen's room and above the minimum.
    QSize boundedWindowSize(const QSize& saved) const;
    // The padding choice and the loader's fill byte with it.
    void setPaddingChoice(bool ffPadding);
    // The package check of a ".kpv" or ".zvl" file, and the box for any
    // other name.
    void checkPackage(const QString& path);
    void checkModule(const QString& path);
    void refuseCheckedFile();
    // Brings `page` into view (in the KPV set when the page set shown does
    // not hold it) with its information tab `infoTab`.
    void showCheckedPage(QWidget* page, QTabWidget* infoTabs, int infoTab);

public:
    QMenuBar* menuBarWidget = nullptr;
    QMenu* fileMenu = nullptr;
    QAction* checkAction = nullptr;
    QAction* clearAction = nullptr;
    QAction* exitAction = nullptr;
    QMenu* editMenu = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* cutAction = nullptr;
    QAction* pasteAction = nullptr;
    QMenu* optionsMenu = nullptr;
    QAction* logAction = nullptr;
    QAction* settingsAction = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* aboutAction = nullptr;
    QMenu* docMenu = nullptr;
    QAction* userManualAction = nullptr;
    QAction* applicationNoteAction = nullptr;
    QToolBar* toolBar = nullptr;
    QAction* checkToolAction = nullptr;
    QAction* clearToolAction = nullptr;
    QAction* settingsToolAction = nullptr;
    QAction* logsToolAction = nullptr;
    QAction* closeToolAction = nullptr;
};
