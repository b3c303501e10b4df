// The option-byte page driven through its widgets: the microcontroller
// choice on the shipped device database and on small databases of the case's
// own, the editors, grids, tree and values table, the three slots that keep
// the table in step, "Generate OB" with its checked write, and the upload of
// CSV files into the editors.
#include <memory>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include "CentralWidget.h"
#include "DataGateWay.h"
#include "FileManager.h"
#include "GuiTestSession.h"
#include "LittleEndian.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "pages/ItemDelegate.h"
#include "pages/VerticalTextDelegate.h"
#include "pages/kpvob/KpvObPage.h"
#include "ReadOnlyFolder.h"
#include "UserLocale.h"

namespace {

// The combo entry whose database the cases replace with their own, and its
// default file name.
constexpr int kFixtureEntry = 6;
constexpr unsigned short kFixtureId = 0x461;

QString bitXml(const QString& name, int offset, int width, const QString& defaultValue,
               const QString& access = QStringLiteral("RW"), const QStringList& values = {})
{
    QString xml = QStringLiteral("<Bit config=\"1\" reference=\"OptionUnlock\"><name>%1</name>"
                                 "<Description>%1 field</Description><BitOffset>0x%2</BitOffset>"
                                 "<BitWidth>0x%3</BitWidth><Access>%4</Access><DefaultVal>%5</DefaultVal>")
                      .arg(name)
                      .arg(offset, 0, 16)
                      .arg(width, 0, 16)
                      .arg(access, defaultValue);
    if (!values.isEmpty()) {
        xml += QStringLiteral("<Values ByBit=\"false\">");
        for (const QString& v : values)
            xml += QStringLiteral("<Val value=\"%1\">means %1</Val>").arg(v);
        xml += QStringLiteral("</Values>");
    }
    return xml + QStringLiteral("</Bit>");
}

QString registerXml(const QString& name, const QString& address, const QString& bits)
{
    return QStringLiteral("<Field><Parameters name=\"%1\" size=\"0x4\" address=\"%2\" /><AssignedBits>%3"
                          "</AssignedBits></Field>")
        .arg(name, address, bits);
}

// A database of device 0x461 whose option-byte peripheral holds `registers`
// (none at all when `peripheral` is false).
QByteArray databaseXml(const QString& registers, bool peripheral = true)
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><Device><DeviceID>0x461</DeviceID>"
        "<Vendor>Norvane</Vendor><Type>MCU</Type><CPU>Cortex-M0+</CPU><Name>Fixture</Name>"
        "<Configurations><Interface name=\"JTAG_SWD\"><Configuration number=\"1\"><AccessPort number=\"0\" />"
        "<OptionUnlock reference=\"0x1\"><WriteRegister address=\"0x4002200C\" value=\"0x1\" />"
        "<ReadRegister address=\"0x40022018\" mask=\"0x1\" value=\"0x0\" /></OptionUnlock>"
        "</Configuration></Interface></Configurations><peripherals>");
    if (peripheral)
        xml += QStringLiteral("<Peripheral><name>Option Bytes</name><type>Configuration</type><access>RW</access>"
                              "<Configuration config=\"1\"><Bank interface=\"JTAG_SWD\">"
                              "<Parameters name=\"Option Bytes\" size=\"0x10\" address=\"0x100\" />"
                              "<Category><name>User</name>%1</Category></Bank></Configuration></Peripheral>")
                   .arg(registers);
    return (xml + QStringLiteral("</peripherals></Device></Root>")).toUtf8();
}

// REG_A covers every kind of field and placement; REG_B has a single-bit
// field of the same name as one of REG_A's; REG_A is listed a second time
// with a field it already holds.
QByteArray fixtureDatabase()
{
    const QString regA =
        bitXml("BIT_X", 0, 1, "0x1", "RW", {"0x0", "0x1"}) + bitXml("MODE", 4, 3, "0x5", "RW", {"0x1", "0x2", "0x5"}) +
        bitXml("RO_BIT", 7, 1, "0x0", "R") + bitXml("FREE", 8, 12, "0xABC") +
        bitXml("RO_MODE", 20, 2, "0x1", "R", {"0x1", "0x2"}) + bitXml("ODD", 24, 2, "0x3", "RW", {"0x0", "0x1"}) +
        bitXml("Res.", 28, 2, "0x0");
    const QString regB = bitXml("LOW", 0, 2, "0x2") + bitXml("BIT_X", 3, 1, "0x1");
    return databaseXml(registerXml("REG_A", "0x100", regA) + registerXml("REG_B", "0x104", regB) +
                       registerXml("REG_A", "0x100", bitXml("BIT_X", 0, 1, "0x1")));
}

// The initial values of the fixture: REG_A's fields over all ones, bits
// 1-3, 22-23, 26-27 and 30-31 uncovered; REG_B with LOW = 2.
const QStringList kFixtureNames{"REG_A", "REG_B"};
const QStringList kFixtureValues{"0xCFDABC5F", "0xFFFFFFFE"};

} // namespace

class KpvObPageTest : public PageTestCase<KpvObPage> {
    Q_OBJECT

private:
    QTableWidget* grid(int reg) const { return page->obRegs.at(static_cast<std::size_t>(reg)).grid; }
    QString cell(int reg, int row, int column) const
    {
        const QTableWidgetItem* item = grid(reg)->item(row, column);
        return item ? item->text() : QString();
    }
    template <typename Editor>
    Editor* editor(int reg, int row, int column) const
    {
        return qobject_cast<Editor*>(grid(reg)->cellWidget(row, column));
    }
    QStringList values() const { return tableColumn(*page->valuesTable, 1); }

    // Chooses the fixture entry with `database` in the case's own database
    // folder (nothing there when `database` is empty).
    void chooseFixture(const QByteArray& database)
    {
        page->programFolder = session->folder().toStdString();
        if (!database.isEmpty()) {
            QVERIFY(QDir(session->folder()).mkpath(QStringLiteral("QLN_KPV_OB_Data_Base")));
            write(QString::fromStdString(DataGateWay::databasePath("", kFixtureId, 0)).mid(1), database);
        }
        page->mcuCombo->setCurrentIndex(kFixtureEntry);
    }
    void generateTo(const QString& name)
    {
        page->pathEdit->setText(name.isEmpty() ? QString() : path(name));
        page->generateButton->click();
        ModalAnswerer::settle();
    }
    void upload(const QByteArray& csv)
    {
        write("up.csv", csv);
        session->answerer.answerFileDialogs({path("up.csv")});
        page->uploadButton->click();
        ModalAnswerer::settle();
    }
    // The words the loader reads from a CSV file of the case's folder.
    QStringList loadedWords(const QString& name)
    {
        FileManager loader;
        std::unique_ptr<FileType> record;
        if (!loader.Open(path(name).toStdWString(), record, 0xFF, 0, 0))
            return {QStringLiteral("not loaded")};
        const auto* data = dynamic_cast<const FileData*>(record.get());
        QStringList words;
        if (!data || data->segments.size() != 1)
            return {QStringLiteral("not one segment")};
        const SegmentData& s = data->segments.front();
        for (std::uint32_t i = 0; i + 4 <= s.size; i += 4)
            words.append(QStringLiteral("0x%1").arg(readLe32(s.data() + i), 8, 16, QLatin1Char('0')).toUpper().replace(
                QStringLiteral("0X"), QStringLiteral("0x")));
        return words;
    }

private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init() { startCase(); }
    void cleanup() { endCase(); }

    // ---- the page before and between choices ----

    void pageAfterConstruction()
    {
        QCOMPARE(tabTitles(*container->mainTabWidget).at(2), QStringLiteral("KPV Option Bytes"));
        QCOMPARE(page->mcuCombo->count(), 12);
        QCOMPARE(page->mcuCombo->currentText(), QStringLiteral("- Select MCU -"));
        QCOMPARE(page->mcuCombo->itemText(11), QStringLiteral("VelmoK9xx"));
        QVERIFY(!page->generateButton->isEnabled());
        QVERIFY(!page->uploadButton->isEnabled());
        QCOMPARE(page->generateButton->text(), QStringLiteral("Generate OB"));
        QCOMPARE(page->valuesTable->rowCount(), 1);
        QCOMPARE(page->valuesTable->horizontalHeaderItem(0)->text(), QStringLiteral("Register"));
        QCOMPARE(page->valuesTable->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
        QCOMPARE(page->registerTree->headerItem()->text(1), QStringLiteral("Bitfield"));
        QVERIFY(qobject_cast<ItemDelegate*>(page->registerTree->itemDelegate()));
        QCOMPARE(page->registerTree->topLevelItemCount(), 0);
        QVERIFY(page->pathEdit->text().isEmpty());
    }

    // Every entry of the combo has its database file in the installation,
    // and the model it gives is the one a CSV file carries to the loader.
    void everyEntryBuildsItsRegisters_data()
    {
        QTest::addColumn<int>("entry");
        for (int entry = 1; entry < 12; ++entry)
            QTest::newRow(KpvObPage::devices()[static_cast<std::size_t>(entry)].entry) << entry;
    }
    void everyEntryBuildsItsRegisters()
    {
        QFETCH(int, entry);
        page->mcuCombo->setCurrentIndex(entry);
        QCOMPARE(boxes(), QStringList());
        QVERIFY(!page->obRegs.empty());
        QCOMPARE(page->obRegHandles.size(), page->obRegs.size());
        const int count = static_cast<int>(page->obRegs.size());
        QCOMPARE(page->registerTree->topLevelItemCount(), count);
        QCOMPARE(page->valuesTable->rowCount(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(page->registerTree->itemWidget(page->registerTree->topLevelItem(i), 1), grid(i));
            QCOMPARE(page->valuesTable->item(i, 0)->text(), QString::fromStdString(page->obRegs[i].name));
        }
        QVERIFY(page->generateButton->isEnabled());
        QVERIFY(page->uploadButton->isEnabled());
        QCOMPARE(page->pathEdit->text(),
                 QCoreApplication::applicationDirPath() +
                     QString::fromUtf8(KpvObPage::devices()[static_cast<std::size_t>(entry)].fileName));

        // The generated file gives the loader the values the table shows, and
        // uploads back without a message.
        const QStringList shown = values();
        generateTo(QStringLiteral("ob.csv"));
        QCOMPARE(boxes(), QStringList{"Information: CSV Ob file generated successfully."});
        QCOMPARE(values(), shown);
        QCOMPARE(loadedWords(QStringLiteral("ob.csv")), shown);
        session->answerer.clear();
        upload(read(QStringLiteral("ob.csv")));
        QCOMPARE(boxes(), QStringList());
        QCOMPARE(values(), shown);
    }

    void entryZeroEmptiesThePage()
    {
        page->mcuCombo->setCurrentIndex(3);
        const QString pathText = page->pathEdit->text();
        page->mcuCombo->setCurrentIndex(0);
        QVERIFY(page->obRegs.empty());
        QVERIFY(page->obRegHandles.empty());
        QCOMPARE(page->registerTree->topLevelItemCount(), 0);
        QCOMPARE(page->valuesTable->rowCount(), 0);
        QVERIFY(!page->generateButton->isEnabled());
        QVERIFY(!page->uploadButton->isEnabled());
        QCOMPARE(page->pathEdit->text(), pathText);
    }

    // ---- the model, the editors and the grid ----

    void fixtureModelEditorsAndGrid()
    {
        chooseFixture(fixtureDatabase());
        QCOMPARE(boxes(), QStringList());
        QCOMPARE(tableColumn(*page->valuesTable, 0), kFixtureNames);
        QCOMPARE(values(), kFixtureValues);
        // The second listing of REG_A adds no field it already holds.
        QCOMPARE(page->obRegs[0].fields.size(), std::size_t(7));
        QCOMPARE(page->obRegs[1].fields.size(), std::size_t(2));
        const obRegHandle& a = page->obRegHandles[0];
        QCOMPARE(a.bitButtons.size(), std::size_t(2));
        QCOMPARE(a.comboBoxes.size(), std::size_t(3));
        QCOMPARE(a.textBoxes.size(), std::size_t(2));

        // Bit numbers, and the reserved cells of uncovered bits.
        QCOMPARE(cell(0, 0, 0), QStringLiteral("31"));
        QCOMPARE(cell(0, 3, 15), QStringLiteral("0"));
        QCOMPARE(cell(0, 1, 0), QStringLiteral("Res."));
        QCOMPARE(cell(0, 4, 14), QStringLiteral("Res."));
        QVERIFY(qobject_cast<VerticalTextDelegate*>(grid(0)->itemDelegateForRow(1)));
        QVERIFY(qobject_cast<VerticalTextDelegate*>(grid(0)->itemDelegateForRow(4)));

        // Lower half: a bit and a three-bit combo, the span's other cells
        // without text.
        QCOMPARE(cell(0, 4, 15), QStringLiteral("BIT_X"));
        QCOMPARE(editor<QPushButton>(0, 5, 15)->text(), QStringLiteral("1"));
        QCOMPARE(cell(0, 4, 9), QStringLiteral("MODE"));
        QCOMPARE(grid(0)->columnSpan(4, 9), 3);
        QCOMPARE(cell(0, 4, 10), QString());
        QCOMPARE(editor<QComboBox>(0, 5, 9)->currentText(), QStringLiteral("0x5"));
        QCOMPARE(editor<QComboBox>(0, 5, 9)->toolTip(), QStringLiteral("MODE field"));
        // Read-only: the bit button and the combo are disabled.
        QVERIFY(!editor<QPushButton>(0, 5, 8)->isEnabled());
        QVERIFY(!editor<QComboBox>(0, 2, 10)->isEnabled());
        // Crossing bit 16: the name in both halves, the editor above only.
        QCOMPARE(cell(0, 4, 0), QStringLiteral("FREE"));
        QCOMPARE(grid(0)->columnSpan(4, 0), 8);
        QCOMPARE(cell(0, 1, 12), QStringLiteral("FREE"));
        QCOMPARE(grid(0)->columnSpan(1, 12), 4);
        QCOMPARE(editor<QLineEdit>(0, 2, 12)->text(), QStringLiteral("0xABC"));
        QVERIFY(!grid(0)->cellWidget(5, 0));
        // A default outside the value list: the first value is shown, the
        // register value holds the default.
        QCOMPARE(editor<QComboBox>(0, 2, 6)->currentText(), QStringLiteral("0x0"));
        // "Res." has an editor and a grid name but no tree row.
        QCOMPARE(cell(0, 1, 2), QStringLiteral("Res."));
        QVERIFY(editor<QLineEdit>(0, 2, 2));

        QTreeWidgetItem* top = page->registerTree->topLevelItem(0);
        QCOMPARE(top->text(0), QStringLiteral("REG_A"));
        QCOMPARE(top->childCount(), 6);
        QCOMPARE(top->child(1)->text(1), QStringLiteral("\nMODE: MODE field\n    0x1: means 0x1\n"
                                                        "    0x2: means 0x2\n    0x5: means 0x5\n"));
        QVERIFY(!(top->child(1)->flags() & Qt::ItemIsSelectable));
        QCOMPARE(top->child(3)->text(1), QStringLiteral("\nFREE: FREE field\n"));

        // The first generation writes what the combo shows.
        generateTo(QStringLiteral("first.csv"));
        QCOMPARE(read(QStringLiteral("first.csv")), QByteArray("REG_A,0xCCDABC5F\nREG_B,0xFFFFFFFE\n"));
    }

    // A database that gives no usable model leaves the page empty with one
    // error naming the file, and nothing to generate.
    void unusableDatabasesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("database");
        QTest::addColumn<QString>("message");
        const QString fits = QStringLiteral(") does not fit in 32 bits (device database file %1)");
        QTest::newRow("missing file") << QByteArray() << QStringLiteral("The device database file %1 is missing or unusable");
        QTest::newRow("not a database") << QByteArray("<Root>") << QStringLiteral("The device database file %1 is missing or unusable");
        QTest::newRow("other device") << databaseXml(QString()).replace("0x461", "0x462")
                                      << QStringLiteral("The device database file %1 does not describe this microcontroller");
        QTest::newRow("no option-byte peripheral")
            << databaseXml(QString(), false)
            << QStringLiteral("The device database file %1 describes no option bytes for this microcontroller");
        QTest::newRow("no bit field")
            << databaseXml(registerXml("R", "0x100", QString()))
            << QStringLiteral("The device database file %1 describes no option bytes for this microcontroller");
        QTest::newRow("offset 32") << databaseXml(registerXml("R", "0x100", bitXml("F", 32, 1, "0x0")))
                                   << QStringLiteral("The register R is refused: its field F (bit offset 32, bit width 1") + fits;
        QTest::newRow("width 0") << databaseXml(registerXml("R", "0x100", bitXml("F", 3, 0, "0x0")))
                                 << QStringLiteral("The register R is refused: its field F (bit offset 3, bit width 0") + fits;
        QTest::newRow("width 33") << databaseXml(registerXml("R", "0x100", bitXml("F", 0, 33, "0x0")))
                                  << QStringLiteral("The register R is refused: its field F (bit offset 0, bit width 33") + fits;
        QTest::newRow("past bit 31")
            << databaseXml(registerXml("R", "0x100", bitXml("A", 0, 4, "0x0") + bitXml("F", 30, 3, "0x0")))
            << QStringLiteral("The register R is refused: its field F (bit offset 30, bit width 3") + fits;
        // A good register first does not save the device: its CSV file would
        // lack the refused one.
        QTest::newRow("second register")
            << databaseXml(registerXml("G", "0x100", bitXml("A", 0, 32, "0x0")) +
                           registerXml("R", "0x104", bitXml("F", 31, 2, "0x0")))
            << QStringLiteral("The register R is refused: its field F (bit offset 31, bit width 2") + fits;
    }
    void unusableDatabasesAreRefused()
    {
        QFETCH(QByteArray, database);
        QFETCH(QString, message);
        // A model shown before goes.
        page->mcuCombo->setCurrentIndex(3);
        chooseFixture(database);
        const QString file = QString::fromStdString(DataGateWay::databasePath(page->programFolder, kFixtureId, 0));
        QCOMPARE(boxes(), QStringList{QStringLiteral("Error: Error: ") + message.arg(file)});
        QVERIFY(page->obRegs.empty());
        QVERIFY(page->obRegHandles.empty());
        QCOMPARE(page->registerTree->topLevelItemCount(), 0);
        QCOMPARE(page->valuesTable->rowCount(), 0);
        QVERIFY(!page->generateButton->isEnabled());
    }

    // ---- the three slots ----

    void sameNamedBitsToggleTogether()
    {
        chooseFixture(fixtureDatabase());
        editor<QPushButton>(1, 5, 12)->click(); // REG_B's BIT_X
        QCOMPARE(editor<QPushButton>(0, 5, 15)->text(), QStringLiteral("0"));
        QCOMPARE(editor<QPushButton>(1, 5, 12)->text(), QStringLiteral("0"));
        QCOMPARE(values(), (QStringList{"0xCFDABC5E", "0xFFFFFFF6"}));
        editor<QPushButton>(0, 5, 15)->click(); // REG_A's BIT_X
        QCOMPARE(values(), kFixtureValues);
        QCOMPARE(editor<QPushButton>(1, 5, 12)->text(), QStringLiteral("1"));
    }

    void lineEditSlot_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("style");
        QTest::newRow("lower-case prefix") << "0x123" << "0xCFD1235F" << "color: black;";
        QTest::newRow("upper-case prefix") << "0X123" << "0xCFD1235F" << "color: black;";
        QTest::newRow("no prefix") << "fff" << "0xCFDFFF5F" << "color: black;";
        QTest::newRow("largest") << "0xFFF" << "0xCFDFFF5F" << "color: black;";
        QTest::newRow("too large") << "0x1000" << "0xCFDABC5F" << "color: red;";
        QTest::newRow("not hexadecimal counts as 0") << "0xZZ" << "0xCFD0005F" << "color: black;";
        QTest::newRow("empty counts as 0") << "" << "0xCFD0005F" << "color: black;";
    }
    void lineEditSlot()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(QString, style);
        chooseFixture(fixtureDatabase());
        QLineEdit* free = editor<QLineEdit>(0, 2, 12);
        free->setText(text);
        QCOMPARE(values().at(0), value);
        QCOMPARE(free->styleSheet(), style);
    }

    void comboSlot()
    {
        chooseFixture(fixtureDatabase());
        editor<QComboBox>(0, 5, 9)->setCurrentIndex(1); // MODE = 2
        QCOMPARE(values().at(0), QStringLiteral("0xCFDABC2F"));
        editor<QComboBox>(0, 2, 6)->setCurrentIndex(1); // ODD = 1
        QCOMPARE(values().at(0), QStringLiteral("0xCDDABC2F"));
        // Editing changes the table only.
        QCOMPARE(page->obRegs[0].value, 0xCFDABC5Fu);
    }

    // ---- "Generate OB" ----

    void generation_data()
    {
        QTest::addColumn<QString>("freeText");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("expectedBoxes");
        QTest::addColumn<QByteArray>("file");
        const QStringList success{"Information: CSV Ob file generated successfully."};
        QTest::newRow("defaults") << "0xABC" << "ob.csv" << success
                                  << QByteArray("REG_A,0xCCDABC5F\nREG_B,0xFFFFFFFE\n");
        QTest::newRow("no prefix") << "123" << "ob.csv" << success << QByteArray("REG_A,0xCCD1235F\nREG_B,0xFFFFFFFE\n");
        QTest::newRow("capital X") << "0X123" << "ob.csv" << QStringList{"Error: Error: Invalid value in FREE"}
                                   << QByteArray();
        QTest::newRow("above the field") << "0x1000" << "ob.csv"
                                         << QStringList{"Error: Error: Invalid value in FREE"} << QByteArray();
        QTest::newRow("nine digits") << "000000001" << "ob.csv"
                                     << QStringList{"Error: Error: Invalid value in FREE"} << QByteArray();
        QTest::newRow("empty") << "" << "ob.csv" << QStringList{"Error: Error: Invalid value in FREE"} << QByteArray();
        QTest::newRow("no path") << "0xABC" << "" << QStringList{"Error: Error: No specified generation path !"}
                                 << QByteArray();
        // "@" stands for the generation path.
        // As every page says them: which folder is missing, and that nothing
        // was written.
        QTest::newRow("folder missing")
            << "0xABC" << "none/ob.csv"
            << QStringList{"Error: The folder @none of the output @none/ob.csv does not exist: nothing was written"}
            << QByteArray();
        QTest::newRow("a folder as the path")
            << "0xABC" << "folder"
            << QStringList{"Error: The output @folder is a folder, not a file: nothing was written"} << QByteArray();
    }
    void generation()
    {
        QFETCH(QString, freeText);
        QFETCH(QString, output);
        QFETCH(QStringList, expectedBoxes);
        QFETCH(QByteArray, file);
        chooseFixture(fixtureDatabase());
        editor<QLineEdit>(0, 2, 12)->setText(freeText);
        if (output == QLatin1String("folder"))
            QVERIFY(QDir(session->folder()).mkdir(output));
        generateTo(output);
        expectedBoxes.replaceInStrings(QStringLiteral("@"), session->folder() + QLatin1Char('/'));
        QCOMPARE(boxes(), expectedBoxes);
        QCOMPARE(read(QStringLiteral("ob.csv")), file);
        QCOMPARE(QDir(session->folder()).entryList({"*.csv"}, QDir::Files),
                 file.isEmpty() ? QStringList() : QStringList{"ob.csv"});
        // The table is refreshed once every field is valid, also without a
        // path.
        if (output.isEmpty())
            QCOMPARE(values(), (QStringList{"0xCCDABC5F", "0xFFFFFFFE"}));
    }

    void generationReplacesAndRepeats()
    {
        chooseFixture(fixtureDatabase());
        write("ob.csv", QByteArray(4000, 'x'));
        generateTo(QStringLiteral("ob.csv"));
        const QByteArray first = read(QStringLiteral("ob.csv"));
        QCOMPARE(first, QByteArray("REG_A,0xCCDABC5F\nREG_B,0xFFFFFFFE\n"));
        generateTo(QStringLiteral("ob.csv"));
        QCOMPARE(read(QStringLiteral("ob.csv")), first);
        QCOMPARE(page->obRegs[0].value, 0xCCDABC5Fu);
        QCOMPARE(boxes().size(), 2);
    }

    // A target that is no file is refused before anything is written, and
    // no success is shown.
    void generationIntoAFolderFails()
    {
        chooseFixture(fixtureDatabase());
        QVERIFY(QDir(session->folder()).mkdir(QStringLiteral("ob.csv")));
        generateTo(QStringLiteral("ob.csv"));
        QCOMPARE(boxes().size(), 1);
        QVERIFY(boxes().first().startsWith(QLatin1String("Error: ")));
        QVERIFY(QFileInfo(path(QStringLiteral("ob.csv"))).isDir());
    }

    // A folder its user may not write: the box names the file, the
    // system's reason and that the earlier file is kept, which it is.
    void generationIntoAReadOnlyFolderSaysWhy()
    {
        chooseFixture(fixtureDatabase());
        write("ob.csv", "earlier");
        session->answerer.clear();
        {
            ReadOnlyFolder closed(session->folder());
            if (!closed.reason().isEmpty())
                QSKIP(qPrintable(closed.reason()));
            QVERIFY(closed.close());
            generateTo(QStringLiteral("ob.csv"));
        }
        QCOMPARE(boxes(), QStringList{"Error: Error: file open failed: " + path("ob.csv")
                                      + ": " + UserLocale::reason(EACCES) + "; the earlier file is kept"});
        QCOMPARE(read(QStringLiteral("ob.csv")), QByteArray("earlier"));
        QCOMPARE(QDir(session->folder()).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void outputFolder()
    {
        chooseFixture(fixtureDatabase());
        session->answerer.answerFileDialogs({session->folder()});
        page->browseButton->click();
        ModalAnswerer::settle();
        QCOMPARE(page->pathEdit->text(), session->folder() + QStringLiteral("/KPV_OB_P8.csv"));
        QCOMPARE(container->obOutputPath, page->pathEdit->text());
        QCOMPARE(session->answerer.shown().last().title, QStringLiteral("Select KPV OB generation folder"));
        // Cancelled: the memory is emptied, the field keeps its path.
        session->answerer.answerFileDialogs({QString()});
        page->browseButton->click();
        ModalAnswerer::settle();
        QVERIFY(container->obOutputPath.isEmpty());
        QCOMPARE(page->pathEdit->text(), session->folder() + QStringLiteral("/KPV_OB_P8.csv"));
    }

    // ---- upload ----

    void uploadValidation_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("expectedBoxes");
        QTest::addColumn<QStringList>("expectedValues");
        // Each field takes its part of the value, where it can: REG_A's
        // MODE has no value 0, its read-only bit keeps 0, and ODD already
        // shows 0 (its register's table value keeps the default 3 there).
        const QStringList unchanged = kFixtureValues;
        const QStringList none;
        QTest::newRow("both registers") << QByteArray("REG_A,0x00000000\nREG_B,0x00000000\n") << none
                                        << QStringList{"0xCFD0005E", "0xFFFFFFF4"};
        QTest::newRow("fewer lines") << QByteArray("REG_A,0x00000000\n") << none
                                     << QStringList{"0xCFD0005E", "0xFFFFFFFE"};
        QTest::newRow("names in another case, CRLF, no prefix")
            << QByteArray("reg_a,0\r\nReg_B,FFFFFFF6\r\n") << none << QStringList{"0xCFD0005E", "0xFFFFFFF6"};
        QTest::newRow("no last line feed, further fields")
            << QByteArray("REG_A,0x0,ignored") << none << QStringList{"0xCFD0005E", "0xFFFFFFFE"};
        QTest::newRow("empty file") << QByteArray() << none << unchanged;
        QTest::newRow("wrong order") << QByteArray("REG_B,0x0\nREG_A,0x0\n")
                                     << QStringList{"Error: Error: Invalid CSV file"} << unchanged;
        QTest::newRow("line beyond the table") << QByteArray("REG_A,0x0\nREG_B,0x0\nREG_C,0x0\n")
                                               << QStringList{"Error: Error: Invalid CSV file"} << unchanged;
        QTest::newRow("empty line") << QByteArray("\nREG_A,0x0\n") << QStringList{"Error: Error: Invalid CSV file"}
                                    << unchanged;
        QTest::newRow("name cut at NUL") << QByteArray("REG_A\0junk,0x0\n", 15) << none
                                         << QStringList{"0xCFD0005E", "0xFFFFFFFE"};
        QTest::newRow("no value") << QByteArray("REG_A\n") << QStringList{"Error: Error: Invalid value of REG_A"}
                                  << unchanged;
        QTest::newRow("0x alone") << QByteArray("REG_A,0x\n") << QStringList{"Error: Error: Invalid value of REG_A"}
                                  << unchanged;
        QTest::newRow("capital X") << QByteArray("REG_A,0X0\n") << QStringList{"Error: Error: Invalid value of REG_A"}
                                   << unchanged;
        QTest::newRow("nine digits") << QByteArray("REG_A,0x000000000\n")
                                     << QStringList{"Error: Error: Invalid value of REG_A"} << unchanged;
        QTest::newRow("blank inside") << QByteArray("REG_A, 0x0\n")
                                      << QStringList{"Error: Error: Invalid value of REG_A"} << unchanged;
        // Nothing is applied unless every line passes.
        QTest::newRow("second line bad") << QByteArray("REG_A,0x0\nREG_B,0xG\n")
                                         << QStringList{"Error: Error: Invalid value of REG_B"} << unchanged;
    }
    void uploadValidation()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QStringList, expectedBoxes);
        QFETCH(QStringList, expectedValues);
        chooseFixture(fixtureDatabase());
        upload(csv);
        QCOMPARE(boxes(), expectedBoxes);
        QCOMPARE(values(), expectedValues);
    }

    // An uploaded value reaches every editor that can take it: uncovered
    // bits, read-only bits and combo values outside the list are not taken.
    void uploadSetsTheEditors()
    {
        chooseFixture(fixtureDatabase());
        upload("REG_A,0x00000000\nREG_B,0x00000000\n");
        // BIT_X 0 in both registers: each button takes its own bit.
        QCOMPARE(editor<QPushButton>(0, 5, 15)->text(), QStringLiteral("0"));
        QCOMPARE(editor<QPushButton>(1, 5, 12)->text(), QStringLiteral("0"));
        QCOMPARE(editor<QPushButton>(0, 5, 8)->text(), QStringLiteral("0")); // read-only, was 0
        QCOMPARE(editor<QComboBox>(0, 5, 9)->currentText(), QStringLiteral("0x5")); // 0 is no MODE value
        QCOMPARE(editor<QComboBox>(0, 2, 10)->currentText(), QStringLiteral("0x1")); // read-only, 0 no value
        QCOMPARE(editor<QComboBox>(0, 2, 6)->currentText(), QStringLiteral("0x0"));
        QCOMPARE(editor<QLineEdit>(0, 2, 12)->text(), QStringLiteral("0x0"));
        QCOMPARE(editor<QLineEdit>(1, 5, 14)->text(), QStringLiteral("0x0"));

        // A read-only bit keeps its value against a file that sets it.
        upload("REG_A,0xFFFFFFFF\n");
        QCOMPARE(editor<QPushButton>(0, 5, 8)->text(), QStringLiteral("0"));
        QCOMPARE(editor<QPushButton>(0, 5, 15)->text(), QStringLiteral("1"));
        QCOMPARE(editor<QPushButton>(1, 5, 12)->text(), QStringLiteral("0"));
        QCOMPARE(boxes(), QStringList());
    }

    // Edited values survive a generated file, a change of device and the
    // upload of that file, and the loader reads the same words.
    void generatedFileUploadsIntoTheEditors()
    {
        chooseFixture(fixtureDatabase());
        editor<QPushButton>(0, 5, 15)->click();
        editor<QComboBox>(0, 5, 9)->setCurrentIndex(0);
        editor<QLineEdit>(0, 2, 12)->setText(QStringLiteral("0x5A5"));
        editor<QLineEdit>(1, 5, 14)->setText(QStringLiteral("0x1"));
        generateTo(QStringLiteral("ob.csv"));
        const QStringList generated = values();
        QCOMPARE(generated, (QStringList{"0xCCD5A51E", "0xFFFFFFF5"}));
        QCOMPARE(loadedWords(QStringLiteral("ob.csv")), generated);

        page->mcuCombo->setCurrentIndex(1);
        page->mcuCombo->setCurrentIndex(kFixtureEntry);
        QCOMPARE(values(), kFixtureValues);
        session->answerer.clear();
        upload(read(QStringLiteral("ob.csv")));
        QCOMPARE(boxes(), QStringList());
        // ODD already showed 0, so its default 3 stays in the table until a
        // generation reads the editors.
        QCOMPARE(values(), (QStringList{"0xCFD5A51E", "0xFFFFFFF5"}));
        generateTo(QStringLiteral("again.csv"));
        QCOMPARE(read(QStringLiteral("again.csv")), read(QStringLiteral("ob.csv")));
        QCOMPARE(values(), generated);
    }
};

QTEST_MAIN(KpvObPageTest)
#include "KpvObPageTest.moc"
