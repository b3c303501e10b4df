// The License page ("License Gen" of the K9 set): the license type, the
// device's public key, the firmware key and the nonce files, the license
// version and the output file, and "Generate License", which runs the
// external license generator through `PrepLicenseGenerator` and reports
// what it said.
#pragma once

#include <memory>

#include <QString>
#include <QWidget>

#include "PrepLicenseGenerator.h"

class PageContext;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

class LicenseGeneration : public QWidget {
    Q_OBJECT

public:
    explicit LicenseGeneration(PageContext& context, QWidget* parent = nullptr);
    ~LicenseGeneration() override;

    QComboBox* licenseTypeCombo = nullptr;
    QLineEdit* licensePubKeyEdit = nullptr;
    QPushButton* licensePubKeyOpenButton = nullptr;
    QLineEdit* licenseFwKeyEdit = nullptr;
    QPushButton* licenseFwKeyOpenButton = nullptr;
    QPushButton* licenseFwKeyGenerateButton = nullptr;
    QLineEdit* licenseNonceEdit = nullptr;
    QPushButton* licenseNonceOpenButton = nullptr;
    QPushButton* licenseNonceGenerateButton = nullptr;
    QSpinBox* licenseVersionSpin = nullptr;
    QDialogButtonBox* licenseGenerateBox = nullptr;
    QPushButton* licenseGenerateButton = nullptr;
    QTabWidget* licenseInfoTabs = nullptr;
    QTableWidget* licenseInfoTable = nullptr;
    QLineEdit* licenseOutputEdit = nullptr;
    QPushButton* licenseSelectFolderButton = nullptr;
    // Runs the generator; one for the life of the page.
    std::unique_ptr<PrepLicenseGenerator> licenseRunner;

    // The generator beside the program: "Utilities/Windows/LicenseGenerator.exe".
    static QString toolPath();

    // "Open file" for the public key, firmware key and nonce fields.
    void OpenPubKeyFile();
    void OpenLicenseFwKey();
    void OpenLicenseoncefile();
    // "Select folder": the output becomes <folder>/License_V0.bin, and
    // "Generate License" is enabled when the four files are named.
    void SetLicensePath();
    // Runs the generator on the page's values; reports the outcome through
    // the message manager and returns the runner's result.
    bool generatecertif();

private:
    void InitLicenseGeneratorTab();
    // "Open file" with the page's filter; a chosen file goes into `edit`.
    void chooseInput(QLineEdit* edit);

    PageContext& context;
};
