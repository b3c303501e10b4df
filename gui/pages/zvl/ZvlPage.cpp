// The ZVL page: its widgets, the ELF file's overview and section table with
// the choice of the section, the file and folder choices and the enabling
// rule of "Generate ZVL".
#include "pages/zvl/ZvlPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QScopedValueRollback>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ElfTexts.h"
#include "pages/PageContext.h"
#include "pages/PageWidgets.h"

using namespace PageWidgets;

namespace {

// Sections of type NOBITS reserve memory and have no bytes to encrypt.
constexpr std::uint32_t kSectionNoBits = 8;
// An overview of four rows fits these pixels without a scroll bar.
constexpr int kOverviewHeight = 122;

QTableWidget* fourRowOverview(const QStringList& rows)
{
    QTableWidget* table = overviewTable(rows);
    table->setMaximumHeight(kOverviewHeight);
    return table;
}

} // namespace

// The constructor builds the widgets first and registers them with the context last, because the
// registration hands over pointers to keyEdit and nonceEdit. The input group is a column of
// labelled rows separated by lines, and the section row spaces its combo and check box with equal
// stretches. The information group gets three tabs.
ZvlPage::ZvlPage(PageContext& context, QWidget* parent) : QWidget(parent), context(context)
{
    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);

    elfEdit = new QLineEdit;
    elfOpen = new QPushButton(QStringLiteral("Open"));
    addLabelledRow(input, new QLabel(QStringLiteral("ELF file")), {elfEdit, elfOpen});
    input->addWidget(separatorLine());
    keyEdit = new QLineEdit;
    keyOpen = new QPushButton(QStringLiteral("Open"));
    keyGenerate = new QPushButton(QStringLiteral("Generate"));
    addLabelledRow(input, new QLabel(QStringLiteral("Encryption key file")), {keyEdit, keyOpen, keyGenerate});
    input->addWidget(separatorLine());
    nonceEdit = new QLineEdit;
    nonceOpen = new QPushButton(QStringLiteral("Open"));
    nonceGenerate = new QPushButton(QStringLiteral("Generate"));
    addLabelledRow(input, new QLabel(QStringLiteral("Nonce file")), {nonceEdit, nonceOpen, nonceGenerate});
    input->addWidget(separatorLine());
    svEdit = new QLineEdit;
    svOpen = new QPushButton(QStringLiteral("Open"));
    addLabelledRow(input, new QLabel(QStringLiteral("Security version file")), {svEdit, svOpen});
    input->addWidget(separatorLine());

    input->addWidget(new QLabel(QStringLiteral("Section to encrypt")));
    sectionCombo = new QComboBox;
    sectionCombo->setFixedWidth(150);
    hashCheck = new QCheckBox;
    auto* sectionRow = new QHBoxLayout;
    sectionRow->addStretch();
    sectionRow->addWidget(sectionCombo);
    sectionRow->addStretch();
    sectionRow->addWidget(new QLabel(QStringLiteral("Generate Hash")));
    sectionRow->addStretch();
    sectionRow->addWidget(hashCheck);
    sectionRow->addStretch();
    input->addLayout(sectionRow);
    input->addWidget(separatorLine());

    outputEdit = new QLineEdit;
    outputFolderButton = folderButton(QStringLiteral("Select folder"));
    addLabelledRow(input, new QLabel(QStringLiteral("Output ZVL file")), {outputEdit, outputFolderButton});
    input->addWidget(separatorLine());
    clearEdit = new QLineEdit;
    clearFolderButton = folderButton(QStringLiteral("Select folder"));
    addLabelledRow(input, new QLabel(QStringLiteral("Output clear ELF file")), {clearEdit, clearFolderButton});
    input->addStretch();

    QGroupBox* info = infoGroup(infoTabs);
    // This starts null, but the lines below add widgets through it, so infoTab has to point it at
    // the new tab's layout. The same holds for zvlLayout.
    QVBoxLayout* elfLayout = nullptr;
    QWidget* elfTab = infoTab(elfLayout);
    elfOverview = fourRowOverview({"File name", "ELF Type", "ELF Machine", "Size"});
    sectionTable = segmentTable({"Index", "Name", "Type", "Size", "Address", "Flags"}, {50, 95, 90, 60, 95});
    elfLayout->addWidget(new QLabel(QStringLiteral("Overview")));
    elfLayout->addWidget(elfOverview);
    elfLayout->addWidget(new QLabel(QStringLiteral("Sections")));
    elfLayout->addWidget(sectionTable);
    QVBoxLayout* zvlLayout = nullptr;
    QWidget* zvlTab = infoTab(zvlLayout);
    zvlOverview = fourRowOverview({"Original file name", "Number of files", "Last file size", "ZVL address"});
    // Its cells take edits, as the package check's table always did.
    zvlOverview->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                 | QAbstractItemView::AnyKeyPressed);
    zvlLayout->addWidget(new QLabel(QStringLiteral("Overview")));
    zvlLayout->addWidget(zvlOverview);
    zvlLayout->addStretch();
    infoTabs->addTab(elfTab, QStringLiteral("ELF information"));
    // The blank, disabled tab keeps "ZVL information" at index 2, which is the index GenerateZvl
    // switches to after a successful run.
    infoTabs->addTab(new QWidget, QString());
    infoTabs->setTabEnabled(1, false);
    infoTabs->addTab(zvlTab, QStringLiteral("ZVL information"));

    // The call is qualified because inside a member function the unqualified name generateButton
    // would find the member pointer rather than the PageWidgets function.
    generateButton = PageWidgets::generateButton(buttonBox, QStringLiteral("Generate ZVL"));
    // The information group takes two fifths of the width, so that its
    // tables and tab titles are whole at the window's minimum size.
    pageLayout(this, inputGroup, info, buttonBox, 3, 2)->setContentsMargins(0, 2, 2, 4);

    context.addKeyNonceTarget({this, QStringLiteral("ZvlGeneratedKey.bin"), QStringLiteral("ZvlGeneratedNonce.bin"),
                               keyEdit, nonceEdit});
}

ZvlPage::~ZvlPage() = default;

// clearContents drops the items but keeps the rows, so the overview keeps its four rows. The
// section table's row count follows the loaded file, so it goes back to zero.
void ZvlPage::clearElfInformation()
{
    elfOverview->clearContents();
    sectionTable->clearContents();
    sectionTable->setRowCount(0);
}

// An empty field only empties the tables; elfPath and elfRecord stay as they were. Otherwise the
// path is loaded again from scratch. elfRecord is reset before the load, so any failure below
// leaves it null, which is what GenerateZvl checks after calling this.
void ZvlPage::ParseElf()
{
    if (elfEdit->text().isEmpty()) {
        clearElfInformation();
        return;
    }
    // A box of this load takes the focus from the ELF field, whose
    // editingFinished would load the same path again and show every box a
    // second time.
    if (parsingElf)
        return;
    const QScopedValueRollback<bool> parsing(parsingElf, true);
    // Signals are blocked while the field is cleared, so that emptying it does not start slots
    // connected to it. The earlier blocked state is restored rather than forced off, so a caller
    // that had already blocked them keeps them blocked.
    const auto clearField = [this] {
        const bool blocked = elfEdit->blockSignals(true);
        elfEdit->clear();
        elfEdit->blockSignals(blocked);
    };
    // A path that context.restorable refuses empties the field without any message from this page.
    if (!context.restorable(elfEdit->text())) {
        clearField();
        return;
    }
    // Another ELF file: the figures of the earlier one's modules go.
    if (elfEdit->text() != elfPath)
        clearZvlInformation();
    elfPath = elfEdit->text();
    elfInfo.setFile(elfPath);
    elfRecord.reset();
    // The section chosen before stays chosen when the file still has it: a
    // reload (a generation, Return in the field) must not switch the next
    // generation to another section.
    const QString chosenSection = sectionCombo->currentText();
    sectionCombo->clear();
    clearElfInformation();

    // The record keeps the file as read, so that the section and the clear
    // copy come from the very bytes shown here.
    FileManager& loader = context.fileManager;
    // The shared file manager's keepElfFile setting is restored right after the load, before the
    // result is checked. A failed load therefore also leaves the setting as it was for the
    // manager's other users.
    const bool keep = loader.keepElfFile;
    loader.keepElfFile = true;
    std::unique_ptr<FileType> loaded;
    const bool opened = context.loadRecord(elfPath, loaded);
    loader.keepElfFile = keep;
    // The error is shown first, then the field is emptied without signals, so the bad path does
    // not stay on the page.
    const auto dropField = [this, &clearField](const QString& text) {
        context.error(text);
        clearField();
    };
    if (!opened) {
        dropField(QStringLiteral("Failure to open ELF file"));
        return;
    }
    // Only a record of type FileTypeElf is taken. A record of any other type leaves elfRecord null
    // and is released together with `loaded` on return.
    elfRecord = loaded->type == FileTypeElf ? takeRecord<FileELF>(loaded) : nullptr;
    if (!elfRecord) {
        dropField(QStringLiteral("ZVL images can only be created from ELF format"));
        return;
    }

    // The facts follow the order of the row labels given in the constructor. Only the file name,
    // which can be wider than its cell, also gets a tool tip.
    const QStringList facts = {elfInfo.fileName(), ELFtype(elfRecord->fileType), ELFmachine(elfRecord->machine),
                               sizeText(elfInfo.size())};
    for (int row = 0; row < facts.size(); ++row)
        elfOverview->setItem(row, 0, new QTableWidgetItem(facts[row]));
    elfOverview->item(0, 0)->setToolTip(facts[0]);

    // Taking the smaller of the header's count and the parsed vector keeps the loop inside the
    // vector. For example, a header that claims 30 sections when 28 were parsed gives 28 rows.
    const std::size_t count = std::min<std::size_t>(elfRecord->sectionCount, elfRecord->sections.size());
    sectionTable->setRowCount(static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const section_header& section = elfRecord->sections[i];
        const int row = static_cast<int>(i);
        const QString name = QString::fromUtf8(section.name.c_str());
        // The index column counts from 1, so row 0 shows "1".
        sectionTable->setItem(row, 0, centredItem(QString::number(row + 1)));
        // Long names and type texts are cut in their cells: the tool tip
        // shows them whole.
        sectionTable->setItem(row, 1, centredItem(name));
        sectionTable->item(row, 1)->setToolTip(name);
        sectionTable->setItem(row, 2, centredItem(secType(section.sectionType)));
        sectionTable->item(row, 2)->setToolTip(sectionTable->item(row, 2)->text());
        // The size is shown in decimal bytes and the address in unpadded hex; for example, a size
        // of 512 and an address of 4096 show as "512 B" and "0x1000".
        sectionTable->setItem(row, 3, centredItem(QString::number(section.size) + QStringLiteral(" B")));
        sectionTable->setItem(row, 4, centredItem(QStringLiteral("0x") + QString::number(section.address, 16)));
        auto* flags = new QTableWidgetItem(secFlag(section.flags));
        flags->setToolTip(flags->text());
        sectionTable->setItem(row, 5, flags);
        // A flags value of 0, or 1 (writable only), keeps a section out of the combo. A value such
        // as 2 (allocated) or 6 (allocated, executable) puts it in, unless the section is NOBITS.
        // The table still lists every section.
        if (section.flags > 1 && section.sectionType != kSectionNoBits)
            sectionCombo->addItem(name);
    }
    // The match is exact and case-sensitive. When the earlier name is gone, the first section
    // offered becomes current. With no section offered at all, the combo stays empty.
    const int kept = sectionCombo->findText(chosenSection, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (kept >= 0)
        sectionCombo->setCurrentIndex(kept);
    else if (sectionCombo->count() > 0)
        sectionCombo->setCurrentIndex(0);
}

// The chosen path is written to the field and loaded at once. An empty choice returns before the
// field or the tables are touched.
void ZvlPage::OpenElf()
{
    elfPath = context.chooseFile(QStringLiteral("ELF files (*.elf *.axf *.o *.so *.out)"));
    if (elfPath.isEmpty())
        return;
    elfEdit->setText(elfPath);
    ParseElf();
}

// The chosen key file is also written into each of the context's HSM key fields, so every page
// that registered one names the same key file.
void ZvlPage::OpenZvlKey()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (path.isEmpty())
        return;
    keyEdit->setText(path);
    for (QLineEdit* field : context.hsmKeyFields)
        field->setText(path);
}

// As with the key, the chosen nonce file is spread to each of the context's HSM nonce fields.
void ZvlPage::OpenZvlNonce()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (path.isEmpty())
        return;
    nonceEdit->setText(path);
    for (QLineEdit* field : context.hsmNonceFields)
        field->setText(path);
}

// The security version file is not shared with other pages.
void ZvlPage::OpenZvlSv()
{
    const QString path = context.chooseFile(QStringLiteral("All files (*.*)"));
    if (!path.isEmpty())
        svEdit->setText(path);
}

// baseName cuts at the first dot, so "fw.v2.elf" gives "fw" followed by the suffix. The fallback
// is used whenever elfPath does not name an existing file, including when it is empty.
QString ZvlPage::proposedName(const QString& suffix, const QString& fallback) const
{
    if (!QFileInfo::exists(elfPath))
        return fallback;
    return elfInfo.baseName() + suffix;
}

void ZvlPage::ZvlFolder()
{
    const QString path = context.chooseOutputFile(proposedName(QStringLiteral(".zvl"), QStringLiteral("out.zvl")));
    if (!path.isEmpty())
        outputEdit->setText(path);
}

// The proposal keeps the ELF file's last extension, so "fw.v2.elf" gives "fw_clear.elf". When
// elfPath names no existing file, the proposal is "clear.elf".
void ZvlPage::ClearElfFolder()
{
    const QString path = context.chooseOutputFile(
        proposedName(QStringLiteral("_clear.") + elfInfo.suffix(), QStringLiteral("clear.elf")));
    if (!path.isEmpty())
        clearEdit->setText(path);
}

// Only whether each field is empty counts here; the section combo and the hash box are not looked
// at. GenerateZvl itself checks the extension of the .zvl output and opens the key, nonce and
// security version files.
void ZvlPage::GenerateZvlEnabled()
{
    bool filled = true;
    for (QLineEdit* field : {elfEdit, keyEdit, nonceEdit, svEdit, outputEdit, clearEdit})
        filled = filled && !field->text().isEmpty();
    generateButton->setEnabled(filled);
}

// The table is emptied first, so no item or tool tip from an earlier run or package check survives
// next to the new figures.
void ZvlPage::showZvlInformation(const QString& fileName, const QString& count, const QString& lastSize,
                                 const QString& address)
{
    clearZvlInformation();
    const QStringList cells = {fileName, count, lastSize, address};
    for (int row = 0; row < cells.size(); ++row)
        zvlOverview->setItem(row, 0, new QTableWidgetItem(cells[row]));
    zvlOverview->item(0, 0)->setToolTip(fileName);
}

// As with the ELF overview, the four labelled rows stay; only their items are removed.
void ZvlPage::clearZvlInformation()
{
    zvlOverview->clearContents();
}
