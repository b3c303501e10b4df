// The debug-authentication certificate page ("DA CertifGen" of the K9 set).
// Choosing the device loads its certificate template and builds the form
// from it: role, issuer and subject keys, usage, constraints, lifecycle and
// the permission mask of toggle buttons. "Generate Certificate" hands the
// values to `PrepGenCertifDA`, which runs the PSA ADAC tool, and the page
// reads the certificate chain it made back into its information table.
#pragma once

#include <cstdint>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "PrepGenCertifDA.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTreeWidget;
class PageContext;

class CertifGenDA : public QWidget {
    Q_OBJECT

public:
    explicit CertifGenDA(PageContext& context, QWidget* parent = nullptr);
    ~CertifGenDA() override;

    // Rows of the information table.
    enum InfoRow { DeviceRow, RoleRow, SocClassRow, MaskRow, RootRow, IntermediateRow, LeafRow, InfoRows };

    // The certificates of a ".b64" chain file by role.
    struct ChainCounts {
        int root = 0;
        int intermediate = 0;
        int leaf = 0;
    };
    // One certificate is 220 bytes, 293 characters of Base64; the low four
    // bits of its byte 12 are its role (1 root, 2 intermediate, 3 leaf).
    static constexpr int kCertificateBytes = 220;
    static constexpr int kCertificateBase64 = 293;
    static constexpr int kRoleByte = 12;
    // Counts the certificates of a chain file of `fileSize` bytes whose
    // decoded content is `decoded`; certificates beyond the decoded bytes
    // are not counted.
    static ChainCounts countChain(qint64 fileSize, const QByteArray& decoded);

    // The mask's hexadecimal digits for the generator: bit p is the button
    // at position p, one digit per four buttons (rounded up), zero-padded.
    static QString maskText(const QList<QPushButton*>& buttons);
    // The mask as the information table shows it: 16, 32 and 48 buttons fill
    // the low end of a 128-bit "0x..._..." value; empty for other counts.
    static QString maskDisplay(const QString& text, int buttons);
    // The K9 series' identifier as the SOC class shows it, and the
    // certificate template of a device ("" for no device).
    static QString k9Identifier();
    static QString templatePath(const QString& deviceIdentifier);

    // Reads a chain file into rows 4 to 6; `leafCount` becomes the leaf
    // count in five digits. False, reported, when the file cannot be read.
    bool certifParsing(const QString& path, QString& leafCount);

    QString lastCertificatePath;
    // Makes the certificates.
    PrepGenCertifDA certificateGenerator;
    // Holds the items of the template last loaded; made on the first load.
    std::unique_ptr<PrepGenCertifDA> templateReader;
    // The mask buttons in creation order: position p is mask bit p.
    QList<QPushButton*> maskButtons;

    QGroupBox* inputGroup = nullptr;
    QComboBox* mcuCombo = nullptr;
    QPushButton* refreshButton = nullptr;
    QFrame* deviceSeparator = nullptr;
    QLabel* roleLabel = nullptr;
    QComboBox* roleCombo = nullptr;
    QFrame* roleSeparator = nullptr;
    QLabel* issuerLabel = nullptr;
    QLineEdit* issuerEdit = nullptr;
    QPushButton* issuerOpen = nullptr;
    QLabel* subjectLabel = nullptr;
    QLineEdit* subjectEdit = nullptr;
    QPushButton* subjectOpen = nullptr;
    QFrame* subjectSeparator = nullptr;
    QLabel* settingsHeading = nullptr;
    QLabel* usageLabel = nullptr;
    QComboBox* usageCombo = nullptr;
    QLabel* unconstrainedLabel = nullptr;
    QCheckBox* unconstrainedCheck = nullptr;
    QLabel* oemLabel = nullptr;
    QLineEdit* oemEdit = nullptr;
    QLabel* socClassLabel = nullptr;
    QLineEdit* socClassEdit = nullptr;
    QLabel* socIdLabel = nullptr;
    QLineEdit* socIdEdit = nullptr;
    QLabel* lifecycleHeading = nullptr;
    QLabel* lifecycleLabel = nullptr;
    QComboBox* lifecycleCombo = nullptr;
    QLabel* implementationLabel = nullptr;
    QSpinBox* implementationSpin = nullptr;
    QFrame* maskSeparator = nullptr;
    QTreeWidget* permissionTree = nullptr;

    QGroupBox* infoGroup = nullptr;
    QTableWidget* infoTable = nullptr;
    QLabel* chainLabel = nullptr;
    QLineEdit* chainEdit = nullptr;
    QPushButton* chainOpen = nullptr;
    QLabel* certificateLabel = nullptr;
    QLineEdit* certificateEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QDialogButtonBox* generateBox = nullptr;
    QPushButton* generateButton = nullptr;

public slots:
    void GenerateDACertifGen();
    void DACertifGenbrowse();
    void unconstraineddebug();
    void OpenIssuerKey();
    void OpenSubjectKey();
    void readDAInfo();
    void DACertifGenParsing();
    void ModifyBit();
    void chaining();
    void Openchain();
    void selectmcu();
    void Role();

private:
    void InitDACertifGenTab();
    void ConnectObject();
    // Fills the form from one template item; false when the load stops.
    bool applyItem(const YmlDataItem& item);
    // Builds the region tables and buttons; false (reported) when NBit does
    // not match the regions.
    bool buildMask(const YmlDataItem& item);
    void applyVisibilityRules();
    void setInfo(InfoRow row, const QString& text);
    void chooseKey(QLineEdit* edit);

    PageContext& context;

    // The region tables of the mask now shown.
    QList<QPointer<QTableWidget>> maskTables;
};
