// "Check KPV/ZVL": packages and modules read back into the KPV page's
// package tables or the ZVL page's module overview, the size texts, the
// refusals, and the page brought into view from every page set.
#include <memory>
#include <vector>

#include <QAction>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "LittleEndianFields.h"
#include "MainWindow.h"
#include "PackageFormat.h"
#include "pages/PackageViewer.h"
#include "pages/kpv/KpvPage.h"
#include "pages/zvl/ZvlPage.h"

namespace {

// One area record for package(): the letter is written as the record's first byte, size and
// address as little-endian 32-bit fields, and size also sets how many filler bytes follow the
// record's tag.
struct Area {
    char letter;
    std::uint32_t size;
    std::uint32_t address;
};
using Areas = std::vector<Area>;

// A plain (protocol 1) package of `areas`, the option-byte area last, with
// zero bytes after it up to `fileSize`: the reader checks the structure
// only, so tags and ciphertext may be anything.
QByteArray package(const Areas& areas, int fileSize)
{
    // The header is the KPV magic, then the protocol and the area count as 16-bit little-endian
    // fields; resize then pads it with 0xA5 up to kKpvHeaderSize, so the records always start at
    // that offset.
    std::vector<std::uint8_t> b(PackageFormat::kKpvMagic, PackageFormat::kKpvMagic + PackageFormat::kMagicSize);
    putLe16(b, 1);
    putLe16(b, static_cast<std::uint16_t>(areas.size()));
    b.resize(PackageFormat::kKpvHeaderSize, 0xA5);
    // Each record holds the letter, the byte 3, a 1-based index, size, address and the total area
    // count, then kTagSize plus size bytes of 0x5A. For sizes 0x100, 64 and 32, the three records
    // are followed by tag+256, tag+64 and tag+32 filler bytes.
    for (std::size_t i = 0; i < areas.size(); ++i) {
        b.push_back(static_cast<std::uint8_t>(areas[i].letter));
        b.push_back(3);
        putLe16(b, static_cast<std::uint16_t>(i + 1));
        putLe32(b, areas[i].size);
        putLe32(b, areas[i].address);
        putLe16(b, static_cast<std::uint16_t>(areas.size()));
        b.resize(b.size() + PackageFormat::kTagSize + areas[i].size, 0x5A);
    }
    QByteArray bytes(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    // Padding only ever grows the file. A fileSize below the built length, such as the 0 that
    // refused_data passes, leaves the package exactly as built.
    if (bytes.size() < fileSize)
        bytes.append(QByteArray(fileSize - bytes.size(), '\0'));
    return bytes;
}

// A module is the ZVL magic and the address as one little-endian 32-bit word, then 0x11 bytes up
// to fileSize. The "header only" row passes 12, which leaves no filler at all.
QByteArray moduleBytes(std::uint32_t address, int fileSize)
{
    QByteArray bytes(PackageFormat::kZvlMagic);
    bytes.append(le32Words({address}));
    bytes.append(QByteArray(fileSize - bytes.size(), '\x11'));
    return bytes;
}

// The page-set tab titles that every successful check must leave, whichever set was shown before
// it.
const QStringList kKpvSet{"KPV", "KPVx", "KPV Option Bytes", "ZVL", "HSM"};

} // namespace

// Registers Areas so that addColumn and QFETCH can carry it through the data-driven rows.
Q_DECLARE_METATYPE(Areas)

class PackageCheckTest : public QObject {
    Q_OBJECT

private:
    // Each test function gets a fresh session and window: init creates them, and cleanup destroys
    // them in the reverse order.
    std::unique_ptr<GuiTestSession> session;
    std::unique_ptr<MainWindow> window;

    // These accessors dereference without checks, so they are valid only between init and cleanup.
    CentralWidget& container() { return *window->pageContainer; }
    PackageViewer& viewer() { return *container().kpvPage->viewer; }
    QTableWidget& zvlTable() { return *container().zvlPage->zvlOverview; }

    // Runs the check on `name` of the case's folder from the menu or the
    // tool bar.
    void check(const QString& name, bool fromToolBar = false)
    {
        // The dialog's answer is queued before the action fires, so the file dialog that the
        // action opens is answered with this path. settle() then lets the modal answers and the
        // check finish before the test's assertions run.
        session->answerer.answerFileDialogs({session->path(name)});
        (fromToolBar ? window->checkToolAction : window->checkAction)->trigger();
        ModalAnswerer::settle();
    }
    // Puts a text into every table the check fills.
    void fillTables()
    {
        // The "old" items let a test tell a table the check emptied (the item becomes null) from
        // one it left alone. segments is given one row so that emptying it shows as a rowCount of
        // 0.
        viewer().overview->setItem(0, 0, new QTableWidgetItem("old"));
        viewer().segments->setRowCount(1);
        viewer().segments->setItem(0, 0, new QTableWidgetItem("old"));
        zvlTable().setItem(0, 0, new QTableWidgetItem("old"));
    }

private slots:
    // Runs once for the whole case, on the application that QTEST_MAIN created.
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        session = std::make_unique<GuiTestSession>();
        // The only argument is a program name, so the window starts with no file arguments.
        ArgumentVector arguments({"Quillon"});
        window = std::make_unique<MainWindow>(arguments.argc(), arguments.argv());
    }
    void cleanup()
    {
        window.reset();
        session.reset();
    }

    // The size text is traced from the file size in bytes. 1023 stays "1023 B"; 1024 gives "1 KB";
    // 1536/1024 gives "1.5 KB"; 1500/1024 = 1.46484375 gives "1.46484 KB" at six significant
    // digits; 1234567/1048576 gives "1.17737 MB".
    void kpvPackage_data()
    {
        QTest::addColumn<Areas>("areas");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<TabSet>("shownSet");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QStringList>("addresses");
        const Areas firmwareUlkOptionBytes{{'F', 0x100, 0x0800ABC0}, {'O', 64, 0x0C000000}, {'C', 32, 0}};
        const QStringList types{"Firmware", "ULkey", "Configuration"};
        const QStringList sizes{"256 B", "64 B", "32 B"};
        // Addresses appear as lowercase hex without leading zeros, so 0x0800ABC0 reads
        // "0x800abc0".
        const QStringList addresses{"0x800abc0", "0xc000000", "0x0"};
        QTest::newRow("1023 bytes, KPV set") << firmwareUlkOptionBytes << 1023 << TabSet::KpvSet << "1023 B" << types
                                             << sizes << addresses;
        QTest::newRow("1024 bytes, YQT set") << firmwareUlkOptionBytes << 1024 << TabSet::YqtSet << "1 KB" << types
                                             << sizes << addresses;
        QTest::newRow("1536 bytes, J2 set") << firmwareUlkOptionBytes << 1536 << TabSet::J2Set << "1.5 KB" << types
                                            << sizes << addresses;
        QTest::newRow("six digits, K9 set") << firmwareUlkOptionBytes << 1500 << TabSet::K9Set << "1.46484 KB"
                                            << types << sizes << addresses;
        // The letters map in order to the type names that are expected below, and 'C' comes last,
        // as the option-byte area.
        QTest::newRow("megabytes, every area kind")
            << Areas{{'S', 48, 0x08000000},  {'K', 16, 0x0BF90000}, {'M', 64, 0x08010000},
                     {'P', 16, 0x08020000},  {'R', 16, 0x08020010}, {'E', 80, 0x90000000},
                     {'F', 0x20, 0xFFFFFFC0}, {'C', 32, 0}}
            << 1234567 << TabSet::KpvSet << "1.17737 MB"
            << QStringList{"SKPV", "Key", "Module", "Pause", "Resume", "External", "Firmware", "Configuration"}
            << QStringList{"48 B", "16 B", "64 B", "16 B", "16 B", "80 B", "32 B", "32 B"}
            << QStringList{"0x8000000", "0xbf90000", "0x8010000", "0x8020000", "0x8020010", "0x90000000",
                           "0xffffffc0", "0x0"};
    }
    void kpvPackage()
    {
        QFETCH(Areas, areas);
        QFETCH(int, fileSize);
        QFETCH(TabSet, shownSet);
        QVERIFY(session->write("p.kpv", package(areas, fileSize)));
        container().showTabSet(shownSet);
        // Tab 0 is selected first, so the final assertion shows that the check itself switches
        // infoTabs to the viewer.
        container().kpvPage->infoTabs->setCurrentIndex(0);
        fillTables();

        check("p.kpv");

        QCOMPARE(session->boxes(), QStringList{"Success: Valid KPV file"});
        QFETCH(QString, sizeText);
        QCOMPARE(tableColumn(*viewer().overview, 0), (QStringList{"p.kpv", sizeText, "01"}));
        QCOMPARE(viewer().overview->item(0, 0)->toolTip(), QStringLiteral("p.kpv"));
        QFETCH(QStringList, types);
        QFETCH(QStringList, sizes);
        QFETCH(QStringList, addresses);
        // There is one row per area, and its index column counts from 1, like the records' index
        // fields.
        QCOMPARE(viewer().segments->rowCount(), types.size());
        QStringList indices;
        for (int i = 1; i <= types.size(); ++i)
            indices.append(QString::number(i));
        QCOMPARE(tableColumn(*viewer().segments, 0), indices);
        QCOMPARE(tableColumn(*viewer().segments, 1), types);
        QCOMPARE(tableColumn(*viewer().segments, 2), sizes);
        QCOMPARE(tableColumn(*viewer().segments, 3), addresses);
        // The address column is centered.
        QCOMPARE(viewer().segments->item(0, 3)->textAlignment(), int(Qt::AlignCenter));

        // The package is in view whichever set was shown.
        QCOMPARE(tabTitles(*container().mainTabWidget), kKpvSet);
        // The KPV page is brought forward even when the set shown before the check lacked it.
        QCOMPARE(container().mainTabWidget->currentWidget(), container().kpvPage);
        QCOMPARE(container().kpvPage->infoTabs->currentWidget(), &viewer());
    }

    void zvlModule_data()
    {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<TabSet>("shownSet");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QString>("addressText");
        // 12 bytes is the header alone, so the size column reads "12 B".
        QTest::newRow("flash address, header only") << 0x08040000u << 12 << TabSet::KpvSet << "12 B" << "0x8040000";
        QTest::newRow("relocatable, YQT set") << 0u << 2048 << TabSet::YqtSet << "2 KB" << "0x0";
        QTest::newRow("high address, K9 set") << 0x9000ABCDu << 3000 << TabSet::K9Set << "2.92969 KB"
                                              << "0x9000abcd";
    }
    void zvlModule()
    {
        QFETCH(quint32, address);
        QFETCH(int, fileSize);
        QFETCH(TabSet, shownSet);
        QFETCH(QString, sizeText);
        QFETCH(QString, addressText);
        QVERIFY(session->write("m.zvl", moduleBytes(address, fileSize)));
        container().showTabSet(shownSet);
        fillTables();

        // This check runs from the tool bar, so both triggers are exercised across the tests.
        check("m.zvl", true);

        QCOMPARE(session->boxes(), QStringList{"Information: Valid ZVL file"});
        QCOMPARE(tableColumn(zvlTable(), 0), (QStringList{"m.zvl", "1", sizeText, addressText}));
        QCOMPARE(zvlTable().item(0, 0)->toolTip(), QStringLiteral("m.zvl"));
        QCOMPARE(tabTitles(*container().mainTabWidget), kKpvSet);
        QCOMPARE(container().mainTabWidget->currentWidget(), container().zvlPage);
        // For a module, the ZVL page's third info tab is selected.
        QCOMPARE(container().zvlPage->infoTabs->currentIndex(), 2);
        // The KPV page's tables are not the check's of a module.
        QCOMPARE(viewer().overview->item(0, 0)->text(), QStringLiteral("old"));
    }

    // Files refused by their name or by the loader: the tables the check
    // would fill are emptied, no page is brought forward, and only the
    // loader's report or the "neither" box is shown.
    void refused_data()
    {
        // kpvEmptied and zvlEmptied say which tables the check must clear for each row.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("kpvEmptied");
        QTest::addColumn<bool>("zvlEmptied");
        const QString neither = QStringLiteral("Error: It is neither an KPV nor an ZVL file");
        // fileSize 0 leaves the valid package unpadded.
        const QByteArray valid = package({{'F', 16, 0x08000000}, {'C', 16, 0}}, 0);
        // Names are matched by exact lower-case suffix: "p.KPV", "m.ZVL" and ".kpvx" are all
        // refused as neither kind, and both tables are emptied.
        QTest::newRow("suffix in capitals") << "p.KPV" << valid << neither << true << true;
        QTest::newRow("KPVx package") << "p.kpvx" << valid << neither << true << true;
        QTest::newRow("ZVL suffix in capitals") << "m.ZVL" << moduleBytes(0x08000000, 64) << neither << true << true;
        // Loader failures clear only the table of the file's own kind, and the box text begins
        // with the loader's report.
        QTest::newRow("not a package") << "p.kpv" << QByteArray("KPVMAGIC but short") << "Error: Error: The KPV file "
                                       << true << false;
        QTest::newRow("package without option bytes")
            << "p.kpv" << package({{'F', 16, 0x08000000}}, 0) << "Warning: Failed to locate" << true << false;
        QTest::newRow("module shorter than its address")
            << "m.zvl" << QByteArray("ZVLMAGIC\x01\x02", 10) << "Error: Error: The file m.zvl is too short" << false << true;
        QTest::newRow("module without magic") << "m.zvl" << QByteArray(64, 'x') << "Error: Error: The file m.zvl is not"
                                              << false << true;
    }
    void refused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, box);
        QFETCH(bool, kpvEmptied);
        QFETCH(bool, zvlEmptied);
        QVERIFY(session->write(name, bytes));
        // The YQT set is shown with tab 1 selected; both are asserted unchanged at the end, which
        // proves that no page was brought forward.
        container().showTabSet(TabSet::YqtSet);
        container().mainTabWidget->setCurrentIndex(1);
        fillTables();

        check(name);

        const QStringList boxes = session->boxes();
        // A warning naming "Failed to locate" goes to the log only.
        if (box.startsWith(QLatin1String("Warning: Failed to locate"))) {
            QVERIFY(boxes.isEmpty());
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().startsWith(box), qPrintable(boxes.first()));
        }
        // A null item at row 0, column 0 means the check emptied that table.
        QCOMPARE(viewer().overview->item(0, 0) == nullptr, kpvEmptied);
        QCOMPARE(viewer().segments->rowCount(), kpvEmptied ? 0 : 1);
        QCOMPARE(zvlTable().item(0, 0) == nullptr, zvlEmptied);
        QCOMPARE(tabTitles(*container().mainTabWidget), (QStringList{"YQT", "HSM"}));
        QCOMPARE(container().mainTabWidget->currentIndex(), 1);
    }

    // A cancelled dialog forgets the path: the next one starts in the
    // application folder again, as the first one did.
    void dialogStartAndCancel()
    {
        // The first check, made through the menu, records the chosen path; an empty answer (a
        // cancel) must clear it again.
        QVERIFY(session->write("m.zvl", moduleBytes(0x08000000, 16)));
        check("m.zvl");
        QCOMPARE(window->checkedPackagePath, session->path("m.zvl"));
        session->answerer.answerFileDialogs({QString()});
        window->checkAction->trigger();
        ModalAnswerer::settle();
        QVERIFY(window->checkedPackagePath.isEmpty());
        session->answerer.answerFileDialogs({QString()});
        window->checkToolAction->trigger();
        ModalAnswerer::settle();

        // shown() can also list other dialogs, such as the first check's message box, so only
        // QFileDialog entries are kept and counted.
        QVector<ShownDialog> dialogs;
        for (const ShownDialog& shown : session->answerer.shown())
            if (shown.className == QLatin1String("QFileDialog"))
                dialogs.append(shown);
        QCOMPARE(dialogs.size(), 3);
        QCOMPARE(dialogs[0].title, QStringLiteral("Open file"));
        QCOMPARE(dialogs[0].parent, window.get());
        QCOMPARE(dialogs[0].directory, GuiTestSession::applicationFolder());
        // The second dialog starts in the folder of the remembered path, and the third, after the
        // cancel, starts in the application folder again.
        QCOMPARE(dialogs[1].directory, session->folder());
        QCOMPARE(dialogs[2].directory, GuiTestSession::applicationFolder());
    }
};

// QTEST_MAIN creates the application and runs each private slot, wrapping every test function in
// init and cleanup. The moc include follows because the Q_OBJECT class is declared in this file.
QTEST_MAIN(PackageCheckTest)
#include "PackageCheckTest.moc"
