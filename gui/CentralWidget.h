// The page container of the graphical program: one widget that owns the
// preparation engine, the firmware loader and the child-process runner, and,
// when built with pages, the main tab widget with every page and the side
// panel that switches between page sets. The command-line program builds it
// without pages (mode 0) to reach the ULK key-file writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QItemSelection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "FileManager.h"
#include "Preparation.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStandardItemModel;
class QTabWidget;
class QTableWidget;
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

    // ---- KPV page ----
    QComboBox* kpvMcuCombo = nullptr;
    QListView* kpvFirmwareList = nullptr;
    QPushButton* kpvFirmwareAdd = nullptr;
    QPushButton* kpvFirmwareRemove = nullptr;
    QLineEdit* kpvKeyEdit = nullptr;
    QPushButton* kpvKeyOpen = nullptr;
    QPushButton* kpvKeyGenerate = nullptr;
    QLineEdit* kpvNonceEdit = nullptr;
    QPushButton* kpvNonceOpen = nullptr;
    QPushButton* kpvNonceGenerate = nullptr;
    QLineEdit* kpvObEdit = nullptr;
    QPushButton* kpvObOpen = nullptr;
    // Between the option-byte row and the ZVL row.
    QFrame* kpvObSeparator = nullptr;
    QLabel* kpvZvlLabel = nullptr;
    QListView* kpvZvlList = nullptr;
    QPushButton* kpvZvlAdd = nullptr;
    QPushButton* kpvZvlRemove = nullptr;
    QFrame* kpvZvlSeparator = nullptr;
    QLabel* kpvUlkLabel = nullptr;
    QListView* kpvUlkList = nullptr;
    QPushButton* kpvUlkAdd = nullptr;
    QPushButton* kpvUlkRemove = nullptr;
    QLabel* kpvSkpvLabel = nullptr;
    QLineEdit* kpvSkpvEdit = nullptr;
    QPushButton* kpvSkpvOpen = nullptr;
    QFrame* kpvSkpvSeparator = nullptr;
    QSpinBox* kpvVersionSpin = nullptr;
    QCheckBox* kpvHashCheck = nullptr;
    QLineEdit* kpvRamEdit = nullptr;
    QLineEdit* kpvTokenEdit = nullptr;
    QTabWidget* kpvInfoTabs = nullptr;
    QLineEdit* kpvOutputEdit = nullptr;
    QPushButton* kpvOutputFolder = nullptr;
    QTableWidget* kpvFirOverview = nullptr;
    QTableWidget* kpvFirSegments = nullptr;
    QTableWidget* kpvPackageOverview = nullptr;
    QTableWidget* kpvPackageSegments = nullptr;
    QLineEdit* kpvParseEdit = nullptr;
    QPushButton* kpvBrowse = nullptr;
    QDialogButtonBox* kpvButtonBox = nullptr;
    QPushButton* kpvGenerateButton = nullptr;

    // The three file lists: position i of the paths, the records and the
    // model's rows describe the same file. The page owns the records.
    QStandardItemModel* kpvFirmwareModel = nullptr;
    QStandardItemModel* kpvZvlModel = nullptr;
    QStandardItemModel* kpvUlkModel = nullptr;
    QStringList firmwarePaths;
    std::vector<std::unique_ptr<FileData>> firmwareRecords;
    QStringList zvlPaths;
    std::vector<std::unique_ptr<FileData>> zvlRecords;
    QStringList ulkPaths;
    std::vector<std::unique_ptr<FileULK>> ulkRecords;
    // Paths of the last multi-file choice (or of the settings restore);
    // processing drops those that were not accepted.
    QStringList firmwareBatch;
    QStringList zvlBatch;
    QStringList ulkBatch;
    // The series chosen on the KPV page (0 = none).
    std::uint8_t kpvDeviceIndex = 0;
    // Loaded by "Generate KPV" and kept until its next run.
    std::unique_ptr<FileData> kpvOptionBytesRecord;
    std::unique_ptr<FileData> kpvSkpvRecord;

    // ---- KPVx page ----
    QComboBox* kpvxMcuCombo = nullptr;
    QListView* kpvxInternalList = nullptr;
    QPushButton* kpvxInternalAdd = nullptr;
    QPushButton* kpvxInternalRemove = nullptr;
    QListView* kpvxExternalList = nullptr;
    QPushButton* kpvxExternalAdd = nullptr;
    QPushButton* kpvxExternalRemove = nullptr;
    QLineEdit* kpvxKeyAreaEdit = nullptr;
    QPushButton* kpvxKeyAreaOpen = nullptr;
    QLineEdit* kpvxKeyEdit = nullptr;
    QPushButton* kpvxKeyOpen = nullptr;
    QPushButton* kpvxKeyGenerate = nullptr;
    QLineEdit* kpvxNonceEdit = nullptr;
    QPushButton* kpvxNonceOpen = nullptr;
    QPushButton* kpvxNonceGenerate = nullptr;
    QLineEdit* kpvxObEdit = nullptr;
    QPushButton* kpvxObOpen = nullptr;
    QSpinBox* kpvxVersionSpin = nullptr;
    QCheckBox* kpvxHashCheck = nullptr;
    QLineEdit* kpvxRamEdit = nullptr;
    QLineEdit* kpvxTokenEdit = nullptr;
    QLineEdit* kpvxOutputEdit = nullptr;
    QPushButton* kpvxOutputFolder = nullptr;
    QTabWidget* kpvxInfoTabs = nullptr;
    QTableWidget* kpvxFirOverview = nullptr;
    QTableWidget* kpvxFirSegments = nullptr;
    QTableWidget* kpvxPackageOverview = nullptr;
    QTableWidget* kpvxPackageSegments = nullptr;
    QLineEdit* kpvxParseEdit = nullptr;
    QPushButton* kpvxBrowse = nullptr;
    QDialogButtonBox* kpvxButtonBox = nullptr;
    QPushButton* kpvxGenerateButton = nullptr;

    // The internal and external firmware lists, kept by position as on the
    // KPV page; the page owns the records.
    QStandardItemModel* kpvxInternalModel = nullptr;
    QStandardItemModel* kpvxExternalModel = nullptr;
    QStringList kpvxInternalPaths;
    std::vector<std::unique_ptr<FileData>> kpvxInternalRecords;
    QStringList kpvxExternalPaths;
    std::vector<std::unique_ptr<FileData>> kpvxExternalRecords;
    // One entry per external raw binary or Intel HEX file, in list order:
    // the k-th entry belongs to the k-th such file of the external list.
    QVector<ExtBinInfo> extBinInfos;
    // Paths of the last "Add" choice of each list (or of the settings
    // restore); processing drops those that were not accepted.
    QStringList kpvxInternalBatch;
    QStringList kpvxExternalBatch;

    // Reads the whole file at `path` into `out`; with a non-zero
    // `expectedSize` the file must have exactly that many bytes. Failures
    // show an "Error" box and leave `out` empty.
    bool openFile(QString path, QByteArray& out, unsigned char expectedSize);

    // A number typed into a page: 32 bits, "0x" hexadecimal, a leading "0"
    // octal, otherwise decimal; blanks around it are ignored.
    static bool parseNumber(const QString& text, std::uint32_t& value);
    // Sizes in the information tables: "1023 B", "1.5 KB", "3 MB".
    static QString sizeText(qint64 size);

    // Fills the package tables of the kind ("kpv" or "kpvx") from the
    // package file: the browsed path or the page's output file.
    void parseKpvFile(QString kpvType, bool isBrowsed);

    // A page with key and nonce "Generate" buttons: the names of the files
    // they write and the fields that receive their paths.
    struct KeyNonceTarget {
        QWidget* page;
        QString keyFileName;
        QString nonceFileName;
        QLineEdit* keyField;
        QLineEdit* nonceField;
    };
    void addKeyNonceTarget(const KeyNonceTarget& target);

    // Fields of all pages that the KPV page's key, nonce and option-byte
    // "Open" buttons fill at once; each page adds its own when built.
    QVector<QLineEdit*> sharedKeyFields;
    QVector<QLineEdit*> sharedNonceFields;
    QVector<QLineEdit*> sharedObFields;

public slots:
    void displayKPV_Tabs();
    void displayYQT_Tabs();
    void displayJ2_Tabs();
    void displayK9_Tabs();
    void displayHamburger();
    void displayHelp();
    void highlightCurrentIcon(QString key);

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

    void GenerateEncryptionKey();
    void GenerateNonceKey();

private:
    struct TabSetPage {
        QWidget* page;
        QString title;
    };
    QVector<TabSetPage> tabSetPages(TabSet set) const;
    void initPanelIcons();
    void InitKpvTab();
    void connectKpvTab();
    void clearKpvTab();
    void InitKpvxTab();
    void connectKpvxTab();
    void clearKpvxTab();
    // The KPVx page's answer to a new device choice.
    void changeKpvxElements(int index);
    // Empties the KPVx page's "Firmware information" tables.
    void clearKpvxFirmwareInfo();
    // Shows a listed KPVx file in "Firmware information".
    void showKpvxFileInfo(bool external, int row);
    // The position in `extBinInfos` of the external file at `row`, or -1
    // when that file (not a raw binary or Intel HEX file) has no entry.
    int extBinInfoIndex(int row) const;
    // Drops position `row` of the internal or external list; an external
    // file's description goes with it.
    void dropKpvxEntry(bool external, int row);
    // Empties the package tables of a kind.
    static void clearPackageTables(QTableWidget* overview, QTableWidget* segments);
    // Reads every file of a list again; a raw binary keeps the start address
    // it was given. False after dropping a file that no longer loads.
    bool reloadKpvxList(bool external);
    // Empties the "Firmware information" tables.
    void clearKpvFirmwareInfo();
    // Fills the "Firmware information" tables: file name and size of `path`,
    // the type text and one row per (size, address).
    void showKpvFileInfo(const QString& path, const QString& typeText,
                         const QVector<QPair<std::uint32_t, std::uint32_t>>& segments);
    // Loads each firmware file of `batch` and appends those that `place`
    // accepts to a list; the others leave the batch. Files of other kinds
    // are refused with a box.
    void processFirmwareBatch(QStringList& batch, QStandardItemModel* model,
                              std::vector<std::unique_ptr<FileData>>& records, QStringList& paths,
                              const std::function<bool(const QString&, FileData&)>& place);
    // Asks a raw binary's start address; false when cancelled.
    bool askStartAddress(const QString& name, FileData& record);
    // Loads `path` with the padding byte; the loader reports failures.
    bool loadRecord(const QString& path, std::unique_ptr<FileType>& record);
    // Asks for a folder, writes a key (or nonce) file of `count` characters
    // into it for the current page and reports the outcome.
    void generateKeyNonceFile(bool key);
    // Writes a built package of `kind` ("KPV", "KPVx") to `outputPath`
    // after the overwrite question, atomically and read back; false after
    // a box, or silently when the answer was not Yes. `package` is emptied.
    bool writePackage(const QString& outputPath, QByteArray& package, const QString& kind);
    // The package reader's check of a freshly written package file.
    bool readsBackAsPackage(const QString& path);
    // The load address in a ZVL module's header; 0 marks a relocatable one.
    static std::uint32_t zvlModuleAddress(const FileData& module);
    // The loaded record as the record type its type code names.
    template <typename Record>
    static std::unique_ptr<Record> takeAs(std::unique_ptr<FileType>& loaded)
    {
        return std::unique_ptr<Record>(static_cast<Record*>(loaded.release()));
    }
    // Drops position `row` of a file list: the model's row, the record
    // (released with its buffers) and the path.
    template <typename Record>
    static void dropListEntry(QStandardItemModel* model, std::vector<std::unique_ptr<Record>>& records,
                              QStringList& paths, int row)
    {
        removeModelRow(model, row);
        if (row < static_cast<int>(records.size()))
            records.erase(records.begin() + row);
        if (row < paths.size())
            paths.removeAt(row);
    }
    static void removeModelRow(QStandardItemModel* model, int row);
    // Runs a single-file dialog as the pages do; an empty result after
    // Cancel also becomes `lastFilePath`.
    QString chooseFile(const QString& filter);

    QVBoxLayout* mainLayout = nullptr;
    QVBoxLayout* sidePanelLayout = nullptr;
    QHBoxLayout* topLayout = nullptr;
    QVector<std::function<void()>> clearSteps;
    QVector<KeyNonceTarget> keyNonceTargets;
    bool isHamburgerOpen = false;
};
