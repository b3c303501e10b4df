// The ULkey page: a ULK template opened through the schema check, the parse
// and the slot checks becomes a form of one row per item (password, value,
// permission table, check box, list, key file with its key type and
// "Regenerate"); beside it the template's title, the Information table, the
// memory slots and the output file. "Generate ULkey" hands the form, through
// the page container, to the ULK key-file writer, which reads it through
// `UlkFormValues`.
#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "Slot.h"
#include "UlkFormValues.h"

class PageContext;
class PermissionTable;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;
class Ulkey;
namespace ChildProcess {
class Process;
}

class UlkPage : public QWidget, public UlkFormValues {
    Q_OBJECT

public:
    // `process` runs imgtool for "Regenerate"; `templateMemory` is the
    // container's last chosen template, `outputFolder` the folder of the
    // generated files; `templateObject` is the template object that the
    // ULK and Image Gen pages share.
    UlkPage(PageContext& context, ChildProcess::Process& process, QString& templateMemory, QString& outputFolder,
            std::unique_ptr<Ulkey>& templateObject, QWidget* parent = nullptr);
    ~UlkPage() override;

    // Opens a template: `launchPath` when the program was started for one
    // template (the open button then stays disabled), else the path chosen
    // in the template dialog.
    void openTemplate(const QString& launchPath);
    // "Select Path": the folder of the output file.
    void chooseOutputFolder();

    // UlkFormValues.
    QString editorText(int row) const override;
    bool checkBoxChecked(int row) const override;
    QString comboText(int row) const override;
    QString fileText(int row) const override;
    void permissionDigits(QString& regression, QString& secure, QString& nonSecure) const override;
    bool permissionKeepsTemplate() const override;
    QString outputPath() const override;
    void showPayloadSize(int size) override;
    void showSlots(const std::vector<Slot>& flash, const std::vector<Slot>& ulk) override;

    QVBoxLayout* pageLayout = nullptr;
    QGroupBox* inputGroup = nullptr;
    QVBoxLayout* formLayout = nullptr;
    QLineEdit* xmlEdit = nullptr;
    QPushButton* openButton = nullptr;
    QFrame* formSeparator = nullptr;
    QGroupBox* outputGroup = nullptr;
    QLabel* titleLabel = nullptr;
    QFrame* outputSeparator = nullptr;
    QTableWidget* infoTable = nullptr;
    QLabel* slotLabel = nullptr;
    QTableWidget* slotTable = nullptr;
    QLabel* outputLabel = nullptr;
    QLineEdit* outputEdit = nullptr;
    QPushButton* selectPathButton = nullptr;
    QDialogButtonBox* generateBox = nullptr;
    QPushButton* generateButton = nullptr;
    QWidget* formContainer = nullptr;
    QScrollArea* scrollArea = nullptr;

    // The form's widgets in row order.
    std::vector<QLabel*> rowLabels;
    std::vector<QHBoxLayout*> rowLayouts;
    std::vector<QLineEdit*> formEditors; // Text rows and shown Data rows
    std::vector<QLineEdit*> fileEditors;
    std::vector<QPushButton*> fileOpenButtons;
    std::vector<QComboBox*> keyTypeCombos;
    std::vector<QPushButton*> regenerateButtons;
    std::vector<QComboBox*> listCombos;
    std::vector<QCheckBox*> checkBoxes;
    // The permission table built last; the writer reads this one.
    PermissionTable* permission = nullptr;
    bool permissionShown = false;

    // Colours of the title and of the flash- and ULK-slot rows.
    static const QColor kTitleColour;
    static const QColor kFlashSlotColour;
    static const QColor kUlkSlotColour;

public slots:
    // A List row's combo box or a Bool row's check box changed: the Data
    // rows that depend on it are switched on or off.
    void listChanged();
    void boolChanged();
    // "Open" of a File row: the key file chosen becomes the item's path.
    void chooseKeyFile();
    // "Regenerate" of a File row: a new key pair through imgtool, keeping
    // a dated backup of the old key file (Ulkey::regenerateKeyPair).
    void regenerateKey();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void clearTemplateObject();
    bool loadTemplate(const QString& path);
    void clearForm();
    bool buildRows(std::vector<std::pair<QString, QString>>& controls);
    void applyOpenDependencies(const std::vector<std::pair<QString, QString>>& controls);
    void switchDependents(const QString& control, const QString& value);
    void refillSlotTable();
    void fillSlotTable(const std::vector<Slot>& flash, const std::vector<Slot>& ulk);
    void showScrollArea();
    // The File row of the item named by the sender, or -1.
    int fileRowOfSender(std::size_t& itemIndex) const;

    PageContext& context_;
    ChildProcess::Process& process_;
    QString& templateMemory_;
    QString& outputFolder_;
    std::unique_ptr<Ulkey>& templateObject_;
    QVBoxLayout* outerLayout_ = nullptr;
    // The editor (index in formEditors) of each item, -1 for none.
    std::vector<int> itemEditor_;
    // What the form tells once it is laid out: permission values that the
    // table cannot show.
    QStringList presetNotes_;
    // The permission table built last was preset with a value it cannot
    // show.
    bool permissionUnshown_ = false;
};
