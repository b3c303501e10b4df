// The ORX page: one firmware file with a single segment, a 16-byte key, a
// 12-byte nonce and an image version turned into an ORX update image,
// written as its 64-byte header (".orxh") and its encrypted image (".orx").
// No page set shows it and the page container wires none of its slots: a
// container that offers it builds it and connects its buttons to the slots
// below and its fields' changes to `GenerateOrxEnabled`.
#pragma once

#include <memory>

#include <QFileInfo>
#include <QString>
#include <QWidget>

#include "FileRecords.h"

class PageContext;
class PageOutputs;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class OrxPage : public QWidget {
    Q_OBJECT

public:
    explicit OrxPage(PageContext& context, QWidget* parent = nullptr);
    ~OrxPage() override;

    QLineEdit* orxFirmwareEdit = nullptr;
    QPushButton* orxFirmwareOpenButton = nullptr;
    QLineEdit* orxKeyEdit = nullptr;
    QPushButton* orxKeyOpenButton = nullptr;
    QLineEdit* orxNonceEdit = nullptr;
    QPushButton* orxNonceOpenButton = nullptr;
    QSpinBox* orxVersionSpin = nullptr;
    QLineEdit* orxHeaderEdit = nullptr;
    QPushButton* orxHeaderFolderButton = nullptr;
    QLineEdit* orxImageEdit = nullptr;
    QPushButton* orxImageFolderButton = nullptr;
    QTableWidget* orxFirmwareTable = nullptr;
    QTableWidget* orxInfoTable = nullptr;
    QDialogButtonBox* orxGenerateBox = nullptr;
    QPushButton* orxGenerateButton = nullptr;

    // The firmware last parsed, its file information and its record (none
    // when the parse failed).
    QString orxFirmwarePath;
    QFileInfo orxFirmwareInfo;
    std::unique_ptr<FileType> orxFirmware;

public slots:
    void OpenOrxFirmware();
    void ParseOrxFirmware();
    void OpenOrxKey();
    void OpenOrxNonce();
    void OrxFolder();
    void EncryptedFirmFolder();
    void GenerateOrxEnabled();
    void GenerateOrx();

private:
    void clear();
    // The folder dialog of an output field: the firmware's base name (or
    // "out") with `extension` in the chosen folder.
    void chooseOutput(QLineEdit* field, const QString& extension);
    void dropFirmware();
    // Writes header and image (the engine's result cut after the header)
    // after both overwrite questions, both or neither; false when nothing
    // was written (refused, or reported).
    bool writeOutputs(const PageOutputs& outputs, const QString& headerPath, const QString& imagePath,
                      const QByteArray& result);

    PageContext& context;
};
