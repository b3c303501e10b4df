// The page container of the graphical program: one widget that owns the
// preparation engine, the firmware loader and the child-process runner, and,
// when built with pages, the main tab widget with every page and the side
// panel that switches between page sets. The main window builds it with
// pages; built without pages (mode 0), which only the tests do, it holds the
// members alone. The command-line program builds no container.
//
// Each page is a class of its own under pages/, built with the shared
// `PageContext`; the container keeps a pointer to it, makes its signal
// connections, and keeps the page's slots as one-line calls into the page,
// for the menus, the settings, `-tab` and the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QItemSelection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "ChildProcess.h"
#include "FileManager.h"
#include "Preparation.h"
#include "pages/PageContext.h"

class CertifGenDA;
class HsmPage;
class ImageGenPage;
class KpvObPage;
class KpvPage;
class KpvxPage;
class OrxPage;
class SignPage;
class Ulkey;
class YqtPage;
class ZvlPage;
class LicenseGeneration;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStandardItemModel;
class QTabWidget;
class QVBoxLayout;
class UlkPage;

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

    // Runs the "Clear" step of every page that was built.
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
    ChildProcess::Process process;

    QGroupBox* sidePanel = nullptr;
    QPushButton* hamburgerButton = nullptr;
    QPushButton* kpvIconButton = nullptr;
    QPushButton* yqtIconButton = nullptr;
    QPushButton* j2IconButton = nullptr;
    QPushButton* k9IconButton = nullptr;
    QPushButton* helpIconButton = nullptr;
    QLabel* kpvIconLabel = nullptr;
    QLabel* yqtIconLabel = nullptr;
    QLabel* j2IconLabel = nullptr;
    QLabel* k9IconLabel = nullptr;
    QLabel* helpIconLabel = nullptr;
    QTabWidget* mainTabWidget = nullptr;

    // The pages, one per flow; the page sets show them in this order.
    KpvPage* kpvPage = nullptr;
    KpvxPage* kpvxPage = nullptr;
    KpvObPage* kpvObPage = nullptr;
    ZvlPage* zvlPage = nullptr;
    HsmPage* hsmPage = nullptr;
    YqtPage* yqtPage = nullptr;
    SignPage* signPage = nullptr;
    UlkPage* ulkeyPage = nullptr;
    ImageGenPage* imageGenPage = nullptr;
    // The ORX page, in no page set: built only by `InitOrxTab`.
    OrxPage* orxPage = nullptr;
    LicenseGeneration* licenseGeneration = nullptr;
    CertifGenDA* certifGenDA = nullptr;
    // The scroll area of the ULkey page, sized by the main window.
    QScrollArea* ulkScrollArea = nullptr;

    // The models of the KPV and KPVx file lists, owned by their pages.
    QStandardItemModel* kpvFirmwareModel = nullptr;
    QStandardItemModel* kpvxInternalModel = nullptr;
    QStandardItemModel* kpvxExternalModel = nullptr;
    QStandardItemModel* kpvZvlModel = nullptr;
    QStandardItemModel* kpvUlkModel = nullptr;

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

    // What the pages share; every page is built with it.
    PageContext pageContext;

    // The template object of the ULkey and Image Gen pages, made on the
    // first template open.
    std::unique_ptr<Ulkey> templateUlkey;
    // Writes the ULK key file of `templateUlkey`, else of `ulkey` (a
    // template object of the caller's, in its mode 1, the form's values
    // taken from the template); true when it was written.
    bool generateULkey(Ulkey* ulkey);
    // The password file of a Text value, in `ulkOutputFolder`.
    bool generatePassword(const QString& text, int width, int minWidth);
    // The template dialog of the ULkey and Image Gen pages.
    void directoryUpdate(QString& path, const QString& key);

    // Reads the whole file at `path` into `out`; with a non-zero
    // `expectedSize` the file must have exactly that many bytes. Failures
    // show an "Error" box and leave `out` empty.
    bool openFile(QString path, QByteArray& out, unsigned char expectedSize);

    // Fills the package tables of the kind ("kpv" or "kpvx") from the
    // package file: the browsed path or the page's output file.
    void parseKpvFile(QString kpvType, bool isBrowsed);

public slots:
    void displayKPV_Tabs();
    void displayYQT_Tabs();
    void displayJ2_Tabs();
    void displayK9_Tabs();
    void displayHamburger();
    void displayHelp();
    void highlightCurrentIcon(QString key);

    // KPV page.
    void changeKpvElements(int index);
    void AddFirmwares();
    void RemoveFirmware();
    void ParseSavedFirmwares(QList<QVariant> addresses);
    void AddZvls();
    void ParseZvls();
    void RemoveZvl();
    void AddYGMULKeys();
    void RemoveYGMULKeys();
    void DisplayFirInfo(const QItemSelection& selection);
    void DisplayZvlInfo(const QItemSelection& selection);
    void DisplayULKeyfileInfo(const QItemSelection& selection);
    void RemoveFirmwareEnabled(const QItemSelection& selection);
    void RemoveZvlEnabled(const QItemSelection& selection);
    void RemoveYGMULKeysEnabled(const QItemSelection& selection);
    void OpenKpvKey();
    void OpenKpvNonce();
    void OpenOb();
    void OpenKpvSkpv();
    void KpvFolder();
    void GenerateKpvEnabled();
    void GenerateKpv();
    void OpenKpvFile();

    // KPVx page.
    void OpenKpvxFile();
    void AddFirmIx();
    void RemoveFirmIx();
    void DisplayFirmIxInfo(const QItemSelection& selection);
    void RemoveFirmIxEnabled(const QItemSelection& selection);
    void AddVFirmEx();
    void RemoveFirmEx();
    void DisplayFirmExInfo(const QItemSelection& selection);
    void RemoveFirmExEnabled(const QItemSelection& selection);
    void OpenAreaK();
    void KpvxFolder();
    void GenerateKpvx();
    void GenerateKpvxEnabled();
    void ParseSavedFirmwEx(QList<QVariant> addresses, QList<QVariant> numbers, QList<QVariant> modes,
                           QList<QVariant> keyAddresses);
    void ParseSavedFirmwIx(QList<QVariant> addresses);

    // ZVL page.
    void ParseElf();
    void OpenElf();
    void OpenZvlKey();
    void OpenZvlNonce();
    void OpenZvlSv();
    void ZvlFolder();
    void ClearElfFolder();
    void GenerateZvl();
    void GenerateZvlEnabled();

    // YQT page.
    void changeYqtElements(int index);
    void OpenYqtPukKey();
    void OpenBobDir();
    void DisplayBlobInfo(QString path);
    void YqtFolder();
    void GenerateYqtEnabled();
    void chooseYqtKeyDirectory();
    void chooseYqtNonceDirectory();
    void generateKeyYQT();
    void generateNonceYQT();
    void GenerateYqt();

    // Signing page.
    void OpenSignDir();
    void OpenSignKey();
    void SignFolder();
    void GenerateSignEnabled();
    void GenerateSign();
    void DisplaySignInfo(QString path);

    // Image Gen page.
    void OpenMCUboot();
    void generateMCUboot();

    // ORX page: built once by `InitOrxTab`; a container that offers it
    // shows it and connects its buttons and fields to these slots.
    void InitOrxTab();
    void OpenOrxFirmware();
    void ParseOrxFirmware();
    void OpenOrxKey();
    void OpenOrxNonce();
    void OrxFolder();
    void EncryptedFirmFolder();
    void GenerateOrxEnabled();
    void GenerateOrx();

    // Option-byte page.
    void GenerateKpvOb();
    void uploadKPVOB();
    void kpvObFolder();

    // HSM page; the device list follows the page set.
    void setHsmMcuSelectComponent(bool mcu);
    void OpenHSMKey();
    void OpenHSMNonce();
    void OpenHSMPersoData();
    void ProgramHSMEnabled();
    void readHSMInfo();
    void clearHSMinfo();
    void ProgramHSM();

    // License page.
    void OpenPubKeyFile();
    void OpenLicenseFwKey();
    void OpenLicenseoncefile();
    void SetLicensePath();
    bool generatecertif();

    // The key and nonce "Generate" buttons of every page.
    void GenerateEncryptionKey();
    void GenerateNonceKey();

    // ULkey page.
    void OpenULkeyKey();
    void OpenDirectory();
    void generateULkey();

private:
    struct TabSetPage {
        QWidget* page;
        QString title;
    };
    QVector<TabSetPage> tabSetPages(TabSet set) const;
    void initPanelIcons();
    // The tool tips and signal connections of each page.
    void connectKpvTab();
    void connectKpvxTab();
    void connectZvlTab();
    void connectYqtTab();
    void connectULkeyTab();
    void connectSignTab();
    void connectKpvObTab();
    void connectHsmTab();
    void connectLicenseTab();

    QVBoxLayout* mainLayout = nullptr;
    QVBoxLayout* sidePanelLayout = nullptr;
    QHBoxLayout* topLayout = nullptr;
    bool isHamburgerOpen = false;
};
