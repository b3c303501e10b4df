// The KPV page: the series choice, the firmware, ZVL and ULK file lists with
// their information display, the key, nonce, option-byte and SKPV files,
// the image values, "Generate KPV" and the KPV package viewer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QItemSelection>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "FileRecords.h"

class PackageViewer;
class PageContext;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QTabWidget;
class QTableWidget;

class KpvPage : public QWidget {
    Q_OBJECT

public:
    explicit KpvPage(PageContext& context, QWidget* parent = nullptr);
    ~KpvPage() override;

    QComboBox* mcuCombo = nullptr;
    QListView* firmwareList = nullptr;
    QPushButton* firmwareAdd = nullptr;
    QPushButton* firmwareRemove = nullptr;
    QLineEdit* keyEdit = nullptr;
    QPushButton* keyOpen = nullptr;
    QPushButton* keyGenerate = nullptr;
    QLineEdit* nonceEdit = nullptr;
    QPushButton* nonceOpen = nullptr;
    QPushButton* nonceGenerate = nullptr;
    QLineEdit* obEdit = nullptr;
    QPushButton* obOpen = nullptr;
    // Between the option-byte row and the ZVL row.
    QFrame* obSeparator = nullptr;
    QLabel* zvlLabel = nullptr;
    QListView* zvlList = nullptr;
    QPushButton* zvlAdd = nullptr;
    QPushButton* zvlRemove = nullptr;
    QFrame* zvlSeparator = nullptr;
    QLabel* ulkLabel = nullptr;
    QListView* ulkList = nullptr;
    QPushButton* ulkAdd = nullptr;
    QPushButton* ulkRemove = nullptr;
    QLabel* skpvLabel = nullptr;
    QLineEdit* skpvEdit = nullptr;
    QPushButton* skpvOpen = nullptr;
    QFrame* skpvSeparator = nullptr;
    QSpinBox* versionSpin = nullptr;
    QCheckBox* hashCheck = nullptr;
    QLineEdit* ramEdit = nullptr;
    QLineEdit* tokenEdit = nullptr;
    QTabWidget* infoTabs = nullptr;
    QLineEdit* outputEdit = nullptr;
    QPushButton* outputFolderButton = nullptr;
    QTableWidget* firOverview = nullptr;
    QTableWidget* firSegments = nullptr;
    // The "KPV information" tab.
    PackageViewer* viewer = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* generateButton = nullptr;

    // The three file lists: position i of the paths, the records and the
    // model's rows describe the same file. The page owns the records.
    QStandardItemModel* firmwareModel = nullptr;
    QStandardItemModel* zvlModel = nullptr;
    QStandardItemModel* ulkModel = nullptr;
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
    // The series chosen (0 = none).
    std::uint8_t deviceIndex = 0;
    // Loaded by "Generate KPV" and kept until its next run.
    std::unique_ptr<FileData> optionBytesRecord;
    std::unique_ptr<FileData> skpvRecord;

    // The listed ZVL modules, as the engine takes them.
    QList<FileData*> zvlModules() const;
    // Shows the package of the "Parse KPV file" field (browsed) or of the
    // output field in the package viewer.
    void parsePackage(bool isBrowsed);
    void clear();

public slots:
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

private:
    PageContext& context;

    void clearFirmwareInfo();
    // The load address in a ZVL module's header; 0 marks a relocatable one.
    static std::uint32_t zvlModuleAddress(const FileData& module);
    // Fills the "Firmware information" tables: file name and size of `path`,
    // the type text and one row per (size, address).
    void showFileInfo(const QString& path, const QString& typeText,
                      const QVector<QPair<std::uint32_t, std::uint32_t>>& segments);
};
