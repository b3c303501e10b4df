// The ULkey page driven through its widgets: opening a template (dialog,
// remembered folder, launch path), the rows of every item kind, the
// dependency rule and the slot table, the debug-permission table, the
// output folder, key regeneration, and "Generate ULkey", whose key file
// equals the command-line program's byte for byte.
#include <memory>
#include <thread>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QtTest>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "LogDialog.h"
#include "ImgtoolRecord.h"
#include "OtherUser.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "UserLocale.h"
#include "pages/PermissionMask.h"
#include "pages/ulk/PermissionTable.h"
#include "ProgramRun.h"
#include "StandInRuns.h"
#include "pages/ulk/UlkPage.h"
#include "Ulkey.h"

namespace {

QByteArray ulkTemplate(const QByteArray& info, const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<Obdata>\n\t\t<Info><Title>Test keys</Title>" + info
        + "</Info>\n" + items + "\t</Obdata>\n</Root>\n";
}

const QByteArray kHeader = "<ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>"
                           "<GlobalAlign>4</GlobalAlign>";
const QByteArray kAreas = "<FlashStart>0x08000000</FlashStart><FlashSize>0x100000</FlashSize>"
                          "<FlashSectorSize>0x2000</FlashSectorSize><ULKStart>0x0C000000</ULKStart>"
                          "<ULKSize>0x4000</ULKSize><ULKSectorSize>0x400</ULKSectorSize>";

// Every kind of row, slots in both areas and a Data row switched by a Bool.
const QByteArray kItems =
    "<Data><Name>Boot offset</Name><Width>4</Width><Default>0x0</Default><TypeSlot>Execution</TypeSlot>"
    "<Slot>start#0</Slot></Data>\n"
    "<Data><Name>Boot size</Name><Width>4</Width><Default>0x20000</Default><Slot>size#0</Slot></Data>\n"
    "<Data><Name>Spare offset</Name><Width>4</Width><Default>0x40000</Default><TypeSlot>Download</TypeSlot>"
    "<Dependency>Bool,Spare,SpareSlot,0x01</Dependency><Slot>start#1</Slot></Data>\n"
    "<Data><Name>Spare size</Name><Width>4</Width><Default>0x20000</Default><Slot>size#1</Slot></Data>\n"
    "<Data><Name>Keys offset</Name><Width>4</Width><Default>0x400</Default><ULKSlot>start#0</ULKSlot></Data>\n"
    "<Data><Name>Keys size</Name><Width>4</Width><Default>0x400</Default><ULKSlot>size#0</ULKSlot></Data>\n"
    "<Data><Name>Hidden word</Name><Width>2</Width><Default>0x0102</Default><Hidden>1</Hidden></Data>\n"
    "<Permission><Name>Debug</Name><Width>4</Width><Default>0x4077</Default></Permission>\n"
    "<Bool><Name>Spare</Name><Width>1</Width><Default>0x01</Default><True>0x01</True><False>0x00</False>"
    "<Dependency>SpareSlot</Dependency></Bool>\n"
    "<List><Name>Level</Name><Width>1</Width><Default>0X02</Default><Val>0x01,Low</Val><Val>0x02,High</Val></List>\n"
    "<File><Name>Key</Name><Align>4</Align><Default>keys/k.bin</Default><KeyType>ecdsa-p256,ed25519</KeyType></File>\n"
    "<Text><Name>Password</Name><Width>16</Width><MinWidth>4</MinWidth><Default>pass1234</Default>"
    "<Hidden>1</Hidden></Text>\n"
    "<Output><Name>Output file</Name><Default>out.ulk</Default></Output>\n";

const QString kBusy = QStringLiteral("Operation in progress, please wait ...: ");

QStringList texts(const std::vector<QLabel*>& labels)
{
    QStringList out;
    for (const QLabel* label : labels)
        out << label->text();
    return out;
}

unsigned modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList buttonTexts(const PermissionTable& table)
{
    QStringList out;
    for (const QPushButton* button : table.buttons)
        out << button->text();
    return out;
}

} // namespace

class UlkPageTest : public PageTestCase<UlkPage> {
    Q_OBJECT

private:
    UlkPage* ulk() const { return page; }

    // Runs the command-line ULK command on the template `name` from a copy
    // of the program in the case's folder "app", where the command puts its
    // password file; the case fails unless it ends with status 0.
    void runUlkCommand(const QString& name)
    {
        QDir(session->folder()).mkdir("app");
        const QString program = copyProgramInto(QStringLiteral(QUILLON_CLI_PATH), path("app"));
        const QString bin = QFileInfo(QStringLiteral(QUILLON_CLI_PATH)).absolutePath();
        QFile::link(bin + "/Template", path("app/Template"));
        QProcess cli;
        cli.setProcessEnvironment(programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS)));
        cli.start(program, {"-ulk", path(name)});
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
    }

    // Opens `name` of the case folder through the template dialog.
    void open(const QString& name)
    {
        session->answerer.answerFileDialogs({path(name)});
        ulk()->openButton->click();
        ModalAnswerer::settle();
    }
    void writeTemplate(const QString& name, const QByteArray& info, const QByteArray& items)
    {
        write(name, ulkTemplate(info, items));
    }
    void generate()
    {
        ulk()->generateButton->click();
        ModalAnswerer::settle();
    }

private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        startCase();
        QDir(session->folder()).mkdir(QStringLiteral("keys"));
        write("keys/k.bin", "KEYBYTES");
        writeTemplate("t.xml", kHeader + kAreas, kItems);
    }
    void cleanup() { endCase(); }

    void frameBeforeAnyTemplate()
    {
        QCOMPARE(ulk()->generateButton->text(), QStringLiteral("Generate ULkey"));
        QCOMPARE(tableColumn(*ulk()->infoTable, 0), (QStringList{"", "", ""}));
        QVERIFY(ulk()->slotTable->isHidden());
        QVERIFY(ulk()->scrollArea->isHidden());
        generate();
        compareBoxes({kBusy, "Error: Error: Upload a valid input XML File"});
    }

    void rowsOfEveryKind()
    {
        open("t.xml");
        compareBoxes({"Warning: Warning: \nEncryption option is enabled! Make sure that you use crypto part \n"});
        QCOMPARE(ulk()->titleLabel->text(), QStringLiteral("Test keys"));
        QCOMPARE(ulk()->xmlEdit->text(), path("t.xml"));
        // Hidden rows are left out, the Text row is shown although hidden.
        QCOMPARE(texts(ulk()->rowLabels),
                 (QStringList{"Boot offset", "Boot size", "Spare offset", "Spare size", "Keys offset", "Keys size",
                              "Debug", "Spare", "Level", "Key", "Password"}));
        QCOMPARE(ulk()->formEditors.size(), std::size_t(7));
        QCOMPARE(ulk()->formEditors.back()->echoMode(), QLineEdit::Password);
        QCOMPARE(ulk()->formEditors.back()->text(), QStringLiteral("pass1234"));
        // A List default that differs only in letter case is taken.
        QVERIFY(ulk()->checkBoxes.front()->isChecked());
        QCOMPARE(ulk()->listCombos.front()->currentText(), QStringLiteral("0x02 | High"));
        QCOMPARE(ulk()->keyTypeCombos.front()->count(), 2);
        QCOMPARE(ulk()->fileEditors.front()->text(), QStringLiteral("keys/k.bin"));
        QCOMPARE(ulk()->outputLabel->text(), QStringLiteral("Output file"));
        QCOMPARE(ulk()->outputEdit->text(), QStringLiteral("out.ulk"));
        QCOMPARE(tableColumn(*ulk()->infoTable, 0), (QStringList{"0x0C000000", "enable", ""}));
        // Two flash slots in the light accent colour, one ULK slot in magenta.
        QVERIFY(!ulk()->slotTable->isHidden());
        QCOMPARE(tableColumn(*ulk()->slotTable, 0), (QStringList{"0", "1", "2"}));
        QCOMPARE(tableColumn(*ulk()->slotTable, 2), (QStringList{"0x8000000", "0x8040000", "0xc000400"}));
        QCOMPARE(ulk()->slotTable->item(1, 0)->background().color(), UlkPage::kFlashSlotColour);
        QCOMPARE(ulk()->slotTable->item(2, 0)->background().color(), UlkPage::kUlkSlotColour);
        QVERIFY(ulk()->scrollArea->isVisible() || !page->isVisible());
        QCOMPARE(ulk()->scrollArea->widget(), ulk()->formContainer);
        QVERIFY(container->templateUlkey->ulkLoaded);
        QCOMPARE(container->ulkOutputFolder, session->folder());
    }

    void plainFormAndOutputFolder()
    {
        writeTemplate("plain.xml", "<GlobalAlign>1</GlobalAlign>",
                      "<Data><Name>A</Name><Width>4</Width><Default>0x1234</Default></Data>\n"
                      "<Output><Name>Out</Name><Default>a.ulk</Default></Output>\n");
        open("plain.xml");
        compareBoxes({"Warning: Warning: \nEncryption option is disabled! Make sure that you use non-crypto part \n"});
        QCOMPARE(tableColumn(*ulk()->infoTable, 0), (QStringList{"", "disable", ""}));
        QCOMPARE(ulk()->outputEdit->text(), QStringLiteral("a.bin"));
        QVERIFY(ulk()->slotTable->isHidden());
        // A cancelled "Select Path" changes nothing: the output file and
        // the folder of the password file stay.
        ulk()->selectPathButton->click();
        ModalAnswerer::settle();
        QCOMPARE(ulk()->outputEdit->text(), QStringLiteral("a.bin"));
        QCOMPARE(container->ulkOutputFolder, session->folder());
        QDir(session->folder()).mkdir(QStringLiteral("out"));
        session->answerer.answerFileDialogs({path("out")});
        ulk()->selectPathButton->click();
        ModalAnswerer::settle();
        QCOMPARE(ulk()->outputEdit->text(), path("out") + QStringLiteral("/plain.bin"));
        QCOMPARE(container->ulkOutputFolder, path("out"));
    }

    void refusedTemplates_data()
    {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QString>("box");
        QTest::newRow("only DoEncryption") << QByteArray("<DoEncryption>1</DoEncryption>") << QByteArray()
                                           << "Error: Error: Either ObDestAddress or DoEncryption is present,it is a Wrong "
                                              "Configuration ";
        QTest::newRow("Bool default") << QByteArray()
                                      << QByteArray("<Bool><Name>B</Name><Width>1</Width><Default>2</Default>"
                                                    "<True>1</True><False>0</False></Bool>\n")
                                      << "Error: Error: Fail ULkey open Wrong Default Boolean value \n";
        QTest::newRow("List default") << QByteArray()
                                      << QByteArray("<List><Name>L</Name><Width>1</Width><Default>3</Default>"
                                                    "<Val>1</Val></List>\n")
                                      << "Error: Error: Fail ULkey open Wrong Default List value \n";
    }
    void refusedTemplates()
    {
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, items);
        QFETCH(QString, box);
        open("t.xml");
        session->answerer.clear();
        writeTemplate("bad.xml", info, items);
        open("bad.xml");
        QCOMPARE(boxes().first(), box);
        // The writer refuses a form that no longer matches the template.
        session->answerer.clear();
        generate();
        compareBoxes({kBusy, "Error: Error: Upload a valid input XML File"});
    }

    void dependencyRule()
    {
        open("t.xml");
        QLineEdit* spare = ulk()->formEditors[2];
        QVERIFY(spare->isEnabled());
        QCOMPARE(tableColumn(*ulk()->slotTable, 0).size(), 3);
        ulk()->checkBoxes.front()->setChecked(false);
        QVERIFY(!spare->isEnabled());
        QCOMPARE(spare->echoMode(), QLineEdit::NoEcho);
        QCOMPARE(tableColumn(*ulk()->slotTable, 1), (QStringList{"Boot ", "Keys "}));
        ulk()->checkBoxes.front()->setChecked(true);
        QVERIFY(spare->isEnabled());
        QCOMPARE(spare->echoMode(), QLineEdit::Normal);
        QCOMPARE(tableColumn(*ulk()->slotTable, 0).size(), 3);
    }

    void openDependencyOfAList()
    {
        writeTemplate("list.xml", "<GlobalAlign>1</GlobalAlign>",
                      "<Data><Name>D</Name><Width>1</Width><Default>1</Default>"
                      "<Dependency>List,L,Mode,0x02</Dependency></Data>\n"
                      "<Data><Name>H</Name><Width>1</Width><Default>1</Default><Hidden>1</Hidden>"
                      "<Dependency>List,L,mode,0x01</Dependency></Data>\n"
                      "<Data><Name>Short</Name><Width>1</Width><Default>1</Default><Dependency>L</Dependency></Data>\n"
                      "<List><Name>L</Name><Width>1</Width><Default>0x01</Default><Val>0x01,One</Val>"
                      "<Val>0x02,Two</Val><Dependency>Mode</Dependency></List>\n"
                      "<Bool><Name>Case</Name><Width>1</Width><Default>TRUE</Default><True>true</True>"
                      "<False>false</False></Bool>\n");
        open("list.xml");
        const std::vector<ObDataItem>& items = container->templateUlkey->items;
        // A Bool default that differs from its True text only in case.
        QVERIFY(ulk()->checkBoxes.front()->isChecked());
        QVERIFY(!ulk()->formEditors[0]->isEnabled());
        QVERIFY(!items[0].dataEnabled);
        // A hidden item gets its flag all the same; a short Dependency
        // switches nothing.
        QVERIFY(items[1].dataEnabled);
        QVERIFY(ulk()->formEditors[1]->isEnabled());
        ulk()->listCombos.front()->setCurrentIndex(1);
        QVERIFY(ulk()->formEditors[0]->isEnabled());
        QVERIFY(!items[1].dataEnabled);
    }

    void permissionTable()
    {
        open("t.xml");
        PermissionTable& table = *ulk()->permission;
        QCOMPARE(table.tree->headerItem()->text(1), QStringLiteral("Permissions Mask"));
        QCOMPARE(table.item->text(0), QStringLiteral("AP \u2013 M33"));
        QCOMPARE(table.table->item(0, 0)->text(), QStringLiteral("15"));
        QCOMPARE(table.table->item(1, 8)->text(), QStringLiteral("Intrusive Secure"));
        QCOMPARE(table.table->item(2, 5)->toolTip(), QStringLiteral("Reserved"));
        // 0x4077: "Full", and levels 3, 2 and 1 of both intrusive groups.
        QCOMPARE(buttonTexts(table).join(QString()), QStringLiteral("0100000001110111"));
        QCOMPARE(table.buttons[1]->styleSheet(), QStringLiteral("background-color: ") + PermissionMask::kSetBit.name() + QStringLiteral(";"));
        QString r, s, n;
        table.digits(r, s, n);
        QCOMPARE(r + s + n, QStringLiteral("477"));
        QTest::mouseClick(table.buttons[1], Qt::LeftButton);
        QTest::mouseClick(table.buttons[14], Qt::LeftButton);
        table.digits(r, s, n);
        QCOMPARE(r + s + n, QStringLiteral("075"));
        QCOMPARE(table.buttons[1]->styleSheet(), QStringLiteral("background-color: ") + PermissionMask::kClearedBit.name() + QStringLiteral(";"));
        // Disabled buttons cannot be clicked.
        QTest::mouseClick(table.buttons[2], Qt::LeftButton);
        QTest::mouseClick(table.buttons[5], Qt::LeftButton);
        QCOMPARE(buttonTexts(table).join(QString()), QStringLiteral("0000000001110101"));
        QCOMPARE(table.value(), QStringLiteral("0x00000075"));
    }

    void permissionPresets_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("digits");
        QTest::newRow("zero") << "0" << "000";
        QTest::newRow("To IROT set through the value") << "2000" << "200";
        QTest::newRow("digits 8 to F preset nothing") << "8F9A" << "000";
        QTest::newRow("reserved digit ignored") << "3F15" << "315";
    }
    void permissionPresets()
    {
        QFETCH(QString, value);
        QFETCH(QString, digits);
        // The table belongs to its tree.
        auto* table = new PermissionTable(page);
        QScopedPointer<QTreeWidget> tree(table->tree);
        table->preset(value);
        QString r, s, n;
        table->digits(r, s, n);
        QCOMPARE(r + s + n, digits);
    }

    // The mouse wheel over a combo box of the form, both set to the middle
    // of three entries so that a turn either way would move them: without
    // the focus the value stays and the form scrolls; once the user gave
    // the box the focus the wheel moves the value and the form stays.
    void wheelMovesOnlyAFocusedValue_data()
    {
        QTest::addColumn<bool>("listRow");
        QTest::addColumn<bool>("focused");
        QTest::newRow("List row without focus") << true << false;
        QTest::newRow("List row with focus") << true << true;
        QTest::newRow("key type without focus") << false << false;
        QTest::newRow("key type with focus") << false << true;
    }
    void wheelMovesOnlyAFocusedValue()
    {
        QFETCH(bool, listRow);
        QFETCH(bool, focused);
        const auto words = [](const QByteArray& name) {
            QByteArray rows;
            for (int i = 0; i < 8; ++i)
                rows += "<Data><Name>" + name + QByteArray::number(i) + "</Name><Width>4</Width><Default>0x0</Default>"
                                                                       "</Data>\n";
            return rows;
        };
        writeTemplate("tall.xml", "<GlobalAlign>1</GlobalAlign>",
                      words("Head ")
                          + "<List><Name>Security level</Name><Width>1</Width><Default>0x02</Default>"
                            "<Val>0x01,Low</Val><Val>0x02,Medium</Val><Val>0x03,High</Val></List>\n"
                            "<File><Name>Key</Name><Align>4</Align><Default>keys/k.bin</Default>"
                            "<KeyType>ecdsa-p256,ed25519,rsa-2048</KeyType></File>\n"
                          + words("Tail ") + "<Output><Name>Out</Name><Default>a.ulk</Default></Output>\n");
        open("tall.xml");
        container->showTabSet(TabSet::K9Set);
        container->mainTabWidget->setCurrentWidget(page);
        container->resize(1200, 450);
        container->show();
        container->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(container.get()));

        QComboBox* combo = listRow ? ulk()->listCombos.front() : ulk()->keyTypeCombos.front();
        combo->setCurrentIndex(1);
        QCOMPARE(combo->currentIndex(), 1);
        // A passing wheel must not hand it the focus either.
        QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);
        ulk()->scrollArea->ensureWidgetVisible(combo);
        QScrollBar* bar = ulk()->scrollArea->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "the form fits its view: nothing to scroll");
        const int position = bar->value();
        const int delta = position < bar->maximum() ? -120 : 120;
        // By the Tab key, as the user gives it.
        if (focused)
            QVERIFY(pressTabTo(*combo));
        QCOMPARE(combo->hasFocus(), focused);

        QWidget* under = turnWheelOver(*combo, delta);
        QVERIFY2(under == combo || combo->isAncestorOf(under), "the pointer is not over the combo box");
        if (focused) {
            QCOMPARE(combo->currentIndex(), delta < 0 ? 2 : 0);
            QCOMPARE(bar->value(), position);
        } else {
            QCOMPARE(combo->currentIndex(), 1);
            QVERIFY2(delta < 0 ? bar->value() > position : bar->value() < position, "the form did not scroll");
            QVERIFY(!combo->hasFocus());
        }
    }

    // A second template's rows are set up like the first's.
    void secondTemplatesBoxesIgnoreAnUnfocusedWheel()
    {
        open("t.xml");
        writeTemplate("other.xml", "<GlobalAlign>1</GlobalAlign>",
                      "<List><Name>Mode</Name><Width>1</Width><Default>0x02</Default>"
                      "<Val>0x01,A</Val><Val>0x02,B</Val><Val>0x03,C</Val></List>\n"
                      "<Output><Name>Out</Name><Default>a.ulk</Default></Output>\n");
        open("other.xml");
        container->showTabSet(TabSet::K9Set);
        container->mainTabWidget->setCurrentWidget(page);
        container->show();
        QComboBox* combo = ulk()->listCombos.front();
        QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);
        QVERIFY(!combo->hasFocus());
        for (int delta : {120, -120}) {
            turnWheelOver(*combo, delta);
            QCOMPARE(combo->currentText(), QStringLiteral("0x02 | B"));
        }
    }

    void secondTemplateReplacesTheForm()
    {
        open("t.xml");
        QPointer<QTreeWidget> tree = ulk()->permission->tree;
        writeTemplate("small.xml", kHeader, "<Data><Name>Only</Name><Width>1</Width><Default>1</Default></Data>\n");
        open("small.xml");
        QVERIFY(tree.isNull());
        QVERIFY(!ulk()->permission);
        QCOMPARE(texts(ulk()->rowLabels), QStringList{"Only"});
        QCOMPARE(ulk()->scrollArea->widget(), ulk()->formContainer);
        QCOMPARE(ulk()->titleLabel->text(), QStringLiteral("Test keys"));
    }

    void rememberedTemplateFolder()
    {
        qputenv("USER", "tester");
        const QString config = path("C:/Users/tester/Norvane/Flintmark/config.ini");
        open("t.xml");
        QCOMPARE(QSettings(config, QSettings::IniFormat).value("Directories/ULkey_path").toString(), path("t.xml"));
        // The dialog opens at the remembered file; a cancel is remembered too.
        ulk()->openButton->click();
        ModalAnswerer::settle();
        QCOMPARE(session->answerer.shown().last().directory, session->folder());
        QCOMPARE(QSettings(config, QSettings::IniFormat).value("Directories/ULkey_path").toString(), QString());
        QCOMPARE(ulk()->titleLabel->text(), QStringLiteral("Test keys"));
    }

    void typedKeyPathIsTheOneWritten()
    {
        // What the File row shows is what the writer reads and saves back.
        open("t.xml");
        write("keys/typed.bin", "TYPEDKEY");
        ulk()->fileEditors.front()->setText(QStringLiteral("keys/typed.bin"));
        session->answerer.clear();
        generate();
        const QByteArray file = read("out.ulk");
        QVERIFY(file.contains("TYPEDKEY"));
        QVERIFY(!file.contains("KEYBYTES"));
        QVERIFY(read("t.xml").contains("<Value>keys/typed.bin</Value>"));
        // An emptied row is refused, not read from the template.
        ulk()->fileEditors.front()->setText(QString());
        write("out.ulk", "old");
        session->answerer.clear();
        generate();
        compareBoxes({kBusy, "Error: Error: Empty Input Path Key \n"});
        QCOMPARE(read("out.ulk"), QByteArray("old"));
    }

    void savedPermissionValueIsShownAndWritten()
    {
        // The value the form saved is the one the table shows and writes.
        QByteArray items = kItems;
        items.replace("<Default>0x4077</Default>", "<Default>0x4077</Default><Value>0x00000073</Value>");
        writeTemplate("saved.xml", kHeader + kAreas, items);
        open("saved.xml");
        QString r, s, n;
        ulk()->permission->digits(r, s, n);
        QCOMPARE(r + s + n, QStringLiteral("073"));
        QCOMPARE(boxes().size(), 1); // the encryption note alone
    }

    void permissionValueTheTableCannotShow_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("digits above 7") << QByteArray("0x8F9A") << "0x00000000";
        QTest::newRow("reserved digit set") << QByteArray("0x4177") << "0x00004077";
        QTest::newRow("bits above the table") << QByteArray("0x00014077") << "0x00004077";
    }
    // Until the table is changed, the form writes the template's value:
    // the untouched form and the command line write the same key file.
    void permissionValueTheTableCannotShow()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, written);
        QByteArray items = kItems;
        items.replace("<Default>0x4077</Default>", "<Default>" + value + "</Default>");
        writeTemplate("odd.xml", kHeader + kAreas, items);
        write("cli.xml", read("odd.xml"));
        open("odd.xml");
        const QString shown = QString::fromLatin1(value);
        QCOMPARE(boxes().first(), "Warning: Warning: The value " + shown + " of Debug cannot be shown by the "
                                      "permission table; " + shown + " is written, as the command line writes it, "
                                      "until the table is changed, then what the table shows (now " + written
                                      + ") \n");
        QCOMPARE(ulk()->permission->value(), written);

        session->answerer.clear();
        generate();
        const QByteArray pageFile = read("out.ulk");
        QVERIFY(!pageFile.isEmpty());
        QVERIFY(read("odd.xml").contains("<Value>" + value + "</Value>"));
        QVERIFY(QFile::rename(path("out.ulk"), path("page.ulk")));
        runUlkCommand("cli.xml");
        QCOMPARE(read("out.ulk").toHex(), pageFile.toHex());

        // Once the table is changed, it writes what it shows.
        QTest::mouseClick(ulk()->permission->buttons[15], Qt::LeftButton);
        const QString changed = ulk()->permission->value();
        QVERIFY(changed != written);
        session->answerer.clear();
        generate();
        QVERIFY(read("odd.xml").contains("<Value>" + changed.toLatin1() + "</Value>"));
        QVERIFY(read("out.ulk") != pageFile);
    }

    void chooseKeyFile()
    {
        open("t.xml");
        write("other.bin", "X");
        session->answerer.answerFileDialogs({path("other.bin")});
        ulk()->fileOpenButtons.front()->click();
        ModalAnswerer::settle();
        QCOMPARE(ulk()->fileEditors.front()->text(), path("other.bin"));
        const ObDataItem& file = container->templateUlkey->items[10];
        QCOMPARE(file.fileDefault.value_or(QString()), path("other.bin"));
        QCOMPARE(file.fileValue.value_or(QString()), path("other.bin"));
    }

    void regenerateKeepsABackup()
    {
        qputenv("IMGTOOL_STANDIN_RECORD", path("runs.jsonl").toUtf8());
        // The tool goes on at once and tells the modes its keys got.
        write("go", "");
        qputenv("IMGTOOL_STANDIN_WAIT", path("go").toUtf8());
        open("t.xml");
        ulk()->fileEditors.front()->setText(QStringLiteral("keys/key.pem"));
        write("keys/key.pem", "old key");
        write("keys/key_pub.pem", "old public key");
        session->answerer.clear();
        ulk()->regenerateButtons.front()->click();
        ModalAnswerer::settle();
        qunsetenv("IMGTOOL_STANDIN_RECORD");
        qunsetenv("IMGTOOL_STANDIN_WAIT");
        compareBoxes({"Information: SUCCESS Key Generation \n"});
        // imgtool wrote each key into a private folder beside it, under the
        // umask 077; the folders are gone.
        const QStringList run = imgtoolRuns(path("runs.jsonl")).back();
        QCOMPARE(run.size(), 7);
        QCOMPARE((QStringList{run[0], run[1], run[3], run[4], run[5]}),
                 (QStringList{"keygen", "-k", "-t", "ecdsa-p256", "-e"}));
        const QString keys = QRegularExpression::escape(path("keys"));
        QVERIFY2(QRegularExpression("^" + keys + "/\\.key\\.pem\\.~[A-Za-z0-9]{6}/key\\.pem$").match(run[2]).hasMatch(),
                 qPrintable(run[2]));
        QVERIFY2(QRegularExpression("^" + keys + "/\\.key_pub\\.pem\\.~[A-Za-z0-9]{6}/key_pub\\.pem$")
                     .match(run[6])
                     .hasMatch(),
                 qPrintable(run[6]));
        QCOMPARE(read("go.written"), QByteArray("600 600\n"));
        const QStringList entries = QDir(path("keys")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(entries.filter(QRegularExpression("^\\.")), QStringList());
        const QStringList backups = QDir(path("keys")).entryList({"key.pem_*.bak"});
        QCOMPARE(backups.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^key\\.pem_\\d\\d\\.\\d\\d\\.\\d{4}_\\d\\d_\\d\\d_\\d\\d\\.bak$"))
                    .match(backups.first())
                    .hasMatch());
        // The backup is a copy, owner-only like the key.
        QCOMPARE(read("keys/" + backups.first()), QByteArray("old key"));
        QCOMPARE(modeOf(path("keys/" + backups.first())), 0600u);
        QVERIFY(read("keys/key.pem").startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(modeOf(path("keys/key.pem")), 0600u);
        QVERIFY(read("keys/key_pub.pem").startsWith("-----BEGIN PUBLIC KEY-----"));
    }

    // A key file, password file or regenerated key that no write could
    // take is refused before any work: imgtool is not run, there is no busy
    // box, no key is set aside and nothing is written. "Generate ULkey"
    // keeps the writer's own words, "Regenerate" says the line of every
    // page.
    void unwritableOutput_data()
    {
        QTest::addColumn<bool>("regenerate");
        QTest::addColumn<QString>("text"); // the output, or the key regenerated
        QTest::addColumn<QString>("box");
        QTest::newRow("key file is a folder")
            << false << "taken.ulk"
            << "Error: Error: Fail ULkey Generation The %1/taken.ulk is a folder, a file cannot take its place : "
                   + UserLocale::reason(EISDIR) + "; nothing was written \n";
        QTest::newRow("key file in a missing folder")
            << false << "none/out.ulk"
            << "Error: Error: Fail ULkey Generation The folder of %1/none/out.ulk does not exist : "
                   + UserLocale::reason(ENOENT) + "; nothing was written \n";
        QTest::newRow("password file is a folder")
            << false << "out.ulk"
            << "Error: Error: Failed to create Password file\nThe %1/password.bin is a folder, a file cannot take its "
               "place : "
                   + UserLocale::reason(EISDIR) + "; nothing was written \n";
        QTest::newRow("key file is the template")
            << false << "t.xml"
            << "Error: Error: The output file %1/t.xml names the same file as the template %1/t.xml; nothing was "
               "written \n";
        QTest::newRow("regenerated key is a folder")
            << true << "taken.ulk" << "Error: The output %1/taken.ulk is a folder, not a file: nothing was written";
        QTest::newRow("regenerated key in a missing folder")
            << true << "none/key.pem"
            << "Error: The folder %1/none of the output %1/none/key.pem does not exist: nothing was written";
    }
    void unwritableOutput()
    {
        QFETCH(bool, regenerate);
        QFETCH(QString, text);
        QFETCH(QString, box);
        const ScopedEnv record("IMGTOOL_STANDIN_RECORD", path("runs.jsonl").toUtf8());
        write("keys/key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
        QVERIFY(QDir(session->folder()).mkpath("taken.ulk/inside"));
        if (text == QLatin1String("out.ulk"))
            QVERIFY(QDir(session->folder()).mkpath("password.bin/inside"));
        open("t.xml");
        ulk()->fileEditors.front()->setText(regenerate ? text : QStringLiteral("keys/key.pem"));
        if (!regenerate)
            ulk()->outputEdit->setText(text);
        const auto before = session->contents();
        session->answerer.clear();
        if (regenerate)
            ulk()->regenerateButtons.front()->click();
        else
            generate();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        QVERIFY(imgtoolRuns(path("runs.jsonl")).empty());
        QCOMPARE(session->contents(), before);
    }

    void regenerateFailureLeavesTheKey_data()
    {
        QTest::addColumn<QStringList>("knobs");
        QTest::addColumn<QString>("box");
        QTest::newRow("tool refuses the key type")
            << QStringList{"IMGTOOL_STANDIN_PRINT=Error: Invalid value for '-t' / '--type': 'Public'\n",
                           "IMGTOOL_STANDIN_EXIT=1"}
            << "Error: Error: Fail Key Generation Check Input Param\nError: Invalid value for '-t' / '--type': "
               "'Public'\nThe previous key file was left as it was.\n";
        QTest::newRow("any text is a failure")
            << QStringList{"IMGTOOL_STANDIN_PRINT=a notice\n", "IMGTOOL_STANDIN_EXIT=0"}
            << "Error: Error: Fail Key Generation Check Input Param\na notice\n"
               "The previous key file was left as it was.\n";
        QTest::newRow("silent, but no key written")
            << QStringList{"IMGTOOL_STANDIN_PRINT=", "IMGTOOL_STANDIN_EXIT=0"}
            << "Error: Error: Fail Key Generation Check Input Param\n\n"
               "The previous key file was left as it was.\n";
        QTest::newRow("killed while it writes the key")
            << QStringList{"IMGTOOL_STANDIN_PARTIAL=40"}
            << "Error: Error: Key Generation Failed \n\nThe previous key file was left as it was.\n";
    }
    void regenerateFailureLeavesTheKey()
    {
        QFETCH(QStringList, knobs);
        QFETCH(QString, box);
        open("t.xml");
        ulk()->fileEditors.front()->setText(QStringLiteral("keys/key.pem"));
        write("keys/key.pem", "old key");
        write("keys/key_pub.pem", "old public key");
        for (const QString& knob : knobs)
            qputenv(knob.section('=', 0, 0).toUtf8().constData(), knob.section('=', 1).toUtf8());
        session->answerer.clear();
        ulk()->regenerateButtons.front()->click();
        ModalAnswerer::settle();
        for (const QString& knob : knobs)
            qunsetenv(knob.section('=', 0, 0).toUtf8().constData());
        compareBoxes({box});
        // The old pair byte for byte, no backup, and nothing hidden left.
        QCOMPARE(QDir(path("keys")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"k.bin", "key.pem", "key_pub.pem"}));
        QCOMPARE(read("keys/key.pem"), QByteArray("old key"));
        QCOMPARE(read("keys/key_pub.pem"), QByteArray("old public key"));
    }

    // The same failures where there was no key: the last line says that
    // nothing was written, not the tool's words; no key, no backup and
    // nothing hidden is left.
    void regenerateFailureWithoutAKey_data()
    {
        QTest::addColumn<QStringList>("knobs");
        QTest::addColumn<QString>("box");
        QTest::newRow("tool refuses the key type")
            << QStringList{"IMGTOOL_STANDIN_PRINT=Error: Invalid value for '-t' / '--type': 'Public'\n",
                           "IMGTOOL_STANDIN_EXIT=1"}
            << "Error: Error: Fail Key Generation Check Input Param\nError: Invalid value for '-t' / '--type': "
               "'Public'\nNothing was written.\n";
        QTest::newRow("any text is a failure")
            << QStringList{"IMGTOOL_STANDIN_PRINT=a notice\n", "IMGTOOL_STANDIN_EXIT=0"}
            << "Error: Error: Fail Key Generation Check Input Param\na notice\nNothing was written.\n";
        QTest::newRow("killed while it writes the key")
            << QStringList{"IMGTOOL_STANDIN_PARTIAL=40"}
            << "Error: Error: Key Generation Failed \n\nNothing was written.\n";
    }
    void regenerateFailureWithoutAKey()
    {
        QFETCH(QStringList, knobs);
        QFETCH(QString, box);
        open("t.xml");
        ulk()->fileEditors.front()->setText(QStringLiteral("keys/key.pem"));
        QVERIFY(QDir(session->folder()).mkpath("keys"));
        QFile::remove(path("keys/key.pem"));
        QFile::remove(path("keys/key_pub.pem"));
        const QStringList before = QDir(path("keys")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& knob : knobs)
            qputenv(knob.section('=', 0, 0).toUtf8().constData(), knob.section('=', 1).toUtf8());
        session->answerer.clear();
        ulk()->regenerateButtons.front()->click();
        ModalAnswerer::settle();
        for (const QString& knob : knobs)
            qunsetenv(knob.section('=', 0, 0).toUtf8().constData());
        compareBoxes({box});
        QCOMPARE(QDir(path("keys")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // The new key took its place, then the public key could not (a folder
    // came into its place while imgtool worked): the old key was moved and
    // is back in its place, and the box says so.
    void regenerateFailureAfterTheKeyPutsItBack()
    {
        open("t.xml");
        ulk()->fileEditors.front()->setText(QStringLiteral("keys/key.pem"));
        write("keys/key.pem", "old key");
        write("keys/key_pub.pem", "old public key");
        qputenv("IMGTOOL_STANDIN_WAIT", path("go").toUtf8());
        const QString publicKey = path("keys/key_pub.pem");
        std::thread swap([this, publicKey] {
            for (int wait = 0; wait < 6000 && !QFile::exists(path("go.written")); ++wait)
                QThread::msleep(10);
            QFile::remove(publicKey);
            QDir().mkpath(publicKey + "/inside");
            writeWhole(path("go"), "");
        });
        session->answerer.clear();
        ulk()->regenerateButtons.front()->click();
        ModalAnswerer::settle();
        swap.join();
        qunsetenv("IMGTOOL_STANDIN_WAIT");
        const QStringList shown = boxes();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith("Error: Error: Key Generation Failed \n" + publicKey), qPrintable(shown.first()));
        QVERIFY2(shown.first().endsWith("\nThe previous key file is back in its place.\n"), qPrintable(shown.first()));
        QCOMPARE(read("keys/key.pem"), QByteArray("old key"));
        QVERIFY(QDir(path("keys")).entryList({"key.pem_*.bak"}).isEmpty());
        QCOMPARE(QDir(path("keys")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(
                     QRegularExpression("^\\.")),
                 QStringList());
    }

    // Another user who looks into the key's folder over and over while a
    // key is regenerated (and the tool holds on once it has written both
    // keys, until that user has looked 50 times more) never opens the new
    // private key, in the tool's folder or once in place; nor its backup.
    void regenerateNeverOpensTheKeyToOthers()
    {
        if (!OtherUser::missing().isEmpty())
            QSKIP(qPrintable(OtherUser::missing()));
        QTemporaryDir scratch(OtherUser::scratchTemplate());
        QVERIFY(scratch.isValid());
        QVERIFY(QFile::setPermissions(scratch.path(), QFileDevice::Permissions(0x7755)));
        const QString keys = scratch.filePath("keys");
        const QString handshake = scratch.filePath("handshake");
        QVERIFY(QDir().mkpath(keys) && QDir().mkpath(handshake));
        QVERIFY(OtherUser::give(handshake));
        const QString unreachable = OtherUser::missing({keys + "/key.pem"});
        if (!unreachable.isEmpty())
            QSKIP(qPrintable(unreachable));
        QVERIFY(writeWhole(keys + "/key.pem", "old key"));
        QVERIFY(writeWhole(keys + "/key_pub.pem", "old public key"));

        static const char kLooker[] = R"(
import os, sys
keys, handshake = sys.argv[1], sys.argv[2]
opened, after = set(), 0
while not os.path.exists(os.path.join(handshake, "stop")):
    try:
        names = os.listdir(keys)
    except OSError:
        names = []
    for name in names:
        where = os.path.join(keys, name)
        paths = [where]
        if os.path.isdir(where):
            try:
                paths = [os.path.join(where, inner) for inner in os.listdir(where)]
            except OSError:
                paths = [os.path.join(where, inner) for inner in ("key.pem", "key_pub.pem")]
        for candidate in paths:
            try:
                with open(candidate, "rb") as f:
                    if b"PRIVATE KEY" in f.read() or name.endswith(".bak"):
                        opened.add(candidate)
            except OSError:
                pass
    if os.path.exists(os.path.join(handshake, "go.written")):
        after += 1
        if after == 50:
            open(os.path.join(handshake, "go"), "w").close()
print("looked after the keys were written:", min(after, 50))
for candidate in sorted(opened):
    print("opened", candidate)
)";
        QProcess looker;
        looker.setWorkingDirectory(scratch.path());
        looker.start("setpriv", OtherUser::setprivLine("/usr/bin/python3", {"-c", kLooker, keys, handshake}));
        QVERIFY(looker.waitForStarted());

        qputenv("IMGTOOL_STANDIN_WAIT", (handshake + "/go").toUtf8());
        open("t.xml");
        ulk()->fileEditors.front()->setText(keys + "/key.pem");
        session->answerer.clear();
        ulk()->regenerateButtons.front()->click();
        ModalAnswerer::settle();
        qunsetenv("IMGTOOL_STANDIN_WAIT");
        QVERIFY(writeWhole(handshake + "/stop", ""));
        QVERIFY(looker.waitForFinished(120000));
        compareBoxes({"Information: SUCCESS Key Generation \n"});
        QCOMPARE(QString::fromUtf8(looker.readAll()), QStringLiteral("looked after the keys were written: 50\n"));
        QVERIFY(readWhole(keys + "/key.pem").startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(QDir(keys).entryList({"key.pem_*.bak"}).size(), 1);
    }

    void regenerateStopsWithoutBackup()
    {
        qputenv("IMGTOOL_STANDIN_RECORD", path("runs.jsonl").toUtf8());
        open("t.xml");
        ulk()->fileEditors.front()->setText(QStringLiteral("keys/key.pem"));
        write("keys/key.pem", "old key");
        // Folders with content stand where the backups of the next seconds
        // would go, so the rename fails.
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = 0; second < 5; ++second) {
            const QString stamp = QLocale::c().toString(now.addSecs(second), QStringLiteral("dd.MM.yyyy_hh_mm_ss"));
            const QString backup = path("keys/key.pem_" + stamp + ".bak");
            QDir().mkpath(backup + "/inside");
        }
        session->answerer.clear();
        ulk()->regenerateButtons.front()->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes().size(), 1);
        QVERIFY(boxes().first().startsWith("Error: Error: Fail Key Generation the key file "));
        QCOMPARE(read("keys/key.pem"), QByteArray("old key"));
        QVERIFY(imgtoolRuns(path("runs.jsonl")).empty());
        qunsetenv("IMGTOOL_STANDIN_RECORD");
    }

    void sameBytesAsTheCommandLineAfterEdits()
    {
        // Values changed in the form (a Data value, the permission table, a
        // typed key path, the List) are saved back; the command line on the
        // saved template then writes the same key file byte for byte. A List
        // named like a Data item keeps its own value.
        QByteArray items = kItems;
        items.replace("<List><Name>Level</Name>", "<Data><Name>Level</Name><Width>1</Width><Default>0x07</Default>"
                                                  "</Data>\n<List><Name>Level</Name>");
        writeTemplate("edit.xml", kHeader + kAreas, items);
        write("keys/typed.bin", "TYPEDKEY");
        open("edit.xml");
        ulk()->formEditors[0]->setText("0x2000");
        ulk()->listCombos.front()->setCurrentIndex(0);
        QTest::mouseClick(ulk()->permission->buttons[15], Qt::LeftButton);
        ulk()->fileEditors.front()->setText(QStringLiteral("keys/typed.bin"));
        session->answerer.clear();
        generate();
        const QByteArray pageFile = read("out.ulk");
        QVERIFY(pageFile.contains("TYPEDKEY"));
        QVERIFY(QFile::rename(path("out.ulk"), path("page.ulk")));

        runUlkCommand("edit.xml");
        QCOMPARE(read("out.ulk").toHex(), pageFile.toHex());
        const QByteArray saved = read("edit.xml");
        QVERIFY(saved.contains("<Value>0x00004076</Value>"));
        QVERIFY(saved.contains("<Data><Name>Level</Name><Value>0x07</Value>"));
        QVERIFY(saved.contains("<List><Name>Level</Name><Value>0x01</Value>"));
    }

    void sameBytesAsTheCommandLine()
    {
        // The command line reads the template as written; the page reads
        // the same values from its rows, so both files must agree.
        write("cli.xml", read("t.xml"));
        open("t.xml");
        session->answerer.clear();
        generate();
        compareBoxes({kBusy, "Information: Password file Generated successfully in " + session->folder()
                          + " \nPassword file will be used for Debug authentication",
                      "Information: SUCCESS ULKey File Generation \n"});
        const QByteArray pageFile = read("out.ulk");
        QVERIFY(!pageFile.isEmpty());
        QCOMPARE(tableColumn(*ulk()->infoTable, 0).at(2), QString::number(pageFile.size() - 12));
        QCOMPARE(read("password.bin"), QByteArray::fromHex("00000080 08000000") + "pass1234");

        // The command-line program runs from a folder of its own, where it
        // puts its password file.
        QFile::rename(path("out.ulk"), path("page.ulk"));
        runUlkCommand("cli.xml");
        QCOMPARE(read("out.ulk").toHex(), pageFile.toHex());
        QCOMPARE(read("app/password.bin"), read("password.bin"));
        // Values are stored back, the password is not.
        QVERIFY(read("t.xml").contains("<Value>0x00004077</Value>"));
        QVERIFY(!read("t.xml").contains("pass1234</Value>"));
    }

    void pageValuesGoIntoTheKeyFile()
    {
        open("t.xml");
        ulk()->formEditors[0]->setText("0x2000");
        ulk()->checkBoxes.front()->setChecked(false);
        ulk()->listCombos.front()->setCurrentIndex(0);
        QTest::mouseClick(ulk()->permission->buttons[15], Qt::LeftButton);
        session->answerer.clear();
        generate();
        const QByteArray file = read("out.ulk");
        QCOMPARE(file.size(), 12 + 6 * 4 + 2 + 4 + 1 + 1 + 8 + 8);
        QCOMPARE(file.mid(12, 4), QByteArray::fromHex("00200000"));
        // Data, hidden Data, permission (0x4076), Bool, List, padding, key.
        QCOMPARE(file.mid(12 + 24, 2 + 4 + 1 + 1).toHex(), QByteArray("0201764000000001"));
        const QByteArray saved = read("t.xml");
        QVERIFY(saved.contains("<Value>0x2000</Value>"));
        QVERIFY(saved.contains("<Value>0x00</Value>"));
        QVERIFY(saved.contains("<Value>0x01</Value>"));
        QVERIFY(saved.contains("<Value>0x00004076</Value>"));
    }

    // A template that is a FIFO, opened through the dialog or named by
    // "-ulk", is refused at once, not waited on.
    void templateThatIsAFifo()
    {
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo.xml")).constData(), 0600), 0);
        const QString refused = "Error: Error: The template file " + path("fifo.xml")
            + " is not a regular file; it is not read";
        open("fifo.xml");
        QCOMPARE(boxes(), QStringList{refused});
        QVERIFY(!container->templateUlkey || !container->templateUlkey->ulkLoaded);

        session->answerer.clear();
        ArgumentVector arguments({"-ulk", path("fifo.xml")});
        MainWindow window(arguments.argc(), arguments.argv());
        ModalAnswerer::settle();
        QCOMPARE(boxes(), QStringList{refused});
    }

    // "-ulk t.xml first second": each value after the template is named
    // once, as the command line does, in the log window and in a warning
    // box, where the user looks; the template opens.
    void launchedWithValuesAfterTheTemplate()
    {
        LogDialog::logs.clear();
        ArgumentVector arguments({"-ulk", path("t.xml"), "first", "second", "-ng"});
        MainWindow window(arguments.argc(), arguments.argv());
        ModalAnswerer::settle();
        CentralWidget& launched = *window.pageContainer;
        QVERIFY(launched.templateUlkey && launched.templateUlkey->ulkLoaded);
        QCOMPARE(launched.launchMode, 1);
        for (const char* value : {"first", "second"}) {
            const QString warning = QStringLiteral("Warning: The value %1 after the template %2 is ignored: give "
                                                   "each template its own -ulk option")
                                        .arg(QLatin1String(value), path("t.xml"));
            int count = 0;
            for (const QString& entry : LogDialog::logs)
                count += entry.endsWith(warning) ? 1 : 0;
            QCOMPARE(count, 1);
            QCOMPARE(boxes().count("Warning: " + warning), 1);
        }
        for (const QString& entry : LogDialog::logs)
            QVERIFY2(!entry.contains(QLatin1String("value -ng")), qPrintable(entry));
    }

    void launchedOnABareTemplateName()
    {
        // "-ulk t.xml": the template's folder is the working folder (the
        // case folder), not the root, for the key files, the output and the
        // password file.
        ArgumentVector arguments({"-ulk", "t.xml"});
        MainWindow window(arguments.argc(), arguments.argv());
        ModalAnswerer::settle();
        CentralWidget& launched = *window.pageContainer;
        QCOMPARE(launched.templateUlkey->ulkTemplateFolder, QDir::currentPath());
        QCOMPARE(launched.ulkOutputFolder, QDir::currentPath());
        session->answerer.clear();
        launched.ulkeyPage->generateButton->click();
        ModalAnswerer::settle();
        QVERIFY(read("out.ulk").contains("KEYBYTES"));
        QCOMPARE(read("password.bin"), QByteArray::fromHex("00000080 08000000") + "pass1234");
        QVERIFY(read("t.xml").contains("<Value>keys/k.bin</Value>"));
    }

    void launchedOnTheTemplate()
    {
        // While the encryption box of the opening is up, the form behind it
        // is laid out whole: the scroll area fills the page and no row is
        // squeezed below its own minimum.
        QStringList layoutFaults;
        bool inspected = false;
        session->answerer.setInspector([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box || !box->text().contains(QStringLiteral("Encryption option")))
                return;
            inspected = true;
            UlkPage* shown = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* launched = qobject_cast<MainWindow*>(top))
                    if (launched->pageContainer && launched->pageContainer->launchMode == 2)
                        shown = launched->pageContainer->ulkeyPage;
            if (!shown) {
                layoutFaults << "no page";
                return;
            }
            if (shown->scrollArea->widget() != shown->formContainer || shown->scrollArea->size() != shown->size())
                layoutFaults << "scroll area not laid out";
            if (shown->formContainer->height() < shown->formContainer->minimumSizeHint().height())
                layoutFaults << "form squeezed";
            for (QLabel* label : shown->rowLabels)
                if (label->height() < label->minimumSizeHint().height())
                    layoutFaults << "label " + label->text() + " cut";
            if (shown->permission && shown->permission->tree->height() < shown->permission->tree->minimumHeight())
                layoutFaults << "permission table squeezed";
        });
        ArgumentVector arguments({"-ulk", path("t.xml")});
        MainWindow window(arguments.argc(), arguments.argv());
        ModalAnswerer::settle();
        session->answerer.setInspector({});
        QVERIFY(inspected);
        QCOMPARE(layoutFaults, QStringList());
        CentralWidget& container = *window.pageContainer;
        QCOMPARE(tabTitles(*container.mainTabWidget), QStringList{"ULkey"});
        QCOMPARE(container.launchMode, 2);
        QCOMPARE(container.ulkeyPage->titleLabel->text(), QStringLiteral("Test keys"));
        QVERIFY(!container.ulkeyPage->openButton->isEnabled());
        QCOMPARE(container.ulkeyPage->scrollArea->minimumWidth(), window.width() * 98 / 100);
    }
};

QTEST_MAIN(UlkPageTest)
#include "UlkPageTest.moc"
