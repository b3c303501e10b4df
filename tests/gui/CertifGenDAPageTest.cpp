// The debug-authentication certificate page driven through its widgets with
// the shipped K9 template and the PSA ADAC tool's stand-in: the form the
// template builds, the role switch, the permission-mask text, the counting
// of certificate chains, and "Generate Certificate" with its read-back.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>
#include <QWheelEvent>

#include <functional>
#include <memory>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "StandInRuns.h"
#include "pages/certifgenda/CertifGenDA.h"

namespace {

// One 220-byte certificate whose byte 12 carries `role` in its low bits.
QByteArray certificate(int role, char fill = 'c')
{
    // The role byte gets 0xA0 in its high bits, so the reader must look at the low bits only: role
    // 3 gives byte 0xA3.
    QByteArray bytes(CertifGenDA::kCertificateBytes, fill);
    bytes[CertifGenDA::kRoleByte] = static_cast<char>(0xA0 | role);
    return bytes;
}

// Certificates are joined and the whole is Base64-encoded, as chain files are read: two
// certificates of 220 bytes make 440 bytes, or 588 characters.
QByteArray chainOf(std::initializer_list<int> roles)
{
    QByteArray bytes;
    for (int role : roles)
        bytes += certificate(role);
    return bytes.toBase64();
}

// Puts `xml` in place of the K9 template while the object lives. The
// suite's template folder (a link to the shipped one, or a copy of it) is
// set aside under a name of the suite's own and a folder holding only `xml`
// takes its place, so neither the shipped folder nor a copy is written.
// `failure` says why the swap could not be made (the tests check it first).
class TemplateSwap {
public:
    // folder is the folder of the template path for an empty identifier, aside the same path with
    // ".aside"; a leftover aside from a stopped run is put back before anything is renamed.
    explicit TemplateSwap(const QByteArray& xml)
        : folder(QFileInfo(CertifGenDA::templatePath(QString())).absolutePath()), aside(folder + QStringLiteral(".aside"))
    {
        failure = restoreLeftOver();
        if (!failure.isEmpty())
            return;
        if (!QDir().rename(folder, aside)) {
            failure = QStringLiteral("cannot set aside ") + folder;
            return;
        }
        // Set right after the rename and before the write, so a failed mkdir or write is still
        // undone by the destructor.
        setAside = true;
        QFile file(swapped());
        if (!QDir().mkdir(folder) || !file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
            failure = QStringLiteral("cannot write ") + swapped();
    }
    // Nothing is put back when the rename never happened, leaving the suite's folder untouched.
    ~TemplateSwap()
    {
        if (setAside)
            putBack();
    }
    TemplateSwap(const TemplateSwap&) = delete;
    TemplateSwap& operator=(const TemplateSwap&) = delete;

    QString failure;

private:
    // The K9 template path, which after the swap lies in the new folder holding only the written
    // XML.
    static QString swapped() { return CertifGenDA::templatePath(CertifGenDA::k9Identifier()); }
    // The swapped folder (the one template in it) removed and the suite's
    // folder back under its name.
    bool putBack()
    {
        // The one template is removed and then the folder; rmdir fails on a folder holding
        // anything else, and then the aside folder is not renamed over it.
        if (QFileInfo::exists(folder)) {
            QFile::remove(swapped());
            if (!QDir().rmdir(folder))
                return false;
        }
        return QDir().rename(aside, folder);
    }
    // A run stopped while it held a swap left the folder aside: it is put
    // back first.
    QString restoreLeftOver()
    {
        // QFileInfo::exists follows links and reads false for a link whose target is gone, so the
        // isSymLink test still finds an aside that is a dangling link.
        if (!QFileInfo::exists(aside) && !QFileInfo(aside).isSymLink())
            return QString();
        return putBack() ? QString()
                         : QStringLiteral("an earlier run left ") + aside + QStringLiteral(" and it cannot be put back");
    }

    QString folder;
    QString aside;
    bool setAside = false;
};

// Prefixed to every swapped template so the reader gets a full XML document.
const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Counts the wheel events that reach a widget.
class WheelCount : public QObject {
public:
    int count = 0;
    // Returning false lets the wheel event go on to the widget; the filter only counts it.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        return false;
    }
};

} // namespace

// Each case starts through startCase in init and ends through endCase in cleanup; the helpers
// below read the page's info table and drive "Generate Certificate".
class CertifGenDAPageTest : public PageTestCase<CertifGenDA> {
    Q_OBJECT

private:
    // Item 1 of the microcontroller box is "VelmoK9-2M", and choosing it loads the K9 template.
    void loadK9() { page->mcuCombo->setCurrentIndex(1); }
    QStringList infoColumn() const { return tableColumn(*page->infoTable, 0); }
    // Three rows from RootRow: the root, intermediate and leaf counts, in that order.
    QStringList counts() const { return infoColumn().mid(CertifGenDA::RootRow, 3); }
    // Fills the keys and the certificate file and generates.
    void generate(const QString& role, const QString& certificate, const QString& chainInput = QString())
    {
        // The role is set before the chain file because a role switch empties the chain field; the
        // button is enabled by hand because the LEAF role disables it.
        page->roleCombo->setCurrentText(role);
        page->issuerEdit->setText(path("issuer.pem"));
        page->subjectEdit->setText(path("subject.pem"));
        page->certificateEdit->setText(certificate);
        page->chainEdit->setText(chainInput);
        page->generateButton->setEnabled(true);
        page->generateButton->click();
        ModalAnswerer::settle();
    }
    // The boxes of the last generation: the busy box, then the reports.
    QStringList generationBoxes()
    {
        // Without the busy box first the result is a single text that makes the comparison fail
        // readably; the answerer is cleared so the next generation's boxes start empty.
        QStringList shown = boxes();
        if (shown.isEmpty() || shown.first() != kBusy)
            return {QStringLiteral("no busy box first")};
        shown.removeFirst();
        session->answerer.clear();
        return shown;
    }
    const QString kBusy = QStringLiteral("Operation in progress, please wait ...: ");
    // The configuration file written for the tool, read back from the session's folder.
    QString yml() const { return QString::fromUtf8(read("Norvane/Flintmark/ConfigGenCertifDA.yml")); }

private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        // Without the shipped template the cases that index its buttons
        // would stop the suite; each fails here instead, with the path.
        const QString k9 = CertifGenDA::templatePath(CertifGenDA::k9Identifier());
        QVERIFY2(QFileInfo(k9).isFile(), qPrintable(k9 + QStringLiteral(" is missing")));
        startCase();
        // The key files that generate puts in the issuer and subject fields.
        write("issuer.pem", "issuer key");
        write("subject.pem", "subject key");
    }
    void cleanup() { endCase(); }

    void withoutDeviceOnlyTheDeviceRowIsInUse()
    {
        container->showTabSet(TabSet::K9Set);
        // The page is the fourth tab of the K9 set.
        QCOMPARE(container->mainTabWidget->indexOf(page), 3);
        QCOMPARE(tabTitles(*container->mainTabWidget),
                 (QStringList{"ULkey", "Image Gen", "License Gen", "DA CertifGen", "HSM"}));
        // The first entry is padded with 47 spaces.
        QCOMPARE(page->mcuCombo->itemText(0), QStringLiteral("Select-MCU") + QString(47, ' '));
        QCOMPARE(page->mcuCombo->itemText(1), QStringLiteral("VelmoK9-2M"));
        QVERIFY(!page->refreshButton->isEnabled());
        QVERIFY(!page->generateButton->isEnabled());
        QVERIFY(page->infoTable->isColumnHidden(0));
        for (QWidget* hidden : std::initializer_list<QWidget*>{page->roleCombo, page->issuerEdit, page->subjectEdit,
                                                               page->usageCombo, page->unconstrainedCheck,
                                                               page->lifecycleCombo, page->permissionTree,
                                                               page->chainEdit, page->certificateEdit})
            QVERIFY(hidden->isHidden());
        // The SoC class shows 0x490 and stays read-only before any template is loaded.
        QCOMPARE(page->socClassEdit->text(), QStringLiteral("0x490"));
        QVERIFY(!page->socClassEdit->isEnabled());
    }

    void k9TemplateBuildsTheForm()
    {
        loadK9();
        // Loading the shipped template raises no box.
        QVERIFY(boxes().isEmpty());
        for (QWidget* shown : std::initializer_list<QWidget*>{
                 page->roleCombo, page->issuerEdit, page->subjectEdit, page->settingsHeading, page->usageCombo,
                 page->unconstrainedCheck, page->oemEdit, page->socClassEdit, page->socIdEdit,
                 page->lifecycleHeading, page->lifecycleCombo, page->implementationSpin, page->permissionTree,
                 page->certificateEdit, page->browseButton})
            QVERIFY2(!shown->isHidden(), qPrintable(shown->metaObject()->className()));
        QVERIFY(page->refreshButton->isEnabled());
        QVERIFY(page->generateButton->isEnabled());
        QVERIFY(!page->infoTable->isColumnHidden(0));
        QCOMPARE(page->roleCombo->count(), 3);
        QCOMPARE(page->lifecycleCombo->count(), 7);
        QCOMPARE(page->socClassEdit->text(), QStringLiteral("0x490"));
        QCOMPARE(page->issuerLabel->text(), QStringLiteral("Root Private Key"));

        // One region of 16 buttons; positions 12 and 14 start set, the
        // "grey" values give buttons that stay at 0.
        QCOMPARE(page->permissionTree->topLevelItemCount(), 1);
        QCOMPARE(page->permissionTree->topLevelItem(0)->text(0), QStringLiteral("AP – M33"));
        QCOMPARE(page->maskButtons.size(), 16);
        QString texts;
        QString enabled;
        for (QPushButton* button : page->maskButtons) {
            texts += button->text();
            enabled += button->isEnabled() ? '1' : '0';
        }
        // Button i holds bit i, so the ones at indices 12 and 14 give the mask 0x5000; the enabled
        // pattern leaves buttons 3, 7 to 11, 13 and 15 fixed.
        QCOMPARE(texts, QStringLiteral("0000000000001010"));
        QCOMPARE(enabled, QStringLiteral("1110111000001010"));
        auto* table = qobject_cast<QTableWidget*>(
            page->permissionTree->itemWidget(page->permissionTree->topLevelItem(0), 1));
        QVERIFY(table);
        // Row 0 numbers the columns from bit 15 down to bit 0.
        QCOMPARE(tableRow(*table, 0).first(), QStringLiteral("15"));
        QCOMPARE(tableRow(*table, 0).last(), QStringLiteral("0"));
        QCOMPARE(tableRow(*table, 1),
                 (QStringList{"Regressions", "", "", "", "Non-Intrusive Debug", "", "", "", "Intrusive Secure", "", "",
                              "", "Intrusive NS", "", "", ""}));
        QCOMPARE(tableRow(*table, 2),
                 (QStringList{"", "Full", "To IROT", "To TZ", "", "Reserved", "Reserved", "Reserved", "", "Level 3",
                              "Level 2", "Level 1", "", "Level 3", "Level 2", "Level 1"}));
        // Column c holds the button of bit 15 - c.
        QCOMPARE(table->cellWidget(3, 1), page->maskButtons[14]);
        QCOMPARE(table->cellWidget(3, 15), page->maskButtons[0]);

        // The first rows show the microcontroller, the role, the SoC class and the mask padded to
        // four groups.
        QCOMPARE(infoColumn().mid(0, 4), (QStringList{"VelmoK9-2M", "ROOT", "0x490",
                                                      "0x00000000_00000000_00000000_00005000"}));
        QCOMPARE(page->infoTable->item(CertifGenDA::MaskRow, 0)->toolTip(),
                 QStringLiteral("0x00000000_00000000_00000000_00005000"));
    }

    // In the swapped template a Hidden of 1 hides the role row, while 0 and "yes" leave the issuer
    // and subject rows shown.
    void templateDecidesWhatIsShown()
    {
        const TemplateSwap swap(kDeclaration + R"(<Root>
  <role><Values><Val>LEAF</Val><Val>ROOT</Val></Values><Hidden>1</Hidden></role>
  <issuer_key><Key>issuer.pem</Key><Hidden>0</Hidden><ToolTip>Who signs</ToolTip></issuer_key>
  <subject_key><Key>subject.pem</Key><Hidden>yes</Hidden></subject_key>
  <permissions_mask><NBit>16</NBit>
    <region><Name>Only</Name><ToolTip>One region</ToolTip>
      <Bit><Name>Field</Name><BitOffset>0x12</BitOffset><BitWidth>4</BitWidth>
        <Values><Val>a</Val><Val>GREY,Two</Val><Val>grey,Three</Val><Val>d,Four</Val></Values></Bit>
    </region>
  </permissions_mask>
</Root>
)");
        QVERIFY2(swap.failure.isEmpty(), qPrintable(swap.failure));
        loadK9();
        QCOMPARE(boxes(), QStringList());
        QVERIFY(page->roleCombo->isHidden());
        QCOMPARE(page->roleCombo->itemText(0), QStringLiteral("LEAF"));
        QCOMPARE(page->issuerEdit->text(), QStringLiteral("issuer.pem"));
        QCOMPARE(page->issuerLabel->toolTip(), QStringLiteral("Who signs"));
        QVERIFY(!page->subjectEdit->isHidden());
        // Without lifecycle, constraint and usage items neither the heading
        // nor the unconstrained check box are shown.
        QVERIFY(page->lifecycleHeading->isHidden());
        QVERIFY(page->unconstrainedCheck->isHidden());
        QVERIFY(!page->certificateEdit->isHidden());
        QCOMPARE(page->maskButtons.size(), 4);
        QVERIFY(page->maskButtons[1]->isEnabled());
        QVERIFY(!page->maskButtons[2]->isEnabled());
        auto* table = qobject_cast<QTableWidget*>(
            page->permissionTree->itemWidget(page->permissionTree->topLevelItem(0), 1));
        QVERIFY(table);
        // "0x12" is the decimal 12: the field's title stands over bits 15 to 12.
        QCOMPARE(tableRow(*table, 1).first(), QStringLiteral("Field"));
        // The labels after the commas stand in row 2 from column 1 on: Four, Three, Two.
        QCOMPARE(tableRow(*table, 2).mid(0, 4), (QStringList{"", "Four", "Three", "Two"}));
        // With neither 16, 32 nor 48 buttons the table keeps its rows.
        QCOMPARE(infoColumn().mid(0, 4), (QStringList{"", "", "", ""}));
    }

    // NBit 32 with this region stops the load at the mask, so the soc_id of 77 after it is never
    // applied and the edit keeps "0".
    void wrongBitCountStopsTheLoad()
    {
        const TemplateSwap swap(kDeclaration + R"(<Root>
  <permissions_mask><NBit>32</NBit><region><Name>One</Name></region></permissions_mask>
  <soc_id><Value>77</Value></soc_id>
</Root>
)");
        QVERIFY2(swap.failure.isEmpty(), qPrintable(swap.failure));
        loadK9();
        // The stop raises exactly one box.
        compareBoxes({"Error: Error: NBit is wrong !"});
        QCOMPARE(page->socIdEdit->text(), QStringLiteral("0"));
        QCOMPARE(page->maskButtons.size(), 0);
    }

    // Starting from bits 12 and 14, turning off 14 and turning on 0 and 5 leaves 0x1000 + 0x20 +
    // 0x1, the text "1021".
    void maskButtonsToggleIntoTheMaskText()
    {
        loadK9();
        page->maskButtons[14]->click(); // Full off
        page->maskButtons[0]->click();  // NS level 1 on
        page->maskButtons[5]->click();  // S level 2 on
        QCOMPARE(CertifGenDA::maskText(page->maskButtons), QStringLiteral("1021"));
        QCOMPARE(infoColumn()[CertifGenDA::MaskRow], QStringLiteral("0x00000000_00000000_00000000_00001021"));
        // A button turned off and one turned on get different colours.
        QCOMPARE(page->maskButtons[14]->styleSheet(), QStringLiteral("background-color: #3aa4dc;"));
        QCOMPARE(page->maskButtons[0]->styleSheet(), QStringLiteral("background-color: #1f3f8f;"));
        // A disabled button keeps its value.
        page->maskButtons[3]->click();
        QCOMPARE(page->maskButtons[3]->text(), QStringLiteral("0"));
    }

    // Refresh rebuilds the form from the template: the button turned off reads 1 again, and the
    // tree still holds one region, not two.
    void refreshLoadsTheTemplateAgain()
    {
        loadK9();
        page->maskButtons[14]->click();
        page->refreshButton->click();
        QCOMPARE(page->maskButtons.size(), 16);
        QCOMPARE(page->maskButtons[14]->text(), QStringLiteral("1"));
        QCOMPARE(page->permissionTree->topLevelItemCount(), 1);
    }

    void keyDialogsKeepTheFieldWhenCancelled()
    {
        loadK9();
        const std::pair<QPushButton*, QLineEdit*> rows[] = {{page->issuerOpen, page->issuerEdit},
                                                            {page->subjectOpen, page->subjectEdit}};
        for (const auto& row : rows) {
            // The queue gives a path to the first dialog and an empty answer, a cancel, to the
            // second; for the subject row the path given is also issuer.pem.
            session->answerer.answerFileDialogs({path("issuer.pem"), QString()});
            row.first->click();
            ModalAnswerer::settle();
            QCOMPARE(row.second->text(), path("issuer.pem"));
            row.first->click();
            ModalAnswerer::settle();
            QCOMPARE(row.second->text(), path("issuer.pem"));
        }
    }

    // One hex digit per four buttons; 16 and 32 buttons show four 8-digit groups, 48 show three
    // groups whose last has 16 digits, any other count shows nothing.
    void maskTextHasOneDigitPerFourButtons_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QList<int>>("set");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("display");
        QTest::newRow("16, bits 12 and 14") << 16 << QList<int>{12, 14} << "5000"
                                            << "0x00000000_00000000_00000000_00005000";
        QTest::newRow("16, bit 4") << 16 << QList<int>{4} << "0010" << "0x00000000_00000000_00000000_00000010";
        QTest::newRow("16, none") << 16 << QList<int>{} << "0000" << "0x00000000_00000000_00000000_00000000";
        QTest::newRow("32, bit 31") << 32 << QList<int>{31} << "80000000" << "0x00000000_00000000_00000000_80000000";
        QTest::newRow("48, bits 0 and 47") << 48 << QList<int>{0, 47} << "800000000001"
                                           << "0x00000000_00000000_0000800000000001";
        // Twenty buttons give the five digits "10000" with bit 16 set, but no display.
        QTest::newRow("20, bit 16") << 20 << QList<int>{16} << "10000" << "";
    }
    void maskTextHasOneDigitPerFourButtons()
    {
        QFETCH(int, buttons);
        QFETCH(QList<int>, set);
        QFETCH(QString, text);
        QFETCH(QString, display);
        // The unique pointers free the buttons when the case ends; list holds the raw pointers
        // maskText takes.
        std::vector<std::unique_ptr<QPushButton>> owned;
        QList<QPushButton*> list;
        for (int p = 0; p < buttons; ++p) {
            // Only the text, "1" or "0", carries a button's state to maskText.
            owned.emplace_back(new QPushButton(set.contains(p) ? "1" : "0"));
            list << owned.back().get();
        }
        QCOMPARE(CertifGenDA::maskText(list), text);
        QCOMPARE(CertifGenDA::maskDisplay(text, buttons), display);
    }

    void roleSwitchesLabelsAndChaining_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("chained");
        QTest::addColumn<bool>("enables");
        // Labels are compared exactly, trailing spaces included.
        QTest::newRow("root") << "ROOT" << "Root Private Key" << "Root Public Key  " << false << true;
        QTest::newRow("intermediate") << "INTERMEDIATE" << "Issuer Private Key          " << "Intermediate Public Key"
                                      << true << true;
        QTest::newRow("leaf") << "LEAF" << "Issuer Private Key" << "Leaf Public Key      " << true << false;
    }
    void roleSwitchesLabelsAndChaining()
    {
        QFETCH(QString, role);
        QFETCH(QString, issuer);
        QFETCH(QString, subject);
        QFETCH(bool, chained);
        QFETCH(bool, enables);
        loadK9();
        // Starting from another role makes setting `role` a real change; the chain path and the
        // disabled button set beforehand show what the switch resets.
        page->roleCombo->setCurrentText(role == QLatin1String("LEAF") ? "INTERMEDIATE" : "LEAF");
        page->chainEdit->setText(path("parent.b64"));
        page->generateButton->setEnabled(false);
        page->roleCombo->setCurrentText(role);
        QCOMPARE(page->issuerLabel->text(), issuer);
        QCOMPARE(page->subjectLabel->text(), subject);
        QCOMPARE(!page->chainEdit->isHidden(), chained);
        QCOMPARE(!page->chainOpen->isHidden(), chained);
        QCOMPARE(page->generateButton->isEnabled(), enables);
        QCOMPARE(infoColumn()[CertifGenDA::RoleRow], role);
        QCOMPARE(page->chainEdit->text(), QString());
        // After a role switch each count reads a single space.
        QCOMPARE(counts(), (QStringList{" ", " ", " "}));
    }

    // After LEAF is chosen, going back to item 0 hides the form and disables both buttons but
    // leaves the chain field shown.
    void selectMcuHidesTheFormButKeepsTheChainRow()
    {
        loadK9();
        page->roleCombo->setCurrentText("LEAF");
        page->mcuCombo->setCurrentIndex(0);
        QVERIFY(page->roleCombo->isHidden());
        QVERIFY(page->permissionTree->isHidden());
        QVERIFY(page->certificateEdit->isHidden());
        QVERIFY(page->infoTable->isColumnHidden(0));
        QVERIFY(!page->generateButton->isEnabled());
        QVERIFY(!page->refreshButton->isEnabled());
        QVERIFY(!page->chainEdit->isHidden());
    }

    // The check resets lifecycle and implementation to 0, sets the three edits to "0" and disables
    // them; unchecking brings back only the SoC class 0x490, still read-only, while OEM stays "0"
    // but editable again.
    void unconstrainedDebugClearsTheConstraints()
    {
        loadK9();
        page->lifecycleCombo->setCurrentIndex(3);
        page->implementationSpin->setValue(7);
        page->oemEdit->setText("0x12");
        page->socIdEdit->setText("42");
        page->unconstrainedCheck->click();
        QCOMPARE(page->lifecycleCombo->currentIndex(), 0);
        QCOMPARE(page->implementationSpin->value(), 0);
        for (QLineEdit* edit : {page->oemEdit, page->socClassEdit, page->socIdEdit}) {
            QCOMPARE(edit->text(), QStringLiteral("0"));
            QVERIFY(!edit->isEnabled());
        }
        QVERIFY(!page->lifecycleCombo->isEnabled());
        page->unconstrainedCheck->click();
        QCOMPARE(page->socClassEdit->text(), QStringLiteral("0x490"));
        QVERIFY(!page->socClassEdit->isEnabled());
        QCOMPARE(page->oemEdit->text(), QStringLiteral("0"));
        QVERIFY(page->oemEdit->isEnabled());
        QVERIFY(page->lifecycleCombo->isEnabled());
        QCOMPARE(infoColumn()[CertifGenDA::SocClassRow], QStringLiteral("0x490"));
    }

    // leaves holds the leaf count as five digits; roles 5 and 0 are counted nowhere.
    void chainsAreCountedByRole_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("leaves");
        QTest::newRow("one root") << chainOf({1}) << QStringList{"1", "0", "0"} << "00000";
        QTest::newRow("root and intermediate") << chainOf({1, 2}) << QStringList{"1", "1", "0"} << "00000";
        QTest::newRow("whole chain") << chainOf({1, 2, 2, 3}) << QStringList{"1", "2", "1"} << "00001";
        QTest::newRow("unknown role") << chainOf({1, 5, 0}) << QStringList{"1", "0", "0"} << "00000";
        // One certificate is 296 characters; the first 292 decode to 219 bytes, short of one, so
        // nothing is counted.
        QTest::newRow("shorter than one") << chainOf({1}).left(292) << QStringList{"0", "0", "0"} << "00000";
        // A line break in the Base64 text is skipped and the leaf is still counted.
        QTest::newRow("line breaks") << chainOf({3}).insert(76, "\n") << QStringList{"0", "0", "1"} << "00001";
    }
    void chainsAreCountedByRole()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(QString, leaves);
        write("chain.b64", content);
        QString leafCount;
        // On success the three count rows and leafCount are filled from the file.
        QVERIFY(page->certifParsing(path("chain.b64"), leafCount));
        QCOMPARE(counts(), expected);
        QCOMPARE(leafCount, leaves);
    }

    // A missing and an empty file both make parsing fail, leave leafCount as it was, and give one
    // box each, naming the path.
    void unreadableChainsAreReported()
    {
        write("empty.b64", "");
        QString leafCount = "keep";
        QVERIFY(!page->certifParsing(path("absent.b64"), leafCount));
        QVERIFY(!page->certifParsing(path("empty.b64"), leafCount));
        QCOMPARE(leafCount, QStringLiteral("keep"));
        compareBoxes({"Error: Error: File does not exist: " + path("absent.b64"),
                      "Error: Error: " + path("empty.b64") + " is empty !"});
    }

    // A chain that holds a leaf is still put in the field, but generation is disabled with one
    // box; picking a root chain enables it again and counts it.
    void chainingInputMustNotHoldALeaf()
    {
        loadK9();
        page->roleCombo->setCurrentText("LEAF");
        write("leaf_chain.b64", chainOf({1, 3}));
        write("root.b64", chainOf({1}));
        session->answerer.answerFileDialogs({path("leaf_chain.b64")});
        page->chainOpen->click();
        ModalAnswerer::settle();
        QCOMPARE(page->chainEdit->text(), path("leaf_chain.b64"));
        QVERIFY(!page->generateButton->isEnabled());
        compareBoxes({"Error: Error: \nYou can't chain a LEAF certificate\n Try another one \n"});
        session->answerer.answerFileDialogs({path("root.b64")});
        page->chainOpen->click();
        ModalAnswerer::settle();
        QVERIFY(page->generateButton->isEnabled());
        QCOMPARE(counts(), (QStringList{"1", "0", "0"}));
    }

    // No template is needed here; a cancelled dialog empties the field, unlike the key dialogs,
    // while lastCertificatePath remembers the pick.
    void browseSetsOrEmptiesTheCertificateFile()
    {
        session->answerer.answerFileDialogs({path("mine.b64"), QString()});
        page->browseButton->click();
        ModalAnswerer::settle();
        QCOMPARE(page->certificateEdit->text(), path("mine.b64"));
        QCOMPARE(page->lastCertificatePath, path("mine.b64"));
        page->browseButton->click();
        ModalAnswerer::settle();
        QCOMPARE(page->certificateEdit->text(), QString());
    }

    void generatedChainsAreReadBack()
    {
        loadK9();
        // Without ".b64" the certificate file gets it.
        generate("ROOT", path("root"));
        QCOMPARE(generationBoxes(), (QStringList{"Information: Root certificate is successfully generated"}));
        QVERIFY(QFileInfo(path("root.b64")).size() > 0);
        QCOMPARE(counts(), (QStringList{"1", "0", "0"}));
        const QString config = yml();
        // The tool writes into a private file beside the certificate.
        const QString name = config.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(name.startsWith("name: \"") && name.endsWith('"'), qPrintable(config));
        QCOMPARE(standsFor(name.mid(7, name.size() - 8) + ".cert"), path("root.cert"));
        QVERIFY2(config.contains("role: 1\n"), qPrintable(config));
        QVERIFY2(config.contains("soc_class: 0x490\n"), qPrintable(config));
        QVERIFY2(config.contains("permissions_mask: 0x00000000_00000000_00000000_00005000\n"), qPrintable(config));

        // The intermediate, chained to root.b64, writes inter_chain.b64, which the leaf then
        // chains to; the counts follow the chain just written.
        generate("INTERMEDIATE", path("inter.b64"), path("root.b64"));
        QCOMPARE(counts(), (QStringList{"1", "1", "0"}));
        QVERIFY(QFileInfo(path("inter_chain.b64")).size() > 0);
        generate("LEAF", path("leaf.b64"), path("inter_chain.b64"));
        QCOMPARE(counts(), (QStringList{"1", "1", "1"}));
        // Each chained generation shows the busy box, then its own message.
        QCOMPARE(boxes(), (QStringList{kBusy, "Information:  INTERMEDIATE certificate was successfully chained", kBusy,
                                       "Information:  LEAF certificate was successfully chained"}));
    }

    // A certificate file that no write could take is refused with the one
    // line of every page before any work: no busy box, the tool not run,
    // nothing moved aside or written (the configuration file neither).
    void unwritableCertificate_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("box");
        QTest::newRow("folder") << "ROOT" << "taken.b64"
                                << "Error: The output %1/taken.b64 is a folder, not a file: nothing was written";
        QTest::newRow("missing folder")
            << "ROOT" << "none/cert"
            << "Error: The folder %1/none of the output %1/none/cert.cert does not exist: nothing was written";
        QTest::newRow("input") << "ROOT" << "sub.b64"
                               << "Error: The encoded certificate file %1/sub.b64 names the same file as the subject "
                                  "public key file %1/subject.pem";
        QTest::newRow("chain file is the certificate chained to")
            << "INTERMEDIATE" << "root.b64"
            << "Error: The chained certificate file %1/root_chain.b64 names the same file as the input certificate "
               "for chaining %1/root_chain.b64";
    }
    // Runs are recorded to runs.jsonl; taken.b64 is made a folder, sub.b64 a hard link to
    // subject.pem, and root_chain.b64 an earlier chain, then the whole folder is compared before
    // and after.
    void unwritableCertificate()
    {
        QFETCH(QString, role);
        QFETCH(QString, certificate);
        QFETCH(QString, box);
        const QString runs = path("runs.jsonl");
        ScopedEnv record("PSA_ADAC_STANDIN_RECORD", runs.toUtf8());
        loadK9();
        QVERIFY(QDir(session->folder()).mkpath("taken.b64/inside"));
        hardLink("subject.pem", "sub.b64");
        write("root_chain.b64", "the earlier chain");
        const auto before = session->contents();
        generate(role, path(certificate), path("root_chain.b64"));
        // The refusal is the only box, with no busy box before it.
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        // No recorded run shows the tool was never started.
        QVERIFY(recordedRuns(runs).empty());
        QCOMPARE(session->contents(), before);
    }

    // A run that fails at any step leaves every earlier file of the
    // certificate as it was (the tool wrote into private files beside
    // them), and no private file behind; the one box ends saying so.
    void failedGenerationKeepsThePreviousCertificateAndShowsNoCounts_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("refusal"); // the one box but for its ending
        QTest::newRow("sign refused") << "ROOT" << QByteArray("PSA_ADAC_STANDIN_SIGN") << QByteArray("refuse")
                                      << "Error: Error: Fail sign! Invalid input parameter\nInvalid configuration: "
                                         "refused by request";
        QTest::newRow("chain failed after the sign run")
            << "ROOT" << QByteArray("PSA_ADAC_STANDIN_CHAIN") << QByteArray("error")
            << "Error: Error: Fail chain\nerror: chain refused by request";
        QTest::newRow("empty encoded certificate")
            << "INTERMEDIATE" << QByteArray("PSA_ADAC_STANDIN_CHAIN") << QByteArray("empty-file")
            << "Error: Error: %1/inter.b64 is empty !";
    }
    void failedGenerationKeepsThePreviousCertificateAndShowsNoCounts()
    {
        QFETCH(QString, role);
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        QFETCH(QString, refusal);
        loadK9();
        // A root first, and for the intermediate row a chained intermediate too, so every file
        // checked has earlier contents.
        generate("ROOT", path("root.b64"));
        const QString base = role == "ROOT" ? QStringLiteral("root") : QStringLiteral("inter");
        if (role != "ROOT")
            generate(role, path(base + ".b64"), path("root.b64"));
        // The files each row checks: certificate and encoded file, plus the chain file of a
        // chained role.
        QStringList files{base + ".cert", base + ".b64"};
        if (role != "ROOT")
            files << base + "_chain.b64";
        QList<QByteArray> earlier;
        for (const QString& file : files)
            earlier << read(file);
        QCOMPARE(counts().first(), QStringLiteral("1"));
        // The folder is the session's home too, with its hidden folders.
        const QStringList hidden = hiddenEntries(session->folder());
        session->answerer.clear();
        // Another configuration, so that a new certificate would differ.
        page->oemEdit->setText("7");
        {
            // The knob is held only inside the block, around the one failing generation.
            ScopedEnv fail(knob.constData(), value);
            generate(role, path(base + ".b64"), path("root.b64"));
        }
        QCOMPARE(generationBoxes(),
                 QStringList{refusal.replace("%1", session->folder()) + "; the earlier files are kept"});
        // After a failure the count rows are empty, not single spaces.
        QCOMPARE(counts(), (QStringList{"", "", ""}));
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(read(files[i]), earlier[i]);
        QCOMPARE(hiddenEntries(session->folder()), hidden);
    }

    // The same failures where the certificate had no earlier files: the box
    // ends saying that nothing was written, and none is there.
    void failedGenerationWithoutAnEarlierCertificateWritesNothing_data()
    {
        // The same three failures as the case above.
        failedGenerationKeepsThePreviousCertificateAndShowsNoCounts_data();
    }
    void failedGenerationWithoutAnEarlierCertificateWritesNothing()
    {
        QFETCH(QString, role);
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        QFETCH(QString, refusal);
        loadK9();
        const QString base = role == "ROOT" ? QStringLiteral("root") : QStringLiteral("inter");
        // The parent of a chained certificate, under names of its own; its
        // run also makes the folder of the runs' records in the session's
        // home.
        generate("ROOT", path("parent.b64"));
        const QStringList hidden = hiddenEntries(session->folder());
        session->answerer.clear();
        {
            ScopedEnv fail(knob.constData(), value);
            generate(role, path(base + ".b64"), path("parent.b64"));
        }
        QCOMPARE(generationBoxes(), QStringList{refusal.replace("%1", session->folder()) + "; nothing was written"});
        QCOMPARE(counts(), (QStringList{"", "", ""}));
        // None of the three files of the failed certificate exists.
        for (const QString& file : {base + ".cert", base + ".b64", base + "_chain.b64"})
            QVERIFY2(!QFileInfo::exists(path(file)), qPrintable(file));
        QCOMPARE(hiddenEntries(session->folder()), hidden);
    }

    // The mouse wheel over the form's combo boxes and spin box, one notch
    // away from the user: without the focus the value stays and the wheel
    // goes on to the form around them; once the user gave the widget the
    // focus it moves the value.
    void wheelMovesOnlyAFocusedValue_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("focused");
        // Each widget gets a row without and a row with focus.
        for (const char* name : {"microcontroller", "role", "usage", "lifecycle", "implementation state"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 without focus").arg(QLatin1String(name))))
                << QString::fromLatin1(name) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 with focus").arg(QLatin1String(name))))
                << QString::fromLatin1(name) << true;
        }
    }
    void wheelMovesOnlyAFocusedValue()
    {
        QFETCH(QString, widget);
        QFETCH(bool, focused);
        loadK9();
        container->showTabSet(TabSet::K9Set);
        container->mainTabWidget->setCurrentWidget(page);
        // The window is shown and active so focus and wheel events reach widgets as they would for
        // the user.
        container->resize(1500, 850);
        container->show();
        container->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(container.get()));

        // Each starts where the turn, one entry or step up, can move it.
        QWidget* target = nullptr;
        std::function<int()> value;
        if (widget == QLatin1String("implementation state")) {
            // 50 leaves room for a step either way; combo boxes start at index 1 so a turn up can
            // reach 0, and the microcontroller box is already at 1 from loadK9.
            page->implementationSpin->setValue(50);
            target = page->implementationSpin;
            value = [this] { return page->implementationSpin->value(); };
        } else {
            QComboBox* combo = widget == QLatin1String("microcontroller") ? page->mcuCombo
                : widget == QLatin1String("role")                       ? page->roleCombo
                : widget == QLatin1String("usage")                      ? page->usageCombo
                                                                        : page->lifecycleCombo;
            if (combo != page->mcuCombo)
                combo->setCurrentIndex(1);
            QCOMPARE(combo->currentIndex(), 1);
            target = combo;
            value = [combo] { return combo->currentIndex(); };
        }
        QVERIFY(target->isVisible());
        // StrongFocus takes focus by Tab and click but not by the wheel, so a turn cannot first
        // grab the focus.
        QCOMPARE(target->focusPolicy(), Qt::StrongFocus);
        const int before = value();
        // By the Tab key, as the user gives it.
        if (focused)
            QVERIFY(pressTabTo(*target));
        QCOMPARE(target->hasFocus(), focused);
        WheelCount around;
        page->inputGroup->installEventFilter(&around);

        QWidget* under = turnWheelOver(*target, 120);
        page->inputGroup->removeEventFilter(&around);
        QVERIFY2(under == target || target->isAncestorOf(under), "the pointer is not over the widget");
        if (focused) {
            // One notch away from the user raises the spin box by 1 and moves a combo box up one
            // entry, to index 0.
            QCOMPARE(value(), target == page->implementationSpin ? before + 1 : before - 1);
            QCOMPARE(around.count, 0);
        } else {
            QCOMPARE(value(), before);
            // Without focus the event goes on to the input group exactly once, and the widget does
            // not take the focus.
            QCOMPARE(around.count, 1);
            QVERIFY(!target->hasFocus());
        }
    }

    void emptyCertificateFileIsTheGeneratorsRefusal()
    {
        loadK9();
        // An empty path passes the checks made up front and reaches the generator, which refuses
        // it after the busy box.
        generate("ROOT", QString());
        QCOMPARE(generationBoxes(), (QStringList{"Error: Error: A Certificate path should be entered!"}));
        QCOMPARE(counts(), (QStringList{"", "", ""}));
    }
};

// QTEST_MAIN creates the application object and runs every private slot in order.
QTEST_MAIN(CertifGenDAPageTest)
#include "CertifGenDAPageTest.moc"
