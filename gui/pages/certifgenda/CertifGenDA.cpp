/*
 * Builds and runs a page that turns an XML template for the chosen microcontroller into a
 * certificate form. The constructor builds every widget hidden. Choosing the device at index 1, or
 * pressing Refresh, runs DACertifGenParsing: it reads the template through templateReader,
 * applyItem fills and shows each row the template names, and buildMask turns a permissions_mask
 * item into a tree of 16-bit region tables of toggle buttons. Index 0 hides the form again through
 * selectmcu. Nearly every edit, click and choice also calls readDAInfo, while role changes relabel
 * the key rows (Role) and show the chaining input for intermediate and leaf roles (chaining).
 */
#include "CertifGenDA.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DataGateWay.h"
#include "DeviceIds.h"
#include "DisplayMng.h"
#include "pages/PageWidgets.h"
#include "pages/PermissionMask.h"

namespace {

// The role names that Role and chaining compare against. A template may fill the role combo with
// other names, and Role then ignores them.
const QString kRoot = QStringLiteral("ROOT");
const QString kIntermediate = QStringLiteral("INTERMEDIATE");
const QString kLeaf = QStringLiteral("LEAF");

QFrame* line(QFrame::Shape shape)
{
    auto* frame = new QFrame;
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

// A template's Hidden text hides its row only when it is exactly "1".
bool hiddenBy(const TemplateText& hidden)
{
    // An absent value, or any other text such as "true" or " 1", leaves the row shown.
    return hidden && *hidden == QLatin1String("1");
}

QString textOf(const TemplateText& text)
{
    // An absent value reads as an empty string.
    return text.value_or(QString());
}

// "0x12" in a bit offset or width is read as the decimal 12.
int decimalOf(const TemplateText& text)
{
    QString value = textOf(text);
    if (value.startsWith(QLatin1String("0x")))
        value.remove(0, 2);
    // toInt gives 0 for an empty or non-numeric text, so a missing offset or width reads as 0.
    return value.toInt();
}

} // namespace

using PageWidgets::rowOf;

CertifGenDA::CertifGenDA(PageContext& context, QWidget* parent)
    : QWidget(parent), lastCertificatePath(QCoreApplication::applicationDirPath()), context(context)
{
    InitDACertifGenTab();
    ConnectObject();
}

CertifGenDA::~CertifGenDA() = default;

QString CertifGenDA::k9Identifier()
{
    // The identifier text of DeviceIdK9. It serves both as the default SOC class and in the
    // template's file name.
    return QString::fromStdString(DataGateWay::identifierText(DeviceIdK9));
}

QString CertifGenDA::templatePath(const QString& deviceIdentifier)
{
    // One template per device identifier, in a fixed folder beside the executable. An empty
    // identifier still yields a path, and xmlValid then judges it.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/QLN_CertifGen_Data_Base/Velmo_CertifGen_DB_")
        + deviceIdentifier + QStringLiteral(".xml");
}

void CertifGenDA::InitDACertifGenTab()
{
    mcuCombo = new QComboBox;
    // The trailing spaces make the placeholder the combo box's longest entry.
    mcuCombo->addItem(tr("Select-MCU                                               "));
    mcuCombo->addItem(tr("VelmoK9-2M"));
    refreshButton = new QPushButton(QStringLiteral("Refresh"));
    refreshButton->setEnabled(false);
    deviceSeparator = line(QFrame::HLine);

    roleLabel = new QLabel(QStringLiteral("Certificate Role"));
    roleCombo = new QComboBox;
    roleCombo->addItems({kRoot, kIntermediate, kLeaf});
    roleSeparator = line(QFrame::VLine);

    issuerLabel = new QLabel(QStringLiteral("Issuer Private Key"));
    issuerEdit = new QLineEdit;
    issuerOpen = new QPushButton(QStringLiteral("Open"));
    subjectLabel = new QLabel(QStringLiteral("Subject Public Key  "));
    subjectEdit = new QLineEdit;
    subjectOpen = new QPushButton(QStringLiteral("Open"));
    for (QWidget* widget : {static_cast<QWidget*>(issuerEdit), static_cast<QWidget*>(issuerOpen)})
        widget->setToolTip(QStringLiteral("Select an Issuer Key file.\nA PEM file"));
    for (QWidget* widget : {static_cast<QWidget*>(subjectEdit), static_cast<QWidget*>(subjectOpen)})
        widget->setToolTip(QStringLiteral("Select a Subject Key file.\nA PEM file"));
    subjectSeparator = line(QFrame::HLine);

    settingsHeading = new QLabel(QStringLiteral("Settings"));
    usageLabel = new QLabel(QStringLiteral("Usage"));
    usageCombo = new QComboBox;
    usageCombo->addItems({QStringLiteral("STANDARD"), QStringLiteral("RMA")});
    unconstrainedLabel = new QLabel(QStringLiteral("Scope-limiting unconstraints"));
    unconstrainedCheck = new QCheckBox;

    oemLabel = new QLabel(QStringLiteral("OEM constraint"));
    oemEdit = new QLineEdit(QStringLiteral("0"));
    socClassLabel = new QLabel(QStringLiteral("SOC class"));
    // The SOC class defaults to the device identifier and is never editable; unconstraineddebug
    // keeps it disabled in both of its states.
    socClassEdit = new QLineEdit(k9Identifier());
    socClassEdit->setEnabled(false);
    socIdLabel = new QLabel(QStringLiteral("SOC ID"));
    socIdEdit = new QLineEdit(QStringLiteral("0"));

    lifecycleHeading = new QLabel(QStringLiteral("Lifecycle"));
    lifecycleLabel = new QLabel(QStringLiteral("PSA security lifecycle state"));
    lifecycleCombo = new QComboBox;
    lifecycleCombo->addItems({QStringLiteral("UNKNOWN"), QStringLiteral("ASSEMBLY AND TEST"),
                              QStringLiteral("PSA ROT PROVISIONING"), QStringLiteral("SECURED"),
                              QStringLiteral("NON PSA ROT DEBUG"), QStringLiteral("RECOVERABLE PSA ROT DEBUG"),
                              QStringLiteral("DECOMMISSIONED")});
    implementationLabel = new QLabel(QStringLiteral("Implementation defined state"));
    // Beside the open side panel the row of both is wider than the input
    // group: each label then breaks onto a second line rather than being cut.
    for (QLabel* label : {lifecycleLabel, implementationLabel})
        label->setWordWrap(true);
    implementationSpin = new QSpinBox;
    // Values set from the template outside 0 to 99 are clamped to this range.
    implementationSpin->setRange(0, 99);
    implementationSpin->setValue(0);
    maskSeparator = line(QFrame::HLine);
    permissionTree = new QTreeWidget;

    inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("DACertifGenInputGr"));
    auto* input = new QVBoxLayout(inputGroup);
    // Tight rows: with the whole K9 form and its mask table shown, wider
    // gaps push the mask buttons out of the window at its minimum size.
    input->setSpacing(10);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(new QLabel(QStringLiteral("Microcontroller")));
    deviceRow->addSpacing(20);
    deviceRow->addWidget(mcuCombo);
    deviceRow->addWidget(refreshButton);
    deviceRow->addStretch();
    input->addLayout(deviceRow);
    input->addWidget(deviceSeparator);
    auto* roleRow = rowOf({roleLabel, roleCombo}, true);
    roleRow->addWidget(roleSeparator);
    input->addLayout(roleRow);
    input->addLayout(rowOf({issuerLabel, issuerEdit, issuerOpen}, false));
    input->addLayout(rowOf({subjectLabel, subjectEdit, subjectOpen}, false));
    input->addWidget(subjectSeparator);
    input->addWidget(settingsHeading);
    input->addLayout(rowOf({usageLabel, usageCombo}, true));
    input->addLayout(rowOf({unconstrainedLabel, unconstrainedCheck}, true));
    auto* constraints = new QHBoxLayout;
    for (const auto& column : {std::make_pair(oemLabel, oemEdit), std::make_pair(socClassLabel, socClassEdit),
                               std::make_pair(socIdLabel, socIdEdit)}) {
        auto* stack = new QVBoxLayout;
        stack->addWidget(column.first);
        stack->addWidget(column.second);
        constraints->addLayout(stack);
    }
    input->addLayout(constraints);
    input->addWidget(lifecycleHeading);
    input->addLayout(rowOf({lifecycleLabel, lifecycleCombo, implementationLabel, implementationSpin}, true));
    input->addWidget(maskSeparator);
    input->addWidget(permissionTree);
    input->addStretch();

    for (QWidget* widget :
         std::initializer_list<QWidget*>{roleLabel, roleCombo, roleSeparator, issuerLabel, issuerEdit, issuerOpen,
                                         subjectLabel, subjectEdit, subjectOpen, subjectSeparator, settingsHeading,
                                         usageLabel, usageCombo, unconstrainedLabel, unconstrainedCheck, oemLabel,
                                         oemEdit, socClassLabel, socClassEdit, socIdLabel, socIdEdit,
                                         lifecycleHeading, lifecycleLabel, lifecycleCombo, implementationLabel,
                                         implementationSpin, maskSeparator, permissionTree})
        widget->hide();

    // The information table: values of the form and counts of the last
    // chain read; its column shows once a template is loaded.
    infoTable = new QTableWidget(InfoRows, 1, this);
    infoTable->setVerticalHeaderLabels({QStringLiteral("Microcontroller"), QStringLiteral("Role"),
                                        QStringLiteral("SOC class"), QStringLiteral("Permission Mask"),
                                        QStringLiteral("ROOT "), QStringLiteral("INTERMEDIATE "),
                                        QStringLiteral("LEAF ")});
    infoTable->horizontalHeader()->hide();
    infoTable->horizontalHeader()->setStretchLastSection(true);
    infoTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    infoTable->verticalHeader()->setMinimumWidth(120);
    infoTable->setAlternatingRowColors(true);
    infoTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // There are seven labels, so the height is held between 7 and 7.1 of the first row's height.
    infoTable->setMinimumHeight(7 * infoTable->rowHeight(0));
    infoTable->setMaximumHeight(static_cast<int>(7.1 * infoTable->rowHeight(0)));
    // The value column stays hidden until a template loads, and selectmcu hides it again.
    infoTable->setColumnHidden(0, true);

    chainLabel = new QLabel(QStringLiteral("Input certificate for chaining"));
    chainEdit = new QLineEdit;
    chainOpen = new QPushButton(QStringLiteral("Open"));
    certificateLabel = new QLabel(QStringLiteral("Certificate file"));
    certificateEdit = new QLineEdit;
    browseButton = new QPushButton(QStringLiteral("Browse"));
    for (QWidget* widget : {static_cast<QWidget*>(certificateEdit), static_cast<QWidget*>(browseButton)})
        widget->setToolTip(QStringLiteral("Select a path for the Certificate"));

    infoGroup = new QGroupBox;
    infoGroup->setObjectName(QStringLiteral("DACertifGenInfoGr"));
    auto* info = new QVBoxLayout(infoGroup);
    info->addWidget(new QLabel(QStringLiteral("Information")));
    info->addWidget(line(QFrame::HLine));
    info->addWidget(infoTable, 1);
    info->addWidget(line(QFrame::HLine));
    info->addWidget(chainLabel);
    info->addLayout(rowOf({chainEdit, chainOpen}, false));
    info->addStretch();
    info->addWidget(certificateLabel);
    info->addLayout(rowOf({certificateEdit, browseButton}, false));
    info->addStretch();
    for (QWidget* widget : std::initializer_list<QWidget*>{chainLabel, chainEdit, chainOpen, certificateLabel,
                                                           certificateEdit, browseButton})
        widget->hide();

    generateBox = new QDialogButtonBox;
    generateButton = generateBox->addButton(QStringLiteral("Generate Certificate"), QDialogButtonBox::AcceptRole);
    generateButton->setStyleSheet(QStringLiteral("height: 40px;width: 170px;"));
    // Stays disabled until a template loads, or until Role enables it for a root or intermediate
    // role.
    generateButton->setEnabled(false);

    auto* groups = new QHBoxLayout;
    groups->addWidget(inputGroup);
    groups->addWidget(infoGroup);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 2, 2, 4);
    page->addLayout(groups);
    page->addWidget(generateBox);
}

void CertifGenDA::ConnectObject()
{
    connect(chainOpen, &QPushButton::clicked, this, &CertifGenDA::Openchain);
    // Several signals connect twice. Qt calls a signal's direct slots in connection order, so the
    // slot that changes the form runs first and readDAInfo then reads the changed form.
    connect(issuerOpen, &QPushButton::clicked, this, &CertifGenDA::OpenIssuerKey);
    connect(issuerOpen, &QPushButton::clicked, this, &CertifGenDA::readDAInfo);
    connect(subjectOpen, &QPushButton::clicked, this, &CertifGenDA::OpenSubjectKey);
    connect(subjectOpen, &QPushButton::clicked, this, &CertifGenDA::readDAInfo);
    connect(unconstrainedCheck, &QCheckBox::clicked, this, &CertifGenDA::unconstraineddebug);
    connect(unconstrainedCheck, &QCheckBox::clicked, this, &CertifGenDA::readDAInfo);
    connect(generateButton, &QPushButton::clicked, this, &CertifGenDA::GenerateDACertifGen);
    connect(browseButton, &QPushButton::clicked, this, &CertifGenDA::DACertifGenbrowse);
    connect(mcuCombo, &QComboBox::currentTextChanged, this, &CertifGenDA::readDAInfo);
    connect(issuerEdit, &QLineEdit::textEdited, this, &CertifGenDA::readDAInfo);
    connect(subjectEdit, &QLineEdit::textEdited, this, &CertifGenDA::readDAInfo);
    // roleCombo runs readDAInfo, then chaining, then Role, in that order, on every change,
    // including the changes made while applyItem refills it.
    connect(roleCombo, &QComboBox::currentTextChanged, this, &CertifGenDA::readDAInfo);
    connect(roleCombo, &QComboBox::currentTextChanged, this, &CertifGenDA::chaining);
    connect(roleCombo, &QComboBox::currentTextChanged, this, &CertifGenDA::Role);
    connect(usageCombo, &QComboBox::currentTextChanged, this, &CertifGenDA::readDAInfo);
    for (QLineEdit* edit : {oemEdit, socClassEdit, socIdEdit})
        connect(edit, &QLineEdit::textEdited, this, &CertifGenDA::readDAInfo);
    connect(lifecycleCombo, &QComboBox::currentTextChanged, this, &CertifGenDA::readDAInfo);
    connect(implementationSpin, &QSpinBox::textChanged, this, &CertifGenDA::readDAInfo);
    // Refresh rebuilds the mask from the template, so any bits toggled by hand are lost.
    connect(refreshButton, &QPushButton::clicked, this, &CertifGenDA::DACertifGenParsing);
    // The combo box reports the new index before the new text, so a chosen
    // device is loaded before the information table is refreshed.
    connect(mcuCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        // Index 0 is the placeholder and index 1 the only device; any other index does nothing
        // here.
        if (index == 0)
            selectmcu();
        else if (index == 1)
            DACertifGenParsing();
    });
}

void CertifGenDA::DACertifGenParsing()
{
    // The tables and their buttons go with the tree's items.
    permissionTree->clear();
    // maskTables holds QPointers. A table already deleted by the tree's clear reads as null, and
    // deleting null does nothing; a table that outlived the clear is deleted here.
    for (const QPointer<QTableWidget>& table : maskTables)
        delete table.data();
    maskTables.clear();
    // The buttons are children of their tables, so they die with them, and only the list is
    // emptied.
    maskButtons.clear();

    const QString identifier =
        mcuCombo->currentText() == QLatin1String("VelmoK9-2M") ? k9Identifier() : QString();
    const QString path = templatePath(identifier);
    // The reader is made once and reused. Its items are emptied first, so a new parse does not
    // keep the last template's items.
    if (templateReader)
        templateReader->items.clear();
    else
        templateReader.reset(new PrepGenCertifDA);
    // An invalid, unreadable or empty template stops here. The old mask is already gone, but the
    // other rows keep whatever state they had.
    if (!templateReader->xmlValid(path))
        return;
    if (!templateReader->parseTemplateXML(path) || templateReader->items.empty())
        return;

    // The same widgets are shown and the buttons enabled on every item. The visibility rules run
    // after each item, so they reflect all the items read so far. A failed mask ends the loop, and
    // later items are not applied.
    for (const YmlDataItem& item : templateReader->items) {
        for (QWidget* widget : std::initializer_list<QWidget*>{settingsHeading, deviceSeparator, roleSeparator,
                                                               maskSeparator, infoTable, certificateLabel,
                                                               certificateEdit, browseButton, unconstrainedLabel,
                                                               unconstrainedCheck})
            widget->show();
        infoTable->setColumnHidden(0, false);
        refreshButton->setEnabled(true);
        generateButton->setEnabled(true);
        if (!applyItem(item))
            return;
        applyVisibilityRules();
    }
}

bool CertifGenDA::applyItem(const YmlDataItem& item)
{
    // Shows or hides a row's widgets; a shown row gets the item's tool tip
    // on `tipped`.
    const auto showRow = [](std::initializer_list<QWidget*> widgets, const TemplateText& hidden,
                            QWidget* tipped, const TemplateText& toolTip) {
        const bool hide = hiddenBy(hidden);
        for (QWidget* widget : widgets)
            widget->setHidden(hide);
        if (!hide)
            tipped->setToolTip(textOf(toolTip));
        // Tells the caller whether the row ended up shown.
        return !hide;
    };
    // Clearing and refilling a combo changes its current text, so the slots connected to that
    // combo run while it is being filled.
    const auto fillCombo = [](QComboBox* combo, const std::vector<QString>& values) {
        combo->clear();
        for (const QString& value : values)
            combo->addItem(value);
    };

    // Kinds not listed below are ignored and count as success.
    const QString kind = textOf(item.kind);
    if (kind == QLatin1String("issuer_key")) {
        issuerEdit->setText(textOf(item.issuerKey));
        showRow({issuerEdit, issuerLabel, issuerOpen}, item.issuerKeyHidden, issuerLabel, item.issuerKeyToolTip);
    } else if (kind == QLatin1String("subject_key")) {
        subjectEdit->setText(textOf(item.subjectKey));
        showRow({subjectEdit, subjectLabel, subjectOpen, subjectSeparator}, item.subjectKeyHidden, subjectLabel,
                item.subjectKeyToolTip);
    } else if (kind == QLatin1String("role")) {
        fillCombo(roleCombo, item.roleValues);
        showRow({roleCombo, roleLabel}, item.roleHidden, roleLabel, item.roleToolTip);
        // Relabels the key rows for the role now current after the refill.
        Role();
    } else if (kind == QLatin1String("usage")) {
        fillCombo(usageCombo, item.usageValues);
        showRow({usageCombo, usageLabel}, item.usageHidden, usageLabel, item.usageToolTip);
    } else if (kind == QLatin1String("PSA_security_lifecycle_state")) {
        fillCombo(lifecycleCombo, item.lifecycleValues);
        // The heading shows when either lifecycle row does; applyVisibilityRules hides it again
        // only when both are hidden.
        if (showRow({lifecycleCombo, lifecycleLabel}, item.lifecycleHidden, lifecycleLabel, item.lifecycleToolTip))
            lifecycleHeading->show();
    } else if (kind == QLatin1String("IMPLEMENTATION_DEFINED_state")) {
        // A non-numeric value gives 0.
        implementationSpin->setValue(textOf(item.implementationValue).toInt());
        if (showRow({implementationSpin, implementationLabel}, item.implementationHidden, implementationLabel,
                    item.implementationToolTip))
            lifecycleHeading->show();
    } else if (kind == QLatin1String("oem_constraint")) {
        oemEdit->setText(textOf(item.oemConstraintValue));
        showRow({oemEdit, oemLabel}, item.oemConstraintHidden, oemLabel, item.oemConstraintToolTip);
    } else if (kind == QLatin1String("soc_id")) {
        socIdEdit->setText(textOf(item.socIdValue));
        showRow({socIdEdit, socIdLabel}, item.socIdHidden, socIdLabel, item.socIdToolTip);
    } else if (kind == QLatin1String("soc_class")) {
        socClassEdit->setText(textOf(item.socClassDefault));
        showRow({socClassEdit, socClassLabel}, item.socClassHidden, socClassLabel, item.socClassToolTip);
    } else if (kind == QLatin1String("permissions_mask")) {
        // Only a mask item can fail, and its failure stops DACertifGenParsing.
        return buildMask(item);
    }
    return true;
}

void CertifGenDA::applyVisibilityRules()
{
    if (lifecycleLabel->isHidden() && implementationLabel->isHidden())
        lifecycleHeading->hide();
    // The unconstrained check is offered only when at least one constraint field is shown.
    bool constrained = false;
    for (QWidget* widget : std::initializer_list<QWidget*>{lifecycleCombo, socClassEdit, socIdEdit, oemEdit,
                                                           implementationSpin, usageCombo})
        constrained = constrained || !widget->isHidden();
    if (!constrained) {
        unconstrainedCheck->hide();
        unconstrainedLabel->hide();
    }
}

bool CertifGenDA::buildMask(const YmlDataItem& item)
{
    using namespace PermissionMask;
    const auto nBit = static_cast<std::uint8_t>(textOf(item.nBit).toInt());
    // One region per 16 bits is expected: NBit 64 needs exactly 4 regions. Otherwise an error is
    // logged, nothing is built and parsing stops.
    if (static_cast<std::uint8_t>(nBit / 16) != static_cast<std::uint8_t>(item.regions.size())) {
        DisplayMng::getInstance()->logMessage(Error, L"NBit is wrong !");
        return false;
    }
    // Runs again for every mask item, so the tree's headers and sizes are reset each time.
    setUpTree(permissionTree);

    QTableWidget* table = nullptr;
    for (std::size_t j = 0; j < item.regions.size(); ++j) {
        const regionDA& region = item.regions[j];
        // Region j holds bits 16j to 16j + 15, so region 1 numbers its columns 31 down to 16.
        const int firstBit = static_cast<int>(16 * j);
        table = new QTableWidget(this);
        setUpTable(table, firstBit);
        // Tracked so that the next parse can delete the table; the tree takes it as an item widget
        // just below.
        maskTables.append(table);

        auto* regionItem = new QTreeWidgetItem(permissionTree);
        regionItem->setText(0, textOf(region.name));
        regionItem->setToolTip(0, textOf(region.toolTip));
        regionItem->setTextAlignment(1, Qt::AlignRight);
        permissionTree->setItemWidget(regionItem, 1, table);
        permissionTree->setColumnWidth(0, 80);
        // With the 30-pixel rows from setUpTable, this is 165 pixels.
        table->setMinimumHeight(static_cast<int>(5.5 * table->rowHeight(BitNumbers)));
        // A hidden region is still built and its buttons are still counted, which shifts the
        // columns of the regions after it.
        if (hiddenBy(region.hidden)) {
            regionItem->setHidden(true);
            table->hide();
        }

        // Column c of the table stands for bit 16j + 15 - c.
        const auto columnOfBit = [](int bitInRegion) { return kColumns - 1 - bitInRegion; };
        for (const Biit& field : region.bits) {
            const int offset = decimalOf(field.bitOffset);
            const int width = decimalOf(field.bitWidth);
            const QString name = textOf(field.name);
            // A field at offset o and width w covers columns 16 - o - w to 15 - o. Offset 4 and
            // width 3 put the title at column 9, spanning columns 9 to 11. A field that falls
            // outside the 16 columns gets no title.
            const int titleColumn = kColumns - offset - width;
            if (width > 0 && titleColumn >= 0 && titleColumn + width <= kColumns) {
                auto* title = new QTableWidgetItem(name);
                title->setFont(QFont(QStringLiteral("Helvetica"), 10, 63));
                title->setForeground(QColor(39, 60, 107));
                title->setTextAlignment(Qt::AlignCenter);
                title->setToolTip(QStringLiteral("Select a ") + name + QStringLiteral(" level"));
                table->setItem(Titles, titleColumn, title);
                if (width > 1)
                    table->setSpan(Titles, titleColumn, 1, width);
            }
            // One button per entry in the field's values list. The label row is rewritten with the
            // same labels on each pass.
            for (std::size_t r = 0; r < field.values.size(); ++r) {
                // The three labels of the field: Val k + 1 names bit
                // offset + k by the text after its comma.
                for (int k = 0; k < 3; ++k) {
                    const int column = columnOfBit(offset + k);
                    if (column < 0 || column >= kColumns)
                        continue;
                    const std::size_t source = static_cast<std::size_t>(k) + 1;
                    // A field with fewer than four values leaves its missing labels empty. A value
                    // such as "3,Level" gives the label "Level".
                    const QString label = source < field.values.size()
                        ? field.values[source].section(QLatin1Char(','), 1, 1)
                        : QString();
                    auto* labelItem = new QTableWidgetItem(label);
                    labelItem->setToolTip(label);
                    labelItem->setTextAlignment(Qt::AlignCenter);
                    table->setItem(Labels, column, labelItem);
                }

                const QString& value = field.values[r];
                QPushButton* button = bitButton();
                // The object name joins the field name and the value text.
                button->setObjectName(name + value);
                maskButtons.append(button);
                // Buttons fill the region's columns from the right, counted over the whole mask.
                // In region 0 the first button goes to column 15 and the second to 14; in region 1
                // the 17th goes to column 15 (32 - 17). A button whose column falls outside 0 to
                // 15 is only parented to the table, not placed in a cell.
                const int column = 16 * static_cast<int>(j + 1) - maskButtons.size();
                if (column >= 0 && column < kColumns)
                    table->setCellWidget(Buttons, column, button);
                else
                    button->setParent(table);
                // The 13th and 15th buttons of the whole mask read "1". When either is created it
                // is the newest button, so the check below also colours it as set.
                if (maskButtons.size() >= 13)
                    maskButtons[12]->setText(QStringLiteral("1"));
                if (maskButtons.size() >= 15)
                    maskButtons[14]->setText(QStringLiteral("1"));
                // A value containing "grey" gives a disabled button held at "0".
                if (value.contains(QLatin1String("grey"))) {
                    button->setText(QStringLiteral("0"));
                    button->setEnabled(false);
                }
                if (button->text() == QLatin1String("1"))
                    setBit(button);
                // ModifyBit toggles the button before readDAInfo reads the mask, by connection
                // order.
                connect(button, &QPushButton::clicked, this, &CertifGenDA::ModifyBit);
                connect(button, &QPushButton::clicked, this, &CertifGenDA::readDAInfo);
            }
        }
    }
    permissionTree->show();
    // table stays null when there are no regions. regions is an integer quotient, so NBit 32 gives
    // 2, and with 30-pixel rows the tree is held between 400 and 405 pixels.
    if (table) {
        const double regions = nBit / 16;
        const int row = table->rowHeight(BitNumbers);
        permissionTree->setMinimumHeight(static_cast<int>(regions * 6.68 * row));
        permissionTree->setMaximumHeight(static_cast<int>(regions * 6.75 * row));
    }
    return true;
}

void CertifGenDA::selectmcu()
{
    // Hides the form and the certificate output. The tree's tables stay in place until the next
    // parse deletes them.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             settingsHeading, issuerLabel, issuerEdit, issuerOpen, subjectLabel, subjectEdit, subjectOpen, roleLabel,
             roleCombo, usageLabel, usageCombo, oemLabel, oemEdit, socClassLabel, socClassEdit, socIdLabel,
             socIdEdit, lifecycleLabel, lifecycleCombo, implementationLabel, implementationSpin, unconstrainedLabel,
             unconstrainedCheck, lifecycleHeading, subjectSeparator, maskSeparator, permissionTree,
             certificateLabel, certificateEdit, browseButton})
        widget->hide();
    infoTable->setColumnHidden(0, true);
    generateButton->setEnabled(false);
    refreshButton->setEnabled(false);
}

void CertifGenDA::Role()
{
    const QString role = roleCombo->currentText();
    // Each known role also clears the three chain rows of the info table and the chaining path.
    // Root and intermediate enable generation, while leaf leaves the button as it was. An unknown
    // name returns at once and changes nothing.
    if (role == kRoot) {
        issuerLabel->setText(QStringLiteral("Root Private Key"));
        subjectLabel->setText(QStringLiteral("Root Public Key  "));
        generateButton->setEnabled(true);
    } else if (role == kIntermediate) {
        issuerLabel->setText(QStringLiteral("Issuer Private Key          "));
        subjectLabel->setText(QStringLiteral("Intermediate Public Key"));
        generateButton->setEnabled(true);
    } else if (role == kLeaf) {
        issuerLabel->setText(QStringLiteral("Issuer Private Key"));
        subjectLabel->setText(QStringLiteral("Leaf Public Key      "));
    } else {
        return;
    }
    for (InfoRow row : {RootRow, IntermediateRow, LeafRow})
        setInfo(row, QStringLiteral(" "));
    chainEdit->clear();
}

void CertifGenDA::chaining()
{
    const QString role = roleCombo->currentText();
    // Only a root certificate hides the chaining input.
    const bool chained = role == kIntermediate || role == kLeaf;
    for (QWidget* widget : std::initializer_list<QWidget*>{chainLabel, chainEdit, chainOpen})
        widget->setVisible(chained);
}

void CertifGenDA::unconstraineddebug()
{
    // Checking sets the lifecycle to its first entry and zeroes the implementation state and all
    // three constraint fields, then locks them. Unchecking restores the SOC class to the device
    // identifier, but only re-enables the other fields and leaves them at zero.
    const bool unconstrained = unconstrainedCheck->isChecked();
    if (unconstrained) {
        lifecycleCombo->setCurrentIndex(0);
        implementationSpin->setValue(0);
        for (QLineEdit* edit : {oemEdit, socClassEdit, socIdEdit})
            edit->setText(QStringLiteral("0"));
    } else {
        socClassEdit->setText(k9Identifier());
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{lifecycleCombo, implementationSpin, oemEdit, socIdEdit})
        widget->setEnabled(!unconstrained);
    socClassEdit->setEnabled(false);
}

void CertifGenDA::ModifyBit()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    // sender() is the clicked button. A sender not in maskButtons, such as a button from an
    // earlier mask, is ignored.
    if (button && maskButtons.contains(button))
        PermissionMask::toggleBit(button);
}

void CertifGenDA::chooseKey(QLineEdit* edit)
{
    // The dialog opens at the field's current text. Cancelling returns an empty path, and the
    // field is left as it was.
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), edit->text(), QStringLiteral("PEM files (*.pem)"));
    if (!path.isEmpty())
        edit->setText(path);
}

void CertifGenDA::OpenIssuerKey()
{
    chooseKey(issuerEdit);
}

void CertifGenDA::OpenSubjectKey()
{
    chooseKey(subjectEdit);
}
