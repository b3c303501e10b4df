// The YQT page: the Z23/Z21 device switch, the RMA unlock and relock
// values, the secrets, OEM key, key and nonce files (with random 16-byte
// key and nonce files written into a chosen folder), "Generate YQT" and
// the information tables of the secrets file and of the written payload.
#pragma once

#include <cstdint>

#include <QString>
#include <QWidget>

class PageContext;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

class YqtPage : public QWidget {
    Q_OBJECT

public:
    explicit YqtPage(PageContext& context, QWidget* parent = nullptr);
    ~YqtPage() override;

    QComboBox* deviceCombo = nullptr;
    QLineEdit* unlockEdit = nullptr;
    QLabel* relockLabel = nullptr;
    QLineEdit* relockEdit = nullptr;
    QLineEdit* secretsEdit = nullptr;
    QPushButton* secretsOpen = nullptr;
    QLabel* oemLabel = nullptr;
    QLineEdit* oemEdit = nullptr;
    QPushButton* oemOpen = nullptr;
    QLineEdit* keyEdit = nullptr;
    QPushButton* keyGenerate = nullptr;
    QPushButton* keyOpen = nullptr;
    QLineEdit* nonceEdit = nullptr;
    QPushButton* nonceGenerate = nullptr;
    QPushButton* nonceOpen = nullptr;
    QLineEdit* outputEdit = nullptr;
    QPushButton* outputFolderButton = nullptr;
    QTabWidget* infoTabs = nullptr;
    // "File name", "Type", "Size" of the secrets file and of the payload.
    QTableWidget* secretsOverview = nullptr;
    QTableWidget* yqtOverview = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* generateButton = nullptr;

    // The device chosen: 0 Z23, 1 Z21.
    std::uint8_t yqtDeviceIndex = 0;
    // The secrets file as the secrets "Open" (or the settings) last took
    // it; the generation loads this path again.
    QString yqtSecretsPath;

public slots:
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

private:
    PageContext& context;

    // The RMA word of the unlock and relock fields for the chosen device;
    // false after the refusal's box. The values are never logged.
    bool rmaWord(std::uint32_t& word) const;
    // Writes a random 16-byte file at the path in `field`, which must end
    // with ".bin" (else the box `wrongName`); the box `created` once written.
    void generateRandomFile(QLineEdit* field, const QString& wrongName, const QString& created);
    static void fillOverview(QTableWidget* table, const QString& fileName, const QString& type, qint64 size);
};
