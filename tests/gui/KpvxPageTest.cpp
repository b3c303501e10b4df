// The KPVx page driven through its widgets: the device adaptation, the
// enabling rule, the two firmware lists with their dialogs and
// descriptions, "Generate KPVx" with its checks and its package, the KPVx
// half of the package viewer and the restore of the external list.
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>


#include "pages/kpv/AddressDialog.h"
#include "CentralWidget.h"
#include "pages/kpvx/ExtFirAddInfoDialog.h"
#include "GuiTestSession.h"
#include "PageTestCase.h"
#include "pages/PackageViewer.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "IntelHexRecord.h"
#include "LittleEndianFields.h"
#include "MainWindow.h"
#include "PackageDecoder.h"
#include "pages/PageWidgets.h"
#include "SRecordText.h"
#include "TestFirmware.h"

namespace {

// The information block that leads an external area: region number, region
// mode, key address, then a zero word.
QByteArray informationBlock(std::uint32_t number, std::uint32_t mode, std::uint32_t key)
{
    // le32Words gets four 32-bit values, and the tests compare the result with the first 16 bytes
    // of an external area, so each value takes four bytes. For example, informationBlock(3, 1,
    // 0x100) is the block that fillPage's ext.bin description must produce.
    return le32Words({number, mode, key, 0});
}

} // namespace

// Drives a KpvxPage through its widgets, using the `page`, `container` and `session` members and
// the file helpers (`path`, `write`, `read`, `boxes`) that PageTestCase supplies. Each slot gets a
// fresh case from init() and ends with cleanup(). Modal dialogs are answered ahead of time through
// `session->answerer`, so an inspector or queued answers must be in place before the click that
// opens a dialog.
class KpvxPageTest : public PageTestCase<KpvxPage> {
    Q_OBJECT

private:

    // Answers the start-address and description dialogs in turn: one text
    // for a start-address dialog; start, region number, region mode and key
    // address for a description dialog (an empty start keeps the shown
    // one). A dialog is cancelled once the answers run out.
    void answerDialogs(const QList<QStringList>& answers)
    {
        // The list is shared so that the inspector can take answers from it after answerDialogs
        // has returned. Every later dialog takes from the same queue, one entry per dialog.
        auto remaining = std::make_shared<QList<QStringList>>(answers);
        session->answerer.setInspector([remaining](QDialog* dialog) {
            // An empty queue leaves the dialog to the answerer, which cancels it, so a file
            // answered with `{}` is not added.
            if (remaining->isEmpty())
                return;
            if (auto* address = qobject_cast<AddressDialog*>(dialog)) {
                // value(0) gives an empty text for an empty answer, so `{{}}` confirms the address
                // dialog with nothing typed.
                address->addressEdit->setText(remaining->takeFirst().value(0));
                address->buttons->button(QDialogButtonBox::Ok)->click();
            } else if (auto* described = qobject_cast<ExtFirAddInfoDialog*>(dialog)) {
                const QStringList values = remaining->takeFirst();
                // A description answer needs all four strings, because entries 1 to 3 are read by
                // index.
                if (!values[0].isEmpty())
                    described->startEdit->setText(values[0]);
                // toInt() reads base 10 here, so region numbers and modes must be given in
                // decimal. The key address text goes to the dialog unparsed and may be
                // hexadecimal.
                described->regionNumberSpin->setValue(values[1].toInt());
                described->regionModeSpin->setValue(values[2].toInt());
                described->keyEdit->setText(values[3]);
                described->buttons->button(QDialogButtonBox::Ok)->click();
            }
        });
    }
    // Picks `name` with a list's "Add" and answers its dialogs.
    void addFile(QPushButton* add, const QString& name, const QList<QStringList>& answers)
    {
        // The inspector and the file answer are set first because the file dialog, and then any
        // description or address dialog, open inside the click below.
        answerDialogs(answers);
        session->answerer.answerFileDialogs({path(name)});
        add->click();
        // Lets the dialogs queued by the click be answered and closed before the caller checks the
        // page.
        ModalAnswerer::settle();
    }
    void addInternal(const QString& name, const QList<QStringList>& answers = {})
    {
        addFile(page->internalAdd, name, answers);
    }
    void addExternal(const QString& name, const QList<QStringList>& answers = {})
    {
        addFile(page->externalAdd, name, answers);
    }
    // Picks `name` with the external "Add", its dialogs answered by the
    // inspector already set.
    void pickExternal(const QString& name)
    {
        // Unlike addExternal, this keeps the inspector the caller installed, so a test can watch
        // several dialogs with one inspector.
        session->answerer.answerFileDialogs({path(name)});
        page->externalAdd->click();
        ModalAnswerer::settle();
    }
    // A page ready to generate for `device`: one internal Intel HEX file and
    // one external raw binary.
    void fillPage(int device, const QString& output = QStringLiteral("out.kpvx"))
    {
        // Index 0 is the placeholder, so only indices 1 to 7 choose a device.
        page->mcuCombo->setCurrentIndex(device);
        addInternal("fw.hex");
        // ext.bin is a raw binary, so its start has to be typed: 0x90000000, region 3, mode 1, key
        // 0x100. packages() later finds informationBlock(3, 1, 0x100) at the head of this file's
        // areas.
        addExternal("ext.bin", {{"0x90000000", "3", "1", "0x100"}});
        // Absolute paths inside the case's folder, so the generator reads the files written by
        // init().
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->obEdit->setText(path("ob.csv"));
        page->outputEdit->setText(path(output));
    }
    // 15 characters plus the newline make the 16-byte key. The nonce has 11 characters plus the
    // newline, 12 bytes. These are the sizes that generateChecks enforces and that decodePackage
    // is given.
    static QByteArray key() { return "0123456789ABCDE\n"; }
    static QByteArray nonce() { return "0123456789A\n"; }

private slots:
    // Runs once before every case, so the application setup is shared by all slots.
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        // Each case starts over, so every file below is written again for each slot.
        startCase();
        // fw.hex covers 0x08000000 to 0x0800004F, and low.hex starts at 0x08000040. Their last
        // 0x10 bytes overlap, which the "overlapping internal files" row relies on.
        write("fw.hex", intelHex(0x08000000, firmware(0x50, 1)));
        write("low.hex", intelHex(0x08000040, firmware(0x20, 3)));
        write("int.bin", firmware(0x40, 2));
        write("ext.bin", firmware(0x100, 4));
        write("ext2.bin", firmware(0x40, 5));
        // 4096 bytes, so viewer() can check the size column at a whole kilobyte.
        write("page.bin", firmware(4096, 6));
        // The HEX and S-record files carry their own starts, 0x90010000 and 0x90030000, which the
        // description dialog then shows read-only.
        write("ext.hex", intelHex(0x90010000, firmware(0x30, 7)));
        write("ext.srec", sRecords(0x90030000, firmware(0x20, 8)));
        // ELF_FIXTURES is a build-time path. firmware.hex is the Intel HEX image of the same ELF
        // file, used as the reference for its bytes.
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("ext.elf")));
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.hex"), path("elf-image.hex")));
        write("key.bin", key());
        write("nonce.bin", nonce());
        // Holds the 16-byte key text, so choosing it as the nonce fails the 12-byte size check.
        write("n16.bin", key());
        write("ob.csv", "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\n");
        // One key-area line, used where the "Key areas" field must name a readable csv.
        write("keys.kcsv", "100,90000000\n");
    }
    void cleanup() { endCase(); }

    void pageAsBuilt()
    {
        // The KPVx page is the second main tab, at index 1.
        QCOMPARE(container->mainTabWidget->tabText(1), QStringLiteral("KPVx"));
        QCOMPARE(container->mainTabWidget->widget(1), container->kpvxPage);
        // One placeholder plus seven devices, so device indices run from 1 to 7.
        QCOMPARE(page->mcuCombo->count(), 8);
        QCOMPARE(page->mcuCombo->currentText(), QStringLiteral("- Select MCU -"));
        QCOMPARE(page->mcuCombo->itemText(7), QStringLiteral("VelmoJ8"));
        // Both Remove buttons wait for a selection in their list.
        QVERIFY(!page->internalRemove->isEnabled());
        QVERIFY(!page->externalRemove->isEnabled());
        QCOMPARE(page->infoTabs->tabText(0), QStringLiteral("Firmware information"));
        QCOMPARE(page->infoTabs->tabText(1), QStringLiteral("KPVx information"));
        QCOMPARE(page->keyGenerate->toolTip(), QStringLiteral("Generate a random Key File"));
        QCOMPARE(page->nonceGenerate->toolTip(), QStringLiteral("Generate a random Nonce File"));

        // Enabled as built; from the first change of a watched field on, the
        // key, nonce, output and option-byte fields decide.
        QPushButton* generate = page->generateButton;
        // Before any watched field has changed, no rule has run yet, so the button starts enabled
        // with every field empty.
        QVERIFY(generate->isEnabled());
        page->mcuCombo->setCurrentIndex(2);
        // A device change alone does not apply the rule.
        QVERIFY(generate->isEnabled());
        // The first watched change applies the rule, and key, nonce, output and option bytes are
        // all still empty.
        page->keyAreaEdit->setText("k.kcsv");
        QVERIFY(!generate->isEnabled());
        const QVector<QLineEdit*> fields{page->keyEdit, page->nonceEdit, page->outputEdit,
                                         page->obEdit};
        // All four filled enables the button. The loop below then shows that each of them alone is
        // required.
        for (QLineEdit* edit : fields)
            edit->setText("x");
        QVERIFY(generate->isEnabled());
        for (QLineEdit* edit : fields) {
            edit->clear();
            QVERIFY(!generate->isEnabled());
            edit->setText("x");
            QVERIFY(generate->isEnabled());
        }
        // The key-area field can be emptied without disabling the button, so it is optional.
        page->keyAreaEdit->clear();
        QVERIFY(generate->isEnabled());
    }

    void deviceAdaptation_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("ram");
        QTest::addColumn<bool>("ramEnabled");
        QTest::addColumn<bool>("tokenEnabled");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("hashChecked");
        // Before each switch the token field holds "0x9000" and R3 (T4Gx
        // for the R3 row) was chosen, which checks and locks "Generate Hash".
        QTest::newRow("none") << 0 << "" << true << true << "0x9000" << false;
        // Only index 1 keeps the token field editable. Indices 2 to 5 and 7 lock it but keep its
        // text.
        QTest::newRow("R3") << 1 << "0x1E000" << true << true << "0x9000" << true;
        QTest::newRow("T4A/T4B") << 2 << "0x55500" << true << false << "0x9000" << true;
        QTest::newRow("T4Gx") << 3 << "0xA5500" << true << false << "0x9000" << false;
        QTest::newRow("P8") << 4 << "0x19000" << true << false << "0x9000" << false;
        QTest::newRow("J5") << 5 << "0x2000" << true << false << "0x9000" << false;
        // Index 6 empties and locks both the RAM and token fields.
        QTest::newRow("P6") << 6 << "" << false << false << "" << false;
        QTest::newRow("J8") << 7 << "0xFF00" << true << false << "0x9000" << false;
    }
    void deviceAdaptation()
    {
        QFETCH(int, index);
        QFETCH(QString, ram);
        QFETCH(bool, ramEnabled);
        QFETCH(bool, tokenEnabled);
        QFETCH(QString, token);
        QFETCH(bool, hashChecked);
        // QComboBox emits no change when given the index it already shows. So the R3 row starts
        // from index 3, and every other row starts from index 1, which checks and locks "Generate
        // Hash". Each row then shows what its own switch does to that box.
        page->mcuCombo->setCurrentIndex(index == 1 ? 3 : 1);
        // The token is typed after the first switch, so only the switch under test can clear it.
        page->tokenEdit->setText("0x9000");
        page->mcuCombo->setCurrentIndex(index);
        QCOMPARE(page->ramEdit->text(), ram);
        QCOMPARE(page->ramEdit->isEnabled(), ramEnabled);
        QCOMPARE(page->tokenEdit->isEnabled(), tokenEnabled);
        QCOMPARE(page->tokenEdit->text(), token);
        QCOMPARE(page->hashCheck->isChecked(), hashChecked);
        // The box is locked exactly when checked. Leaving index 1 for index 3, for example,
        // unchecks it and unlocks it.
        QCOMPARE(page->hashCheck->isEnabled(), !hashChecked);
        // The KPV page's device choice is its own.
        QCOMPARE(container->kpvPage->deviceIndex, std::uint8_t(0));
    }

    void descriptionDialog_data()
    {
        // "-1" means no start is shown: the field stays empty and editable. Any other text is
        // shown read-only, as for HEX files.
        QTest::addColumn<QString>("shownStart");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("keyAddress");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<uint>("startValue");
        QTest::addColumn<uint>("keyValue");
        QTest::newRow("hexadecimal") << "-1" << "0x90000000" << "0x100" << true << QStringList() << 0x90000000u
                                     << 0x100u;
        // Addresses are read with C-style prefixes: "010" is octal, so 8, and "16" is decimal 16.
        QTest::newRow("octal and decimal") << "-1" << "010" << "16" << true << QStringList() << 8u << 16u;
        QTest::newRow("shown start of a HEX file") << "0x90010000" << "" << "7" << true << QStringList()
                                                   << 0x90010000u << 7u;
        // 0x100000000 is 2^32, one past the largest 32-bit start, so it is refused.
        QTest::newRow("start too big") << "-1" << "0x100000000" << "1" << false
                                       << QStringList{"Error: Invalid start address"} << 0u << 0u;
        // Both refusals follow one press of Ok, in order.
        QTest::newRow("start and key unreadable")
            << "-1" << "zz" << "qq" << false
            << QStringList{"Error: Invalid start address", "Error: Invalid key address"} << 0u << 0u;
    }
    void descriptionDialog()
    {
        QFETCH(QString, shownStart);
        QFETCH(QString, start);
        QFETCH(QString, keyAddress);
        QFETCH(bool, accepted);
        QFETCH(QStringList, shown);
        QFETCH(uint, startValue);
        QFETCH(uint, keyValue);
        // Built on the stack with the file name and shown start, and shown non-modally below, so
        // its fields can be read after it closes.
        ExtFirAddInfoDialog dialog("ext.bin", shownStart);
        QCOMPARE(dialog.titleLabel->text(), QStringLiteral("External firmware file: ext.bin"));
        QCOMPARE(dialog.startEdit->isReadOnly(), shownStart != "-1");
        QCOMPARE(dialog.startEdit->text(), shownStart == "-1" ? QString() : shownStart);
        QCOMPARE(dialog.regionNumberSpin->maximum(), 7);
        QCOMPARE(dialog.regionModeSpin->maximum(), 3);
        QPushButton* ok = dialog.buttons->button(QDialogButtonBox::Ok);
        // Ok starts disabled because no key address has been typed.
        QVERIFY(!ok->isEnabled());
        // Typed and confirmed while the dialog is shown, before the answerer
        // would close it.
        bool okEnabledWithoutKey = true;
        bool okEnabledWhenFilled = false;
        bool openAfterOk = false;
        session->answerer.setInspector([&](QDialog* answered) {
            // Ignores the error boxes that the refused Ok opens while this inspector is installed.
            if (answered != &dialog)
                return;
            if (!start.isEmpty())
                dialog.startEdit->setText(start);
            // Read after the start is typed but before the key, so this shows that Ok needs the
            // key address.
            okEnabledWithoutKey = ok->isEnabled();
            dialog.regionNumberSpin->setValue(5);
            dialog.regionModeSpin->setValue(2);
            dialog.keyEdit->setText(keyAddress);
            okEnabledWhenFilled = ok->isEnabled();
            // On a refusal the boxes appear during this click and the dialog stays open.
            ok->click();
            openAfterOk = dialog.isVisible();
            if (!accepted) {
                // A refusal empties the start field. The key field is emptied only when the key
                // was refused too, which is when two boxes are expected.
                QVERIFY(dialog.startEdit->text().isEmpty());
                QCOMPARE(dialog.keyEdit->text().isEmpty(), shown.size() == 2);
            }
        });
        // The answerer reaches the dialog while it is shown and runs the inspector above.
        dialog.show();
        // In the row where start and key are both unreadable, the two boxes come in order: start
        // first, then key.
        QCOMPARE(boxes(), shown);
        QVERIFY(!okEnabledWithoutKey);
        QVERIFY(okEnabledWhenFilled);
        QCOMPARE(openAfterOk, !accepted);
        if (accepted) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // Values parsed from the typed or shown text; in the "octal and decimal" row, for
            // example, these are 8 and 16.
            QCOMPARE(dialog.startAddress, std::uint32_t(startValue));
            QCOMPARE(dialog.regionNumber, 5u);
            QCOMPARE(dialog.regionMode, 2u);
            QCOMPARE(dialog.keyAddress, std::uint32_t(keyValue));
        }
    }

    void addingFiles()
    {
        // A raw binary whose description is cancelled is not added.
        addExternal("ext.bin");
        // No answers means the description dialog is cancelled, so neither the records, the batch
        // nor the model gets the file.
        QVERIFY(page->externalRecords.empty());
        QVERIFY(page->externalBatch.isEmpty());
        QVERIFY(!page->externalRemove->isEnabled());

        QString shownStart;
        // This inspector types only the key address, so the region spins keep their defaults.
        session->answerer.setInspector([&shownStart](QDialog* dialog) {
            if (auto* described = qobject_cast<ExtFirAddInfoDialog*>(dialog)) {
                shownStart = described->startEdit->text();
                described->keyEdit->setText("0x40");
                described->buttons->button(QDialogButtonBox::Ok)->click();
            }
        });
        session->answerer.answerFileDialogs({path("ext.hex")});
        page->externalAdd->click();
        ModalAnswerer::settle();
        // The start shown is the first address of ext.hex, written by init() at 0x90010000.
        QCOMPARE(shownStart, QStringLiteral("0x90010000"));
        QVERIFY(page->externalRemove->isEnabled());

        // S-record and ELF files open the dialog too, their start shown
        // read-only; Cancel leaves them out. Files of other kinds are
        // refused.
        bool startReadOnly = false;
        int dialogs = 0;
        session->answerer.setInspector([&](QDialog* dialog) {
            if (auto* described = qobject_cast<ExtFirAddInfoDialog*>(dialog)) {
                ++dialogs;
                shownStart = described->startEdit->text();
                startReadOnly = described->startEdit->isReadOnly();
                described->regionNumberSpin->setValue(4);
                described->regionModeSpin->setValue(2);
                described->keyEdit->setText("0x80");
                described->buttons->button(QDialogButtonBox::Ok)->click();
            }
        });
        pickExternal("ext.srec");
        QCOMPARE(dialogs, 1);
        QCOMPARE(shownStart, QStringLiteral("0x90030000"));
        QVERIFY(startReadOnly);
        pickExternal("ext.elf");
        QCOMPARE(dialogs, 2);
        // The ELF fixture's start is shown without a leading zero. extBinInfos[2] below holds the
        // same value, 0x08000000.
        QCOMPARE(shownStart, QStringLiteral("0x8000000"));
        QVERIFY(startReadOnly);
        // With no inspector left, the next description dialog is cancelled.
        session->answerer.setInspector({});
        addExternal("ext.srec"); // cancelled
        // A csv is not a firmware format and is refused with a box. No dialog opens, since the
        // dialog count stays 2 at the end.
        addExternal("ob.csv");
        // An ELF object without loadable segments holds no byte to place.
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/object.o"), path("object.o")));
        // The refusal box comes from reading the file.
        pickExternal("object.o");
        // An internal raw binary asks only for a start address, through AddressDialog.
        addInternal("int.bin", {{"0x08004000"}});
        // An internal S-record file carries its own start and gets no dialog, so the same file can
        // be in both lists.
        addInternal("ext.srec");
        // Exactly two boxes, from ob.csv and object.o; the cancelled S-record file made none.
        QCOMPARE(boxes(), (QStringList{"Error: Unable to create an KPV image from the format of : ob.csv",
                                       "Error: The file object.o is invalid"}));
        QCOMPARE(dialogs, 2);
        // The order of addition is kept: ext.hex, then ext.srec, then ext.elf. The cancelled and
        // refused files are absent.
        QCOMPARE(page->externalPaths, (QStringList{path("ext.hex"), path("ext.srec"), path("ext.elf")}));
        QCOMPARE(page->externalModel->rowCount(), 3);
        QCOMPARE(page->externalModel->item(1)->text(), QStringLiteral("ext.srec"));
        // Exactly one description per external file, kept at the same index as its path.
        QCOMPARE(page->extBinInfos.size(), 3);
        QCOMPARE(page->extBinInfos[0].startAddress, 0x90010000u);
        QCOMPARE(page->extBinInfos[0].keyAddress, 0x40u);
        QCOMPARE(page->extBinInfos[1].startAddress, 0x90030000u);
        QCOMPARE(page->extBinInfos[1].regionNumber, 4u);
        QCOMPARE(page->extBinInfos[1].regionMode, 2u);
        QCOMPARE(page->extBinInfos[1].keyAddress, 0x80u);
        QCOMPARE(page->extBinInfos[2].startAddress, 0x08000000u);
        QCOMPARE(page->internalPaths, (QStringList{path("int.bin"), path("ext.srec")}));
        // The internal raw binary is placed at the start typed into AddressDialog.
        QCOMPARE(page->internalRecords[0]->segments.front().address, 0x08004000u);
        // The last file picked through any dialog is remembered by the container.
        QCOMPARE(container->lastFilePath, path("ext.srec"));
        // Internal files never get a description.
        QCOMPARE(page->extBinInfos.size(), 3);
    }

    void selectionAndInformation()
    {
        addInternal("fw.hex");
        addInternal("int.bin", {{"0x08004000"}});
        addExternal("ext.bin", {{"0x90000000", "3", "1", "0x100"}});
        addExternal("ext.srec", {{"", "5", "2", "0x2000"}});

        // Starts on the second info tab, so the switch caused by the selection below can be seen.
        page->infoTabs->setCurrentIndex(1);
        page->internalList->setCurrentIndex(page->internalModel->index(1, 0));
        QCOMPARE(page->infoTabs->currentIndex(), 0);
        // 0x40 bytes shows as "64 B". An internal file has no region, mode or key, so the last
        // three columns show "-".
        QCOMPARE(tableRow(*page->firOverview, 0), (QStringList{"int.bin", "Binary", "64 B", "-", "-", "-"}));
        QCOMPARE(tableRow(*page->firSegments, 0), (QStringList{"1", "64 B", "0x8004000"}));
        QCOMPARE(page->firOverview->item(0, 0)->toolTip(), QStringLiteral("int.bin"));
        QCOMPARE(page->firOverview->item(0, 0)->background().color(), PageWidgets::kLightAccent);
        QCOMPARE(page->firOverview->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
        QVERIFY(page->internalRemove->isEnabled());
        QVERIFY(!page->externalRemove->isEnabled());

        // Selecting in the other list takes the first list's selection away.
        page->externalList->setCurrentIndex(page->externalModel->index(0, 0));
        QVERIFY(!page->internalList->selectionModel()->hasSelection());
        QVERIFY(!page->internalRemove->isEnabled());
        QVERIFY(page->externalRemove->isEnabled());
        // Region 3, mode 1 and key 0x100 show in hexadecimal; 0x100 bytes is "256 B".
        QCOMPARE(tableRow(*page->firOverview, 0), (QStringList{"ext.bin", "Binary", "256 B", "0x3", "0x1", "0x100"}));
        QCOMPARE(tableRow(*page->firSegments, 0), (QStringList{"1", "256 B", "0x90000000"}));
        QCOMPARE(page->firSegments->item(0, 2)->background().color(), PageWidgets::kDarkBlue);
        QCOMPARE(page->firSegments->item(0, 2)->foreground().color(), QColor(Qt::white));

        page->externalList->setCurrentIndex(page->externalModel->index(1, 0));
        // The size column comes from the file on disk, not from its 0x20 data bytes, so it is
        // computed with the same sizeText helper.
        QCOMPARE(tableRow(*page->firOverview, 0), (QStringList{"ext.srec", "S-Record", PageWidgets::sizeText(
                                                                  QFileInfo(path("ext.srec")).size()),
                                                              "0x5", "0x2", "0x2000"}));
        QCOMPARE(tableColumn(*page->firSegments, 2), QStringList{"0x90030000"});
        // Every value is readable in full: in its column, or in its tool tip.
        for (int column = 0; column < page->firOverview->columnCount(); ++column) {
            const QTableWidgetItem* item = page->firOverview->item(0, column);
            // 8 pixels of each column are taken as margin; a value must fit in the rest or carry
            // its full text in the tool tip.
            const int room = page->firOverview->columnWidth(column) - 8;
            QVERIFY2(page->firOverview->fontMetrics().horizontalAdvance(item->text()) <= room ||
                         item->toolTip() == item->text(),
                     qPrintable(item->text()));
        }

        // Clearing the selection empties both information tables and shows no box.
        page->externalList->clearSelection();
        QCOMPARE(page->firSegments->rowCount(), 0);
        QVERIFY(!page->firOverview->item(0, 0));
        QVERIFY(boxes().isEmpty());
    }

    // A file's description goes with the file, whatever stands before it in
    // the list.
    void removeKeepsDescriptionsInStep()
    {
        // The S-record description keeps the file's start, 0x90030000, with region 4 and key 0x40.
        addExternal("ext.srec", {{"", "4", "1", "0x40"}});
        addExternal("ext.bin", {{"0x90000000", "1", "0", "0x10"}});
        addExternal("ext2.bin", {{"0x90008000", "2", "3", "0x20"}});
        QCOMPARE(page->extBinInfos.size(), 3);

        // Removes the middle row, ext.bin. The description at index 1 must go with it, leaving
        // ext.srec's at 0 and ext2.bin's at 1.
        page->externalList->setCurrentIndex(page->externalModel->index(1, 0));
        page->externalRemove->click();
        QCOMPARE(page->externalPaths, (QStringList{path("ext.srec"), path("ext2.bin")}));
        QCOMPARE(page->extBinInfos.size(), 2);
        QCOMPARE(page->extBinInfos[0].startAddress, 0x90030000u);
        QCOMPARE(page->extBinInfos[0].regionNumber, 4u);
        QCOMPARE(page->extBinInfos[1].startAddress, 0x90008000u);
        QCOMPARE(page->extBinInfos[1].regionMode, 3u);

        // Removing the first row moves ext2.bin's description to index 0.
        page->externalList->setCurrentIndex(page->externalModel->index(0, 0));
        page->externalRemove->click();
        QCOMPARE(page->extBinInfos.size(), 1);
        QCOMPARE(page->extBinInfos[0].startAddress, 0x90008000u);
        page->externalList->setCurrentIndex(page->externalModel->index(0, 0));
        page->externalRemove->click();
        QVERIFY(page->extBinInfos.isEmpty());
        QVERIFY(page->externalRecords.empty());
        QCOMPARE(page->externalModel->rowCount(), 0);
        // With the list empty there is no selection, so Remove is disabled again.
        QVERIFY(!page->externalRemove->isEnabled());
        // With nothing current, Remove does nothing.
        page->RemoveFirmEx();

        // The internal list is removed the same way, through its own selection.
        addInternal("fw.hex");
        page->internalList->setCurrentIndex(page->internalModel->index(0, 0));
        page->internalRemove->click();
        QVERIFY(page->internalRecords.empty());
        QVERIFY(!page->internalRemove->isEnabled());
    }

    void fileChoices()
    {
        // The KPV page's key, nonce and option-byte buttons fill this page
        // too; its own "Open" buttons run the same choices.
        session->answerer.answerFileDialogs({path("key.bin"), path("nonce.bin"), path("ob.csv"), path("keys.kcsv")});
        // The KPV page's buttons are clicked here, yet the KPVx fields get the key and option-byte
        // paths as well.
        container->kpvPage->keyOpen->click();
        page->nonceOpen->click();
        container->kpvPage->obOpen->click();
        page->keyAreaOpen->click();
        ModalAnswerer::settle();
        QCOMPARE(page->keyEdit->text(), path("key.bin"));
        // A choice made on the KPVx page fills the KPV page's nonce field too.
        QCOMPARE(container->kpvPage->nonceEdit->text(), path("nonce.bin"));
        QCOMPARE(page->nonceEdit->text(), path("nonce.bin"));
        QCOMPARE(page->obEdit->text(), path("ob.csv"));
        QCOMPARE(page->keyAreaEdit->text(), path("keys.kcsv"));
        QCOMPARE(container->lastFilePath, path("keys.kcsv"));
        // No answer is queued, so this dialog is cancelled: the field keeps its text but the
        // remembered path is cleared.
        page->keyAreaOpen->click();
        QCOMPARE(page->keyAreaEdit->text(), path("keys.kcsv"));
        QVERIFY(container->lastFilePath.isEmpty());

        // The folder must exist so that it can be picked.
        QDir().mkpath(path("x"));
        // Each of the three choices below is answered with folder x.
        session->answerer.answerFileDialogs({path("x"), path("x"), path("x")});
        page->outputFolderButton->click();
        ModalAnswerer::settle();
        // Picking a folder gives the output a default file name, out.kpvx, inside it.
        QCOMPARE(page->outputEdit->text(), path("x/out.kpvx"));

        // The "Generate" buttons write this page's own file names.
        container->mainTabWidget->setCurrentWidget(container->kpvxPage);
        // The key and nonce files are written into the chosen folder under the KPVx page's own
        // names.
        page->keyGenerate->click();
        ModalAnswerer::settle();
        page->nonceGenerate->click();
        ModalAnswerer::settle();
        QCOMPARE(page->keyEdit->text(), path("x/KpvxGeneratedKey.bin"));
        // The generated key is 16 bytes and the nonce 12, the sizes that "Generate KPVx" requires.
        QCOMPARE(read("x/KpvxGeneratedKey.bin").size(), 16);
        QCOMPARE(page->nonceEdit->text(), path("x/KpvxGeneratedNonce.bin"));
        QCOMPARE(read("x/KpvxGeneratedNonce.bin").size(), 12);
        // Generating on the KPVx page leaves the KPV page's key field as it was.
        QCOMPARE(container->kpvPage->keyEdit->text(), path("key.bin"));
    }

    // ---- "Generate KPVx" ----

    // A package named like one of its inputs (through a symbolic or a hard
    // link, the name keeping its suffix) is refused before anything is
    // written.
    void outputNamingAnInput()
    {
        // fillPage gives a page that would otherwise generate, so only the output name can cause
        // the refusal.
        fillPage(4);
        // The link keeps the .kpvx suffix, so the suffix check passes and only the same-file check
        // can refuse it.
        QVERIFY(QFile::link(path("ext.bin"), path("ext-link.kpvx")));
        hardLink("nonce.bin", "nonce-hard.kpvx");
        // Saved so the comparisons below show that the refusal wrote nothing to either input.
        const QByteArray external = read("ext.bin");
        const QByteArray nonce = read("nonce.bin");
        const struct {
            const char* output;
            const char* role;
            const char* input;
        } cases[] = {{"ext-link.kpvx", "external firmware file", "ext.bin"}, {"nonce-hard.kpvx", "nonce file", "nonce.bin"}};
        for (const auto& c : cases) {
            page->outputEdit->setText(path(c.output));
            // Nothing stays queued from the earlier case, so only the refusal box can appear.
            session->answerer.clear();
            // The slot is called directly, without the button's enabling rule.
            page->GenerateKpvx();
            compareBoxes({"Error: The output KPVx file " + path(c.output) + " names the same file as the " + c.role + " "
                          + path(c.input)});
            QCOMPARE(read("ext.bin"), external);
            QCOMPARE(read("nonce.bin"), nonce);
        }
    }

    void generateChecks_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("emptied");
        // Builds the one-box expectation for a plain error line.
        const auto error = [](const char* text) { return QStringList{QStringLiteral("Error: ") + text}; };
        QTest::newRow("no device") << 0 << "" << "" << error("MCU product must be selected") << false;
        // The suffix check is case-sensitive: ".KPVX" is refused.
        QTest::newRow("upper-case suffix") << 4 << "output" << "out.KPVX"
                                           << error("KPVx file must have the .kpvx extension") << false;
        // Removing ext.bin, the only external file, leaves the external list empty.
        QTest::newRow("no external file") << 4 << "external" << "" << error("External firmware files is empty")
                                          << false;
        // low.hex adds 0x08000040 to 0x0800005F, which overlaps fw.hex's last 0x10 bytes.
        QTest::newRow("overlapping internal files")
            << 4 << "internal" << "low.hex"
            << QStringList{"*", "Error: Overlap between segments, Unable to merge firmware files"} << false;
        // The last column says whether the checked field is emptied after the refusal.
        QTest::newRow("key missing") << 4 << "key" << "nokey.bin"
                                     << error("The file nokey.bin does not exist, please check the file's path")
                                     << true;
        // n16.bin holds the 16-byte key text, four bytes more than the 12 a nonce needs.
        QTest::newRow("nonce of 16 bytes") << 4 << "nonce" << "n16.bin"
                                           << error("Size of n16.bin is expected to be 12 bytes") << true;
        // An empty option-byte field gives a warning, not an error, and nothing is written.
        QTest::newRow("option bytes empty")
            << 4 << "ob" << ""
            << QStringList{"Warning: An option bytes configuration csv file is mandatory for KPVx application"}
            << false;
        QTest::newRow("option bytes not csv") << 4 << "ob" << "fw.hex"
                                              << error("Option bytes file is not in a csv format") << true;
        QTest::newRow("option bytes missing") << 4 << "ob" << "no.csv"
                                              << QStringList{"*", "Error: Failure to open Option bytes file"} << true;
        QTest::newRow("key areas not csv") << 4 << "keyArea" << "fw.hex"
                                           << error("area bytes file is not in a csv format") << true;
        QTest::newRow("key areas missing") << 4 << "keyArea" << "no.kcsv"
                                           << QStringList{"*", "Error: Failure to open Key areas file"} << true;
        // Without a "0x" prefix, "12AB" is not read as a number.
        QTest::newRow("RAM not a number") << 4 << "ram" << "12AB" << error("Invalid RAM size") << false;
        // Device index 1 requires a readable continuation token.
        QTest::newRow("R3 token empty") << 1 << "token" << "" << error("Continuation token address is empty")
                                        << false;
        QTest::newRow("R3 token not a number") << 1 << "token" << "abc"
                                               << error("Invalid continuation token address") << false;
        // Device index 2 does not need a token, so an empty one still builds the package.
        QTest::newRow("T4A/T4B token empty") << 2 << "token" << ""
                                             << QStringList{"Success: KPVx successfully created"} << false;
        // 0x40 is accepted as a number, but the package builder refuses a RAM size that small.
        QTest::newRow("engine refuses the RAM size")
            << 4 << "ram" << "0x40" << QStringList{"*", "Error: Error occured when preparing an KPV image"} << false;
    }
    void generateChecks()
    {
        QFETCH(int, device);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QStringList, shown);
        QFETCH(bool, emptied);
        fillPage(device);
        // Maps the row's field name to its edit. "internal", "external" and "" name no edit.
        QLineEdit* edit = field == "key"       ? page->keyEdit
                          : field == "nonce"   ? page->nonceEdit
                          : field == "ob"      ? page->obEdit
                          : field == "keyArea" ? page->keyAreaEdit
                          : field == "output"  ? page->outputEdit
                          : field == "ram"     ? page->ramEdit
                          : field == "token"   ? page->tokenEdit
                                               : nullptr;
        // The RAM and token fields take values, not file names, so they are not made into paths.
        const bool isPath = field != "ram" && field != "token";
        if (edit)
            edit->setText(value.isEmpty() || !isPath ? value : path(value));
        // Adds low.hex as a second internal file. That is why two internal records remain at the
        // end.
        if (field == "internal")
            addInternal(value);
        if (field == "external") {
            // Selecting and removing the only external row leaves the external list empty.
            page->externalList->setCurrentIndex(page->externalModel->index(0, 0));
            page->externalRemove->click();
        }
        session->answerer.clear();
        page->GenerateKpvx();
        compareBoxes(shown);
        // A field is empty afterwards when the refusal cleared it or when it was set empty.
        if (edit)
            QCOMPARE(edit->text().isEmpty(), emptied || value.isEmpty());
        // Only a final success box means a package file was written.
        const bool written = shown.last().startsWith(QLatin1String("Success"));
        QCOMPARE(QFileInfo::exists(path("out.kpvx")), written);
        // A refusal keeps the lists.
        QCOMPARE(page->internalRecords.size(), std::size_t(field == "internal" ? 2 : 1));
    }

    // Every external area starts with its own file's description. With
    // "VelmoR3", where the page sets the pause/resume flag as the
    // command-line program always does, the two write the same bytes.
    void packages_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("hash");
        QTest::addColumn<bool>("keyAreas");
        QTest::addColumn<QString>("ram");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("types");
        // Each letter is one area type in package order. "E" marks an external area; each row here
        // holds two external files. An empty string skips the type check.
        QTest::newRow("P8, hash, key areas") << 4 << true << true << "" << "" << "FKEEC";
        QTest::newRow("J8, no hash") << 7 << false << false << "" << "" << "FEEC";
        QTest::newRow("R3, key areas") << 1 << true << true << "0x1E000" << "0x0801E000" << "FKPREPREPRC";
        // The small RAM budget still succeeds; its area layout is not pinned down.
        QTest::newRow("R3, small RAM budget") << 1 << false << false << "0x200" << "0x0801E000" << "";
    }
    void packages()
    {
        QFETCH(int, device);
        QFETCH(bool, hash);
        QFETCH(bool, keyAreas);
        QFETCH(QString, ram);
        QFETCH(QString, token);
        QFETCH(QString, types);
        fillPage(device);
        // ext2.bin starts at 0x90001000. ext.bin ends at 0x900000FF, so the two never overlap, and
        // any area below 0x90001000 belongs to ext.bin.
        addExternal("ext2.bin", {{"0x90001000", "6", "2", "0x2000"}});
        page->hashCheck->setChecked(hash);
        // Version 3 must reach every area, as the loop below checks.
        page->versionSpin->setValue(3);
        page->ramEdit->setText(ram);
        page->tokenEdit->setText(token);
        if (keyAreas)
            page->keyAreaEdit->setText(path("keys.kcsv"));
        // A selection is made so the check after generating can show that it is cleared.
        page->externalList->setCurrentIndex(page->externalModel->index(0, 0));
        QVERIFY(page->generateButton->isEnabled());
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{"Success: KPVx successfully created"});
        const QByteArray package = read("out.kpvx");
        QVERIFY(!package.isEmpty());

        // For device index 1, a package built by the command-line program from the same inputs
        // must be identical, byte for byte.
        if (device == 1) {
            // These options mirror the page's fields, including both -firx descriptions and the
            // page's hash, RAM and token.
            QStringList arguments{"-kpv", "-fir", path("fw.hex"), "-firx", path("ext.bin"), "0x90000000", "3", "1",
                                  "0x100", "-firx", path("ext2.bin"), "0x90001000", "6", "2", "0x2000",
                                  "-k", path("key.bin"), "-n", path("nonce.bin"), "-v", "3", "-ob", path("ob.csv"),
                                  "-hash", hash ? "1" : "0", "-rs", ram, "-ct", token, "-o", path("cli.kpvx")};
            if (keyAreas)
                arguments << "-kx" << path("keys.kcsv");
            runCommandLine(arguments);
            QCOMPARE(package, read("cli.kpvx"));
        }

        // Decoded with the same key and nonce that were written to key.bin and nonce.bin.
        const DecodedPackage decoded = decodePackage(package, key(), nonce());
        QCOMPARE(QString::fromStdString(decoded.error), QString());
        // The protocol field is 2 with "Generate Hash" checked and 1 without.
        QCOMPARE(decoded.protocol, std::uint16_t(hash ? 2 : 1));
        if (!types.isEmpty())
            QCOMPARE(QString::fromStdString(decoded.types()), types);
        int firmwareAreas = 0;
        int externalAreas = 0;
        for (const DecodedArea& area : decoded.areas) {
            QCOMPARE(area.version, std::uint8_t(3));
            firmwareAreas += area.type == 'F';
            if (area.type != 'E')
                continue;
            ++externalAreas;
            const QByteArray block = area.plaintext.left(16);
            if (area.address < 0x90001000)
                QCOMPARE(block, informationBlock(3, 1, 0x100));
            else
                QCOMPARE(block, informationBlock(6, 2, 0x2000));
        }
        // At least one external area per external file.
        QVERIFY(externalAreas >= 2);

        // The viewer shows the package just written, in front, and nothing
        // stays selected.
        QCOMPARE(page->infoTabs->currentIndex(), 1);
        // The overview row holds the name, the size, "01", the firmware and external area counts,
        // and the total number of areas.
        QCOMPARE(tableRow(*page->viewer->overview, 0),
                 (QStringList{"out.kpvx", PageWidgets::sizeText(package.size()), "01",
                              QString::number(firmwareAreas), QString::number(externalAreas),
                              QString::number(decoded.areas.size())}));
        QCOMPARE(page->viewer->overview->item(0, 2)->background().color(), PageWidgets::kDarkBlue);
        QCOMPARE(page->viewer->segments->rowCount(), static_cast<int>(decoded.areas.size()));
        // One "External" row in the type column for each external area decoded.
        QCOMPARE(tableColumn(*page->viewer->segments, 1).count("External"), externalAreas);
        // Generating clears both list selections, so both Remove buttons are disabled.
        QVERIFY(!page->externalList->selectionModel()->hasSelection());
        QVERIFY(!page->externalRemove->isEnabled());
        QVERIFY(!page->internalRemove->isEnabled());
    }

    // Each external file, whatever its format, is described in the dialog
    // (a raw binary's start typed, the others' shown); every one of its
    // areas begins with its block, then its bytes. With "VelmoR3" the page
    // writes the command-line program's bytes for the same inputs.
    void externalFormats_data()
    {
        QTest::addColumn<QString>("file");
        // The description dialog shows a start for every format except the raw binary, whose start
        // is typed.
        QTest::addColumn<QString>("start"); // typed for a raw binary, else shown
        QTest::addColumn<QStringList>("arguments"); // of -firx after the file
        QTest::addColumn<QString>("imageOfTheBytes"); // the file's bytes as Intel HEX
        // Region number, mode and key address. The raw binary's row adds its start first, just as
        // -firx takes it.
        QTest::newRow("Intel HEX") << "ext.hex" << "0x90010000" << QStringList{"2", "1", "0x08003000"}
                                   << "ext.hex";
        QTest::newRow("S-record") << "ext.srec" << "0x90030000" << QStringList{"7", "3", "0x08003000"}
                                  << "srec-image.hex";
        // objcopy's HEX image of the ELF file gives its bytes.
        QTest::newRow("ELF") << "ext.elf" << "0x8000000" << QStringList{"5", "2", "0x08003000"} << "elf-image.hex";
        QTest::newRow("raw binary") << "ext.bin" << "0x90000000"
                                    << QStringList{"0x90000000", "6", "0", "0x08003000"} << "bin-image.hex";
    }
    void externalFormats()
    {
        QFETCH(QString, file);
        QFETCH(QString, start);
        QFETCH(QStringList, arguments);
        QFETCH(QString, imageOfTheBytes);
        // These reference images place the same bytes at the same starts as ext.srec and ext.bin.
        write("srec-image.hex", intelHex(0x90030000, firmware(0x20, 8)));
        write("bin-image.hex", intelHex(0x90000000, firmware(0x100, 4)));
        // Internal firmware clear of the ELF file's addresses.
        write("high.hex", intelHex(0x08180000, firmware(0x50, 1)));
        const bool raw = file.endsWith(QLatin1String(".bin"));
        // Drops the raw binary's start, so that indices 0 to 2 are region, mode and key for every
        // row.
        const QStringList values = raw ? arguments.mid(1) : arguments;
        // Base 0 reads "0x08003000" as hexadecimal and "2" as decimal.
        const std::uint32_t number = values[0].toUInt(nullptr, 0);
        const std::uint32_t mode = values[1].toUInt(nullptr, 0);
        const std::uint32_t keyAddress = values[2].toUInt(nullptr, 0);

        // Device index 1 fills the RAM field with 0x1E000 and locks "Generate Hash" checked. The
        // command line below passes those same values.
        page->mcuCombo->setCurrentIndex(1);
        // Device index 1 needs a continuation token.
        page->tokenEdit->setText("0x0801E000");
        addInternal("high.hex");
        QString shownStart;
        bool readOnly = true;
        session->answerer.setInspector([&](QDialog* dialog) {
            auto* described = qobject_cast<ExtFirAddInfoDialog*>(dialog);
            if (!described)
                return;
            shownStart = described->startEdit->text();
            readOnly = described->startEdit->isReadOnly();
            if (raw)
                described->startEdit->setText(start);
            described->regionNumberSpin->setValue(static_cast<int>(number));
            described->regionModeSpin->setValue(static_cast<int>(mode));
            described->keyEdit->setText(values[2]);
            described->buttons->button(QDialogButtonBox::Ok)->click();
        });
        pickExternal(file);
        // A raw binary shows an empty, editable start. Every other format shows its own start,
        // read-only.
        QCOMPARE(shownStart, raw ? QString() : start);
        QCOMPARE(readOnly, !raw);
        QCOMPARE(page->extBinInfos.size(), 1);

        // The information table shows the file's values.
        page->externalList->setCurrentIndex(page->externalModel->index(0, 0));
        // The last three overview columns show the description in the hexadecimal form that
        // hexAddress gives.
        QCOMPARE(tableRow(*page->firOverview, 0).mid(3),
                 (QStringList{PageWidgets::hexAddress(number), PageWidgets::hexAddress(mode),
                              PageWidgets::hexAddress(keyAddress)}));

        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->obEdit->setText(path("ob.csv"));
        page->outputEdit->setText(path("out.kpvx"));
        page->versionSpin->setValue(3);
        // Nothing stays queued, so a question or error would appear in boxes() beside the success
        // line.
        session->answerer.clear();
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{"Success: KPVx successfully created"});
        const QByteArray package = read("out.kpvx");

        // The file's -firx values are the row's arguments, so the page and the command line
        // describe it identically.
        runCommandLine(QStringList{"-kpv", "-fir", path("high.hex"), "-firx", path(file)} + arguments
                       + QStringList{"-k", path("key.bin"), "-n", path("nonce.bin"), "-v", "3", "-ob",
                                     path("ob.csv"), "-hash", "1", "-rs", "0x1E000", "-ct", "0x0801E000", "-o",
                                     path("cli.kpvx")});
        QCOMPARE(package, read("cli.kpvx"));
        // "VelmoR3" checks and locks "Generate Hash".
        QVERIFY(page->hashCheck->isChecked());
        // The file's bytes, area by area, as a package of the HEX image
        // holds them.
        runCommandLine({"-kpv", "-fir", path(imageOfTheBytes), "-k", path("key.bin"), "-n", path("nonce.bin"), "-v",
                        "3", "-ob", path("ob.csv"), "-o", path("bytes.kpv")});

        const DecodedPackage decoded = decodePackage(package, key(), nonce());
        QCOMPARE(QString::fromStdString(decoded.error), QString());
        const DecodedPackage bytes = decodePackage(read("bytes.kpv"), key(), nonce());
        QCOMPARE(QString::fromStdString(bytes.error), QString());
        // Keeps only the external areas, in package order, to pair them with the reference
        // package's areas.
        std::vector<DecodedArea> external;
        for (const DecodedArea& area : decoded.areas) {
            if (area.type == 'E')
                external.push_back(area);
        }
        QCOMPARE(external.size() + 1, bytes.areas.size()); // and the option-byte area
        for (std::size_t i = 0; i < external.size(); ++i) {
            QCOMPARE(external[i].address, bytes.areas[i].address);
            // Each external area is the 16-byte block followed by exactly the bytes of the
            // matching reference area, at the same address.
            QCOMPARE(external[i].plaintext, informationBlock(number, mode, keyAddress) + bytes.areas[i].plaintext);
        }
    }

    void emptyInternalList()
    {
        page->mcuCombo->setCurrentIndex(3);
        // Only an external file; the internal list stays empty.
        addExternal("ext.bin", {{"0x90000000", "1", "1", "0"}});
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->obEdit->setText(path("ob.csv"));
        page->outputEdit->setText(path("out.kpvx"));
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{"Success: KPVx successfully created"});
        const DecodedPackage decoded = decodePackage(read("out.kpvx"), key(), nonce());
        QCOMPARE(QString::fromStdString(decoded.error), QString());
        // The package holds one external area and one "C" area, and no firmware area.
        QCOMPARE(QString::fromStdString(decoded.types()), QStringLiteral("EC"));
        // The overview counts 0 firmware areas, 1 external area and 2 areas in all.
        QCOMPARE(tableRow(*page->viewer->overview, 0).mid(3), (QStringList{"0", "1", "2"}));
    }

    void overwriteAndFailures()
    {
        fillPage(4);
        write("out.kpvx", "earlier");
        // Refusing the overwrite question leaves the old file and fills no viewer table.
        session->answerer.answerBoxes({QMessageBox::No});
        page->generateButton->click();
        QCOMPARE(boxes(),
                 QStringList{"File exists: The file out.kpvx already exists, do you want to overwrite it ?"});
        QCOMPARE(read("out.kpvx"), QByteArray("earlier"));
        QCOMPARE(page->viewer->segments->rowCount(), 0);

        session->answerer.clear();
        // Agreeing overwrites the file, and the viewer shows at least three areas.
        session->answerer.answerBoxes({QMessageBox::Yes});
        page->generateButton->click();
        QCOMPARE(boxes().last(), QStringLiteral("Success: KPVx successfully created"));
        QVERIFY(page->viewer->segments->rowCount() >= 3);

        // A failed build empties the package tables and keeps lists and fields.
        session->answerer.clear();
        // 0x40 makes the builder fail, as in the "engine refuses the RAM size" row.
        page->ramEdit->setText("0x40");
        page->generateButton->click();
        QCOMPARE(boxes().last(), QStringLiteral("Error: Error occured when preparing an KPV image"));
        QCOMPARE(page->viewer->segments->rowCount(), 0);
        QVERIFY(!page->viewer->overview->item(0, 0));
        // The external list and the RAM field survive the failure, so the case can be fixed and
        // generated again.
        QCOMPARE(page->externalRecords.size(), std::size_t(1));
        QCOMPARE(page->ramEdit->text(), QStringLiteral("0x40"));

        // An output that cannot be created: no success, no file.
        session->answerer.clear();
        page->ramEdit->clear();
        // The output's folder does not exist. The refusal names the folder and the output, and
        // nothing is asked first.
        page->outputEdit->setText(path("nofolder/out.kpvx"));
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{"Error: The folder " + path("nofolder") + " of the output "
                                      + path("nofolder/out.kpvx") + " does not exist: nothing was written"});
        // The missing folder is not created.
        QVERIFY(!QFileInfo::exists(path("nofolder")));
    }

    // An output that no write could take is refused with the one line of
    // every page, before any work: no question, no package built or shown,
    // nothing written.
    void unwritableOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("box");
        // taken.kpvx is made a folder in the test. "%1" stands for the case folder and is replaced
        // before comparing.
        QTest::newRow("folder") << "taken.kpvx"
                                << "Error: The output %1/taken.kpvx is a folder, not a file: nothing was written";
        QTest::newRow("missing folder")
            << "nofolder/out.kpvx" << "Error: The folder %1/nofolder of the output %1/nofolder/out.kpvx does not "
                                      "exist: nothing was written";
        // A hard link to nonce.bin under a .kpvx name.
        QTest::newRow("input") << "nonce-hard.kpvx" << "Error: The output KPVx file %1/nonce-hard.kpvx names the same "
                                                       "file as the nonce file %1/nonce.bin";
    }
    void unwritableOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, box);
        // Creating a subfolder makes taken.kpvx a folder, not a file.
        QVERIFY(QDir().mkpath(path("taken.kpvx/inside")));
        hardLink("nonce.bin", "nonce-hard.kpvx");
        fillPage(4, output);
        // A snapshot of the folder, to show after the click that nothing was added or changed.
        const auto before = session->contents();
        session->answerer.clear();
        page->generateButton->click();
        // Only the one refusal box appears, with no overwrite question.
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        QCOMPARE(session->contents(), before);
        QCOMPARE(page->viewer->segments->rowCount(), 0);
    }

    // Every listed file is read again: a raw binary changed on disk goes in
    // at the start it was given; a file deleted since leaves the list with
    // its own description.
    void generateReloadsTheLists()
    {
        fillPage(4);
        addExternal("ext2.bin", {{"0x90008000", "2", "0", "0x20"}});
        // The record is kept as a raw pointer, so the check after generating can show that the
        // file was read again into a new record.
        FileData* before = page->externalRecords[0].get();
        // ext.bin shrinks to 0x80 bytes. The new record must keep the start typed when it was
        // added.
        write("ext.bin", firmware(0x80, 9));
        page->generateButton->click();
        QCOMPARE(boxes().last(), QStringLiteral("Success: KPVx successfully created"));
        QVERIFY(page->externalRecords[0].get() != before);
        QCOMPARE(page->externalRecords[0]->segments.front().address, 0x90000000u);
        QCOMPARE(page->externalRecords[0]->segments.front().size, 0x80u);

        // The last internal file gone: the list is empty and "Generate
        // KPVx" is disabled.
        session->answerer.clear();
        // With fw.hex deleted, generating empties the internal list and shows a single box.
        QFile::remove(path("fw.hex"));
        page->generateButton->click();
        QCOMPARE(boxes().size(), 1);
        QVERIFY(page->internalRecords.empty());
        // The enabling rule now disables "Generate KPVx" with no internal file left.
        QVERIFY(!page->generateButton->isEnabled());

        // A file gone from behind an S-record file takes its own
        // description with it.
        container->runClearSteps();
        // The S-record file keeps its own start, 0x90030000, ahead of the two raw binaries.
        addExternal("ext.srec", {{"", "4", "1", "0x40"}});
        addExternal("ext.bin", {{"0x90000000", "1", "0", "0x10"}});
        addExternal("ext2.bin", {{"0x90008000", "2", "0", "0x20"}});
        page->outputEdit->setText(path("out.kpvx"));
        session->answerer.clear();
        // The middle file disappears; its description, at index 1, must leave with it.
        QFile::remove(path("ext.bin"));
        page->GenerateKpvx();
        QCOMPARE(boxes().size(), 1);
        // ext.srec and ext2.bin keep their own descriptions, now at indices 0 and 1.
        QCOMPARE(page->externalPaths, (QStringList{path("ext.srec"), path("ext2.bin")}));
        QCOMPARE(page->extBinInfos.size(), 2);
        QCOMPARE(page->extBinInfos[0].startAddress, 0x90030000u);
        QCOMPARE(page->extBinInfos[1].startAddress, 0x90008000u);

        // An S-record file whose start moved on disk: its description
        // follows it, and its area begins with its block.
        session->answerer.clear();
        // The clear steps emptied the fields, so they are filled again, with a new output name.
        page->mcuCombo->setCurrentIndex(4);
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->obEdit->setText(path("ob.csv"));
        page->outputEdit->setText(path("moved.kpvx"));
        // The S-record file now starts at 0x90040000, and its description takes that start when
        // the file is read again.
        write("ext.srec", sRecords(0x90040000, firmware(0x20, 8)));
        page->GenerateKpvx();
        QCOMPARE(boxes(), QStringList{"Success: KPVx successfully created"});
        QCOMPARE(page->extBinInfos[0].startAddress, 0x90040000u);
        const DecodedPackage decoded = decodePackage(read("moved.kpvx"), key(), nonce());
        QCOMPARE(QString::fromStdString(decoded.error), QString());
        // Two external areas and the "C" area. No internal file is left since fw.hex was deleted.
        QCOMPARE(QString::fromStdString(decoded.types()), QStringLiteral("EEC"));
        for (const DecodedArea& area : decoded.areas) {
            // The moved file's area is its block, with the region, mode and key given when it was
            // added, followed by its 0x20 bytes. The other area is ext2.bin's.
            if (area.type == 'E' && area.address == 0x90040000u)
                QCOMPARE(area.plaintext, informationBlock(4, 1, 0x40) + firmware(0x20, 8));
            else if (area.type == 'E')
                QCOMPARE(area.plaintext.left(16), informationBlock(2, 0, 0x20));
        }
    }

    void viewer()
    {
        // A 4096-byte external file: its area holds 4112 bytes with the
        // description, shown as 4 KB; its address shows capital letters.
        page->mcuCombo->setCurrentIndex(3);
        // Region, mode and key are all zero; the start is typed as 0x9001E000.
        addExternal("page.bin", {{"0x9001E000", "0", "0", "0"}});
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->obEdit->setText(path("ob.csv"));
        page->outputEdit->setText(path("out.kpvx"));
        page->generateButton->click();
        ModalAnswerer::settle();
        // The size column reads "4 KB"; the address column is written in capital letters.
        QCOMPARE(tableRow(*page->viewer->segments, 0), (QStringList{"1", "External", "4 KB", "0x9001E000"}));
        QCOMPARE(page->viewer->segments->item(0, 2)->toolTip(), QStringLiteral("4096 Bytes"));
        QCOMPARE(page->viewer->segments->item(0, 0)->background().color(), PageWidgets::kDarkBlue);

        // Cancelling the browse changes no table but forgets the start.
        session->answerer.clear();
        // No file answer is queued, so the browse dialog is cancelled.
        page->viewer->browse->click();
        QVERIFY(container->lastFilePath.isEmpty());
        // The rows of the package just written stay: its external area and the area after it.
        QCOMPARE(page->viewer->segments->rowCount(), 2);

        // A deleted package: the box, and the old rows stay.
        QFile::copy(path("out.kpvx"), path("copy.kpvx"));
        // out.kpvx is deleted after being copied, so browsing to it fails while the copy remains.
        QFile::remove(path("out.kpvx"));
        session->answerer.answerFileDialogs({path("out.kpvx")});
        page->viewer->browse->click();
        QCOMPARE(boxes(), QStringList{"Error: Failure to parse KPV file, image doesn't exist."});
        // The failed path stays in the parse field even though the tables keep the old rows.
        QCOMPARE(page->viewer->parseEdit->text(), path("out.kpvx"));
        QCOMPARE(page->viewer->segments->rowCount(), 2);

        session->answerer.clear();
        session->answerer.answerFileDialogs({path("copy.kpvx")});
        // Tab 0 is shown first, so the switch to the KPVx information tab can be seen.
        page->infoTabs->setCurrentIndex(0);
        page->viewer->browse->click();
        QVERIFY(boxes().isEmpty());
        QCOMPARE(page->infoTabs->currentIndex(), 1);
        // The overview now names the copy.
        QCOMPARE(tableRow(*page->viewer->overview, 0).first(), QStringLiteral("copy.kpvx"));

        // Viewing a KPV package also clears the KPVx page's selections.
        page->externalList->setCurrentIndex(page->externalModel->index(0, 0));
        // Selecting makes Remove available, so the clearing that follows can be seen.
        QVERIFY(page->externalRemove->isEnabled());
        session->answerer.answerFileDialogs({path("copy.kpvx")});
        // Browsing on the KPV page's own viewer clears the selections on this page as well.
        container->kpvPage->viewer->browse->click();
        ModalAnswerer::settle();
        QVERIFY(!page->externalList->selectionModel()->hasSelection());
        QVERIFY(!page->externalRemove->isEnabled());
        QVERIFY(!page->internalRemove->isEnabled());
        // The KPV viewer shows the same two areas as the copied package.
        QCOMPARE(container->kpvPage->viewer->segments->rowCount(), 2);
    }

    // ---- restore and "Clear" ----

    void restoreExternalList()
    {
        // Five paths, two of them missing. The saved lists below give five values for each
        // description field.
        page->externalBatch = QStringList{path("ext.srec"), path("ext.bin"), path("missing.bin"), path("missing.elf"),
                                          path("ext.hex")};
        // Every file owns the description saved at its place; the missing
        // files keep theirs: the next file takes the one after them.
        page->ParseSavedFirmwEx({0x90030000u, 0x90000000u, 0x90010000u, 0x90050000u, 0x90020000u}, {4, 1, 9, 8, 2},
                                {1, 0, 9, 8, 3}, {0x40, 0x10, 0x90, 0x80, 0x20});
        // Traced: ext.srec takes index 0, ext.bin index 1, the two missing files use up indices 2
        // and 3, and ext.hex takes index 4, which is 0x90020000, region 2, mode 3, key 0x20.
        QCOMPARE(boxes().size(), 2); // the loader's reports of the missing files
        QCOMPARE(page->externalBatch, (QStringList{path("ext.srec"), path("ext.bin"), path("ext.hex")}));
        QCOMPARE(page->externalPaths, page->externalBatch);
        QCOMPARE(page->externalModel->rowCount(), 3);
        QCOMPARE(page->extBinInfos.size(), 3);
        QCOMPARE(page->extBinInfos[0].startAddress, 0x90030000u);
        QCOMPARE(page->extBinInfos[0].regionNumber, 4u);
        QCOMPARE(page->extBinInfos[0].keyAddress, 0x40u);
        QCOMPARE(page->extBinInfos[2].startAddress, 0x90020000u);
        QCOMPARE(page->extBinInfos[2].regionNumber, 2u);
        QCOMPARE(page->extBinInfos[2].regionMode, 3u);
        QCOMPARE(page->extBinInfos[2].keyAddress, 0x20u);
        // The restored records start at the saved starts. For ext.hex that is 0x90020000, not the
        // file's own 0x90010000.
        QCOMPARE(page->externalRecords[0]->segments.front().address, 0x90030000u);
        QCOMPARE(page->externalRecords[1]->segments.front().address, 0x90000000u);
        QCOMPARE(page->externalRecords[2]->segments.front().address, 0x90020000u);
        // A restore selects nothing, so Remove stays disabled.
        QVERIFY(!page->externalRemove->isEnabled());

        // Settings of an earlier version describe the raw images and Intel
        // HEX files alone: each of those takes its own, and the S-record and
        // ELF files, which have no values for their blocks, are not
        // restored.
        session->answerer.clear();
        // Clears the lists before the second restore, so it starts from nothing.
        container->runClearSteps();
        page->externalBatch = QStringList{path("ext.srec"), path("ext.bin"), path("missing.hex"), path("ext.elf"),
                                          path("ext.hex")};
        // Three values for five paths. ext.bin takes index 0, missing.hex uses up index 1, and
        // ext.hex takes index 2: 0x90010000, region 2, mode 3. ext.srec and ext.elf are dropped,
        // which gives the "Corrupted settings file" box beside the missing file's box.
        page->ParseSavedFirmwEx({0x90000000u, 0x90060000u, 0x90010000u}, {1, 9, 2}, {0, 9, 3}, {0x10, 0x90, 0x20});
        QCOMPARE(boxes().size(), 2);
        QCOMPARE(boxes().last(), QStringLiteral("Error: Corrupted settings file"));
        QCOMPARE(page->externalPaths, (QStringList{path("ext.bin"), path("ext.hex")}));
        QCOMPARE(page->extBinInfos.size(), 2);
        QCOMPARE(page->extBinInfos[0].regionNumber, 1u);
        QCOMPARE(page->extBinInfos[1].startAddress, 0x90010000u);
        QCOMPARE(page->extBinInfos[1].regionNumber, 2u);

        // Saved lists shorter than the files: the box, and the files
        // without values are not restored.
        session->answerer.clear();
        container->runClearSteps();
        page->externalBatch = QStringList{path("ext.bin"), path("ext2.bin"), path("ext.srec")};
        // Only ext.bin has a value in every list, since the region list holds one entry. ext2.bin
        // and ext.srec are dropped with a single box.
        page->ParseSavedFirmwEx({0x90000000u, 0x90001000u}, {1}, {0, 0}, {0x10, 0x20});
        QCOMPARE(boxes(), QStringList{"Error: Corrupted settings file"});
        QCOMPARE(page->externalPaths, QStringList{path("ext.bin")});
        QCOMPARE(page->extBinInfos.size(), 1);
    }

    void clearStep()
    {
        fillPage(4);
        addInternal("int.bin", {{"0x08004000"}});
        page->keyAreaEdit->setText(path("keys.kcsv"));
        page->versionSpin->setValue(9);
        page->ramEdit->setText("0x100");
        // A selection is made so the check below shows that clearing disables Remove.
        page->internalList->setCurrentIndex(page->internalModel->index(0, 0));
        container->runClearSteps();
        QVERIFY(page->internalRecords.empty());
        QVERIFY(page->externalRecords.empty());
        QVERIFY(page->internalPaths.isEmpty());
        QVERIFY(page->externalPaths.isEmpty());
        QVERIFY(page->extBinInfos.isEmpty());
        QCOMPARE(page->internalModel->rowCount(), 0);
        QCOMPARE(page->externalModel->rowCount(), 0);
        QVERIFY(!page->internalRemove->isEnabled());
        // Every one of these fields is emptied by the clear steps.
        for (QLineEdit* edit : {page->keyEdit, page->nonceEdit, page->obEdit, page->ramEdit,
                                page->tokenEdit, page->outputEdit})
            QVERIFY(edit->text().isEmpty());
        // The version spin box goes back to 0.
        QCOMPARE(page->versionSpin->value(), 0);
        // The key-area field is kept by the clear steps.
        QCOMPARE(page->keyAreaEdit->text(), path("keys.kcsv"));
        QCOMPARE(page->firSegments->rowCount(), 0);
    }
};

// Provides main(), which creates the application object that initTestCase then sets up.
QTEST_MAIN(KpvxPageTest)
#include "KpvxPageTest.moc"
