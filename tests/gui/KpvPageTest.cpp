// The KPV page driven through its widgets: the series switch, the enabling
// rule, the file lists with their start-address dialog, the key and nonce
// "Generate" buttons, "Generate KPV" with its checks and its package, and
// the package viewer.
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>


#include "pages/kpv/AddressDialog.h"
#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "PageTestCase.h"
#include "pages/PageWidgets.h"
#include "pages/PackageViewer.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/license/LicenseGeneration.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"
#include "IntelHexRecord.h"
#include "UserLocale.h"
#include "pages/ItemDelegate.h"
#include "LittleEndianFields.h"
#include "MainWindow.h"
#include "pages/ResizeFilter.h"
#include "TestFirmware.h"
#include "pages/VerticalTextDelegate.h"
#include "ReadOnlyFolder.h"

// Each test function runs between init, which writes a fresh set of input files, and cleanup;
// every modal is met by session->answerer, and boxes() returns what was shown.
class KpvPageTest : public PageTestCase<KpvPage> {
    Q_OBJECT

private:

    // Answers every start-address dialog with the given texts in turn, each
    // typed and confirmed with Ok; the dialog is cancelled once they run out.
    void answerAddresses(const QStringList& texts)
    {
        // The list sits behind a shared pointer because the lambda is stored and runs later, once
        // per dialog, and each answer it takes must stay taken across dialogs.
        auto remaining = std::make_shared<QStringList>(texts);
        session->answerer.setInspector([remaining](QDialog* dialog) {
            auto* address = qobject_cast<AddressDialog*>(dialog);
            if (!address)
                return;
            // A loop rather than a single answer: a refused address leaves the dialog open, so the
            // next text is tried until one closes it or the list is exhausted.
            while (!remaining->isEmpty() && address->isVisible()) {
                address->addressEdit->setText(remaining->takeFirst());
                address->buttons->button(QDialogButtonBox::Ok)->click();
            }
        });
    }
    void addFirmware(const QString& name, const QStringList& addresses = {})
    {
        // The addresses are queued before the click, because a raw binary's address dialog opens
        // during that click.
        answerAddresses(addresses);
        session->answerer.answerFileDialogs({path(name)});
        page->firmwareAdd->click();
        ModalAnswerer::settle();
    }
    // A page ready to generate for `series`, with one Intel HEX firmware.
    void fillPage(int series, const QString& output = QStringLiteral("out.kpv"))
    {
        // The series is set first because switching series changes other fields, such as the RAM
        // and token texts.
        page->mcuCombo->setCurrentIndex(series);
        addFirmware("fw.hex");
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->obEdit->setText(path("ob.csv"));
        page->outputEdit->setText(path(output));
    }

private slots:
    // Application-wide setup runs once for the whole class, before the first init.
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        startCase();
        // fw.hex covers 0x08000000 to 0x0800004F; low.hex starts at 0x08000040, inside that range,
        // which the overlapping-firmware case relies on.
        write("fw.hex", intelHex(0x08000000, firmware(0x50, 1)));
        write("low.hex", intelHex(0x08000040, firmware(0x20, 3)));
        // 0x40 bytes, listed later as "64 B".
        write("fw.bin", firmware(0x40, 2));
        write("key.bin", "0123456789ABCDE\n");
        write("nonce.bin", "0123456789A\n");
        // 16 bytes, the wrong size for a nonce, which must be 12.
        write("n16.bin", "0123456789ABCDE\n");
        write("ob.csv", "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\n");
        // A start word of 0; the address dialog supplies the real start, 0x08020000 in
        // listsAndInformation.
        write("reloc.zvl", "ZVLMAGIC" + le32Words({0, 8}) + QByteArray(32, 't') + firmware(8, 9));
        // a.ulk starts at 0x0BF90000 and b.ulk at 0x0BF90100, each with a 0x20-byte payload, later
        // listed as "32 B" and "0xbf90100".
        write("a.ulk", le32Words({0x0BF90000, 0x20, 1}) + firmware(0x20, 7));
        write("b.ulk", le32Words({0x0BF90100, 0x20, 0}) + firmware(0x20, 8));
    }
    void cleanup() { endCase(); }

    // ---- shared pieces of the container ----

    void openFileChecksTheWholeSize_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("box");
        const QString size16 = QStringLiteral("Error: Size of f.bin is expected to be 16 bytes");
        // The expected size travels as an unsigned char; an expected size of 0 accepts a file of
        // any size.
        QTest::newRow("exact") << 16 << 16 << true << QString();
        QTest::newRow("one more") << 17 << 16 << false << size16;
        QTest::newRow("empty") << 0 << 16 << false << size16;
        // 272 is 16 in its low 8 bits.
        QTest::newRow("256 more") << 272 << 16 << false << size16;
        QTest::newRow("any size, empty") << 0 << 0 << true << QString();
        QTest::newRow("any size") << 300 << 0 << true << QString();
        // A size of -1 writes no file, so openFile sees a missing path.
        QTest::newRow("missing") << -1 << 16 << false
                                 << QStringLiteral("Error: The file f.bin does not exist, please check the file's path");
    }
    void openFileChecksTheWholeSize()
    {
        QFETCH(int, fileSize);
        QFETCH(int, expected);
        QFETCH(bool, accepted);
        QFETCH(QString, box);
        if (fileSize >= 0)
            write("f.bin", firmware(fileSize, 4));
        // out starts non-empty so the test can see it replaced on success and emptied on refusal.
        QByteArray out("old");
        QCOMPARE(container->openFile(path("f.bin"), out, static_cast<unsigned char>(expected)), accepted);
        QCOMPARE(out, accepted ? firmware(fileSize, 4) : QByteArray());
        QCOMPARE(boxes(), box.isEmpty() ? QStringList() : QStringList{box});
    }

    void tabWidths()
    {
        // One pixel less turns 100 into 99, so the computed width is rounded down.
        QCOMPARE(expandingTabWidthProbe(1207, false), 100);
        QCOMPARE(expandingTabWidthProbe(1206, false), 99);
        QCOMPARE(expandingTabWidthProbe(402, true), 200);
        // The filters re-apply the style on every resize of their widget.
        QTabWidget main;
        main.installEventFilter(new ResizeFilter(&main));
        main.resize(1207, 600);
        main.show();
        // The resize is handled before the style sheet is read.
        ModalAnswerer::settle();
        QVERIFY(main.styleSheet().contains(QLatin1String("width: 100px;")));
        main.resize(1206, 600);
        ModalAnswerer::settle();
        QVERIFY(main.styleSheet().contains(QLatin1String("width: 99px;")));
        QTabWidget information;
        // The information tabs use their own filter and width rule: 402 pixels give tabs 200 wide.
        information.installEventFilter(new ResizeFilterInf(&information));
        information.resize(402, 300);
        information.show();
        ModalAnswerer::settle();
        QVERIFY(information.styleSheet().contains(QLatin1String("width: 200px;")));
    }

    void itemDelegates_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QSize>("hint");
        // A natural height of 30 is kept while 29 becomes 330, a zero width leaves the hint as
        // given, and the vertical-text delegate swaps width and height.
        QTest::newRow("30 high") << false << QSize(100, 30) << QSize(100, 30);
        QTest::newRow("29 high") << false << QSize(100, 29) << QSize(100, 330);
        QTest::newRow("no width") << false << QSize(0, 29) << QSize(0, 29);
        QTest::newRow("vertical text") << true << QSize(10, 40) << QSize(40, 10);
    }
    void itemDelegates();

    void sidePanel()
    {
        // Closed, the panel is 50 pixels wide and every label is hidden.
        QCOMPARE(container->sidePanel->width(), 50);
        for (QLabel* label : {container->kpvIconLabel, container->yqtIconLabel, container->j2IconLabel, container->k9IconLabel,
                              container->helpIconLabel})
            QVERIFY(label->isHidden());
        container->hamburgerButton->click();
        QCOMPARE(container->sidePanel->minimumWidth(), 320);
        QVERIFY(!container->kpvIconLabel->isHidden());
        QVERIFY(!container->helpIconLabel->isHidden());
        // The K9 label stays hidden when the panel opens, because the K9 tab set is not shown.
        QVERIFY(container->k9IconLabel->isHidden());
        QVERIFY(container->kpvIconLabel->text().startsWith(QLatin1String("Kavelin ")));
        // Only the length of this label's text is checked, not its wording.
        QCOMPARE(container->j2IconLabel->text().size(), 7 + 63);
        container->hamburgerButton->click();
        QCOMPARE(container->sidePanel->minimumWidth(), 50);
        QVERIFY(container->kpvIconLabel->isHidden());
        container->hamburgerButton->click();
        QCOMPARE(container->sidePanel->minimumWidth(), 320);
        // After a close and a reopen the K9 button is still hidden.
        QVERIFY(container->k9IconButton->isHidden());

        // The chosen set's button carries the highlight, whatever the case.
        container->highlightCurrentIcon("YQT");
        QVERIFY(!container->yqtIconButton->styleSheet().contains(QLatin1String(":hover")));
        QVERIFY(container->yqtIconLabel->styleSheet().contains(QLatin1String("color: white")));
        QVERIFY(container->kpvIconButton->styleSheet().contains(QLatin1String(":hover")));
        // Choosing a set puts its first page at tab 0 of the main tabs.
        container->yqtIconButton->click();
        QCOMPARE(container->mainTabWidget->widget(0), container->yqtPage);
        container->kpvIconButton->click();
        QCOMPARE(container->mainTabWidget->widget(0), container->kpvPage);
        QVERIFY(!container->kpvIconButton->styleSheet().contains(QLatin1String(":hover")));
        // A name that matches no set leaves the KPV highlight as it was.
        container->highlightCurrentIcon("other");
        QVERIFY(!container->kpvIconButton->styleSheet().contains(QLatin1String(":hover")));

        container->helpIconButton->click();
        // The help button shows the about text in a box with an empty title.
        QCOMPARE(boxes(), QStringList{QStringLiteral(": ") + CentralWidget::aboutText()});
    }

    // ---- the page ----

    // A path longer than its field is readable in full in the field's tool
    // tip, under the field's own tip; a path that fits adds nothing.
    void longPathsInToolTips()
    {
        // The container is shown and sized so the line edits have real widths to compare the text
        // against.
        container->resize(1500, 800);
        container->show();
        QVERIFY(QTest::qWaitForWindowExposed(container.get()));
        // Sends a tool-tip help event and reads the tip actually shown, falling back to the
        // widget's own tip when none appears.
        const auto toolTipOf = [](QLineEdit* edit) {
            QToolTip::hideText();
            QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(edit, &event);
            return QToolTip::isVisible() ? QToolTip::text() : edit->toolTip();
        };
        // A 120-character folder name makes the path wider than the field at this window size; the
        // QVERIFY below checks that precondition.
        const QString longPath = path(QString(120, QLatin1Char('d')) + QStringLiteral("/package.kpv"));
        for (QLineEdit* edit : {page->outputEdit, page->keyEdit}) {
            edit->setText(longPath);
            QVERIFY(edit->fontMetrics().horizontalAdvance(longPath) > edit->width());
            QCOMPARE(toolTipOf(edit), edit->toolTip() + QLatin1Char('\n') + longPath);
            edit->setText(QStringLiteral("a.kpv"));
            QCOMPARE(toolTipOf(edit), edit->toolTip());
        }
        QToolTip::hideText();
    }

    void seriesSwitch_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("ulk");
        QTest::addColumn<bool>("zvl");
        QTest::addColumn<bool>("hashChecked");
        QTest::addColumn<bool>("ramEnabled");
        QTest::addColumn<QString>("ram");
        QTest::addColumn<bool>("tokenEnabled");
        QTest::addColumn<QString>("token");
        // A token typed before the switch is "0x9000"; a preset RAM text
        // before it "keep".
        QTest::newRow("none") << 0 << false << false << false << true << "" << true << "0x9000";
        QTest::newRow("R3") << 1 << false << true << true << true << "0x1E000" << true << "0x9000";
        QTest::newRow("T4A/T4B") << 2 << false << false << true << true << "0x55500" << false << "0x9000";
        QTest::newRow("T4Gx") << 3 << false << false << false << true << "0xA5500" << false << "0x9000";
        QTest::newRow("P8") << 4 << false << false << false << true << "0x19000" << false << "0x9000";
        QTest::newRow("J5") << 5 << false << false << false << true << "0x2000 " << false << "0x9000";
        QTest::newRow("P6") << 6 << false << false << false << false << "" << false << "";
        QTest::newRow("J8") << 7 << false << false << false << true << "0xFF00" << false << "0x9000";
        QTest::newRow("K9") << 8 << true << false << true << true << "" << true << "";
    }
    void seriesSwitch()
    {
        QFETCH(int, index);
        QFETCH(bool, ulk);
        QFETCH(bool, zvl);
        QFETCH(bool, hashChecked);
        QFETCH(bool, ramEnabled);
        QFETCH(QString, ram);
        QFETCH(bool, tokenEnabled);
        QFETCH(QString, token);
        // The combo first moves to a different series (3 when the target is 1, otherwise 1), so
        // the switch to index always changes the selection and the typed texts face a real switch.
        page->mcuCombo->setCurrentIndex(index == 1 ? 3 : 1);
        page->tokenEdit->setText("0x9000");
        page->skpvEdit->setText("s.skpv");
        page->mcuCombo->setCurrentIndex(index);
        // deviceIndex follows the combo index.
        QCOMPARE(page->deviceIndex, std::uint8_t(index));
        QCOMPARE(!page->ulkList->isHidden(), ulk);
        QCOMPARE(!page->skpvEdit->isHidden(), ulk);
        QCOMPARE(!page->skpvSeparator->isHidden(), ulk);
        QCOMPARE(!page->zvlList->isHidden(), zvl);
        // The ZVL separator stays hidden in every row, R3 included.
        QVERIFY(page->zvlSeparator->isHidden());
        QCOMPARE(!page->obSeparator->isHidden(), ulk || zvl);
        QCOMPARE(page->hashCheck->isChecked(), hashChecked);
        // The hash box is disabled exactly when the series forces it on.
        QCOMPARE(page->hashCheck->isEnabled(), !hashChecked);
        QCOMPARE(page->ramEdit->isEnabled(), ramEnabled);
        QCOMPARE(page->ramEdit->text(), ram);
        QCOMPARE(page->tokenEdit->isEnabled(), tokenEnabled);
        QCOMPARE(page->tokenEdit->text(), token);
        // The SKPV text survives every switch but the one to index 6.
        QCOMPARE(page->skpvEdit->text(), index == 6 ? QString() : QStringLiteral("s.skpv"));
    }

    void generateButtonEnabling()
    {
        QPushButton* generate = page->generateButton;
        // Disabled on an empty page.
        QVERIFY(!generate->isEnabled());
        page->keyEdit->setText("k");
        page->nonceEdit->setText("n");
        page->outputEdit->setText("o.kpv");
        page->obEdit->setText("ob.csv");
        // All four fields are filled but no firmware is listed yet, so the firmware list is part
        // of the enabling rule.
        QVERIFY(!generate->isEnabled());
        addFirmware("fw.hex");
        QVERIFY(generate->isEnabled());
        // Clearing any one of key, nonce or output disables the button, and refilling it enables
        // the button again.
        for (QLineEdit* edit : {page->keyEdit, page->nonceEdit, page->outputEdit}) {
            const QString text = edit->text();
            edit->clear();
            QVERIFY(!generate->isEnabled());
            edit->setText(text);
            QVERIFY(generate->isEnabled());
        }
        // Typing into the option-byte field alone does not re-evaluate.
        page->obEdit->clear();
        QVERIFY(generate->isEnabled());
        // Retyping the key re-evaluates and now sees the empty option-byte field, so that field
        // counts even though its own edits trigger nothing.
        page->keyEdit->setText("k2");
        QVERIFY(!generate->isEnabled());
        // Removing the only firmware file disables it again.
        page->obEdit->setText("ob.csv");
        page->keyEdit->setText("k");
        // Remove becomes enabled only once a row is selected.
        page->firmwareList->setCurrentIndex(page->firmwareModel->index(0, 0));
        QVERIFY(page->firmwareRemove->isEnabled());
        page->firmwareRemove->click();
        QVERIFY(!generate->isEnabled());
        QVERIFY(page->firmwareRecords.empty());
        // The record, the path and the model row all go together.
        QVERIFY(page->firmwarePaths.isEmpty());
        QCOMPARE(page->firmwareModel->rowCount(), 0);
    }

    void startAddresses_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<uint>("address");
        QTest::addColumn<QStringList>("shown");
        // Accepted forms: "0x" for hexadecimal, a leading 0 for octal (010 gives 8), plain
        // decimal, and blanks around the text.
        QTest::newRow("hexadecimal") << QStringList{"0x1000"} << true << 4096u << QStringList();
        QTest::newRow("octal") << QStringList{"010"} << true << 8u << QStringList();
        QTest::newRow("decimal") << QStringList{"4096"} << true << 4096u << QStringList();
        QTest::newRow("blanks") << QStringList{" 0x20 "} << true << 32u << QStringList();
        // "12AB" has no prefix and is not decimal, so it is refused; the dialog stays open and the
        // next text, 0x2000 (8192), is accepted.
        QTest::newRow("bad, then good") << QStringList{"12AB", "0x2000"} << true << 8192u
                                        << QStringList{"Error: Invalid address"};
        // 0x100000000 is one past the 32-bit range; after the refusal the list is empty and the
        // dialog is left unanswered, so nothing is listed.
        QTest::newRow("too big") << QStringList{"0x100000000"} << false << 0u << QStringList{"Error: Invalid address"};
        QTest::newRow("cancelled") << QStringList() << false << 0u << QStringList();
    }
    void startAddresses()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, listed);
        QFETCH(uint, address);
        QFETCH(QStringList, shown);
        bool okDisabledWhileEmpty = false;
        auto remaining = std::make_shared<QStringList>(typed);
        session->answerer.setInspector([&, remaining](QDialog* dialog) {
            auto* asked = qobject_cast<AddressDialog*>(dialog);
            if (!asked)
                return;
            QCOMPARE(asked->promptLabel->text(),
                     QStringLiteral("Please specify the starting address for the file : fw.bin"));
            // Read when the dialog first opens with an empty field, so Ok must already be
            // disabled.
            okDisabledWhileEmpty = !asked->buttons->button(QDialogButtonBox::Ok)->isEnabled();
            while (!remaining->isEmpty() && asked->isVisible()) {
                asked->addressEdit->setText(remaining->takeFirst());
                asked->buttons->button(QDialogButtonBox::Ok)->click();
                // A refused value leaves the dialog open with an empty field.
                if (asked->isVisible())
                    QVERIFY(asked->addressEdit->text().isEmpty());
            }
        });
        session->answerer.answerFileDialogs({path("fw.bin")});
        page->firmwareAdd->click();
        QVERIFY(okDisabledWhileEmpty);
        QCOMPARE(boxes(), shown);
        QCOMPARE(page->firmwareRecords.size(), std::size_t(listed ? 1 : 0));
        // firmwareBatch holds the path only when an address was accepted.
        QCOMPARE(page->firmwareBatch, listed ? QStringList{path("fw.bin")} : QStringList());
        if (listed) {
            QCOMPARE(page->firmwareRecords[0]->segments.front().address, std::uint32_t(address));
            QCOMPARE(page->firmwareModel->item(0)->text(), QStringLiteral("fw.bin"));
        }
    }

    void filesOfOtherKindsAreRefused()
    {
        addFirmware("ob.csv");
        addFirmware("missing.hex");
        // K9 shows the ULK list; a HEX file offered there is refused just as a CSV is refused as
        // firmware.
        page->mcuCombo->setCurrentIndex(8);
        session->answerer.answerFileDialogs({path("fw.hex")});
        page->ulkAdd->click();
        // Three boxes in click order: the CSV format refusal, the missing file (its text starting
        // with "Error: Error: "), and the HEX file refused as a ULK.
        const QStringList shown = boxes();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[0], QStringLiteral("Error: Unable to create an KPV image from the format of : ob.csv"));
        QVERIFY(shown[1].startsWith(QLatin1String("Error: Error: ")));
        QCOMPARE(shown[2], QStringLiteral("Error: Unable to create an KPV image from the format of : fw.hex"));
        QVERIFY(page->firmwareRecords.empty());
        QVERIFY(page->ulkRecords.empty());
    }

    void listsAndInformation()
    {
        addFirmware("fw.hex");
        // fw.bin is raw, so it needs the address answered here.
        addFirmware("fw.bin", {"0x08001000"});
        page->mcuCombo->setCurrentIndex(1);
        answerAddresses({"0x08020000"});
        session->answerer.answerFileDialogs({path("reloc.zvl")});
        page->zvlAdd->click();
        ModalAnswerer::settle();
        QCOMPARE(page->zvlRecords.size(), std::size_t(1));
        // The ZVL file's own start word is 0; the answered address is the one recorded.
        QCOMPARE(page->zvlRecords[0]->segments.front().address, 0x08020000u);

        page->firmwareList->setCurrentIndex(page->firmwareModel->index(1, 0));
        // Overview column 0 shows name, kind and size, with 0x40 bytes shown as "64 B"; segment
        // addresses appear in lower-case hex without leading zeros.
        QCOMPARE(tableColumn(*page->firOverview, 0), (QStringList{"fw.bin", "Binary", "64 B"}));
        QCOMPARE(tableColumn(*page->firSegments, 2), QStringList{"0x8001000"});
        QVERIFY(page->firmwareRemove->isEnabled());

        // A ZVL selection takes the firmware list's selection away.
        page->zvlList->setCurrentIndex(page->zvlModel->index(0, 0));
        QVERIFY(!page->firmwareList->selectionModel()->hasSelection());
        QCOMPARE(tableColumn(*page->firOverview, 0).mid(1, 1), QStringList{"ZVL"});
        QCOMPARE(page->firSegments->rowCount(), 1);
        QCOMPARE(tableColumn(*page->firSegments, 2), QStringList{"0x8020000"});
        page->zvlList->clearSelection();
        QCOMPARE(page->firSegments->rowCount(), 0);
        // Clearing the ZVL selection empties the segment table and disables ZVL removal.
        QVERIFY(!page->zvlRemove->isEnabled());

        page->mcuCombo->setCurrentIndex(8);
        session->answerer.answerFileDialogs({path("a.ulk")});
        page->ulkAdd->click();
        session->answerer.answerFileDialogs({path("b.ulk")});
        page->ulkAdd->click();
        ModalAnswerer::settle();
        // The paths keep the order in which the files were added.
        QCOMPARE(page->ulkPaths, (QStringList{path("a.ulk"), path("b.ulk")}));
        QCOMPARE(page->ulkModel->rowCount(), 2);
        page->ulkList->setCurrentIndex(page->ulkModel->index(1, 0));
        QCOMPARE(tableColumn(*page->firOverview, 0).mid(1, 1), QStringList{"ULK"});
        QCOMPARE(tableColumn(*page->firSegments, 1), QStringList{"32 B"});
        QCOMPARE(tableColumn(*page->firSegments, 2), QStringList{"0xbf90100"});
        // Removes the selected row, 1, which is b.ulk.
        page->ulkRemove->click();
        QCOMPARE(page->ulkPaths, QStringList{path("a.ulk")});
        QCOMPARE(page->ulkRecords.size(), std::size_t(1));
        QVERIFY(boxes().isEmpty());

        // "Clear" releases the firmware and ZVL records and keeps the ULK list.
        container->runClearSteps();
        QVERIFY(page->firmwareRecords.empty());
        QVERIFY(page->zvlRecords.empty());
        QCOMPARE(page->firmwareModel->rowCount(), 0);
        QCOMPARE(page->ulkRecords.size(), std::size_t(1));
    }

    void sizeTexts()
    {
        // Below 1024 the count is in bytes; 1536 is 1.5 × 1024, giving "1.5 KB", and whole values
        // drop the decimal, as in 4096 giving "4 KB" and 3 × 1048576 giving "3 MB".
        QCOMPARE(PageWidgets::sizeText(1023), QStringLiteral("1023 B"));
        QCOMPARE(PageWidgets::sizeText(1536), QStringLiteral("1.5 KB"));
        QCOMPARE(PageWidgets::sizeText(3 * 1048576), QStringLiteral("3 MB"));
        QCOMPARE(PageWidgets::sizeText(4096), QStringLiteral("4 KB"));
    }

    void fileChoices()
    {
        // The three answers are consumed in order by the key, nonce and option-byte buttons; the
        // empty one cancels the nonce dialog.
        session->answerer.answerFileDialogs({path("key.bin"), QString(), path("ob.csv")});
        page->keyOpen->click();
        QCOMPARE(page->keyEdit->text(), path("key.bin"));
        QCOMPARE(container->lastFilePath, path("key.bin"));
        // Cancel changes no field but forgets the start location.
        page->nonceOpen->click();
        QVERIFY(page->nonceEdit->text().isEmpty());
        QVERIFY(container->lastFilePath.isEmpty());
        page->obOpen->click();
        QCOMPARE(page->obEdit->text(), path("ob.csv"));

        QDir().mkpath(path("x"));
        session->answerer.answerFileDialogs({path("x")});
        page->outputFolderButton->click();
        ModalAnswerer::settle();
        // The folder button appends out.kpv to the chosen folder, and outputFolder remembers the
        // full path.
        QCOMPARE(page->outputEdit->text(), path("x/out.kpv"));
        QCOMPARE(container->outputFolder, path("x/out.kpv"));
    }

    void keyAndNonceButtons()
    {
        QDir().mkpath(path("k"));
        // One folder answer each for the first key, the nonce and the second key.
        session->answerer.answerFileDialogs({path("k"), path("k"), path("k")});
        page->keyGenerate->click();
        ModalAnswerer::settle();
        const QByteArray key = read("k/KpvGeneratedKey.bin");
        QCOMPARE(key.size(), 16);
        QCOMPARE(key.back(), '\n');
        // A key file is 15 characters from 0-9 and A-Z followed by a newline.
        QVERIFY(QRegularExpression("^[0-9A-Z]{15}$").match(QString::fromLatin1(key.left(15))).hasMatch());
        QCOMPARE(page->keyEdit->text(), path("k/KpvGeneratedKey.bin"));
        QCOMPARE(container->outputFolder, path("k/KpvGeneratedKey.bin"));

        page->nonceGenerate->click();
        ModalAnswerer::settle();
        const QByteArray nonce = read("k/KpvGeneratedNonce.bin");
        // The nonce is 12 bytes.
        QCOMPARE(nonce.size(), 12);
        QCOMPARE(page->nonceEdit->text(), path("k/KpvGeneratedNonce.bin"));

        // A second key replaces the first once the user says so.
        session->answerer.answerBoxes({QMessageBox::Yes});
        page->keyGenerate->click();
        ModalAnswerer::settle();
        QCOMPARE(read("k/KpvGeneratedKey.bin").size(), 16);
        // The file is still 16 bytes, but its contents differ from the first key.
        QVERIFY(read("k/KpvGeneratedKey.bin") != key);
        QCOMPARE(boxes(), (QStringList{"Success: Encryption Key file successfully created",
                                       "Success: Nonce file successfully created",
                                       "File exists: The file KpvGeneratedKey.bin already exists, do you want to "
                                       "overwrite it ?",
                                       "Success: Encryption Key file successfully created"}));

        // Cancel: no box, nothing written, the folder memory emptied.
        session->answerer.clear();
        page->keyGenerate->click();
        QVERIFY(boxes().isEmpty());
        QVERIFY(container->outputFolder.isEmpty());

        // A "folder" that is a file is refused before anything is written,
        // the field keeps the earlier nonce.
        write("plain", "x");
        session->answerer.clear();
        session->answerer.answerFileDialogs({path("plain")});
        page->nonceGenerate->click();
        ModalAnswerer::settle();
        QCOMPARE(page->nonceEdit->text(), path("k/KpvGeneratedNonce.bin"));
        QCOMPARE(boxes(), QStringList{"Error: The folder " + path("plain") + " of the output "
                                      + path("plain/KpvGeneratedNonce.bin") + " does not exist: nothing was written"});
        QCOMPARE(read("plain"), QByteArray("x"));
    }

    // Each page's key and nonce "Generate" buttons write a fixed name into
    // the chosen folder: a file of that name there (a key that earlier
    // packages were made with) is replaced only after the overwrite
    // question, whose default is No.
    void keyButtonsAskBeforeReplacing_data()
    {
        QTest::addColumn<QString>("pageName");
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("file");
        // Four pages, each giving one key row and one nonce row: eight rows in all.
        const struct {
            const char* page;
            const char* key;
            const char* nonce;
        } pages[] = {{"KPV", "KpvGeneratedKey.bin", "KpvGeneratedNonce.bin"},
                     {"KPVx", "KpvxGeneratedKey.bin", "KpvxGeneratedNonce.bin"},
                     {"ZVL", "ZvlGeneratedKey.bin", "ZvlGeneratedNonce.bin"},
                     {"License", "licenseGeneratedKey.bin", "licenseGeneratedNonce.bin"}};
        for (const auto& p : pages) {
            QTest::newRow(qPrintable(QStringLiteral("%1 key").arg(p.page))) << p.page << true << p.key;
            QTest::newRow(qPrintable(QStringLiteral("%1 nonce").arg(p.page))) << p.page << false << p.nonce;
        }
    }
    void keyButtonsAskBeforeReplacing()
    {
        QFETCH(QString, pageName);
        QFETCH(bool, key);
        QFETCH(QString, file);
        QWidget* target = nullptr;
        QPushButton* button = nullptr;
        if (pageName == QLatin1String("KPV")) {
            target = container->kpvPage;
            button = key ? container->kpvPage->keyGenerate : container->kpvPage->nonceGenerate;
        } else if (pageName == QLatin1String("KPVx")) {
            target = container->kpvxPage;
            button = key ? container->kpvxPage->keyGenerate : container->kpvxPage->nonceGenerate;
        } else if (pageName == QLatin1String("ZVL")) {
            target = container->zvlPage;
            button = key ? container->zvlPage->keyGenerate : container->zvlPage->nonceGenerate;
        } else {
            // The license page's buttons are reached only after the K9 tab set is shown.
            container->showTabSet(TabSet::K9Set);
            target = container->licenseGeneration;
            button = key ? container->licenseGeneration->licenseFwKeyGenerateButton
                         : container->licenseGeneration->licenseNonceGenerateButton;
        }
        container->mainTabWidget->setCurrentWidget(target);
        // Confirms the target page is current before its button is clicked.
        QCOMPARE(container->mainTabWidget->currentWidget(), target);
        QDir().mkpath(path("k"));
        // The earlier files already have the real sizes (16 and 12 bytes), so only the content
        // comparison tells a replacement apart.
        const QByteArray earlier = key ? "EARLIERKEY00001\n" : "EARLIERNON1\n";
        write("k/" + file, earlier);
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        session->answerer.setInspector([&defaultButton](QDialog* dialog) {
            // Records the default button of any message box that has one.
            if (auto* box = qobject_cast<QMessageBox*>(dialog); box && box->defaultButton())
                defaultButton = box->standardButton(box->defaultButton());
        });
        const QString question =
            "File exists: The file " + file + " already exists, do you want to overwrite it ?";

        // No: the earlier file stays, nothing else is said.
        session->answerer.answerFileDialogs({path("k")});
        session->answerer.answerBoxes({QMessageBox::No});
        button->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), QStringList{question});
        QCOMPARE(defaultButton, QMessageBox::No);
        QCOMPARE(read("k/" + file), earlier);

        // Yes: a new file of the same name and format.
        session->answerer.clear();
        session->answerer.answerFileDialogs({path("k")});
        session->answerer.answerBoxes({QMessageBox::Yes});
        button->click();
        ModalAnswerer::settle();
        // After Yes: the question and then the success box.
        QCOMPARE(boxes().size(), 2);
        QCOMPARE(boxes().first(), question);
        QCOMPARE(read("k/" + file).size(), key ? 16 : 12);
        QVERIFY(read("k/" + file) != earlier);
        // The inspector captured a local by reference, so it is removed before this function
        // returns.
        session->answerer.setInspector({});
    }

    // ---- "Generate KPV" ----

    // A package named like one of its inputs (through a symbolic or a hard
    // link, the name keeping its suffix) is refused before anything is
    // written.
    void outputNamingAnInput()
    {
        fillPage(1);
        // A symbolic link and a hard link, each with the .kpv suffix, name an input of the run.
        QVERIFY(QFile::link(path("fw.hex"), path("fw-link.kpv")));
        hardLink("key.bin", "key-hard.kpv");
        const QByteArray firmware = read("fw.hex");
        const QByteArray key = read("key.bin");
        const struct {
            const char* output;
            const char* role;
            const char* input;
        } cases[] = {{"fw-link.kpv", "firmware file", "fw.hex"}, {"key-hard.kpv", "encryption key file", "key.bin"}};
        for (const auto& c : cases) {
            page->outputEdit->setText(path(c.output));
            // Cleared before each case, so boxes() holds only that case's refusal.
            session->answerer.clear();
            page->generateButton->click();
            ModalAnswerer::settle();
            QCOMPARE(boxes(), QStringList{"Error: The output KPV file " + path(c.output) + " names the same file as the "
                                          + c.role + " " + path(c.input)});
            // Neither input's bytes have changed after the refusal.
            QCOMPARE(read("fw.hex"), firmware);
            QCOMPARE(read("key.bin"), key);
        }
    }

    void generateChecks_data()
    {
        QTest::addColumn<int>("series");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("ram");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("emptied");
        // field names the line edit to set and value the file placed in it (an empty value stays
        // empty); ram "keep" leaves the RAM text untouched, and emptied names the field expected
        // to be cleared after the refusal.
        QTest::newRow("no series") << 0 << "" << "" << "keep" << QStringList{"Error: MCU product must be selected"}
                                   << "";
        // The suffix check is case-sensitive, so .KPV is refused.
        QTest::newRow("upper-case suffix") << 3 << "output" << "out.KPV" << "keep"
                                           << QStringList{"Error: KPV file must have the .kpv extension"} << "";
        QTest::newRow("key missing")
            << 3 << "key" << "nokey.bin" << "keep"
            << QStringList{"Error: The file nokey.bin does not exist, please check the file's path"} << "key";
        QTest::newRow("nonce of 16 bytes") << 3 << "nonce" << "n16.bin" << "keep"
                                           << QStringList{"Error: Size of n16.bin is expected to be 12 bytes"}
                                           << "nonce";
        QTest::newRow("option bytes empty")
            << 3 << "ob" << "" << "keep"
            << QStringList{"Warning: An option bytes configuration csv file is mandatory for KPV application"} << "";
        QTest::newRow("option bytes not csv") << 3 << "ob" << "fw.hex" << "keep"
                                              << QStringList{"Error: Option bytes file is not in a csv format"}
                                              << "ob";
        QTest::newRow("option bytes missing") << 3 << "ob" << "no.csv" << "keep"
                                              << QStringList{"*", "Error: Failure to open Option bytes file"} << "ob";
        // With index 4, an empty RAM size beside a given token is refused.
        QTest::newRow("RAM empty, token given") << 4 << "token" << "0x100" << ""
                                                << QStringList{"Error: Invalid RAM size"} << "";
        QTest::newRow("RAM not a number") << 4 << "" << "" << "12AB" << QStringList{"Error: Invalid RAM size"} << "";
        QTest::newRow("R3 token not a number") << 1 << "token" << "abc" << "keep"
                                               << QStringList{"Error: Invalid continuation token address"} << "";
        // The same text that R3 refuses as a token goes through on T4Gx, whose token field is
        // disabled, and a package is written.
        QTest::newRow("T4Gx token not a number") << 3 << "token" << "abc" << "keep"
                                                 << QStringList{"Success: KPV successfully created"} << "";
        QTest::newRow("K9 SKPV missing") << 8 << "skpv" << "no.skpv" << "keep"
                                         << QStringList{"*", "Error: Cannot read SKPV file"} << "";
        // low.hex overlaps fw.hex, so the two cannot be merged.
        QTest::newRow("overlapping firmware") << 3 << "firmware" << "low.hex" << "keep"
                                              << QStringList{"*", "Error: Overlap between segments, Unable to merge "
                                                                  "firmware files"}
                                              << "";
    }
    void generateChecks()
    {
        QFETCH(int, series);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, ram);
        QFETCH(QStringList, shown);
        QFETCH(QString, emptied);
        fillPage(series);
        QLineEdit* edit = field == "key" ? page->keyEdit
                          : field == "nonce" ? page->nonceEdit
                          : field == "ob" ? page->obEdit
                          : field == "token" ? page->tokenEdit
                          : field == "skpv" ? page->skpvEdit
                          : field == "output" ? page->outputEdit
                                              : nullptr;
        if (edit)
            edit->setText(value.isEmpty() ? value : path(value));
        // The token is an address, not a file, so its raw text replaces the path set just above.
        if (field == "token")
            page->tokenEdit->setText(value);
        // The value here is a second firmware file, added beside fw.hex.
        if (field == "firmware")
            addFirmware(value);
        if (ram != "keep")
            page->ramEdit->setText(ram);
        session->answerer.clear();
        // Called directly, not through the button, so the enabling rule cannot stop a row such as
        // the empty option-byte case from reaching the checks.
        page->GenerateKpv();
        compareBoxes(shown);
        // emptied is set only in rows whose field selects an edit, so edit is not null here.
        if (!emptied.isEmpty())
            QVERIFY(edit->text().isEmpty());
        // A package exists exactly when the last box reports success.
        const bool written = shown.last().startsWith(QLatin1String("Success"));
        QCOMPARE(QFileInfo::exists(path("out.kpv")), written);
    }

    // The page writes the package that the command-line program writes for
    // the same inputs, byte for byte.
    void sameBytesAsTheCommandLine_data()
    {
        QTest::addColumn<int>("series");
        QTest::addColumn<bool>("hash");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("ram");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("types");
        // Without a RAM budget the package holds two firmware segments and one configuration
        // segment.
        const QStringList plain{"Firmware", "Firmware", "Configuration"};
        QTest::newRow("P6, no hash") << 6 << false << 0 << "" << "" << plain;
        QTest::newRow("J8, hash, version 7") << 7 << true << 7 << "" << "" << plain;
        // A RAM budget smaller than the firmware: pause and resume areas at
        // the continuation token, whose address shows capital letters.
        QTest::newRow("R3, pause and resume") << 1 << true << 2 << "0x60" << "0x0801E000"
                                              << QStringList{"Pause", "Resume"};
    }
    void sameBytesAsTheCommandLine()
    {
        QFETCH(int, series);
        QFETCH(bool, hash);
        QFETCH(int, version);
        QFETCH(QString, ram);
        QFETCH(QString, token);
        QFETCH(QStringList, types);
        fillPage(series);
        // The same address follows fw.bin in the command-line arguments below.
        addFirmware("fw.bin", {"0x08002000"});
        page->hashCheck->setChecked(hash);
        page->versionSpin->setValue(version);
        page->ramEdit->setText(ram);
        page->tokenEdit->setText(token);
        QVERIFY(page->generateButton->isEnabled());
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{"Success: KPV successfully created"});

        QStringList arguments{"-kpv",      "-fir", path("fw.hex"), "-fir", path("fw.bin"), "0x08002000",
                              "-k",        path("key.bin"),        "-n",   path("nonce.bin"),
                              "-v",        QString::number(version), "-ob", path("ob.csv"),
                              "-hash",     hash ? "1" : "0",        "-o",   path("cli.kpv")};
        // The RAM size and the token are passed only in the row that sets a RAM budget.
        if (!ram.isEmpty())
            arguments << "-rs" << ram << "-ct" << token;
        runCommandLine(arguments);
        const QByteArray package = read("out.kpv");
        QVERIFY(!package.isEmpty());
        QCOMPARE(package, read("cli.kpv"));

        // The viewer shows the package just written, in front.
        QCOMPARE(page->infoTabs->currentIndex(), 1);
        // Column 0 of the overview holds the file name, its size text and "01".
        QCOMPARE(tableColumn(*page->viewer->overview, 0),
                 (QStringList{"out.kpv", PageWidgets::sizeText(package.size()), "01"}));
        const QStringList shownTypes = tableColumn(*page->viewer->segments, 1);
        if (ram.isEmpty()) {
            QCOMPARE(shownTypes, types);
        } else {
            for (const QString& type : types)
                QVERIFY(shownTypes.contains(type));
            // The token 0x0801E000 appears without its leading zero as 0x801E000.
            QVERIFY(tableColumn(*page->viewer->segments, 3).contains("0x801E000"));
        }
        // Segments are numbered from 1, in table order.
        QStringList indexes;
        for (int i = 1; i <= shownTypes.size(); ++i)
            indexes.append(QString::number(i));
        QCOMPARE(tableColumn(*page->viewer->segments, 0), indexes);
        // Everything after "0x" is upper case, as in 0x801E000.
        for (const QString& address : tableColumn(*page->viewer->segments, 3))
            QCOMPARE(address, address.left(2) + address.mid(2).toUpper());
    }

    void overwriteQuestion()
    {
        fillPage(3);
        // Seven bytes, so the package written at the end, over 64 bytes, is plainly new.
        write("out.kpv", "earlier");
        session->answerer.answerBoxes({QMessageBox::No});
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{"File exists: The file out.kpv already exists, do you want to overwrite it ?"});
        QCOMPARE(read("out.kpv"), QByteArray("earlier"));

        // Enter gives the default answer, which must not overwrite: only
        // an explicit Yes does.
        session->answerer.clear();
        session->answerer.setInspector([](QDialog* dialog) {
            if (qobject_cast<QMessageBox*>(dialog))
                QTest::keyClick(dialog, Qt::Key_Return);
        });
        page->generateButton->click();
        // Removed right away, so the later Yes answer is not pre-empted by a Return key press.
        session->answerer.setInspector(nullptr);
        QCOMPARE(boxes(), QStringList{"File exists: The file out.kpv already exists, do you want to overwrite it ?"});
        QCOMPARE(read("out.kpv"), QByteArray("earlier"));

        session->answerer.clear();
        session->answerer.answerBoxes({QMessageBox::Yes});
        page->generateButton->click();
        QCOMPARE(boxes(), (QStringList{"File exists: The file out.kpv already exists, do you want to overwrite it ?",
                                       "Success: KPV successfully created"}));
        QVERIFY(read("out.kpv").size() > 64);
    }

    // An output that no write could take is refused with the one line of
    // every page, before any work: no question, no package built or shown,
    // nothing written (a folder in the package's place, a folder that does
    // not exist, an input of the run).
    void unwritableOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("box");
        QTest::newRow("folder") << "taken.kpv" << "Error: The output %1/taken.kpv is a folder, not a file: nothing was written";
        QTest::newRow("missing folder")
            << "nofolder/out.kpv" << "Error: The folder %1/nofolder of the output %1/nofolder/out.kpv does not exist: "
                                     "nothing was written";
        QTest::newRow("input") << "key-hard.kpv" << "Error: The output KPV file %1/key-hard.kpv names the same file as "
                                                    "the encryption key file %1/key.bin";
    }
    void unwritableOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, box);
        // A folder stands in the place of taken.kpv, with a subfolder inside it.
        QVERIFY(QDir().mkpath(path("taken.kpv/inside")));
        hardLink("key.bin", "key-hard.kpv");
        fillPage(3, output);
        // A snapshot of the session folder, compared after the click to show that nothing was
        // written.
        const auto before = session->contents();
        session->answerer.clear();
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        QCOMPARE(session->contents(), before);
        QCOMPARE(page->viewer->segments->rowCount(), 0);
    }

    // A write that fails once every check passed, while the overwrite
    // question is open: a folder takes the package's place, or the folder
    // becomes one its user may not write. The box names the file, the
    // system's reason and what became of the earlier file; no success is
    // shown and no temporary file is left.
    void failedWriteSaysItsReason_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("box");
        QTest::newRow("folder in the way")
            << false
            << "Error: Error while writing in the KPV file %1/out.kpv: " + UserLocale::reason(EISDIR)
                   + "; nothing was written";
        QTest::newRow("read-only folder")
            << true
            << "Error: Failure to create KPV file %1/out.kpv: " + UserLocale::reason(EACCES)
                   + "; the earlier file is kept";
    }
    void failedWriteSaysItsReason()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, box);
        fillPage(3);
        write("out.kpv", "earlier");
        // When ReadOnlyFolder reports a reason, the read-only row is skipped.
        ReadOnlyFolder closed(session->folder());
        if (readOnly && !closed.reason().isEmpty())
            QSKIP(qPrintable(closed.reason()));
        // Lists the entries whose names start with a dot; comparing that list before and after
        // shows no temporary file is left behind.
        const auto hidden = [this] {
            return QDir(session->folder()).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // The home folder's own (the runs' records) made before the write.
        QDir(session->folder()).mkpath(QStringLiteral(".local/state"));
        const QStringList hiddenBefore = hidden();
        bool changed = false;
        session->answerer.clear();
        // Acts only at the overwrite question, after every check has passed and before the write,
        // changing the disk underneath the page.
        session->answerer.setInspector([&](QDialog* dialog) {
            if (!qobject_cast<QMessageBox*>(dialog) || dialog->windowTitle() != QLatin1String("File exists"))
                return;
            if (readOnly)
                changed = closed.close();
            else
                changed = QFile::remove(path("out.kpv")) && QDir().mkpath(path("out.kpv/inside"));
        });
        session->answerer.answerBoxes({QMessageBox::Yes});
        page->generateButton->click();
        ModalAnswerer::settle();
        session->answerer.setInspector(nullptr);
        // Confirms the disk change actually took place, so the box checked next comes from the
        // failed write.
        QVERIFY(changed);
        QCOMPARE(boxes(), (QStringList{"File exists: The file out.kpv already exists, do you want to overwrite it ?",
                                       box.arg(session->folder())}));
        if (readOnly)
            QCOMPARE(read("out.kpv"), QByteArray("earlier"));
        else
            QVERIFY(QFileInfo(path("out.kpv")).isDir());
        QCOMPARE(hidden(), hiddenBefore);
    }

    // Every listed file is read again: a raw binary changed on disk goes in
    // with its new bytes at the address given when it was added; a file
    // deleted since goes out of the list.
    void generateReloadsTheLists()
    {
        fillPage(8);
        // Option-byte byte 3 holds the series' TrustZone value: disabled.
        write("ob-k9.csv", "OPT_USER,0xC3AA55AA\nOPT_BOOT,0x08000000\n");
        page->obEdit->setText(path("ob-k9.csv"));
        addFirmware("fw.bin", {"0x08002000"});
        session->answerer.answerFileDialogs({path("a.ulk")});
        page->ulkAdd->click();
        ModalAnswerer::settle();
        // Kept only to compare addresses with the record made by the next generation; it is never
        // dereferenced.
        FileData* before = page->firmwareRecords[1].get();
        // fw.bin grows from 0x40 to 0x80 bytes; the reload must keep 0x08002000 and take the new
        // size.
        write("fw.bin", firmware(0x80, 5));
        page->generateButton->click();
        QCOMPARE(boxes().last(), QStringLiteral("Success: KPV successfully created"));
        QVERIFY(page->firmwareRecords[1].get() != before);
        QCOMPARE(page->firmwareRecords[1]->segments.front().address, 0x08002000u);
        QCOMPARE(page->firmwareRecords[1]->segments.front().size, 0x80u);
        QVERIFY(page->optionBytesRecord);

        session->answerer.clear();
        // With a.ulk deleted, regeneration fails and the ULK list loses it; the Yes answers the
        // overwrite question for the existing out.kpv.
        QFile::remove(path("a.ulk"));
        session->answerer.answerBoxes({QMessageBox::Yes});
        page->generateButton->click();
        const QStringList shown = boxes();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].startsWith(QLatin1String("Error: Error: ")));
        QVERIFY(page->ulkRecords.empty());
        // The empty ULK list disables the button for K9.
        QVERIFY(!page->generateButton->isEnabled());
    }

    void viewer()
    {
        session->answerer.answerFileDialogs({path("gone.kpv")});
        page->viewer->browse->click();
        QCOMPARE(boxes(), QStringList{"Error: Failure to parse KPV file, image doesn't exist."});
        // The path of the missing file stays in the field.
        QCOMPARE(page->viewer->parseEdit->text(), path("gone.kpv"));

        session->answerer.clear();
        page->viewer->browse->click();
        // A cancelled browse shows no box and forgets the remembered start location.
        QVERIFY(boxes().isEmpty());
        QVERIFY(container->lastFilePath.isEmpty());

        fillPage(3);
        page->generateButton->click();
        ModalAnswerer::settle();
        const int rows = page->viewer->segments->rowCount();
        QVERIFY(rows >= 2);
        // A file that is no package empties the tables after the loader's box.
        session->answerer.clear();
        write("bad.kpv", "not a package at all");
        session->answerer.answerFileDialogs({path("bad.kpv")});
        page->viewer->browse->click();
        QCOMPARE(boxes().size(), 1);
        QCOMPARE(page->viewer->segments->rowCount(), 0);
        // The overview's first cell is left without an item.
        QVERIFY(!page->viewer->overview->item(0, 0));
        session->answerer.clear();
        session->answerer.answerFileDialogs({path("out.kpv")});
        page->viewer->browse->click();
        QCOMPARE(page->viewer->segments->rowCount(), rows);
        // The size cell's tool tip spells out the unit, "Bytes", where the cell shows "B".
        QCOMPARE(page->viewer->segments->item(0, 2)->toolTip(),
                 page->viewer->segments->item(0, 2)->text().remove(" B") + " Bytes");
        QVERIFY(boxes().isEmpty());
    }

private:
    static int expandingTabWidthProbe(int width, bool information);
};

int KpvPageTest::expandingTabWidthProbe(int width, bool information)
{
    // Picks the width rule of the information tabs or of the main tabs.
    return information ? expandingTabWidthInf(width) : expandingTabWidth(width);
}

void KpvPageTest::itemDelegates()
{
    QFETCH(bool, vertical);
    QFETCH(QSize, natural);
    QFETCH(QSize, hint);
    QStandardItemModel model(1, 1);
    // The base delegate's sizeHint returns a valid SizeHintRole value, so that value is the
    // natural size each delegate starts from.
    model.setData(model.index(0, 0), natural, Qt::SizeHintRole);
    QStyleOptionViewItem option;
    ItemDelegate rows;
    VerticalTextDelegate text;
    const QSize actual =
        vertical ? text.sizeHint(option, model.index(0, 0)) : rows.sizeHint(option, model.index(0, 0));
    QCOMPARE(actual, hint);
}

QTEST_MAIN(KpvPageTest)
#include "KpvPageTest.moc"
