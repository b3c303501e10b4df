// The option-byte page: its widgets, the microcontroller choice, the register
// model with its editors, bit-map grids, tree and values table, and the
// slots that keep the table in step with the editors.
#include "pages/kpvob/KpvObPage.h"

#include <algorithm>

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DataGateWay.h"
#include "DeviceIds.h"
#include "pages/ItemDelegate.h"
#include "pages/PageContext.h"
#include "pages/PageWidgets.h"
#include "pages/VerticalTextDelegate.h"
#include "pages/kpvob/ObCsvFile.h"

namespace {

// Bits per half of a grid and the grid's geometry.
constexpr int kHalf = 16;
// Width in pixels of each grid column, and also the widest a bit button may grow.
constexpr int kColumnWidth = 60;
// Rows 0 and 3 hold the bit numbers, rows 1 and 4 the field names drawn vertically (hence 90
// pixels), and rows 2 and 5 the editors under those names.
constexpr int kRowHeights[6] = {30, 90, 30, 30, 90, 30};
// Background of the "Res." cells, which no field covers.
const QColor kReservedBackground(244, 244, 244);
// Background of the cells that carry a field's name.
const QColor kFieldBackground(231, 231, 231);

// Makes a centred, non-editable grid cell in the given point size; every grid cell except the
// editors comes from here.
QTableWidgetItem* gridItem(const QString& text, int pointSize)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    QFont font = item->font();
    font.setPointSize(pointSize);
    item->setFont(font);
    return item;
}

// Spans row `row` over `width` columns from `column`; one column needs none.
void spanRow(QTableWidget* grid, int row, int column, int width)
{
    if (width > 1)
        grid->setSpan(row, column, 1, width);
}

// The name cell of a field part and the editor row under it, spread over
// `width` columns; the cells the span covers lose their "Res." text.
void placeName(QTableWidget* grid, int row, int column, int width, QTableWidgetItem* name)
{
    // takeItem hands the covered cell's item back to the caller, so it is deleted here. For
    // example, column 4 with width 3 frees the items at columns 5 and 6 before the span hides
    // them.
    for (int c = column + 1; c < column + width; ++c)
        delete grid->takeItem(row, c);
    grid->setItem(row, column, name);
    spanRow(grid, row, column, width);
    spanRow(grid, row + 1, column, width);
}

// Skips the first two characters of the table's value text and parses the rest as hex. A missing
// item, empty text or unparsable text all yield 0.
std::uint32_t rowValue(const QTableWidgetItem* item)
{
    return item ? item->text().mid(2).toUInt(nullptr, 16) : 0;
}

} // namespace

// Built once on first use. Entry 0 is the placeholder, with device id 0 and an empty file name.
// Only the two R3Ex/R3Dx entries share a device id and differ by core type (1 and 2); every other
// entry uses core type 0.
const std::vector<KpvObPage::Device>& KpvObPage::devices()
{
    static const std::vector<Device> table = {
        {"- Select MCU -", 0, 0, ""},
        {"VelmoR3Ex/R3Dx Single core", DeviceIdR3, 1, "/KPV_OB_R3D2_D3_E3_E0.csv"},
        {"VelmoR3Ex/R3Dx Dual core", DeviceIdR3, 2, "/KPV_OB_R3D5_E5_D7_E7.csv"},
        {"VelmoR3Nx", DeviceIdR3MN, 0, "/KPV_OB_R3N.csv"},
        {"VelmoR3Cx", DeviceIdR3C, 0, "/KPV_OB_R3C3_C5_C0.csv"},
        {"VelmoP6QJK", DeviceIdP6Q, 0, "/KPV_OB_P6Q.csv"},
        {"VelmoP8", DeviceIdP8, 0, "/KPV_OB_P8.csv"},
        {"VelmoJ5", DeviceIdJ5, 0, "/KPV_OB_J5.csv"},
        {"VelmoT4A/T4B", DeviceIdT4AB, 0, "/KPV_OB_T4_2M.csv"},
        {"VelmoJ8", DeviceIdJ8, 0, "/KPV_OB_J8.csv"},
        {"VelmoT4Gx", DeviceIdT4Gx, 0, "/KPV_OB_T4_4M.csv"},
        {"VelmoK9xx", DeviceIdK9, 0, "/KPV_OB_K9_2M.csv"},
    };
    return table;
}

// Builds the input group (MCU row, separator, register tree) and the info group (values table,
// output path row). These sit above the generate button box. The register model itself is only
// built later, when changeMcu picks a device.
KpvObPage::KpvObPage(PageContext& context, QString& obOutputPath, QWidget* parent)
    : QWidget(parent), programFolder(DataGateWay::programFolder()), context(context), obOutputPath(obOutputPath)
{
    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);
    input->setSpacing(15);

    QLabel* mcuLabel = PageWidgets::mcuLabel();
    mcuCombo = new QComboBox;
    mcuCombo->setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    for (const Device& device : devices())
        mcuCombo->addItem(QString::fromUtf8(device.entry));
    uploadButton = new QPushButton(QStringLiteral("Upload Option Bytes CSV File"));
    uploadButton->setEnabled(false);
    // Room for the whole bold caption, which 200 pixels cut.
    QFont bold = uploadButton->font();
    bold.setBold(true);
    // The width is the larger of 200 and the bold caption's advance plus 24 pixels of padding;
    // setting the minimum to the same value fixes the button at that width.
    uploadButton->setMaximumWidth(std::max(200, QFontMetrics(bold).horizontalAdvance(uploadButton->text()) + 24));
    uploadButton->setMinimumWidth(uploadButton->maximumWidth());
    auto* mcuRow = new QHBoxLayout;
    mcuRow->addWidget(mcuLabel);
    mcuRow->addWidget(mcuCombo, 0, Qt::AlignLeft);
    mcuRow->addWidget(uploadButton);
    input->addLayout(mcuRow);
    QFrame* line = PageWidgets::separatorLine();
    line->setFrameShadow(QFrame::Sunken);
    input->addWidget(line);

    registerTree = new QTreeWidget;
    registerTree->setColumnCount(2);
    registerTree->setHeaderLabels({QStringLiteral("Register"), QStringLiteral("Bitfield")});
    QTreeWidgetItem* header = registerTree->headerItem();
    QFont headerFont(QStringLiteral("Times"), 8, QFont::Bold);
    for (int column = 0; column < 2; ++column) {
        header->setFont(column, headerFont);
        header->setTextAlignment(column, Qt::AlignCenter);
    }
    // Clearing ItemIsEnabled leaves the header row non-interactive.
    header->setFlags(header->flags() & ~Qt::ItemIsEnabled);
    registerTree->setFrameShape(QFrame::WinPanel);
    registerTree->setColumnWidth(0, 180);
    registerTree->header()->setStretchLastSection(true);
    registerTree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    registerTree->setUniformRowHeights(false);
    registerTree->setAlternatingRowColors(true);
    QPalette palette = registerTree->palette();
    // The alternate row colour is set for all three colour groups, so the stripes look the same
    // whether or not the window has focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::AlternateBase, Qt::lightGray);
    registerTree->setPalette(palette);
    // Register rows hold a grid and no text; the delegate makes them tall
    // enough for it.
    registerTree->setItemDelegate(new ItemDelegate(registerTree));
    input->addWidget(registerTree);

    auto* infoGroup = new QGroupBox;
    infoGroup->setObjectName(QStringLiteral("kpvObInfoGr"));
    auto* info = new QVBoxLayout(infoGroup);
    info->addWidget(new QLabel(QStringLiteral("Option bytes generated values")));
    info->addWidget(PageWidgets::separatorLine());
    // Starts with one empty row; fillValuesTable and the failure paths reset the row count.
    valuesTable = new QTableWidget(1, 2, this);
    valuesTable->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Register")));
    valuesTable->setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("Value")));
    valuesTable->horizontalHeader()->setStretchLastSection(true);
    valuesTable->setAlternatingRowColors(true);
    valuesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    valuesTable->verticalHeader()->hide();
    info->addWidget(valuesTable);
    info->addWidget(PageWidgets::separatorLine());
    info->addWidget(new QLabel(QStringLiteral("OB generation path")));
    pathEdit = new QLineEdit;
    browseButton = new QPushButton(QStringLiteral("Browse"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathEdit);
    pathRow->addWidget(browseButton);
    info->addLayout(pathRow);

    // The button is created disabled or enabled by PageWidgets; changeMcu and ParseKpvObRegs
    // decide its state from then on.
    generateButton = PageWidgets::generateButton(buttonBox, QStringLiteral("Generate OB"));
    PageWidgets::pageLayout(this, inputGroup, infoGroup, buttonBox)->setContentsMargins(0, 2, 2, 4);
}

KpvObPage::~KpvObPage() = default;

// obRegHandles holds raw pointers to editors that registerTree->clear() has just destroyed, so it
// must be emptied together with obRegs to keep the two vectors aligned and free of stale pointers.
void KpvObPage::clearModel()
{
    // The grids and editors are children of the tree's rows and go with them.
    registerTree->clear();
    obRegs.clear();
    obRegHandles.clear();
}

// Every choice discards the previous model first. The placeholder or an out-of-range index empties
// the values table and disables both buttons, leaving the path edit as it was. A real device
// enables upload even if parsing then fails; generate is enabled here but ParseKpvObRegs disables
// it again on failure.
void KpvObPage::changeMcu(int index)
{
    clearModel();
    generateButton->setEnabled(true);
    if (index <= 0 || index >= static_cast<int>(devices().size())) {
        valuesTable->setRowCount(0);
        generateButton->setEnabled(false);
        uploadButton->setEnabled(false);
        return;
    }
    const Device& device = devices()[static_cast<std::size_t>(index)];
    ParseKpvObRegs(device.deviceId, device.coreType);
    uploadButton->setEnabled(true);
    // Replaces any folder picked with Browse by the application's own folder, e.g.
    // "<appdir>/KPV_OB_P8.csv" for VelmoP8.
    pathEdit->setText(QCoreApplication::applicationDirPath() + QString::fromUtf8(device.fileName));
}

// A fresh gateway replaces the previous one on every call. The outcome starts as NoOptionBytes, so
// a loaded database that yields no view is reported the same way as one without option bytes.
void KpvObPage::ParseKpvObRegs(unsigned deviceId, int coreType)
{
    const auto id = static_cast<unsigned short>(deviceId);
    parser = std::make_unique<DataGateWay>(id, coreType, programFolder);
    const QString file = QString::fromStdString(DataGateWay::databasePath(programFolder, id, coreType));

    std::string refusal;
    ObRegisterModel::Outcome outcome = ObRegisterModel::Outcome::NoOptionBytes;
    switch (parser->CheckDataState()) {
    case DataGateWay::StateLoaded: {
        std::unique_ptr<DeviceConfiguration> view = parser->GetPConfigeDevice(1, 0);
        if (view)
            outcome = ObRegisterModel::build(*view, obRegs, refusal);
        if (outcome == ObRegisterModel::Outcome::NoOptionBytes)
            reportError(QStringLiteral("The device database file ") + file +
                     QStringLiteral(" describes no option bytes for this microcontroller"));
        else if (outcome == ObRegisterModel::Outcome::FieldDoesNotFit)
            reportError(QString::fromStdString(refusal) + QStringLiteral(" (device database file ") + file +
                     QStringLiteral(")"));
        break;
    }
    case DataGateWay::StateNotFound:
        reportError(QStringLiteral("The device database file ") + file +
                 QStringLiteral(" does not describe this microcontroller"));
        break;
    default:
        reportError(QStringLiteral("The device database file ") + file + QStringLiteral(" is missing or unusable"));
        break;
    }
    // Any outcome but Built ends here, including every case already reported above, so a partly
    // built model never reaches the editors.
    if (outcome != ObRegisterModel::Outcome::Built) {
        // Nothing could be generated that matches the device.
        obRegs.clear();
        valuesTable->setRowCount(0);
        generateButton->setEnabled(false);
        return;
    }
    // Order matters: buildGrid reads obRegHandles[i], which buildEditors pushes in obRegs order,
    // and fillTree needs each reg.grid to be set.
    buildEditors();
    for (std::size_t i = 0; i < obRegs.size(); ++i)
        obRegs[i].grid = buildGrid(obRegs[i], obRegHandles[i]);
    fillTree();
    fillValuesTable();
}

// Picks one editor per field. A 1-bit field gets a button showing "0" or "1", a field without
// listed values gets a hex line edit, and any other field gets a combo of its listed values. Each
// editor's object name is the field name; the slots find editors by that name, so all editors
// sharing a name are updated together.
void KpvObPage::buildEditors()
{
    for (const obReg& reg : obRegs) {
        obRegHandle handle;
        handle.regName = reg.name;
        handle.regAddress = reg.address;
        for (const obField& f : reg.fields) {
            const obRegField field = ObRegisterModel::withRegister(reg, f);
            const QString name = QString::fromStdString(f.name);
            const QString tip = QString::fromStdString(f.description);
            const bool readOnly = f.access == static_cast<char>(AccessType::R);
            if (f.bitWidth == 1) {
                // Only a default of exactly 1 shows "1"; any other default shows "0".
                auto* button = new QPushButton(f.defaultValue == 1 ? QStringLiteral("1") : QStringLiteral("0"));
                button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
                button->setMaximumWidth(kColumnWidth);
                button->setEnabled(!readOnly);
                button->setObjectName(name);
                button->setToolTip(tip);
                connect(button, &QPushButton::clicked, this, &KpvObPage::kpvObModifyBit);
                handle.bitButtons.push_back({field, button});
            } else if (f.values.empty()) {
                auto* edit = new QLineEdit(ObCsvFile::fieldText(f.defaultValue));
                edit->setObjectName(name);
                edit->setToolTip(tip);
                connect(edit, &QLineEdit::textChanged, this, &KpvObPage::kpvObModifyLineEdit);
                handle.textBoxes.push_back({field, edit});
            } else {
                auto* combo = new QComboBox;
                for (const bitValue& v : f.values)
                    combo->addItem(ObCsvFile::fieldText(v.value));
                // If the default is not among the listed values, the combo keeps the first entry,
                // which QComboBox selects when the first item is added.
                const int current = combo->findText(ObCsvFile::fieldText(f.defaultValue));
                if (current >= 0)
                    combo->setCurrentIndex(current);
                combo->setEnabled(!readOnly);
                combo->setObjectName(name);
                combo->setToolTip(tip);
                connect(combo, &QComboBox::currentTextChanged, this, &KpvObPage::kpvObModifyComboBox);
                handle.comboBoxes.push_back({field, combo});
            }
        }
        obRegHandles.push_back(std::move(handle));
    }
}

// The grid has six rows of sixteen columns; column c shows bit 31 − c in row 0 and bit 15 − c in
// row 3, so bits read from high to low left to right. Its parent changes when fillTree installs it
// as an item widget.
QTableWidget* KpvObPage::buildGrid(const obReg& reg, const obRegHandle& handle)
{
    auto* grid = new QTableWidget(6, kHalf, this);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int c = 0; c < kHalf; ++c)
        grid->setColumnWidth(c, kColumnWidth);
    // At the window's minimum size the tree's column is a little narrower
    // than sixteen columns of 60 pixels: they share what there is rather
    // than hide the last bits behind a scroll bar.
    grid->horizontalHeader()->setMinimumSectionSize(40);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int r = 0; r < 6; ++r)
        grid->setRowHeight(r, kRowHeights[r]);
    auto* vertical = new VerticalTextDelegate(grid);
    grid->setItemDelegateForRow(1, vertical);
    grid->setItemDelegateForRow(4, vertical);

    for (int c = 0; c < kHalf; ++c) {
        // Column 0 gives "31" above and "15" below; column 15 gives "16" and "0".
        QTableWidgetItem* upper = gridItem(QString::number(31 - c), 7);
        upper->setBackground(Qt::gray);
        grid->setItem(0, c, upper);
        QTableWidgetItem* lower = gridItem(QString::number(15 - c), 7);
        lower->setBackground(Qt::gray);
        grid->setItem(3, c, lower);
        for (int row : {1, 4}) {
            QTableWidgetItem* reserved = gridItem(QStringLiteral("Res."), 7);
            reserved->setBackground(kReservedBackground);
            grid->setItem(row, c, reserved);
        }
    }

    for (const obField& f : reg.fields) {
        const QString name = QString::fromStdString(f.name);
        const int offset = f.bitOffset;
        const int width = f.bitWidth;
        auto named = [&](int pointSize, bool tip) {
            QTableWidgetItem* item = gridItem(name, pointSize);
            item->setBackground(kFieldBackground);
            if (tip)
                item->setToolTip(name);
            return item;
        };
        // A field wholly in the upper half spans from column 32 − offset − width; offset 20 with
        // width 4 starts at column 8 (bit 23) and ends at column 11 (bit 20).
        if (offset >= kHalf) {
            placeName(grid, 1, 32 - offset - width, width, named(7, true));
        } else if (offset + width <= kHalf) {
            placeName(grid, 4, kHalf - offset - width, width, named(7, true));
        } else {
            placeName(grid, 4, 0, kHalf - offset, named(8, true));
            const int column = 32 - offset - width;
            QTableWidgetItem* upper = named(7, false);
            upper->setFont(grid->font());
            placeName(grid, 1, column, kHalf - column, upper);
        }
    }

    // An editor sits under its field's name; a field crossing bit 16 has its
    // editor in the upper half only.
    auto place = [&](const obRegField& field, QWidget* editor) {
        const int offset = field.bitOffset;
        const int width = field.bitWidth;
        if (offset + width <= kHalf)
            grid->setCellWidget(5, kHalf - offset - width, editor);
        else
            grid->setCellWidget(2, 32 - offset - width, editor);
    };
    for (const kpvObBitBtn_t& record : handle.bitButtons)
        place(record.field, record.button);
    for (const kpvObFieldComboBox_t& record : handle.comboBoxes)
        place(record.field, record.comboBox);
    // Only line edits are checked for crossing; a crossing field named "Reserved." is shown but
    // cannot be edited.
    for (const kpvObFieldTextBox_t& record : handle.textBoxes) {
        const bool crossing = record.field.bitOffset < kHalf && record.field.bitOffset + record.field.bitWidth > kHalf;
        if (crossing && record.field.fieldName == "Reserved.")
            record.lineEdit->setEnabled(false);
        place(record.field, record.lineEdit);
    }
    return grid;
}

// Adds one top-level row per register with its grid in the second column, and one non-selectable
// child row per field except "Res.". Each child lists the field's description and each listed
// value with its meaning.
void KpvObPage::fillTree()
{
    for (const obReg& reg : obRegs) {
        auto* top = new QTreeWidgetItem(registerTree);
        top->setText(0, QString::fromStdString(reg.name));
        registerTree->setItemWidget(top, 1, reg.grid);
        for (const obField& f : reg.fields) {
            if (f.name == "Res.")
                continue;
            // The leading and trailing newlines put a blank line above and below each field's text
            // in its row.
            QString text = QStringLiteral("\n") + QString::fromStdString(f.name) + QStringLiteral(": ") +
                           QString::fromStdString(f.description) + QStringLiteral("\n");
            for (const bitValue& v : f.values)
                text += QStringLiteral("    ") + ObCsvFile::fieldText(v.value) + QStringLiteral(": ") +
                        QString::fromStdString(v.description) + QStringLiteral("\n");
            auto* child = new QTreeWidgetItem(top);
            child->setFlags(child->flags() & ~Qt::ItemIsSelectable);
            child->setText(1, tr(text.toUtf8().constData()));
        }
    }
}

// One row per register in obRegs order, so row i matches obRegs[i]; GenerateKpvOb relies on this
// when it writes values back by row.
void KpvObPage::fillValuesTable()
{
    valuesTable->setRowCount(0);
    for (const obReg& reg : obRegs) {
        const int row = valuesTable->rowCount();
        valuesTable->insertRow(row);
        valuesTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(reg.name)));
        valuesTable->setItem(row, 1, new QTableWidgetItem(ObCsvFile::valueText(reg.value)));
    }
    valuesTable->resizeColumnToContents(0);
}

// A row without a name item contributes an empty string, so positions still match rows.
QStringList KpvObPage::tableNames() const
{
    QStringList names;
    for (int row = 0; row < valuesTable->rowCount(); ++row) {
        const QTableWidgetItem* item = valuesTable->item(row, 0);
        names.append(item ? item->text() : QString());
    }
    return names;
}

// The table text, not obRegs, is the running value between generations. Every row whose name
// matches exactly is updated, so duplicate rows stay equal. A missing value item is created and
// read as 0 before `update` applies.
template <typename Update>
void KpvObPage::updateRows(const std::string& name, Update update)
{
    const QString regName = QString::fromStdString(name);
    for (int row = 0; row < valuesTable->rowCount(); ++row) {
        const QTableWidgetItem* nameItem = valuesTable->item(row, 0);
        if (!nameItem || nameItem->text() != regName)
            continue;
        QTableWidgetItem* valueItem = valuesTable->item(row, 1);
        if (!valueItem) {
            valueItem = new QTableWidgetItem;
            valuesTable->setItem(row, 1, valueItem);
        }
        valueItem->setText(ObCsvFile::valueText(update(rowValue(valueItem))));
    }
}

// The mask is 1 shifted by the field's bit offset, so a bit button's field must lie within bits
// 0–31.
void KpvObPage::setBit(const std::string& regName, kpvObBitBtn_t& record, bool on)
{
    record.button->setText(on ? QStringLiteral("1") : QStringLiteral("0"));
    const std::uint32_t bitMask = std::uint32_t(1) << record.field.bitOffset;
    updateRows(regName, [&](std::uint32_t value) { return on ? value | bitMask : value & ~bitMask; });
}

// Each matching button toggles from its own text: "0" becomes 1, anything else becomes 0. Buttons
// with the same name in other registers toggle too.
void KpvObPage::kpvObModifyBit()
{
    const QString name = sender() ? sender()->objectName() : QString();
    qDebug() << sender() << name;
    for (obRegHandle& handle : obRegHandles)
        for (kpvObBitBtn_t& record : handle.bitButtons)
            if (record.button->objectName() == name)
                setBit(handle.regName, record, record.button->text() == QLatin1String("0"));
}

// Strips an optional "0x" prefix in any case. Empty or unparsable text counts as 0, so the table
// takes 0 for that field. A number above the field's mask turns the text red and leaves the table
// unchanged, until a valid value turns it black again.
void KpvObPage::kpvObModifyLineEdit()
{
    const QString name = sender() ? sender()->objectName() : QString();
    qDebug() << sender() << name;
    for (obRegHandle& handle : obRegHandles)
        for (kpvObFieldTextBox_t& record : handle.textBoxes) {
            if (record.lineEdit->objectName() != name)
                continue;
            QString text = record.lineEdit->text();
            if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                text = text.mid(2);
            bool ok = false;
            std::uint32_t number = text.toUInt(&ok, 16);
            if (!ok)
                number = 0;
            if (number > ObRegisterModel::mask(record.field.bitWidth)) {
                record.lineEdit->setStyleSheet(QStringLiteral("color: red;"));
                continue;
            }
            record.lineEdit->setStyleSheet(QStringLiteral("color: black;"));
            const obRegField& f = record.field;
            updateRows(handle.regName, [&](std::uint32_t value) {
                return ObRegisterModel::insert(value, f.bitOffset, f.bitWidth, number);
            });
        }
}

// Drops the first two characters of the entry and parses the rest as hex; unparsable text inserts
// 0.
void KpvObPage::kpvObModifyComboBox()
{
    const QString name = sender() ? sender()->objectName() : QString();
    qDebug() << sender() << name;
    for (obRegHandle& handle : obRegHandles)
        for (kpvObFieldComboBox_t& record : handle.comboBoxes) {
            if (record.comboBox->objectName() != name)
                continue;
            const std::uint32_t number = record.comboBox->currentText().mid(2).toUInt(nullptr, 16);
            const obRegField& f = record.field;
            updateRows(handle.regName, [&](std::uint32_t value) {
                return ObRegisterModel::insert(value, f.bitOffset, f.bitWidth, number);
            });
        }
}
