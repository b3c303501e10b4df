// The page container of the graphical program: one widget that owns the
// preparation engine, the firmware loader and the child-process runner, and,
// when built with pages, the main tab widget with every page and the side
// panel that switches between page sets. The command-line program builds it
// without pages (mode 0) to reach the ULK key-file writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QProcess>
#include <QString>
#include <QVector>
#include <QWidget>

#include "FileManager.h"
#include "Preparation.h"

class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

// The four page sets of the side panel and of the `-tab` option.
enum class TabSet { KpvSet, YqtSet, J2Set, K9Set };

class CentralWidget : public QWidget {
    Q_OBJECT

public:
    // Mode 0 builds the members only: no widget, no page, and no display
    // callback of its own, so messages keep going to the caller's sink. Any
    // other mode builds the pages and installs `displayMessage`.
    explicit CentralWidget(unsigned char mode, QWidget* parent = nullptr);
    ~CentralWidget() override;

    // The about box of the program (help button and "Help" > "About"): a new
    // non-modal box with the logo, the application's name, version and
    // organisation, owned by `parent`.
    static void showAboutBox(QWidget* parent);
    // Its text: "\n" name "\n" " v" version "\n" organisation.
    static QString aboutText();

    // The set whose key is `key` ("kpv", "yqt", "j2", "k9", any case).
    static bool tabSetFromKey(const QString& key, TabSet& set);
    // Empties the tab bar and adds the pages of `set` that exist, with the
    // set's titles; the set's first page becomes current.
    void showTabSet(TabSet set);

    // A reset that "Clear" runs; each package page registers its own when it
    // is built, so pages that were never built are never touched.
    void addClearStep(std::function<void()> step);
    void runClearSteps();

    // Template path given with `-ulk` or `-pb`.
    std::string templatePath;
    // Indices of the ULkey and Image Gen pages in the main tab widget,
    // written whenever those pages are added.
    std::uint8_t ulkeyTabIndex = 0;
    std::uint8_t imageGenTabIndex = 0;
    // Exit status of a tool-launched run when the window closes.
    int exitStatus = 2;
    // 0 normal start, 1 started with -ng, 2 started with a template path.
    int launchMode = 0;
    // Child-process runner of the ULK key-file writer.
    QProcess process;

    QGroupBox* sidePanel = nullptr;
    QPushButton* hamburgerButton = nullptr;
    QTabWidget* mainTabWidget = nullptr;

    // The page widgets; each page's builder fills its own.
    QWidget* kpvPage = nullptr;
    QWidget* kpvxPage = nullptr;
    QWidget* kpvObPage = nullptr;
    QWidget* zvlPage = nullptr;
    QWidget* hsmPage = nullptr;
    QWidget* yqtPage = nullptr;
    QWidget* signPage = nullptr;
    QWidget* ulkeyPage = nullptr;
    QWidget* imageGenPage = nullptr;
    // The scroll area of the ULkey page, sized by the main window.
    QScrollArea* ulkScrollArea = nullptr;

    // The loader of every page; its fill byte is the padding byte.
    FileManager fileManager;
    // The engine of every page.
    Preparation preparation;

    // Start and memory of the open-file dialogs.
    QString lastFilePath;
    QString ulkTemplatePath;
    QString mcubootTemplatePath;
    // Start and memory of the "Select folder" dialogs.
    QString outputFolder;
    QString mcubootOutputFolder;
    QString ulkOutputFolder;
    // Output folder of the option-byte page.
    QString obOutputPath;

public slots:
    void displayKPV_Tabs();
    void displayYQT_Tabs();
    void displayJ2_Tabs();
    void displayK9_Tabs();

private:
    struct TabSetPage {
        QWidget* page;
        QString title;
    };
    QVector<TabSetPage> tabSetPages(TabSet set) const;
    void initPanelIcons();

    QVBoxLayout* mainLayout = nullptr;
    QVBoxLayout* sidePanelLayout = nullptr;
    QHBoxLayout* topLayout = nullptr;
    QVector<std::function<void()>> clearSteps;
};
