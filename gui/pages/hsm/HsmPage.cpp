// The HSM page: its widgets, the device lists, the file choices, the card
// read with the enabling of the inputs by the card's state, and programming.
#include "pages/hsm/HsmPage.h"

#include <cstring>
#include <initializer_list>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "HSM_P11.h"
#include "pages/PageContext.h"
#include "pages/PageWidgets.h"

namespace {

// showCard enables the inputs only for these two state bytes, and stateName shows them as
// NRV_STATE and OEM_STATE. Every other byte is shown as OPERATIONAL_STATE.
constexpr unsigned char kMakerState = 0x07;
constexpr unsigned char kOemState = 0x17;
// The size ProgramHSM hands to openFile for the key file. The nonce passes 0 there because its
// size is checked here first.
constexpr unsigned char kKeySize = 16;
// ProgramHSM accepts a nonce file of exactly one of these two sizes, read from the file's size on
// disk before the file is opened.
constexpr qint64 kShortNonceSize = 12;
constexpr qint64 kLongNonceSize = 16;
// The size handed to openFile for the personalization file. It is read only when the card's
// version differs from kFirstVersion.
constexpr unsigned char kPersonalizationDataSize = 108;
// Cards of this version report no type and take no personalization data.
constexpr unsigned char kFirstVersion = 1;
// Only the first three characters of the card's type are shown. For example, a type text "ABCDE"
// shows as "ABC".
constexpr int kShownTypeLength = 3;

// A one-column table of five rows with the given row labels.
QTableWidget* cardTable(const QStringList& rows, int maximumHeight)
{
    // The row count follows the label list. Both callers pass five labels, which matches the fixed
    // five-row loops in the constructor and in showCard.
    auto* table = new QTableWidget(rows.size(), 1);
    table->setVerticalHeaderLabels(rows);
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // Both scroll bars are off, so rows that do not fit under maximumHeight are cut off rather
    // than scrolled.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setAlternatingRowColors(true);
    // The cells are read-only, because only the page's own code fills them.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = table->verticalHeader();
    header->setMinimumWidth(120);
    header->setMinimumHeight(100);
    header->setStretchLastSection(true);
    table->setMaximumHeight(maximumHeight);
    return table;
}

// The row's label on its own line, then the row's widgets.
void addRow(QVBoxLayout* input, const QString& label, QHBoxLayout* widgets, bool separated = true)
{
    input->addWidget(new QLabel(label));
    input->addLayout(widgets);
    // Only the last input row, the maximum count, passes false, so no line is drawn before the
    // stretch that follows it.
    if (separated)
        input->addWidget(PageWidgets::separatorLine());
}

// Text of a zero-terminated byte field.
QByteArray untilZero(const unsigned char* bytes, std::size_t size)
{
    // strnlen stops at the first zero or at size, whichever comes first. A field filled to its end
    // without a zero therefore still gives at most size bytes. For example, "AB\0…" gives "AB".
    const auto* text = reinterpret_cast<const char*>(bytes);
    return QByteArray(text, static_cast<int>(strnlen(text, size)));
}

} // namespace

using PageWidgets::rowOf;

const QStringList& HsmPage::microcontrollers()
{
    // Entry 0 is the placeholder that setHsmMcuSelectComponent selects. While it is selected,
    // OpenHSMPersoData filters on "- Device -*.bin".
    static const QStringList list = {"- Device -", "VelmoR3N", "VelmoR3C", "VelmoR3E", "VelmoP6",
                                     "VelmoT4",    "VelmoP8",  "VelmoJ5",  "VelmoJ8",  "VelmoK9"};
    return list;
}

const QStringList& HsmPage::microprocessors()
{
    // The same placeholder comes first here, so index 0 is never a device in either list.
    static const QStringList list = {"- Device -", "VelmoZ23", "VelmoZ21"};
    return list;
}

QString HsmPage::stateName(unsigned char state)
{
    if (state == kMakerState)
        return QStringLiteral("NRV_STATE");
    if (state == kOemState)
        return QStringLiteral("OEM_STATE");
    return QStringLiteral("OPERATIONAL_STATE");
}

HsmPage::HsmPage(PageContext& context, QWidget* parent) : QWidget(parent), context(context)
{
    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);
    input->setSpacing(15);

    slotSpin = new QSpinBox;
    // The slot number is passed to both getHSMInfo and HSMProvisioning. clear() puts it back to 1.
    slotSpin->setRange(1, 99);
    slotSpin->setValue(1);
    slotSpin->setToolTip(QStringLiteral("Useful only if Smart card reader is not embedded on the laptop"));
    addRow(input, QStringLiteral("HSM smart card reader : slot number"), rowOf({slotSpin}, true));

    identifierEdit = new QLineEdit;
    // This limits typed input only. Preparation::identifierRefusal checks the identifier again
    // against the card's version before programming.
    identifierEdit->setMaxLength(15);
    addRow(input, QStringLiteral("Firmware identifier"), rowOf({identifierEdit}));

    keyEdit = new QLineEdit;
    keyOpen = new QPushButton(QStringLiteral("Open"));
    addRow(input, QStringLiteral("Encryption key file"), rowOf({keyEdit, keyOpen}));

    nonceEdit = new QLineEdit;
    nonceOpen = new QPushButton(QStringLiteral("Open"));
    addRow(input, QStringLiteral("Nonce file"), rowOf({nonceEdit, nonceOpen}));

    deviceLabel = new QLabel;
    deviceCombo = new QComboBox;
    deviceCombo->setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    persoEdit = new QLineEdit;
    persoOpen = new QPushButton(QStringLiteral("Open"));
    addRow(input, QStringLiteral("Personalization data file"),
           rowOf({deviceLabel, deviceCombo, persoEdit, persoOpen}));

    maximumSpin = new QSpinBox;
    // The value is cast to unsigned int for HSMProvisioning. The upper bound equals the largest
    // counter listed in modelTable.
    maximumSpin->setRange(0, 1000000);
    maximumSpin->setValue(0);
    addRow(input, QStringLiteral("Maximum number of images to program"), rowOf({maximumSpin}, true), false);
    input->addStretch();

    auto* infoGroup = new QGroupBox;
    infoGroup->setObjectName(QStringLiteral("infoGr"));
    auto* info = new QVBoxLayout(infoGroup);
    info->addWidget(new QLabel(QStringLiteral("HSM information")));
    // The five labels are in the same order as the five cells that showCard writes.
    infoTable = cardTable({"Firmware ID", "Max counter", "HSM status", "Version", "Type"}, 240);
    info->addWidget(infoTable);
    clearButton = new QPushButton(QStringLiteral("Clear"));
    refreshButton = new QPushButton(QStringLiteral("Refresh"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(clearButton);
    buttons->addWidget(refreshButton);
    info->addLayout(buttons);
    info->addStretch();
    info->addWidget(new QLabel(QStringLiteral("HSM version Maximum counter")));
    // A fixed reference table that pairs each model label with its counter text. It is filled once
    // here and is never written again.
    modelTable = cardTable({"VelmoHSM-W7KE", "VelmoHSM-W7KC", "VelmoHSM-W7KD", "VelmoHSM-W7KB", "VelmoHSM-W7KA"}, 228);
    const char* const counters[] = {"1 000 000", "100 000", "10 000", "300", "25"};
    for (int row = 0; row < 5; ++row)
        modelTable->setItem(row, 0, new QTableWidgetItem(QString::fromLatin1(counters[row])));
    info->addWidget(modelTable);
    info->addStretch();

    programButton = PageWidgets::generateButton(buttonBox, QStringLiteral("Program HSM"));

    auto* groups = new QHBoxLayout;
    groups->addWidget(inputGroup);
    groups->addWidget(infoGroup);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 2, 4);
    layout->addLayout(groups);
    layout->addWidget(buttonBox);

    // The page starts with the microcontroller list.
    setHsmMcuSelectComponent(true);

    // The key and nonce editors join the context's shared and HSM field lists. clear() is
    // registered as one of the context's clear steps.
    context.sharedKeyFields.append(keyEdit);
    context.sharedNonceFields.append(nonceEdit);
    context.hsmKeyFields.append(keyEdit);
    context.hsmNonceFields.append(nonceEdit);
    context.addClearStep([this] { clear(); });
}

HsmPage::~HsmPage() = default;

void HsmPage::setHsmMcuSelectComponent(bool mcu)
{
    // The combo is emptied first so entries of the other list do not remain. Selecting index 0
    // then lands on the placeholder.
    deviceCombo->clear();
    deviceLabel->setText(mcu ? QStringLiteral(" Select MCU") : QStringLiteral(" Select MPU"));
    deviceCombo->addItems(mcu ? microcontrollers() : microprocessors());
    deviceCombo->setCurrentIndex(0);
}

void HsmPage::OpenHSMKey()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    // An empty result from chooseFile leaves the current path in the field.
    if (!path.isEmpty())
        keyEdit->setText(path);
}

void HsmPage::OpenHSMNonce()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (!path.isEmpty())
        nonceEdit->setText(path);
}

void HsmPage::OpenHSMPersoData()
{
    // Only files named after the chosen device are offered.
    const QString filter = deviceCombo->currentText() + QStringLiteral("*.bin");
    // The assignment stays in the context after the dialog, so later chooseFile calls also start
    // from the PersoPackages folder next to the executable.
    context.lastFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/PersoPackages");
    const QString path = context.chooseFile(filter);
    if (!path.isEmpty())
        persoEdit->setText(path);
}

void HsmPage::ProgramHSMEnabled()
{
    // The personalization file is not required here, because version-1 cards take none. The
    // maximum count needs no check since 0 is allowed.
    programButton->setEnabled(!identifierEdit->text().isEmpty() && !keyEdit->text().isEmpty() &&
                              !nonceEdit->text().isEmpty());
}

bool HsmPage::readCard(CardInfo& card)
{
    // One byte more than the engine writes at most, so each text ends.
    unsigned char identifier[hsmlink::kFirmwareIdentifierSize + 1] = {};
    // The buffers are zero-filled and one byte longer than the engine writes. Together with
    // untilZero, this means the text always ends inside the buffer.
    unsigned char type[hsmlink::kTypeValueSize + 1] = {};
    unsigned int counter = 0;
    unsigned char state = 0;
    unsigned char version = 0;
    // On failure the engine has already reported the error, and card is left untouched.
    if (!context.preparation.getHSMInfo(slotSpin->value(), identifier, counter, state, type, &version))
        return false;
    // sizeof includes the extra zero byte, so strnlen always stops inside the buffer.
    card.identifier = QString::fromUtf8(untilZero(identifier, sizeof identifier));
    card.counter = counter;
    card.state = state;
    card.version = version;
    // Version-1 cards show "-" whatever the type buffer holds. Other versions show the trimmed
    // type text.
    card.type = version == kFirstVersion
                    ? QStringLiteral("-")
                    : QString::fromLatin1(untilZero(type, sizeof type)).left(kShownTypeLength);
    return true;
}

void HsmPage::showCard(const CardInfo& card)
{
    const bool programmable = card.state == kMakerState || card.state == kOemState;
    // The slot spin and the device combo are not in this list. They stay usable on a locked card,
    // so another slot can still be chosen and read.
    for (QWidget* widget : std::initializer_list<QWidget*>{identifierEdit, keyEdit, nonceEdit, persoEdit, keyOpen,
                                                           nonceOpen, persoOpen, maximumSpin})
        widget->setEnabled(programmable);
    // Old contents are cleared before the five new cells are set.
    infoTable->clearContents();
    const QString cells[] = {card.identifier, QString::number(card.counter), stateName(card.state),
                             QString::number(card.version), card.type};
    for (int row = 0; row < 5; ++row)
        infoTable->setItem(row, 0, new QTableWidgetItem(cells[row]));
}

void HsmPage::readHSMInfo()
{
    CardInfo card;
    if (!readCard(card)) {
        // A failed read clears the table so it does not show data from an earlier card.
        infoTable->clearContents();
        return;
    }
    showCard(card);
}

void HsmPage::clearHSMinfo()
{
    infoTable->clearContents();
}

void HsmPage::ProgramHSM()
{
    QByteArray key;
    // Every check comes before the three confirmations and the engine call. A failure stops the
    // run with nothing written to the card. A file that cannot be opened has its field cleared.
    if (!context.openFile(keyEdit->text(), key, kKeySize)) {
        keyEdit->clear();
        return;
    }
    const QString noncePath = nonceEdit->text();
    // QFileInfo gives 0 for a missing file, so a wrong nonce path gets this size message instead
    // of an open error.
    const qint64 nonceSize = QFileInfo(noncePath).size();
    if (nonceSize != kShortNonceSize && nonceSize != kLongNonceSize) {
        context.error(QStringLiteral("Size of ") + QFileInfo(noncePath).fileName() +
                      QStringLiteral(" is expected to be 12 or 16 bytes"));
        return;
    }
    QByteArray nonce;
    // Size 0 is passed because the size was already checked just above.
    if (!context.openFile(noncePath, nonce, 0)) {
        nonceEdit->clear();
        return;
    }
    CardInfo card;
    if (!readCard(card)) {
        infoTable->clearContents();
        return;
    }
    // What the card read already tells is refused before the questions,
    // not after three confirmations (the engine refuses it again, before
    // its first write).
    if (const std::wstring locked = Preparation::lockedCardRefusal(card.state); !locked.empty()) {
        // The card is shown first so that its locked state also disables the inputs.
        showCard(card);
        context.error(QString::fromStdWString(locked));
        return;
    }
    // Whether the identifier is acceptable depends on the card's version, so this check can only
    // come after the card read.
    if (const std::wstring refusal = Preparation::identifierRefusal(identifierEdit->text(), card.version);
        !refusal.empty()) {
        context.error(QString::fromStdWString(refusal));
        return;
    }
    QByteArray personalizationData;
    // For a version-1 card nothing is read, and the engine receives an empty personalization
    // array.
    if (card.version != kFirstVersion && !context.openFile(persoEdit->text(), personalizationData,
                                                           kPersonalizationDataSize)) {
        persoEdit->clear();
        return;
    }

    // The paths are the engineer's and are shown as text, not markup.
    const QString summary =
        QStringLiteral("Encryption key file :  ") + keyEdit->text().toHtmlEscaped() +
        QStringLiteral("<br /><br />\nNonce file :    ") + noncePath.toHtmlEscaped() +
        QStringLiteral("<br /><br />  Personalization data file :  ") + persoEdit->text().toHtmlEscaped() +
        QStringLiteral(" <br /> <br /> <FONT COLOR='#ff0000'> maximum counter    ") +
        maximumSpin->text().toHtmlEscaped();
    // Each of the three questions must be answered yes. Any other answer ends the run before
    // HSMProvisioning.
    if (!context.askYes(QStringLiteral("Warning"), summary, Qt::RichText))
        return;
    if (!context.askYes(QStringLiteral("HSM will be locked"),
                 QStringLiteral("This operation will completely lock the HSM.\nAre you sure you want to continue?")))
        return;
    if (!context.askYes(QStringLiteral("HSM will be locked"),
                 QStringLiteral("The HSM can no longer be programmed after this operation.Are you sure you want to "
                                "continue?")))
        return;

    // The key and nonce read above are passed as they are, together with the maximum count and the
    // identifier text.
    if (!context.preparation.HSMProvisioning(slotSpin->value(), key, nonce,
                                             static_cast<unsigned int>(maximumSpin->value()), identifierEdit->text(),
                                             true, personalizationData)) {
        // After a failed programming run the table is cleared, because what it showed may no
        // longer be accurate.
        infoTable->clearContents();
        return;
    }
    // The card is read again so the table and the enabled inputs follow the card's state after
    // programming.
    readHSMInfo();
    context.success(QStringLiteral("HSM successfully programmed"));
}

void HsmPage::clear()
{
    // The device combo and the input enabling are left as they are. Only the values and the table
    // are reset.
    slotSpin->setValue(1);
    for (QLineEdit* field : {identifierEdit, keyEdit, nonceEdit, persoEdit})
        field->clear();
    maximumSpin->setValue(0);
    infoTable->clearContents();
}
