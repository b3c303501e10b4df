// The ZVL page: an ELF file's header facts and section table, the section
// to encrypt, the key, nonce and security-version files, the module and
// clear-ELF outputs, "Generate ZVL", and the module overview that the
// package check also fills.
#pragma once

#include <cstdint>
#include <memory>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "FileRecords.h"

class PageContext;
class PageOutputs;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

class ZvlPage : public QWidget {
    Q_OBJECT

public:
    explicit ZvlPage(PageContext& context, QWidget* parent = nullptr);
    ~ZvlPage() override;

    QLineEdit* elfEdit = nullptr;
    QPushButton* elfOpen = nullptr;
    QLineEdit* keyEdit = nullptr;
    QPushButton* keyOpen = nullptr;
    QPushButton* keyGenerate = nullptr;
    QLineEdit* nonceEdit = nullptr;
    QPushButton* nonceOpen = nullptr;
    QPushButton* nonceGenerate = nullptr;
    QLineEdit* svEdit = nullptr;
    QPushButton* svOpen = nullptr;
    QComboBox* sectionCombo = nullptr;
    QCheckBox* hashCheck = nullptr;
    QLineEdit* outputEdit = nullptr;
    QPushButton* outputFolderButton = nullptr;
    QLineEdit* clearEdit = nullptr;
    QPushButton* clearFolderButton = nullptr;
    QTabWidget* infoTabs = nullptr;
    // "ELF information": the header facts and the section table.
    QTableWidget* elfOverview = nullptr;
    QTableWidget* sectionTable = nullptr;
    // "ZVL information": "Original file name", "Number of files", "Last
    // file size", "ZVL address".
    QTableWidget* zvlOverview = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* generateButton = nullptr;

    // The ELF path last taken from the field, its file information and its
    // record (none before the first load and after a failed one).
    QString elfPath;
    QFileInfo elfInfo;
    std::unique_ptr<FileELF> elfRecord;

    // Fills the "ZVL information" table, rows 0 to 3, the file name also as
    // its tool tip (the generation and the package check).
    void showZvlInformation(const QString& fileName, const QString& count, const QString& lastSize,
                            const QString& address);
    void clearZvlInformation();

public slots:
    void ParseElf();
    void OpenElf();
    void OpenZvlKey();
    void OpenZvlNonce();
    void OpenZvlSv();
    void ZvlFolder();
    void ClearElfFolder();
    void GenerateZvl();
    void GenerateZvlEnabled();

private:
    PageContext& context;
    // Set while ParseElf runs, so that the field's editingFinished raised
    // by one of its own boxes does not start it again.
    bool parsingElf = false;

    void clearElfInformation();
    // The ELF file's base name with `suffix` when the ELF path names an
    // existing file, else `fallback`: the proposals of the folder buttons.
    QString proposedName(const QString& suffix, const QString& fallback) const;
    // The files of a run of `moduleCount` modules: the modules in their
    // order, then the clear copy.
    QStringList outputPaths(int moduleCount) const;
    // Writes the modules and the clear copy after the overwrite questions;
    // false when the run ends without its success box.
    bool writeOutputs(const PageOutputs& outputs, const QList<QByteArray>& modules, QString& lastWritten);
};
