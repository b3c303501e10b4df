// The option-byte page: the microcontroller choice, the device's option-byte
// registers from the device database with one editor per bit field, a
// bit-map grid per register in the register tree, the table of the resulting
// register values, and the option-byte CSV file that "Generate OB" writes and
// "Upload Option Bytes CSV File" reads back into the editors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "pages/kpvob/ObRegisterModel.h"

class DataGateWay;
class PageContext;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

// The editor records: a field with its register, and the field's widget.
struct kpvObBitBtn_t {
    obRegField field;
    QPushButton* button = nullptr;
};
struct kpvObFieldComboBox_t {
    obRegField field;
    QComboBox* comboBox = nullptr;
};
struct kpvObFieldTextBox_t {
    obRegField field;
    QLineEdit* lineEdit = nullptr;
};

// One register bound to its editors, each list in the register's field
// order.
struct obRegHandle {
    std::string regName;
    std::uint32_t regAddress = 0;
    std::vector<kpvObBitBtn_t> bitButtons;
    std::vector<kpvObFieldComboBox_t> comboBoxes;
    std::vector<kpvObFieldTextBox_t> textBoxes;
};

class KpvObPage : public QWidget {
    Q_OBJECT

public:
    // One entry of the "Microcontroller" combo.
    struct Device {
        const char* entry;
        unsigned deviceId;
        int coreType;
        // Appended to a chosen folder: "/KPV_OB_P8.csv".
        const char* fileName;
    };
    // The twelve entries, "- Select MCU -" first.
    static const std::vector<Device>& devices();

    // `obOutputPath` is the container's memory of the output path.
    KpvObPage(PageContext& context, QString& obOutputPath, QWidget* parent = nullptr);
    ~KpvObPage() override;

    QComboBox* mcuCombo = nullptr;
    QPushButton* uploadButton = nullptr;
    QTreeWidget* registerTree = nullptr;
    QTableWidget* valuesTable = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* generateButton = nullptr;

    // The folder that holds the device database folder
    // "QLN_KPV_OB_Data_Base": the program's own.
    std::string programFolder;

    // The register model of the chosen microcontroller and its editors,
    // position i of both describing the same register.
    std::vector<obReg> obRegs;
    std::vector<obRegHandle> obRegHandles;

    // The choice of combo entry `index`: the model of its device, or none.
    void changeMcu(int index);
    // Builds the model, the editors, the grids, the tree and the table of
    // one device. A database that cannot give a usable model leaves them
    // empty after one error naming its file.
    void ParseKpvObRegs(unsigned deviceId, int coreType);

public slots:
    // Keep the values table in step with the editors; connected per editor.
    void kpvObModifyBit();
    void kpvObModifyLineEdit();
    void kpvObModifyComboBox();
    // "Browse", "Generate OB" and "Upload Option Bytes CSV File".
    void kpvObFolder();
    void GenerateKpvOb();
    void uploadKPVOB();

private:
    PageContext& context;
    QString& obOutputPath;
    // The gateway of the device chosen last; the views of its model are
    // read while the model is built.
    std::unique_ptr<DataGateWay> parser;

    // A level-5 message: the container's sink shows it in an "Error" box.
    static void reportError(const QString& text);
    // Discards the model, its editors, grids and tree rows.
    void clearModel();
    void buildEditors();
    QTableWidget* buildGrid(const obReg& reg, const obRegHandle& handle);
    void fillTree();
    void fillValuesTable();
    // The register names of the values table, in row order.
    QStringList tableNames() const;
    // Applies `update` to the value of every table row of register `name`.
    template <typename Update>
    void updateRows(const std::string& name, Update update);
    // Sets a bit button to `on` and its bit in its register's rows.
    void setBit(const std::string& regName, kpvObBitBtn_t& record, bool on);
    // Every editor's current value inserted into the register values; false
    // after a message per line edit that holds no valid value.
    bool takeEditorValues();
    // Writes the register values as the CSV file at `path` and reads the
    // written file back through the loader before it takes the path's
    // place; false after a message.
    bool writeCsv(const QString& path, const QStringList& names, const QVector<std::uint32_t>& values);
};
