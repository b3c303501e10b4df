// The KPVx page: the device choice, the internal and external firmware
// lists with the external files' descriptions and their information
// display, the key-area, key, nonce and option-byte files, the image
// values, "Generate KPVx" and the KPVx package viewer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QItemSelection>
#include <QList>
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
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QTabWidget;
class QTableWidget;

class KpvxPage : public QWidget {
    Q_OBJECT

public:
    explicit KpvxPage(PageContext& context, QWidget* parent = nullptr);
    ~KpvxPage() override;

    QComboBox* mcuCombo = nullptr;
    QListView* internalList = nullptr;
    QPushButton* internalAdd = nullptr;
    QPushButton* internalRemove = nullptr;
    QListView* externalList = nullptr;
    QPushButton* externalAdd = nullptr;
    QPushButton* externalRemove = nullptr;
    QLineEdit* keyAreaEdit = nullptr;
    QPushButton* keyAreaOpen = nullptr;
    QLineEdit* keyEdit = nullptr;
    QPushButton* keyOpen = nullptr;
    QPushButton* keyGenerate = nullptr;
    QLineEdit* nonceEdit = nullptr;
    QPushButton* nonceOpen = nullptr;
    QPushButton* nonceGenerate = nullptr;
    QLineEdit* obEdit = nullptr;
    QPushButton* obOpen = nullptr;
    QSpinBox* versionSpin = nullptr;
    QCheckBox* hashCheck = nullptr;
    QLineEdit* ramEdit = nullptr;
    QLineEdit* tokenEdit = nullptr;
    QLineEdit* outputEdit = nullptr;
    QPushButton* outputFolderButton = nullptr;
    QTabWidget* infoTabs = nullptr;
    QTableWidget* firOverview = nullptr;
    QTableWidget* firSegments = nullptr;
    // The "KPVx information" tab.
    PackageViewer* viewer = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* generateButton = nullptr;

    // The internal and external firmware lists, kept by position as on the
    // KPV page; the page owns the records.
    QStandardItemModel* internalModel = nullptr;
    QStandardItemModel* externalModel = nullptr;
    QStringList internalPaths;
    std::vector<std::unique_ptr<FileData>> internalRecords;
    QStringList externalPaths;
    std::vector<std::unique_ptr<FileData>> externalRecords;
    // One entry per external file, in list order: the k-th entry belongs to
    // the k-th file of the external list.
    QVector<ExtBinInfo> extBinInfos;
    // Paths of the last "Add" choice of each list (or of the settings
    // restore); processing drops those that were not accepted.
    QStringList internalBatch;
    QStringList externalBatch;

    // The external files that carry a description of their own (start
    // address, region number and mode, key address), whose block begins
    // each of their areas: every firmware format the list takes. A raw
    // binary's start address is the one given; the others bring theirs.
    static bool isDescribedExternalType(std::uint32_t type);
    // A name the loader reads as a raw image or Intel HEX: the files that
    // settings of earlier versions hold descriptions for.
    static bool isRawOrHexName(const QString& name);

    // Shows the package of the "Parse KPVx file" field (browsed) or of the
    // output field in the package viewer.
    void parsePackage(bool isBrowsed);
    // Drops the selection of both lists and disables their "Remove".
    void clearListSelection();
    void clear();
    // The answer to a new device choice.
    void changeKpvxElements(int index);

public slots:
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
    // The settings restore of the internal list, walked as the KPV page's
    // firmware list is.
    void ParseSavedFirmwIx(QList<QVariant> addresses);
    void ParseSavedFirmwEx(QList<QVariant> addresses, QList<QVariant> numbers, QList<QVariant> modes,
                           QList<QVariant> keyAddresses);
    void OpenKpvxFile();

private:
    PageContext& context;

    void clearFirmwareInfo();
    // Shows a listed file in "Firmware information".
    void showFileInfo(bool external, int row);
    // The position in `extBinInfos` of the external file at `row`, or -1
    // when that file (not a raw binary or Intel HEX file) has no entry.
    int extBinInfoIndex(int row) const;
    // Drops position `row` of the internal or external list; an external
    // file's description goes with it.
    void dropEntry(bool external, int row);
    // Reads every file of a list again; a raw binary keeps the start address
    // it was given. False after dropping a file that no longer loads.
    bool reloadList(bool external);
};
