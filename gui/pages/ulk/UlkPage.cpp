/*
 * Builds the ULK key page and keeps it in step with the template object, which the caller owns and
 * shares by reference. openTemplate loads and checks a template XML into that object. clearForm
 * then drops the old rows, buildRows makes one row per shown item and gathers the Bool and List
 * controllers, applyOpenDependencies disables the Data rows they switch off, and the slot table is
 * filled before the content moves into the scroll area. Later Bool and List changes go through
 * switchDependents, which switches the rows and refills the slot lists. The key-file writer reads
 * the form back through accessors that index each widget list in row order.
 */
#include "pages/ulk/UlkPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "ChildProcess.h"
#include "DisplayMng.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"
#include "pages/ulk/PermissionTable.h"
#include "TemplateXml.h"
#include "Ulkey.h"

// The title text colour, and the backgrounds of the flash and ULK rows in the slot table.
const QColor UlkPage::kTitleColour(0x0b, 0x2d, 0x5b);
const QColor UlkPage::kFlashSlotColour = PageWidgets::kLightAccent;
const QColor UlkPage::kUlkSlotColour(0xb0, 0x17, 0x7d);

namespace {

// Shorthand for the shared message display.
DisplayMng* display()
{
    return DisplayMng::getInstance();
}

// Buttons whose text is longer than the look's 80 pixels.
const QString kWideButton = QStringLiteral("width: 100px;");

// Items in the form's head: the "XML file" label, its row and a stretch.
constexpr int kFormHead = 3;

// True only when the item's kind text is exactly `kind`, case included.
bool isKind(const ObDataItem& item, const char* kind)
{
    return item.kind == QLatin1String(kind);
}

// A present value wins even when it is empty; only an absent one falls back, and an absent
// fallback gives an empty string.
QString textOf(const TemplateText& value, const TemplateText& fallback)
{
    return value ? *value : fallback.value_or(QString());
}

// Only spaces are removed; tabs stay.
QString withoutBlanks(QString text)
{
    return text.remove(QLatin1Char(' '));
}

// The text of a combo entry up to its first "|", without blanks: the key.
QString entryKey(const QString& text)
{
    // For example, "Level 1 | On" gives "Level1"; a text without a bar is the key as a whole.
    const int bar = text.indexOf(QLatin1Char('|'));
    return withoutBlanks(bar < 0 ? text : text.left(bar));
}

// Fields 3 and 4 of a Data item's Dependency: the controlling name and the
// enabling value. False for a Dependency of fewer fields, which switches
// nothing.
bool dependencyFields(const ObDataItem& item, QString& control, QString& value)
{
    if (!item.dataDependency)
        return false;
    // For example, "a,b, Mode , On" gives control "Mode" and value "On"; any fields after the
    // fourth are ignored.
    const QStringList fields = item.dataDependency->split(QLatin1Char(','));
    if (fields.size() < 4)
        return false;
    control = withoutBlanks(fields[2]);
    value = withoutBlanks(fields[3]);
    return true;
}

// Keeps all but the last three characters and appends the suffix, so "key.xml" with "ulk" becomes
// "key.ulk".
QString replaceSuffix(const QString& name, const QString& suffix)
{
    return name.left(name.size() - 3) + suffix;
}

void printLine(const QString& text)
{
    // Flushed at once so that the line is not held back in the stdout buffer.
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Deletes the items of `layout` from `from` on, with their widgets.
void deleteItems(QLayout* layout, int from)
{
    // takeAt(from) is repeated because each later item moves down into that place; a nested layout
    // is emptied before its own item is deleted.
    while (layout->count() > from) {
        QLayoutItem* item = layout->takeAt(from);
        if (QLayout* inner = item->layout())
            deleteItems(inner, 0);
        delete item->widget();
        delete item;
    }
}

// White text on the given background, for one slot-table cell.
QTableWidgetItem* slotCell(const QString& text, const QColor& background)
{
    auto* cell = new QTableWidgetItem(text);
    cell->setBackground(background);
    cell->setForeground(Qt::white);
    return cell;
}

} // namespace

// Lays out the fixed part of the page. The input group holds the XML row and a stretch, which are
// the kFormHead items that clearForm keeps. The output group holds the title, a separator, the
// three-row information table, the slot table (hidden until there are slots) and the output-path
// row, with the Generate button below. The referenced strings and the template object stay with
// the caller.
UlkPage::UlkPage(PageContext& context, ChildProcess::Process& process, QString& templateMemory, QString& outputFolder,
                 std::unique_ptr<Ulkey>& templateObject, QWidget* parent)
    : QWidget(parent), context_(context), process_(process), templateMemory_(templateMemory),
      outputFolder_(outputFolder), templateObject_(templateObject)
{
    inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    formLayout = new QVBoxLayout(inputGroup);
    formLayout->addWidget(new QLabel(QStringLiteral("XML file")));
    auto* xmlRow = new QHBoxLayout;
    xmlEdit = new QLineEdit;
    xmlEdit->setToolTip(QStringLiteral("Select an input XML File "));
    openButton = new QPushButton(QStringLiteral("Open"));
    xmlRow->addWidget(xmlEdit);
    xmlRow->addWidget(openButton);
    formLayout->addLayout(xmlRow);
    formLayout->addStretch();
    formLayout->setSpacing(5);

    outputGroup = new QGroupBox;
    auto* outputLayout = new QVBoxLayout(outputGroup);
    titleLabel = new QLabel;
    titleLabel->setAlignment(Qt::AlignCenter);
    outputLayout->addWidget(titleLabel);
    outputSeparator = new QFrame;
    outputSeparator->setFrameShape(QFrame::HLine);
    outputSeparator->setFrameShadow(QFrame::Sunken);
    outputSeparator->hide();
    outputLayout->addWidget(outputSeparator);
    outputLayout->addWidget(new QLabel(QStringLiteral("Information")));

    // Row 0 (address) and row 1 (encryption) are written by openTemplate, and row 2 (size) by
    // showPayloadSize.
    infoTable = new QTableWidget(3, 1);
    infoTable->horizontalHeader()->hide();
    infoTable->setVerticalHeaderLabels(
        {QStringLiteral("ULkey Destination Address"), QStringLiteral("Encryption Option"), QStringLiteral("Size")});
    infoTable->verticalHeader()->setMinimumWidth(120);
    infoTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    infoTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    infoTable->horizontalHeader()->setStretchLastSection(true);
    infoTable->setAlternatingRowColors(true);
    infoTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    infoTable->setMaximumHeight(150);
    outputLayout->addWidget(infoTable);

    slotLabel = new QLabel(QStringLiteral("Slot Information"));
    slotTable = new QTableWidget(0, 4);
    slotTable->setHorizontalHeaderLabels(
        {QStringLiteral("Index"), QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Size")});
    // Narrower than 80/300/300/120 so that every column fits the output
    // group at the window's minimum size.
    const int widths[] = {60, 200, 160, 120};
    for (int column = 0; column < 4; ++column)
        slotTable->setColumnWidth(column, widths[column]);
    slotTable->horizontalHeader()->setStretchLastSection(true);
    slotTable->verticalHeader()->hide();
    slotTable->setAlternatingRowColors(true);
    slotTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    slotTable->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: #f6f6f6 }"));
    slotTable->setMaximumHeight(200);
    slotLabel->hide();
    slotTable->hide();
    outputLayout->addWidget(slotLabel);
    outputLayout->addWidget(slotTable);

    auto* outputRow = new QHBoxLayout;
    outputLabel = new QLabel(QStringLiteral("Output File"));
    outputEdit = new QLineEdit;
    selectPathButton = new QPushButton(QStringLiteral("Select Path"));
    selectPathButton->setStyleSheet(kWideButton);
    outputRow->addWidget(outputLabel);
    outputRow->addWidget(outputEdit);
    outputRow->addWidget(selectPathButton);
    outputLayout->addLayout(outputRow);
    outputLayout->addStretch();
    outputLayout->setSpacing(5);

    generateBox = new QDialogButtonBox;
    generateButton = generateBox->addButton(QStringLiteral("Generate ULkey"), QDialogButtonBox::AcceptRole);
    generateButton->setStyleSheet(QStringLiteral("height: 40px;width: 150px;"));

    pageLayout = new QVBoxLayout;
    pageLayout->setContentsMargins(0, 2, 2, 4);
    auto* groups = new QHBoxLayout;
    groups->addWidget(inputGroup);
    groups->addWidget(outputGroup);
    pageLayout->addLayout(groups);
    pageLayout->setStretch(0, 0);
    pageLayout->addWidget(generateBox);

    // The content moves into the scroll area on the first successful open;
    // until then the page shows it directly.
    formContainer = new QWidget;
    formContainer->setLayout(pageLayout);
    outerLayout_ = new QVBoxLayout(this);
    outerLayout_->setContentsMargins(0, 0, 0, 0);
    outerLayout_->addWidget(formContainer);
    // The scroll area is a child of the page but sits in no layout; showScrollArea and resizeEvent
    // size it to the page by hand.
    scrollArea = new QScrollArea(this);
    scrollArea->hide();
}

UlkPage::~UlkPage() = default;

// ---- opening a template ---------------------------------------------------

void UlkPage::clearTemplateObject()
{
    // Empties every list and marks every address, size and option absent, so that values from the
    // previous template cannot carry over into one that lacks those elements.
    Ulkey& key = *templateObject_;
    key.items.clear();
    for (std::vector<QString>* keys : {&key.flashKeys, &key.ulkKeys, &key.authUlkKeys})
        keys->clear();
    for (std::vector<Slot>* list : {&key.flashSlots, &key.ulkSlots, &key.shownFlashSlots, &key.shownUlkSlots,
                                    &key.executionSlots, &key.downloadSlots})
        list->clear();
    key.flashIntervals.clear();
    key.hashPresent = false;
    key.obDestAddress = Ulkey::kAbsent;
    key.doEncryption = static_cast<std::int32_t>(Ulkey::kAbsent);
    for (std::uint32_t* word : {&key.flashStart, &key.flashSize, &key.flashSectorSize, &key.ulkStart, &key.ulkSize,
                                &key.ulkSectorSize, &key.authUlkStart, &key.authUlkSize})
        *word = Ulkey::kAbsent;
    key.obDestAddressText.reset();
    // What a template without these elements would otherwise inherit.
    key.globalAlign = 0;
    key.title.reset();
}

bool UlkPage::loadTemplate(const QString& path)
{
    Ulkey& key = *templateObject_;
    // Cleared first, so that a load failing at any step leaves the template marked not loaded;
    // openTemplate sets the flag again only at its very end.
    key.ulkLoaded = false;
    key.ulkTemplatePath = path;
    xmlEdit->setText(path);
    const QString schema = QCoreApplication::applicationDirPath() + QStringLiteral("/Template/ULkeyPrototype.xsd");
    // Schema validation, parsing and the semantic check run in that order and stop at the first
    // failure.
    return key.xmlValid(path, schema) && key.parseTemplateXML(path) && key.xmlCheck(&key);
}

void UlkPage::openTemplate(const QString& launchPath)
{
    // A launch path replaces the remembered path. Otherwise the context's directoryUpdate is given
    // the remembered path and the "ULkey_path" setting, and an empty result ends the open.
    if (!launchPath.isEmpty())
        templateMemory_ = launchPath;
    else
        context_.directoryUpdate(templateMemory_, QStringLiteral("ULkey_path"));
    if (templateMemory_.isEmpty())
        return;
    // The object is created once and then cleared on later opens, so the caller's unique_ptr keeps
    // pointing at the same object.
    if (!templateObject_)
        templateObject_ = std::make_unique<Ulkey>();
    else
        clearTemplateObject();
    Ulkey& key = *templateObject_;
    if (!loadTemplate(templateMemory_))
        return;

    slotLabel->hide();
    slotTable->hide();
    // ObDestAddress and DoEncryption must come together or not at all. Both present gives key-file
    // format 0 (.ulk) and both absent gives format 1 (.bin). Only one of them is refused before
    // the form is rebuilt.
    const bool address = key.obDestAddress != Ulkey::kAbsent;
    const bool encryption = key.doEncryption != static_cast<std::int32_t>(Ulkey::kAbsent);
    if (address != encryption) {
        display()->logMessage(Error, L"Either ObDestAddress or DoEncryption is present,it is a Wrong Configuration ");
        return;
    }
    key.keyFileFormat = address ? 0 : 1;

    clearForm();
    titleLabel->setText(key.title.value_or(QString()));
    titleLabel->setStyleSheet(QStringLiteral("QLabel { color : ") + kTitleColour.name() + QStringLiteral(" ; }"));
    QFont titleFont(QStringLiteral("Jumble"), 11);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->setMinimumSize(52, 52);
    outputSeparator->show();
    // buildRows sets this again if the template has a Permission item.
    permissionShown = false;

    std::vector<std::pair<QString, QString>> controls;
    const bool built = buildRows(controls);
    if (!built)
        return;
    applyOpenDependencies(controls);
    // The slot lists are filled after the dependencies are applied, in the same order
    // switchDependents uses after a change.
    key.fillDependencyVectorSlot(0, key.shownFlashSlots, key.executionSlots, key.downloadSlots);
    key.fillDependencyVectorUlkSlot(0, key.shownUlkSlots);

    infoTable->setItem(0, 0, new QTableWidgetItem(key.obDestAddressText.value_or(QString())));
    // Encryption shows as enabled only in format 0 with a nonzero DoEncryption; format 1 always
    // shows it as disabled.
    const bool encrypted = key.doEncryption != 0 && key.keyFileFormat == 0;
    infoTable->setItem(1, 0, new QTableWidgetItem(encrypted ? QStringLiteral("enable") : QStringLiteral("disable")));
    refillSlotTable();
    showScrollArea();

    key.ulkLoaded = true;
    key.mode = 0;
    // When the page is opened with a launch path, Open is disabled and that template stays.
    if (!launchPath.isEmpty())
        openButton->setEnabled(false);
    // A bare template name lies in the working folder.
    key.ulkTemplateFolder = TemplateXml::folderOf(templateMemory_);
    outputFolder_ = key.ulkTemplateFolder;

    // The boxes below wait for the engineer: the form behind them is laid
    // out first, so that it is drawn whole while they are up.
    if (QLayout* layout = formContainer->layout())
        layout->activate();
    formContainer->adjustSize();
    // The notes about unshowable permission values, gathered by buildRows, are logged only now,
    // after the form has been laid out.
    for (const QString& note : presetNotes_)
        display()->logMessage(Warning, L"%s", note.toUtf8().constData());
    presetNotes_.clear();
    display()->logMessage(Warning, encrypted
                                       ? L"\nEncryption option is enabled! Make sure that you use crypto part \n"
                                       : L"\nEncryption option is disabled! Make sure that you use non-crypto part \n");
}

// Deletes everything after the kFormHead head items, including the rows' widgets and the
// permission tree, with the PermissionTable object parented to it. The widget lists only held
// pointers to them, so they are simply emptied. A new separator then starts the rows that
// buildRows appends.
void UlkPage::clearForm()
{
    // The permission tree sits in a row layout and goes with it.
    deleteItems(formLayout, kFormHead);
    permission = nullptr;
    permissionUnshown_ = false;
    rowLabels.clear();
    rowLayouts.clear();
    formEditors.clear();
    fileEditors.clear();
    fileOpenButtons.clear();
    keyTypeCombos.clear();
    regenerateButtons.clear();
    listCombos.clear();
    checkBoxes.clear();
    itemEditor_.clear();
    formSeparator = new QFrame;
    formSeparator->setFrameShape(QFrame::HLine);
    formSeparator->setFrameShadow(QFrame::Sunken);
    formLayout->addWidget(formSeparator);
    formLayout->setSpacing(5);
}

bool UlkPage::buildRows(std::vector<std::pair<QString, QString>>& controls)
{
    Ulkey& key = *templateObject_;
    // itemEditor_ maps an item index to its editor in formEditors for Data rows, and to -1 for
    // every other item. Text rows also take places in formEditors, so the items Text, Data, Data
    // give the two Data rows editors 1 and 2.
    itemEditor_.assign(key.items.size(), -1);
    presetNotes_.clear();
    for (std::size_t i = 0; i < key.items.size(); ++i) {
        ObDataItem& item = key.items[i];
        // The Output item makes no row. It names the output field and sets its path with the
        // suffix of the key-file format, so "out.bin" becomes "out.ulk" in format 0.
        if (isKind(item, "Output")) {
            outputLabel->setText(item.outputName.value_or(QString()));
            outputEdit->setText(
                replaceSuffix(textOf(item.outputValue, item.outputDefault),
                              key.keyFileFormat == 0 ? QStringLiteral("ulk") : QStringLiteral("bin")));
            outputEdit->setToolTip(item.outputTooltip.value_or(QString()));
            continue;
        }
        // Text items are shown even when hidden; other hidden items and reserved Data items get no
        // row.
        const bool text = isKind(item, "Text");
        if (!text && item.hidden)
            continue;
        if (isKind(item, "Data") && item.dataReserved)
            continue;
        QString name;
        int spacing = 5;
        auto* row = new QHBoxLayout;
        if (text) {
            name = item.textName.value_or(QString());
            // Unlike textOf, an empty Text value counts as missing here, so the default is used
            // instead.
            auto* editor = new QLineEdit(item.textValue && !item.textValue->isEmpty() ? *item.textValue
                                                                                       : item.textDefault.value_or(QString()));
            editor->setEchoMode(QLineEdit::Password);
            editor->setToolTip(item.textTooltip.value_or(QString()));
            row->addWidget(editor);
            formEditors.push_back(editor);
            spacing = 15;
        } else if (isKind(item, "Data")) {
            name = item.dataName.value_or(QString());
            auto* editor = new QLineEdit(textOf(item.dataValue, item.dataDefault));
            editor->setToolTip(item.dataTooltip.value_or(QString()));
            row->addWidget(editor);
            itemEditor_[i] = static_cast<int>(formEditors.size());
            formEditors.push_back(editor);
        } else if (isKind(item, "Permission")) {
            name = item.permName.value_or(QString());
            // As with Text, an empty Permission value falls back to the default.
            QString value = item.permValue && !item.permValue->isEmpty() ? *item.permValue
                                                                         : item.permDefault.value_or(QString());
            unsigned int width = static_cast<unsigned int>(item.permWidth);
            // A value refused by totalValueCheck ends the whole build. The row layout is not yet
            // in the form, so it is deleted here.
            if (!key.totalValueCheck(value, name, width)) {
                delete row;
                return false;
            }
            permission = new PermissionTable(this);
            permission->tree->setToolTip(item.permTooltip.value_or(QString()));
            row->addWidget(permission->tree);
            // The table shows the low four hexadecimal digits of the value.
            // A value that it cannot show (a digit above 7, a set reserved
            // or higher digit) is written as it stands until the user
            // changes the table, so that an untouched form writes the bytes
            // the command line writes; this is told, with what the table
            // would write.
            const std::uint64_t number = TemplateXml::numberValue(value).value_or(0);
            // For example, "0x3071" presets "3071", and value() gives "0x00003071", the same
            // number. With "0x3081" the digit 8 cannot be preset, so value() differs from the
            // template's number and the note is queued.
            permission->preset(QStringLiteral("%1").arg(number & 0xFFFF, 4, 16, QLatin1Char('0')));
            const QString written = permission->value();
            permissionUnshown_ = TemplateXml::numberValue(written).value_or(0) != number;
            if (permissionUnshown_)
                presetNotes_ << QStringLiteral("The value %1 of %2 cannot be shown by the permission table; %1 is "
                                               "written, as the command line writes it, until the table is changed, "
                                               "then what the table shows (now %3) \n")
                                    .arg(value, name, written);
            permissionShown = true;
            spacing = 15;
        } else if (isKind(item, "Bool")) {
            name = item.boolName.value_or(QString());
            const QString value = textOf(item.boolValue, item.boolDefault);
            bool checked = false;
            // The box is checked only when the value matches a present BoolTrue, and unchecked
            // when it matches a present BoolFalse; both comparisons ignore case. Any other value
            // fails the whole open.
            if (value.compare(item.boolTrue.value_or(QString()), Qt::CaseInsensitive) == 0 && item.boolTrue) {
                checked = true;
            } else if (!(item.boolFalse && value.compare(*item.boolFalse, Qt::CaseInsensitive) == 0)) {
                delete row;
                display()->logMessage(Error, L"Fail ULkey open Wrong Default Boolean value \n");
                return false;
            }
            auto* box = new QCheckBox;
            box->setObjectName(name);
            box->setChecked(checked);
            box->setToolTip(item.boolTooltip.value_or(QString()));
            row->addWidget(box);
            checkBoxes.push_back(box);
            // The controller is recorded with the raw value text, which applyOpenDependencies
            // compares with field 4 of each Data dependency.
            if (item.boolDependency)
                controls.emplace_back(*item.boolDependency, value);
            connect(box, &QCheckBox::stateChanged, this, &UlkPage::boolChanged);
        } else if (isKind(item, "List")) {
            name = item.listName.value_or(QString());
            auto* combo = new QComboBox;
            combo->setObjectName(name);
            const QString chosen = textOf(item.listValue, item.listDefault);
            int current = -1;
            // Each entry "key,text,..." is shown as "key | text", so "L1,Level one,x" shows "L1 |
            // Level one". The default is looked up by key, ignoring case.
            for (const QString& val : item.listValues) {
                const int comma = val.indexOf(QLatin1Char(','));
                const QString entryKey = comma < 0 ? val : val.left(comma);
                combo->addItem(comma < 0 ? val : entryKey + QStringLiteral(" | ") + val.mid(comma + 1).section(QLatin1Char(','), 0, 0));
                if (entryKey.compare(chosen, Qt::CaseInsensitive) == 0)
                    current = combo->count() - 1;
            }
            // No entry matching the default fails the open; the combo is in no layout yet, so it
            // is deleted along with the row.
            if (current < 0) {
                delete combo;
                delete row;
                display()->logMessage(Error, L"Fail ULkey open Wrong Default List value \n");
                return false;
            }
            combo->setCurrentIndex(current);
            combo->setToolTip(item.listTooltip.value_or(QString()));
            row->addWidget(combo);
            listCombos.push_back(combo);
            // The controller value is the shown key with its blanks removed, for example "L1".
            if (item.listDependency)
                controls.emplace_back(*item.listDependency, ::entryKey(combo->currentText()));
            connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UlkPage::listChanged);
        } else if (isKind(item, "File")) {
            name = item.fileName.value_or(QString());
            auto* editor = new QLineEdit(textOf(item.fileValue, item.fileDefault));
            editor->setToolTip(item.fileTooltip.value_or(QString()));
            auto* open = new QPushButton(QStringLiteral("Open"));
            // Open and Regenerate carry the item's name, which fileRowOfSender uses to find their
            // row.
            open->setObjectName(name);
            auto* combo = new QComboBox;
            // The key-type choices are the comma-separated KeyType text, one entry per field.
            combo->addItems(item.fileKeyType.value_or(QString()).split(QLatin1Char(',')));
            auto* regenerate = new QPushButton(QStringLiteral("Regenerate"));
            regenerate->setStyleSheet(kWideButton);
            regenerate->setObjectName(name);
            for (QWidget* widget : std::initializer_list<QWidget*>{editor, open, combo, regenerate})
                row->addWidget(widget);
            fileEditors.push_back(editor);
            fileOpenButtons.push_back(open);
            keyTypeCombos.push_back(combo);
            regenerateButtons.push_back(regenerate);
            connect(open, &QPushButton::clicked, this, &UlkPage::chooseKeyFile);
            connect(regenerate, &QPushButton::clicked, this, &UlkPage::regenerateKey);
        } else {
            // Items of any other kind get no row.
            delete row;
            continue;
        }
        // Each row adds a label, the row itself and a stretch. The spacing call applies to the
        // whole form layout.
        auto* label = new QLabel(name);
        formLayout->addWidget(label);
        formLayout->addLayout(row);
        formLayout->addStretch();
        formLayout->setSpacing(spacing);
        rowLabels.push_back(label);
        rowLayouts.push_back(row);
    }
    return true;
}

// ---- dependencies ----------------------------------------------------------

void UlkPage::applyOpenDependencies(const std::vector<std::pair<QString, QString>>& controls)
{
    Ulkey& key = *templateObject_;
    for (std::size_t i = 0; i < key.items.size(); ++i) {
        ObDataItem& item = key.items[i];
        if (!isKind(item, "Data") || item.dataReserved)
            continue;
        // Every Data item starts enabled. It is disabled when any recorded controller with its
        // control name (ignoring case) has a value that differs from field 4 (compared exactly).
        // For example, the dependency "a,b,Mode,On" with List Mode at "Off" disables the row and
        // hides its text.
        item.dataEnabled = true;
        QString control, value;
        if (!dependencyFields(item, control, value))
            continue;
        for (const auto& pair : controls) {
            if (pair.first.compare(control, Qt::CaseInsensitive) == 0 && pair.second != value) {
                item.dataEnabled = false;
                if (itemEditor_[i] >= 0) {
                    formEditors[static_cast<std::size_t>(itemEditor_[i])]->setEchoMode(QLineEdit::NoEcho);
                    formEditors[static_cast<std::size_t>(itemEditor_[i])]->setEnabled(false);
                }
            }
        }
    }
}

void UlkPage::switchDependents(const QString& control, const QString& value)
{
    Ulkey& key = *templateObject_;
    for (std::size_t i = 0; i < key.items.size(); ++i) {
        ObDataItem& item = key.items[i];
        QString field3, field4;
        if (!isKind(item, "Data") || item.dataReserved || !dependencyFields(item, field3, field4))
            continue;
        // Only Data items controlled by this name change. An empty control, where the sender's
        // item was not found, changes none of them, but the slots are still rebuilt.
        if (control.isEmpty() || field3.compare(control, Qt::CaseInsensitive) != 0)
            continue;
        // A row is enabled only on an exact match of the value; a disabled editor keeps its text
        // but shows none of it.
        const bool on = field4 == value;
        item.dataEnabled = on;
        // Items without an editor change only their flag.
        if (i < itemEditor_.size() && itemEditor_[i] >= 0) {
            QLineEdit* editor = formEditors[static_cast<std::size_t>(itemEditor_[i])];
            editor->setEchoMode(on ? QLineEdit::Normal : QLineEdit::NoEcho);
            editor->setEnabled(on);
        }
    }
    // After every switch, the four slot lists are emptied and filled again, and then the table is
    // redrawn.
    key.shownFlashSlots.clear();
    key.shownUlkSlots.clear();
    key.executionSlots.clear();
    key.downloadSlots.clear();
    key.fillDependencyVectorSlot(0, key.shownFlashSlots, key.executionSlots, key.downloadSlots);
    key.fillDependencyVectorUlkSlot(0, key.shownUlkSlots);
    refillSlotTable();
}

void UlkPage::listChanged()
{
    if (!templateObject_)
        return;
    auto* combo = qobject_cast<QComboBox*>(sender());
    if (!combo)
        return;
    // The combo's object name is the List item's name. The first shown List item with that name
    // and a Dependency supplies the control name.
    const QString name = combo->objectName();
    qDebug() << combo;
    QString control, value;
    for (const ObDataItem& item : templateObject_->items) {
        if (isKind(item, "List") && !item.hidden && item.listDependency
            && item.listName.value_or(QString()).compare(name, Qt::CaseInsensitive) == 0) {
            control = *item.listDependency;
            value = entryKey(combo->currentText());
            break;
        }
    }
    switchDependents(control, value);
}

void UlkPage::boolChanged()
{
    if (!templateObject_)
        return;
    auto* box = qobject_cast<QCheckBox*>(sender());
    if (!box)
        return;
    const QString name = box->objectName();
    printLine(name);
    qDebug() << box;
    QString control, value;
    for (const ObDataItem& item : templateObject_->items) {
        if (isKind(item, "Bool") && !item.hidden && item.boolDependency
            && item.boolName.value_or(QString()).compare(name, Qt::CaseInsensitive) == 0) {
            control = *item.boolDependency;
            // The value is the item's BoolTrue or BoolFalse text for the new state, the same texts
            // that buildRows checked at open.
            value = box->isChecked() ? item.boolTrue.value_or(QString()) : item.boolFalse.value_or(QString());
            break;
        }
    }
    switchDependents(control, value);
}

// ---- slots -------------------------------------------------------------------

void UlkPage::refillSlotTable()
{
    const Ulkey& key = *templateObject_;
    fillSlotTable(key.shownFlashSlots, key.shownUlkSlots);
}

void UlkPage::fillSlotTable(const std::vector<Slot>& flash, const std::vector<Slot>& ulk)
{
    slotTable->setRowCount(0);
    int index = 0;
    // Flash slots come first and ULK slots after them, numbered on across both. Two flash slots
    // and one ULK slot give indices 0, 1 and 2, with the last row in the ULK colour.
    for (const auto& [list, colour] : {std::make_pair(&flash, kFlashSlotColour), std::make_pair(&ulk, kUlkSlotColour)}) {
        for (const Slot& slot : *list) {
            const int row = slotTable->rowCount();
            slotTable->insertRow(row);
            const QString cells[] = {QString::number(index++), slot.name, slot.start, slot.size.value_or(QString())};
            for (int column = 0; column < 4; ++column)
                slotTable->setItem(row, column, slotCell(cells[column], colour));
        }
    }
    // The label and the table show only while there is at least one slot.
    const bool any = slotTable->rowCount() > 0;
    slotLabel->setVisible(any);
    slotTable->setVisible(any);
}

void UlkPage::showScrollArea()
{
    // The move happens only once. The page's own layout is removed so that the scroll area, sized
    // by hand, holds the content.
    if (scrollArea->widget() != formContainer) {
        // The page's content scrolls from now on; the scroll area is sized
        // to the page, not laid out, so the window can still shrink.
        outerLayout_->removeWidget(formContainer);
        delete outerLayout_;
        outerLayout_ = nullptr;
        scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea->setWidgetResizable(true);
        scrollArea->setWidget(formContainer);
    }
    formContainer->show();
    scrollArea->show();
    // The minimum size follows the page so that the scroll area fills it.
    scrollArea->setMinimumSize(size());
    scrollArea->resize(size());
}

void UlkPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The page is also resized while another page is shown (the side
    // panel opened or closed), and gets that resize only when it is shown
    // again, before its children count as visible: the scroll area follows
    // whenever it is in use.
    if (!scrollArea->isHidden()) {
        scrollArea->setMinimumSize(size());
        scrollArea->resize(size());
    }
}

// ---- output folder, key files ------------------------------------------------

void UlkPage::chooseOutputFolder()
{
    const Ulkey* key = templateObject_.get();
    // hasTemplate only needs a template path to be set, whether or not that template loaded.
    const bool hasTemplate = key && key->ulkTemplatePath;
    const QString start = hasTemplate ? key->ulkTemplateFolder : context_.outputFolder;
    const QString folder = QFileDialog::getExistingDirectory(context_.dialogParent, QStringLiteral("Select folder"),
                                                             start, QFileDialog::ShowDirsOnly);
    // A cancelled dialog changes nothing.
    if (folder.isEmpty())
        return;
    context_.outputFolder = folder;
    outputFolder_ = folder;
    // Format 1 writes .bin; format 0, or no template at all, writes .ulk. With a template the name
    // follows the template file, so "/t/a.xml" in folder "/o" gives "/o/a.ulk".
    const QString suffix = key && key->keyFileFormat == 1 ? QStringLiteral("bin") : QStringLiteral("ulk");
    QString name = QStringLiteral("output.") + suffix;
    if (hasTemplate)
        name = replaceSuffix(key->ulkTemplatePath->section(QLatin1Char('/'), -1), suffix);
    outputEdit->setText(folder + QLatin1Char('/') + name);
}

int UlkPage::fileRowOfSender(std::size_t& itemIndex) const
{
    const QObject* source = sender();
    if (!source || !templateObject_)
        return -1;
    // The sender's object name is matched, ignoring case, against the shown File items. Its
    // position among them indexes fileEditors, which buildRows filled in the same order. The first
    // match wins; no match, or a position past the editors, gives -1.
    const QString name = source->objectName();
    int row = 0;
    const std::vector<ObDataItem>& items = templateObject_->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!isKind(items[i], "File") || items[i].hidden)
            continue;
        if (items[i].fileName.value_or(QString()).compare(name, Qt::CaseInsensitive) == 0) {
            itemIndex = i;
            return row < static_cast<int>(fileEditors.size()) ? row : -1;
        }
        ++row;
    }
    return -1;
}

void UlkPage::chooseKeyFile()
{
    if (!templateObject_)
        return;
    // The dialog comes before the row lookup, so a cancelled dialog ends here and changes nothing.
    const QString path =
        QFileDialog::getOpenFileName(context_.dialogParent, QStringLiteral("Open file"),
                                     templateObject_->ulkTemplateFolder, QStringLiteral("Binary or PEM files (*.bin *.pem)"));
    if (path.isEmpty())
        return;
    printLine(sender()->objectName());
    std::size_t index = 0;
    const int row = fileRowOfSender(index);
    if (row < 0)
        return;
    fileEditors[static_cast<std::size_t>(row)]->setText(path);
    // Both the item's value and its default take the chosen path.
    templateObject_->items[index].fileDefault = path;
    templateObject_->items[index].fileValue = path;
}

void UlkPage::regenerateKey()
{
    if (!sender())
        return;
    printLine(sender()->objectName());
    std::size_t index = 0;
    const int row = fileRowOfSender(index);
    if (row < 0)
        return;
    Ulkey& key = *templateObject_;
    // The key path is the row's current editor text, not the item's stored value.
    QString path = fileEditors[static_cast<std::size_t>(row)]->text();
    Ulkey::extractPath(&path, &key.ulkTemplateFolder);
    // A folder in the place of either key, or a folder of them that does
    // not exist, is told before anything is copied and imgtool runs.
    RunFiles files;
    files.written(path, QStringLiteral("key file"));
    files.written(Ulkey::publicKeyPath(path), QStringLiteral("public key file"));
    // A refusal from PageOutputs stops before the key pair is made.
    if (PageOutputs(context_, files).refused())
        return;
    QString backup;
    // The message is printed only when regeneration succeeds and reports a backup name.
    if (Ulkey::regenerateKeyPair(process_, key.imgtoolPath, path,
                                 keyTypeCombos[static_cast<std::size_t>(row)]->currentText(), &backup)
        && !backup.isEmpty())
        printLine(QStringLiteral("rename file is succeeded"));
}

// ---- what the key-file writer reads --------------------------------------------

QString UlkPage::editorText(int row) const
{
    // Rows index formEditors, where Text and Data editors are counted together; a row out of range
    // gives an empty string.
    return row >= 0 && row < static_cast<int>(formEditors.size()) ? formEditors[static_cast<std::size_t>(row)]->text()
                                                                    : QString();
}

bool UlkPage::checkBoxChecked(int row) const
{
    // A row out of range counts as unchecked.
    return row >= 0 && row < static_cast<int>(checkBoxes.size()) && checkBoxes[static_cast<std::size_t>(row)]->isChecked();
}

QString UlkPage::comboText(int row) const
{
    // A row out of range gives an empty string.
    return row >= 0 && row < static_cast<int>(listCombos.size()) ? listCombos[static_cast<std::size_t>(row)]->currentText()
                                                                   : QString();
}

QString UlkPage::fileText(int row) const
{
    return row >= 0 && row < static_cast<int>(fileEditors.size()) ? fileEditors[static_cast<std::size_t>(row)]->text()
                                                                    : QString();
}

void UlkPage::permissionDigits(QString& regression, QString& secure, QString& nonSecure) const
{
    // Without a permission row, all three digits are "0".
    if (permission) {
        permission->digits(regression, secure, nonSecure);
        return;
    }
    regression = secure = nonSecure = QStringLiteral("0");
}

bool UlkPage::permissionKeepsTemplate() const
{
    // True only when the template's value could not be shown and the user has not touched the
    // table.
    return permission && permissionUnshown_ && !permission->changed;
}

QString UlkPage::outputPath() const
{
    return outputEdit->text();
}

void UlkPage::showPayloadSize(int size)
{
    // Row 2 is the information table's Size row.
    infoTable->setItem(2, 0, new QTableWidgetItem(QString::number(size)));
}

void UlkPage::showSlots(const std::vector<Slot>& flash, const std::vector<Slot>& ulk)
{
    // Shows the given lists in place of the template's shown slots; the next dependency switch
    // refills the table from the template.
    fillSlotTable(flash, ulk);
}
