// The signing page ("VelmoJ2 Sign"): an image of the maker's wireless
// devices, an EC private key (optionally protected by a pass phrase), the
// signed image version and the output file; "Generate SIGN" has the engine
// sign the part of the image that the footer search keeps and write the
// signed image and "PublicKey.bin", and shows the written file.
#pragma once

#include <QString>
#include <QWidget>

class PageContext;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

class SignPage : public QWidget {
    Q_OBJECT

public:
    explicit SignPage(PageContext& context, QWidget* parent = nullptr);
    ~SignPage() override;

    QLineEdit* inputEdit = nullptr;
    QPushButton* inputOpen = nullptr;
    QLineEdit* keyEdit = nullptr;
    QPushButton* keyOpen = nullptr;
    QSpinBox* versionSpin = nullptr;
    QLineEdit* passPhraseEdit = nullptr;
    QLineEdit* outputEdit = nullptr;
    QPushButton* outputFolderButton = nullptr;
    QTabWidget* infoTabs = nullptr;
    QTableWidget* firmwareOverview = nullptr;
    QTableWidget* firmwareSegments = nullptr;
    QTableWidget* signOverview = nullptr;
    QTableWidget* signSegments = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* generateButton = nullptr;

    // The image that "Generate SIGN" signs: the one last chosen, typed into
    // the input field or restored from the settings file.
    QString signImagePath;

public slots:
    void OpenSignDir();
    void OpenSignKey();
    void SignFolder();
    void GenerateSignEnabled();
    void GenerateSign();
    // Loads the image at `path` and shows it in the "Firmware information"
    // overview; an empty path does nothing.
    void DisplaySignInfo(QString path);
    // A path typed into the input field becomes the image to sign.
    void TakeTypedImagePath();

private:
    void clearSignInfo();

    PageContext& context;
};
