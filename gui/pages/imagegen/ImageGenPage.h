// The Image Gen page: an MCUboot template turned into a form, one row per
// parameter the engineer may edit and the output file row. "Generate Image"
// runs imgtool with the form's values through the template object; in a run
// started for the configuration tool ("-ng") "Save Configuration" writes the
// values back into the template instead and decides the exit status.
#pragma once

#include <memory>
#include <vector>

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "McuBootEditor.h"

class PageContext;
class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Ulkey;

// A form row's line editor, as the template object reads it.
class McuBootLineEdit : public QLineEdit, public McuBootEditor {
public:
    using QLineEdit::QLineEdit;
    QString text() const override { return QLineEdit::text(); }
    bool isEnabled() const override { return QWidget::isEnabled(); }
};

class ImageGenPage : public QWidget {
    Q_OBJECT

public:
    // `templateMemory` is the container's last chosen MCUboot template,
    // `outputFolder` its Image Gen output folder; `templateObject` is the
    // template object that the ULkey and Image Gen pages share;
    // `exitStatus` is what a tool-launched run ends with.
    ImageGenPage(PageContext& context, QString& templateMemory, QString& outputFolder,
                 std::unique_ptr<Ulkey>& templateObject, int& exitStatus, QWidget* parent = nullptr);
    ~ImageGenPage() override;

    // One parameter row: its item (index into the template object's
    // MCUboot items), label, row layout, editor, and check box or "Open".
    struct Row {
        std::size_t item;
        QLabel* label;
        QHBoxLayout* layout;
        McuBootLineEdit* editor;
        QCheckBox* checkBox;
        QPushButton* fileButton;
    };
    const std::vector<Row>& rows() const { return rows_; }

    // Opens a template and builds the form. Launch modes 1 and 2 take
    // `launchPath` (the "Open" button then stays disabled), launch mode 0
    // asks with the template dialog; mode 1 offers "Save Configuration".
    void openTemplate(int launchMode, const QString& launchPath);

    QVBoxLayout* pageLayout = nullptr;
    QGroupBox* groupBox = nullptr;
    QVBoxLayout* groupLayout = nullptr;
    QLineEdit* xmlEdit = nullptr;
    QPushButton* openButton = nullptr;
    QLabel* statusLabel = nullptr;
    QFrame* separator = nullptr;
    QDialogButtonBox* generateBox = nullptr;
    QPushButton* generateButton = nullptr;
    QDialogButtonBox* saveBox = nullptr;
    QPushButton* saveButton = nullptr;
    QLabel* outputLabel = nullptr;
    McuBootLineEdit* outputEditor = nullptr;
    QPushButton* selectPathButton = nullptr;

public slots:
    void EnableMCUbootParam();
    void OpenMCUbootFile();
    void OpenMCUbootDirectory();
    void generateMCUboot();
    void saveMCUbootConfTessary();

private:
    // Deletes the rows and the output row, and unbinds the template
    // object's editors.
    void removeForm();
    void buildForm();
    const Row* rowOf(QObject* widget) const;
    bool templateLoaded() const;

    PageContext& context;
    QString& templateMemory;
    QString& outputFolder;
    std::unique_ptr<Ulkey>& templateObject;
    int& exitStatus;
    // Holds every row and the output row of the open template.
    QWidget* form = nullptr;
    std::vector<Row> rows_;
};
