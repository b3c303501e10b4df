// The settings file and the "Settings" dialog: every key written at close
// and restored by the next main window on the same folder, secrets never
// written, corrupted lists, a failed write, and the dialog's options with
// their effects.
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "CentralWidget.h"
#include "DisplayMng.h"
#include "FileSizeLimit.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "OtherUser.h"
#include "SettingsDialog.h"
#include "SettingsFileText.h"
#include "UserLocale.h"
#include "pages/hsm/HsmPage.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/sign/SignPage.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"

namespace {

// One Intel HEX record of four bytes at address 0.
const QByteArray kHex(":0400000001020304F2\n:00000001FF\n");
// Four bytes at 0 and four at 8: a gap that the loader closes.
const QByteArray kGapHex(":0400000001020304F2\n:04000800AABBCCDDE6\n:00000001FF\n");

QByteArray zvlModule(quint32 address)
{
    QByteArray bytes("ZVLMAGIC");
    // Shifting by 0, 8, 16 and 24 bits and narrowing to char keeps one byte per step, least
    // significant first.
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>(address >> (8 * i)));
    bytes.append(QByteArray(52, '\x22'));
    return bytes;
}

// Wraps each value in a QVariant holding a quint32, the list form that `ParseSaved*` take. Values
// above 0x7FFFFFFF, such as 0xFFFFFF00, stay unsigned instead of turning negative as an int would.
QList<QVariant> numbers(std::initializer_list<quint32> values)
{
    QList<QVariant> list;
    for (quint32 value : values)
        list.append(value);
    return list;
}

// Collects the start address of the first segment of each record, in record order, so a whole page
// can be checked with one comparison. Each record is expected to hold at least one segment.
QVector<quint32> firstAddresses(const std::vector<std::unique_ptr<FileData>>& records)
{
    QVector<quint32> addresses;
    for (const auto& record : records)
        addresses.append(record->segments.front().address);
    return addresses;
}

// The pointer to member picks which field of `ExtBinInfo` is gathered, so one helper serves start
// address, region number, region mode and key address, each in description order.
QVector<quint32> infoValues(const QVector<ExtBinInfo>& infos, quint32 ExtBinInfo::*field)
{
    QVector<quint32> values;
    for (const ExtBinInfo& info : infos)
        values.append(info.*field);
    return values;
}

using Entries = QList<QPair<QString, QVariant>>;

// Sets an environment variable while the object lives.
class EnvironmentValue {
public:
    // Whether the variable was set and its old value are both read before `qputenv` overwrites
    // them. A variable set to an empty value and one not set at all both give an empty `qgetenv`,
    // so `had_` is what tells them apart.
    EnvironmentValue(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name))
    {
        qputenv(name, value);
    }
    // Puts the variable back as it was: the previous value if it was set, otherwise removed.
    // Without this, TMPDIR would stay pointed at the session folder for every test that runs
    // later.
    ~EnvironmentValue()
    {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    // A copy would run this destructor a second time, and the later run could overwrite what the
    // earlier one put back.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    // Only the pointer is kept, so the caller's string must outlive the object. Every caller here
    // passes a literal.
    const char* name_;
    // True when the variable existed before construction, even with an empty value.
    bool had_;
    QByteArray previous_;
};

// The entries of `folder`, hidden ones included.
QStringList folderEntries(const QString& folder)
{
    // Hidden and system entries are included, so a leftover dot-file or FIFO shows up in the list.
    // Sorting by name lets two listings of the same folder compare equal whatever order the file
    // system returns.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Each test function, and each data row, runs with a fresh `GuiTestSession` built in `init` and
// destroyed in `cleanup`, so folders, files and answered boxes do not carry over.
class SettingsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiTestSession> session;

    // The argument vector holds only a program name, so no file is opened from the command line
    // and the window starts purely from the settings file. `settle` lets any box shown during
    // start-up be answered and recorded before the window is returned, so `session->boxes()` can
    // be checked at once.
    std::unique_ptr<MainWindow> makeWindow()
    {
        ArgumentVector arguments({"Quillon"});
        auto window = std::make_unique<MainWindow>(arguments.argc(), arguments.argv());
        ModalAnswerer::settle();
        return window;
    }
    // Names are resolved inside the session's folder, so every test works on its own files.
    QString path(const QString& name) const { return session->path(name); }
    // The write is checked with QVERIFY, so a fixture that cannot be written is reported as a test
    // failure.
    void write(const QString& name, const QByteArray& bytes) const { QVERIFY(session->write(name, bytes)); }
    // A missing or unreadable file gives an empty array, the same result as an empty file. Tests
    // that must tell the two apart check existence with `QFile::exists`.
    static QByteArray settingsBytes()
    {
        QFile file(GuiTestSession::settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Writes a settings file by hand, as an earlier run may have left it.
    static void writeSettings(const QList<QPair<QString, QVariant>>& entries)
    {
        // The QSettings object writes its entries when it is destroyed at the end of this
        // function, so the file is on disk before the window that reads it is made.
        QSettings settings(GuiTestSession::settingsFile(), QSettings::IniFormat);
        for (const auto& entry : entries)
            settings.setValue(entry.first, entry.second);
    }
    // Runs "Settings" with `change` applied to the dialog, then OK (or
    // Cancel).
    void runDialog(MainWindow& window, const std::function<void(SettingsDialog&)>& change, bool ok = true)
    {
        // Only a `SettingsDialog` is changed and closed; any other modal dialog passes through
        // untouched. The lambda captures `change` and `ok` by reference, which is sound only while
        // `runDialog` has not returned.
        session->answerer.setInspector([&](QDialog* dialog) {
            auto* settings = qobject_cast<SettingsDialog*>(dialog);
            if (!settings)
                return;
            change(*settings);
            // Clicking OK or Cancel ends the modal dialog, so `trigger` below returns. Without the
            // click the modal loop would wait forever.
            settings->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        // Opening the dialog runs it modally; the answerer calls the inspector once the dialog
        // shows.
        window.settingsAction->trigger();
        ModalAnswerer::settle();
        // The inspector is cleared so a later dialog in the same test is not handed a lambda whose
        // captured references are gone.
        session->answerer.setInspector({});
    }

private slots:
    // Runs once before all test functions, so every window built here shares the same application
    // setup.
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init() { session = std::make_unique<GuiTestSession>(); }
    void cleanup()
    {
        // `logOpen` belongs to a singleton that outlives each test, so it is reset here. Otherwise
        // a test that opened a log would change the outcome of the next test's `logOpen` checks.
        DisplayMng::getInstance()->logOpen = false;
        session.reset();
    }

    // A window filled on every page is closed; a second window on the same
    // folder comes back with every value, the options applied and the
    // signing and YQT file displays refreshed. The secrets are not written.
    void roundTripRestoresEveryKey()
    {
        // The raw images differ in size and fill byte, so a record mixed up with another would
        // show in the restored values.
        write("a.bin", QByteArray(32, '\x0a'));
        // The comma in this name is also the INI list separator, so the round trip shows that a
        // name holding a comma is quoted, not split into two entries.
        write("b,c.bin", QByteArray(16, '\x0b'));
        write("fw.hex", kHex);
        write("m1.zvl", zvlModule(0x08040000));
        write("m2.zvl", zvlModule(0x08080000));
        write("e.bin", QByteArray(16, '\x0e'));
        // The ELF fixture comes from the folder that the ELF_FIXTURES macro names, copied into the
        // session folder so its path is restored like the others.
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("fw.elf")));

        auto first = makeWindow();
        CentralWidget& c1 = *first->pageContainer;
        first->resize(1600, 900);
        c1.lastFilePath = path("last");
        first->paddingChoice = false;
        first->logOption = true;
        first->logFilePath = path("file.log");

        KpvPage& kpv1 = *c1.kpvPage;
        kpv1.firmwareBatch = QStringList{path("a.bin"), path("fw.hex"), path("b,c.bin")};
        c1.ParseSavedFirmwares(numbers({0x80001000u, 0xFFFFFF00u}));
        kpv1.zvlBatch = QStringList{path("m1.zvl"), path("m2.zvl")};
        // The modules take their addresses from their own bytes (see `zvlModule`), so no address
        // list is passed.
        c1.ParseZvls();
        kpv1.keyEdit->setText(path("k.bin"));
        kpv1.nonceEdit->setText(path("n.bin"));
        kpv1.obEdit->setText(path("ob.csv"));
        kpv1.versionSpin->setValue(7);
        kpv1.ramEdit->setText("0x1E000");
        kpv1.tokenEdit->setText("0x08001000");
        kpv1.outputEdit->setText(path("out.kpv"));

        KpvxPage& kpvx1 = *c1.kpvxPage;
        kpvx1.internalBatch = QStringList{path("fw.hex"), path("a.bin")};
        c1.ParseSavedFirmwIx(numbers({0x90000000u}));
        // Every external file has a description, the ELF file's start its
        // own.
        kpvx1.externalBatch = QStringList{path("e.bin"), path("fw.elf"), path("fw.hex")};
        c1.ParseSavedFirmwEx(numbers({0x90100000u, 0x08000000u, 0xA0000000u}), numbers({2, 5, 7}),
                             numbers({1, 0, 3}), numbers({0x80000010u, 0x08003000u, 0xFFFFFFF0u}));
        kpvx1.keyAreaEdit->setText(path("area.kcsv"));
        kpvx1.keyEdit->setText(path("xk.bin"));
        kpvx1.nonceEdit->setText(path("xn.bin"));
        kpvx1.obEdit->setText(path("xob.csv"));
        kpvx1.versionSpin->setValue(9);
        kpvx1.ramEdit->setText("0x2000");
        kpvx1.tokenEdit->setText("0x0");
        kpvx1.outputEdit->setText(path("out.kpvx"));

        YqtPage& yqt1 = *c1.yqtPage;
        yqt1.unlockEdit->setText("A1B2C3D4");
        yqt1.relockEdit->setText("5E6F7A8B");
        yqt1.secretsEdit->setText(path("e.bin"));
        yqt1.keyEdit->setText(path("yk.bin"));
        yqt1.oemEdit->setText(path("oem.pem"));
        yqt1.nonceEdit->setText(path("yn.bin"));
        yqt1.outputEdit->setText(path("out.yqt"));

        SignPage& sign1 = *c1.signPage;
        sign1.inputEdit->setText(path("a.bin"));
        sign1.keyEdit->setText(path("ec.pem"));
        sign1.passPhraseEdit->setText("open sesame");
        sign1.versionSpin->setValue(7);
        sign1.outputEdit->setText(path("signed.bin"));

        ZvlPage& zvl1 = *c1.zvlPage;
        zvl1.elfEdit->setText(path("fw.elf"));
        zvl1.keyEdit->setText(path("zk.bin"));
        zvl1.nonceEdit->setText(path("zn.bin"));
        zvl1.svEdit->setText(path("sv.bin"));

        HsmPage& hsm1 = *c1.hsmPage;
        hsm1.slotSpin->setValue(3);
        hsm1.identifierEdit->setText("FWID-01");
        hsm1.keyEdit->setText(path("hk.bin"));
        hsm1.nonceEdit->setText(path("hn.bin"));
        hsm1.persoEdit->setText(path("perso.bin"));
        hsm1.maximumSpin->setValue(1234);
        // No box may come up while the pages are filled, or the empty list expected after the
        // restart could not tell its boxes apart from these.
        QCOMPARE(session->boxes(), QStringList());

        // Closing the window is what writes the settings file.
        QVERIFY(first->close());
        const QByteArray saved = settingsBytes();
        QVERIFY(!saved.isEmpty());
        // Both "pass info" and "pass%20info" are searched for, because a space in an INI key is
        // written as %20.
        for (const char* secret : {"rmaLock", "rmaRelock", "pass info", "pass%20info", "A1B2C3D4", "5E6F7A8B",
                                   "open sesame"})
            QVERIFY2(!saved.contains(secret), secret);
        // Unsigned decimal numbers, also in a one-entry list.
        QVERIFY(saved.contains("Addresses=2147487744, 4294967040"));
        // Addresses are written as unsigned decimal numbers: 0x80001000 is 2147487744, 0xFFFFFF00
        // is 4294967040, and the one-entry list 0x90000000 is written without a comma as
        // 2415919104.
        QVERIFY(saved.contains("Internal%20addresses=2415919104"));
        QVERIFY(saved.contains("signed%20image%20version=7"));
        // The size comes back within the screen's room (the offscreen
        // screen is smaller than the window's minimum).
        const QSize size = first->size()
                               .boundedTo(first->screen()->availableGeometry().size())
                               .expandedTo(first->minimumSize());
        // The first window is destroyed before the second is made, so the second window can start
        // only from what the file holds.
        first.reset();

        auto second = makeWindow();
        QCOMPARE(session->boxes(), QStringList());
        CentralWidget& c2 = *second->pageContainer;
        // Compared with the size computed above: the saved size, bounded by the screen's available
        // room and raised to the minimum size.
        QCOMPARE(second->size(), size);
        QCOMPARE(c2.lastFilePath, path("last"));
        QCOMPARE(second->paddingChoice, false);
        QCOMPARE(c2.fileManager.fillByte, std::uint8_t(0x00));
        // Never set in this test, yet true, because the file that was written keeps the option on.
        QCOMPARE(second->settingsFileOption, true);
        QCOMPARE(second->logOption, true);
        QCOMPARE(second->logFilePath, path("file.log"));
        // Restoring the log option opens the log again, and the log file is made at the restored
        // path.
        QVERIFY(DisplayMng::getInstance()->logOpen);
        QVERIFY(QFile::exists(path("file.log")));

        KpvPage& kpv2 = *c2.kpvPage;
        // Three entries, so "b,c.bin" kept its comma as part of one name.
        QCOMPARE(kpv2.firmwarePaths, (QStringList{path("a.bin"), path("fw.hex"), path("b,c.bin")}));
        QCOMPARE(kpv2.firmwareModel->rowCount(), 3);
        QCOMPARE(firstAddresses(kpv2.firmwareRecords), (QVector<quint32>{0x80001000u, 0u, 0xFFFFFF00u}));
        QCOMPARE(kpv2.zvlPaths, (QStringList{path("m1.zvl"), path("m2.zvl")}));
        QCOMPARE(firstAddresses(kpv2.zvlRecords), (QVector<quint32>{0x08040000u, 0x08080000u}));
        QCOMPARE(kpv2.keyEdit->text(), path("k.bin"));
        QCOMPARE(kpv2.nonceEdit->text(), path("n.bin"));
        QCOMPARE(kpv2.obEdit->text(), path("ob.csv"));
        QCOMPARE(kpv2.versionSpin->value(), 7);
        QCOMPARE(kpv2.ramEdit->text(), QStringLiteral("0x1E000"));
        QCOMPARE(kpv2.tokenEdit->text(), QStringLiteral("0x08001000"));
        QCOMPARE(kpv2.outputEdit->text(), path("out.kpv"));

        KpvxPage& kpvx2 = *c2.kpvxPage;
        QCOMPARE(kpvx2.internalPaths, (QStringList{path("fw.hex"), path("a.bin")}));
        QCOMPARE(kpvx2.internalModel->rowCount(), 2);
        QCOMPARE(firstAddresses(kpvx2.internalRecords), (QVector<quint32>{0u, 0x90000000u}));
        QCOMPARE(kpvx2.externalPaths, (QStringList{path("e.bin"), path("fw.elf"), path("fw.hex")}));
        QCOMPARE(infoValues(kpvx2.extBinInfos, &ExtBinInfo::startAddress),
                 (QVector<quint32>{0x90100000u, 0x08000000u, 0xA0000000u}));
        QCOMPARE(infoValues(kpvx2.extBinInfos, &ExtBinInfo::regionNumber), (QVector<quint32>{2, 5, 7}));
        QCOMPARE(infoValues(kpvx2.extBinInfos, &ExtBinInfo::regionMode), (QVector<quint32>{1, 0, 3}));
        QCOMPARE(infoValues(kpvx2.extBinInfos, &ExtBinInfo::keyAddress),
                 (QVector<quint32>{0x80000010u, 0x08003000u, 0xFFFFFFF0u}));
        // The third external file is fw.hex, whose own record starts at 0; its first segment now
        // starts at the saved start address 0xA0000000.
        QCOMPARE(kpvx2.externalRecords[2]->segments.front().address, 0xA0000000u);
        QCOMPARE(kpvx2.keyAreaEdit->text(), path("area.kcsv"));
        QCOMPARE(kpvx2.keyEdit->text(), path("xk.bin"));
        QCOMPARE(kpvx2.nonceEdit->text(), path("xn.bin"));
        QCOMPARE(kpvx2.obEdit->text(), path("xob.csv"));
        QCOMPARE(kpvx2.versionSpin->value(), 9);
        QCOMPARE(kpvx2.ramEdit->text(), QStringLiteral("0x2000"));
        QCOMPARE(kpvx2.tokenEdit->text(), QStringLiteral("0x0"));
        QCOMPARE(kpvx2.outputEdit->text(), path("out.kpvx"));

        YqtPage& yqt2 = *c2.yqtPage;
        // The codes were never written, so the fields start empty.
        QVERIFY(yqt2.unlockEdit->text().isEmpty());
        QVERIFY(yqt2.relockEdit->text().isEmpty());
        QCOMPARE(yqt2.secretsEdit->text(), path("e.bin"));
        QCOMPARE(yqt2.yqtSecretsPath, path("e.bin"));
        QCOMPARE(yqt2.keyEdit->text(), path("yk.bin"));
        QCOMPARE(yqt2.oemEdit->text(), path("oem.pem"));
        QCOMPARE(yqt2.nonceEdit->text(), path("yn.bin"));
        QCOMPARE(yqt2.outputEdit->text(), path("out.yqt"));
        QCOMPARE(yqt2.secretsOverview->item(0, 0)->text(), QStringLiteral("e.bin"));

        SignPage& sign2 = *c2.signPage;
        QCOMPARE(sign2.inputEdit->text(), path("a.bin"));
        QCOMPARE(sign2.signImagePath, path("a.bin"));
        QCOMPARE(sign2.keyEdit->text(), path("ec.pem"));
        // The pass phrase was not written, so it comes back empty.
        QVERIFY(sign2.passPhraseEdit->text().isEmpty());
        QCOMPARE(sign2.versionSpin->value(), 7);
        QCOMPARE(sign2.outputEdit->text(), path("signed.bin"));
        QCOMPARE(sign2.firmwareOverview->item(0, 0)->text(), QStringLiteral("a.bin"));

        ZvlPage& zvl2 = *c2.zvlPage;
        QCOMPARE(zvl2.elfEdit->text(), path("fw.elf"));
        // A record exists only if fw.elf was loaded again from its restored path.
        QVERIFY(zvl2.elfRecord);
        QCOMPARE(zvl2.keyEdit->text(), path("zk.bin"));
        QCOMPARE(zvl2.nonceEdit->text(), path("zn.bin"));
        QCOMPARE(zvl2.svEdit->text(), path("sv.bin"));

        HsmPage& hsm2 = *c2.hsmPage;
        QCOMPARE(hsm2.slotSpin->value(), 3);
        QCOMPARE(hsm2.identifierEdit->text(), QStringLiteral("FWID-01"));
        QCOMPARE(hsm2.keyEdit->text(), path("hk.bin"));
        QCOMPARE(hsm2.nonceEdit->text(), path("hn.bin"));
        QCOMPARE(hsm2.persoEdit->text(), path("perso.bin"));
        QCOMPARE(hsm2.maximumSpin->value(), 1234);
    }

    // A file of an earlier version: its secrets fill their fields and are
    // gone after the next save; addresses it wrote as negative numbers are
    // the same 32 bits; a file without "Size" gives the minimum size.
    void olderFileSecretsAndSignedNumbers()
    {
        write("a.bin", QByteArray(16, '\x0a'));
        // The file is written as an earlier version left it: the secrets in plain text and the
        // address as the signed text "-2147483648". Padding and the settings option are on.
        writeSettings({{"Window/Settings/Pad", true},
                       {"Window/Settings/SetCheck", true},
                       {"Window/KPV/firmware files", path("a.bin")},
                       {"Window/KPV/Addresses", "-2147483648"},
                       {"Window/YQT/rmaLock", "A1B2C3D4"},
                       {"Window/YQT/rmaRelock", "5E6F7A8B"},
                       {"Window/SIGN/pass info", "open sesame"}});
        auto window = makeWindow();
        QCOMPARE(session->boxes(), QStringList());
        // No "Size" key, so the window opens at its minimum size.
        QCOMPARE(window->size(), window->minimumSize());
        CentralWidget& c = *window->pageContainer;
        // "Pad" true gives the fill byte 0xFF.
        QCOMPARE(c.fileManager.fillByte, std::uint8_t(0xFF));
        // The signed value -2147483648 has the same 32 bits as 0x80000000, so that is a.bin's
        // address.
        QCOMPARE(firstAddresses(c.kpvPage->firmwareRecords), QVector<quint32>{0x80000000u});
        // Secrets from an earlier file are still read into their fields.
        QCOMPARE(c.yqtPage->unlockEdit->text(), QStringLiteral("A1B2C3D4"));
        QCOMPARE(c.yqtPage->relockEdit->text(), QStringLiteral("5E6F7A8B"));
        QCOMPARE(c.signPage->passPhraseEdit->text(), QStringLiteral("open sesame"));

        QVERIFY(window->close());
        const QByteArray saved = settingsBytes();
        // The same address is written again as unsigned decimal, 2147483648, and the secrets found
        // at start-up are dropped at this save.
        QVERIFY(saved.contains("Addresses=2147483648"));
        for (const char* secret : {"rmaLock", "rmaRelock", "pass%20info", "A1B2C3D4", "5E6F7A8B", "open sesame"})
            QVERIFY2(!saved.contains(secret), secret);
    }

    // Lists whose numbers do not cover their files: one box per list, no
    // entry read past a list's end, and the files that got their numbers
    // restored.
    void corruptedLists_data()
    {
        // Each row gives a group, its keys, each key's comma-separated values and the number of
        // records expected to load. For "KPV addresses short" the two files have one address, so
        // only a.bin loads with 4096 and the count is 1. For "KPVx external modes short" two
        // addresses meet one mode, so again only one record loads.
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("restored");
        QTest::newRow("KPV addresses short")
            << "KPV" << QStringList{"firmware files", "Addresses"} << QStringList{"a.bin,b.bin", "4096"} << 1;
        QTest::newRow("KPV addresses missing")
            << "KPV" << QStringList{"firmware files"} << QStringList{"a.bin,b.bin"} << 0;
        QTest::newRow("KPVx internal addresses missing")
            << "KPVx" << QStringList{"internal firmware files"} << QStringList{"b.bin,a.bin"} << 0;
        QTest::newRow("KPVx external addresses short")
            << "KPVx"
            << QStringList{"external firmware files", "External addresses", "Mode", "Number", "Key addresses"}
            << QStringList{"a.bin,b.bin", "4096", "1,1", "2,2", "16,16"} << 1;
        QTest::newRow("KPVx external modes short")
            << "KPVx"
            << QStringList{"external firmware files", "External addresses", "Mode", "Number", "Key addresses"}
            << QStringList{"a.bin,b.bin", "4096,8192", "1", "2,2", "16,16"} << 1;
    }
    void corruptedLists()
    {
        QFETCH(QString, group);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, values);
        QFETCH(int, restored);
        write("a.bin", QByteArray(16, '\x0a'));
        write("b.bin", QByteArray(16, '\x0b'));
        QList<QPair<QString, QVariant>> entries{{"Window/Settings/SetCheck", true}};
        for (int i = 0; i < keys.size(); ++i) {
            // Splitting makes each value a real list, so QSettings writes it as a list. File names
            // in lists whose key ends in "files" are turned into full paths in the session folder.
            QStringList list = values[i].split(',');
            if (keys[i].endsWith(QLatin1String("files")))
                for (QString& name : list)
                    name = path(name);
            entries.append({QStringLiteral("Window/") + group + '/' + keys[i], list});
        }
        // SetCheck is written first so the file reads as one the program made with its option on.
        writeSettings(entries);

        auto window = makeWindow();
        // Exactly one box, whichever list is short.
        QCOMPARE(session->boxes(), QStringList{"Error: Corrupted settings file"});
        const CentralWidget& c = *window->pageContainer;
        // For KPVx, internal and external records are counted together, since each row damages
        // only one of the two lists.
        const int listed = group == QLatin1String("KPV")
                               ? static_cast<int>(c.kpvPage->firmwareRecords.size())
                               : static_cast<int>(c.kpvxPage->internalRecords.size() +
                                                  c.kpvxPage->externalRecords.size());
        QCOMPARE(listed, restored);
    }

    // A saved raw image that no longer loads keeps its saved address and
    // description to itself: the raw image after it gets its own, not the
    // missing one's.
    void missingRawImageKeepsItsNumbers()
    {
        // gone.bin does not exist, so only b.bin loads in each list.
        write("b.bin", QByteArray(16, '\x0b'));
        writeSettings({{"Window/Settings/SetCheck", true},
                       {"Window/KPV/firmware files", QStringList{path("gone.bin"), path("b.bin")}},
                       {"Window/KPV/Addresses", QStringList{"4096", "8192"}},
                       {"Window/KPVx/internal firmware files", QStringList{path("gone.bin"), path("b.bin")}},
                       {"Window/KPVx/Internal addresses", QStringList{"4096", "8192"}},
                       {"Window/KPVx/external firmware files", QStringList{path("gone.bin"), path("b.bin")}},
                       {"Window/KPVx/External addresses", QStringList{"4096", "8192"}},
                       {"Window/KPVx/Mode", QStringList{"1", "2"}},
                       {"Window/KPVx/Number", QStringList{"3", "4"}},
                       {"Window/KPVx/Key addresses", QStringList{"16", "32"}}});
        auto window = makeWindow();
        // A missing file is not corruption: a box about left-out files may come up, so only the
        // "corrupted" box is ruled out.
        QVERIFY(!session->boxes().contains(QStringLiteral("Error: Corrupted settings file")));
        const CentralWidget& c = *window->pageContainer;
        // b.bin gets the second address, 8192, not the first. Numbers stay matched to their files
        // by position even when a file before them fails to load.
        QCOMPARE(firstAddresses(c.kpvPage->firmwareRecords), QVector<quint32>{8192u});
        QCOMPARE(firstAddresses(c.kpvxPage->internalRecords), QVector<quint32>{8192u});
        QCOMPARE(firstAddresses(c.kpvxPage->externalRecords), QVector<quint32>{8192u});
        // Mode 2 and key address 32 also come from the second position, not from gone.bin's 1 and
        // 16.
        QCOMPARE(infoValues(c.kpvxPage->extBinInfos, &ExtBinInfo::regionMode), QVector<quint32>{2u});
        QCOMPARE(infoValues(c.kpvxPage->extBinInfos, &ExtBinInfo::keyAddress), QVector<quint32>{32u});
    }

    // The text of the settings file for one state, as the program wrote it
    // when Qt's settings class wrote it: texts with every character the
    // INI notation escapes or quotes, a leading "@", blanks at either end,
    // characters beyond ASCII (one outside the 16-bit plane) and hexadecimal
    // digits after an escape, numbers, options, a size, empty, one-entry
    // and longer lists.
    void textOfTheFileIsUnchanged()
    {
        // The files are written, but the lists below name them without a folder; the expected text
        // shows the names stored as given.
        write("fw.hex", kHex);
        write("a.bin", QByteArray(32, '\x0a'));
        write("m1.zvl", zvlModule(0x08040000));
        auto window = makeWindow();
        window->resize(1500, 850);
        CentralWidget& c = *window->pageContainer;
        // A text that begins with "@" is written with the "@" doubled, as "path=@@home" in the
        // expected text.
        c.lastFilePath = QStringLiteral("@home");
        window->paddingChoice = false;
        window->logOption = true;
        // Blanks at either end make the value quoted in the file.
        window->logFilePath = QStringLiteral(" log file.log ");
        KpvPage& kpv = *c.kpvPage;
        // Two names with one saved address: the address goes to the raw a.bin, and the file shows
        // "KPV\Addresses=2147487744" (0x80001000).
        kpv.firmwareBatch = QStringList{"fw.hex", "a.bin"};
        c.ParseSavedFirmwares(numbers({0x80001000u}));
        kpv.zvlBatch = QStringList{"m1.zvl"};
        c.ParseZvls();
        // ",", ";" and "=" all make the value quoted.
        kpv.keyEdit->setText(QStringLiteral("a,b;c=d"));
        // The quote and backslash are written escaped, without surrounding quotes.
        kpv.nonceEdit->setText(QStringLiteral("quote \" and back\\slash"));
        // Each character beyond ASCII is written as a \x escape, the one outside the 16-bit plane
        // as two. A hexadecimal digit right after an escape ("1", "a", "b", "F") is escaped too,
        // since it would otherwise be read as part of the escape.
        kpv.obEdit->setText(QString::fromUtf8("caf\xc3\xa9" "1 \xe2\x82\xac" "ab \xf0\x9f\x98\x80" "F"));
        kpv.versionSpin->setValue(255);
        // A leading tab is written as \t and the value is not quoted.
        kpv.ramEdit->setText(QStringLiteral("\t tab"));
        // Only the first "@" is doubled: "@@twice" becomes "@@@twice".
        kpv.tokenEdit->setText(QStringLiteral("@@twice"));
        kpv.outputEdit->setText(QStringLiteral("out.kpv"));
        // Brackets inside a value need neither quotes nor escapes.
        c.kpvxPage->keyAreaEdit->setText(QStringLiteral("[not a group]"));
        // Percent notation applies only to keys, so "%20" and "%U0041" in a value are written as
        // they stand.
        c.yqtPage->keyEdit->setText(QStringLiteral("%20 and %U0041"));
        // Neither secret appears in the expected text below.
        c.yqtPage->unlockEdit->setText(QStringLiteral("never written"));
        c.signPage->passPhraseEdit->setText(QStringLiteral("never written"));
        c.signPage->versionSpin->setValue(12);
        c.zvlPage->keyEdit->setText(QStringLiteral("trailing "));
        c.hsmPage->slotSpin->setValue(3);
        c.hsmPage->identifierEdit->setText(QString::fromUtf8("\xc3\xa9" "e"));
        c.hsmPage->maximumSpin->setValue(42);
        QVERIFY(window->close());
        QCOMPARE(session->boxes(), QStringList());
        // Keys come sorted within the one [Window] section, and sub-groups are joined with a
        // backslash. The empty KPVx lists are written as "@Invalid()", as QSettings writes an
        // empty list.
        QCOMPARE(settingsBytes(), QByteArray(R"([Window]
HSM\Encryption%20key%20file=
HSM\Firmware%20identifier=\xe9\x65
HSM\HSM%20index=3
HSM\Maximum%20counter=42
HSM\Nonce%20file=
HSM\PersoData%20file=
KPV\Addresses=2147487744
KPV\Available%20RAM%20size=\t tab
KPV\Continuation%20Token=@@@twice
KPV\Encryption%20key%20file="a,b;c=d"
KPV\Image%20version=255
KPV\Nonce%20file=quote \" and back\\slash
KPV\Option%20bytes%20file=caf\xe9\x31 \x20ac\x61\x62 \xd83d\xde00\x46
KPV\firmware%20files=fw.hex, a.bin
KPV\ouput%20KPV%20file=out.kpv
KPV\zvl%20files=m1.zvl
KPVx\Area%20byte%20file=[not a group]
KPVx\Available%20RAM%20size=
KPVx\Continuation%20Token=
KPVx\Encryption%20key%20file=
KPVx\Image%20version=0
KPVx\Nonce%20file=
KPVx\Option%20bytes%20file=
KPVx\external%20firmware%20files=@Invalid()
KPVx\internal%20firmware%20files=@Invalid()
KPVx\ouput%20KPV%20file=
SIGN\EC%20private%20key%20file=
SIGN\output%20signed%20file=
SIGN\signed%20image%20file=
SIGN\signed%20image%20version=12
Settings\Pad=false
Settings\SetCheck=true
Settings\logCheck=true
Settings\logLine=" log file.log "
Size=@Size(1500 850)
YQT\Encryption%20key%20file=%20 and %U0041
YQT\Encryption%20public%20key%20file=
YQT\Nonce%20file=
YQT\blob%20file=
YQT\ouput%20KPV%20file=
ZVL\ELF%20file=
ZVL\Encryption%20key%20file="trailing "
ZVL\Nonce%20file=
ZVL\Security%20version%20file=
path=@@home
)"));
    }

    // The text made in memory is the text Qt's settings class writes for
    // the same entries: every character the notation escapes or quotes,
    // texts that begin with "@" or hold a NUL, lists, numbers, options,
    // sizes, keys that need escapes, keys outside a group and sections in
    // their order.
    void composedTextIsQtsText_data()
    {
        // Each row is a list of keys and values, fed in order both to the in-memory draft and to
        // QSettings.
        QTest::addColumn<Entries>("entries");
        // A text with a NUL in its middle, followed by a digit.
        const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("1");
        QTest::newRow("plain and empty texts")
            << Entries{{"Window/a", "text"}, {"Window/b", QString()}, {"Window/c", ""}, {"Window/d", "x y"}};
        QTest::newRow("quoted texts") << Entries{{"Window/a", "a;b"}, {"Window/b", "a,b"}, {"Window/c", "a=b"},
                                                 {"Window/d", " lead"}, {"Window/e", "trail "}, {"Window/f", " "}};
        QTest::newRow("escaped characters")
            << Entries{{"Window/a", "q\"b\\"}, {"Window/b", "\t\n\r\a\b\f\v"}, {"Window/c", QString(QChar(1))},
                       {"Window/d", QStringLiteral("\x7f")}, {"Window/e", "\tlead"}, {"Window/f", nul}};
        QTest::newRow("beyond ASCII")
            << Entries{{"Window/a", QString::fromUtf8("caf\xc3\xa9")},
                       {"Window/b", QString::fromUtf8("\xc3\xa9" "1Ab g")},
                       {"Window/c", QString::fromUtf8("\xe2\x82\xac" "ff")},
                       {"Window/d", QString::fromUtf8("\xf0\x9f\x98\x80" "0")},
                       {"Window/e", QString(QChar(1)) + "f"}};
        QTest::newRow("texts beginning with @")
            << Entries{{"Window/a", "@x"}, {"Window/b", "@@x"}, {"Window/c", "@Variant(x)"}, {"Window/d", "@"}};
        QTest::newRow("lists")
            << Entries{{"Window/a", QStringList()},
                       {"Window/b", QStringList{"one"}},
                       {"Window/c", QStringList{""}},
                       {"Window/d", QStringList{"a,b", " c", "@d", "e"}},
                       {"Window/e", QStringList{QString::fromUtf8("\xc3\xa9"), nul, "x;y"}}};
        QTest::newRow("numbers, options and sizes")
            << Entries{{"Window/a", 0},          {"Window/b", -1},         {"Window/c", 2147483647},
                       {"Window/d", true},       {"Window/e", false},      {"Window/f", QSize(1500, 850)},
                       {"Window/g", QSize()},    {"Window/h", QSize(0, 7)}};
        // Keys with spaces, punctuation and characters beyond ASCII show which key characters are
        // written in % notation.
        QTest::newRow("keys") << Entries{{"Window/KPV/zvl files", 1},
                                         {"Window/a.b_c-d", 2},
                                         {QString::fromUtf8("Window/\xc3\xbc%\xe2\x82\xac"), 3},
                                         {"Window/Z", 4},
                                         {"Window/a", 5}};
        // Keys outside any group, and groups whose names differ only in case or hold a space, show
        // which section each lands in and the order of sections.
        QTest::newRow("sections") << Entries{{"Window/x", 1}, {"loose", 2}, {"B/y", 3}, {"a/z", 4},
                                             {"general/w", 5}, {"A b/v", 6}};
    }
    void composedTextIsQtsText()
    {
        QFETCH(Entries, entries);
        SettingsFileText::Draft draft;
        {
            QSettings reference(path("reference.ini"), QSettings::IniFormat);
            for (const auto& entry : entries) {
                draft.setValue(entry.first, entry.second);
                reference.setValue(entry.first, entry.second);
            }
        }
        QByteArray text;
        QString unwritten;
        QVERIFY(draft.compose(text, unwritten));
        QCOMPARE(text, session->read("reference.ini"));
    }

    // Groups nest as on Qt's settings class; a value of a type the program
    // never writes is refused with its key.
    void draftGroupsAndRefusedTypes()
    {
        // `beginGroup` and `endGroup` nest as on QSettings: inside "Window" then "HSM", "Maximum
        // counter" becomes "Window/HSM/Maximum counter".
        SettingsFileText::Draft draft;
        draft.beginGroup("Window");
        draft.setValue("Size", QSize(1, 2));
        draft.beginGroup("HSM");
        draft.setValue("Maximum counter", 3);
        draft.endGroup();
        draft.setValue("path", "p");
        draft.endGroup();
        // The keys come out sorted, so "HSM/..." comes before "Size", which comes before "path".
        QCOMPARE(draft.entries().keys(), (QStringList{"Window/HSM/Maximum counter", "Window/Size", "Window/path"}));
        QByteArray text = "unchanged";
        QString unwritten;
        QVERIFY(draft.compose(text, unwritten));
        // The sub-group key is written with a backslash and its space as %20, and "text" is
        // replaced entirely.
        QCOMPARE(text, QByteArray("[Window]\nHSM\\Maximum%20counter=3\nSize=@Size(1 2)\npath=p\n"));

        draft.beginGroup("Window");
        draft.setValue("raw", QByteArray("bytes"));
        text = "unchanged";
        // A QByteArray value is refused, and `text` keeps "unchanged": a failed `compose` leaves
        // its output untouched.
        QVERIFY(!draft.compose(text, unwritten));
        QCOMPARE(unwritten, QStringLiteral("Window/raw"));
        QCOMPARE(text, QByteArray("unchanged"));
    }

    // The settings file is read in memory as Qt's reader reads it: for
    // sound files, the same keys found and the same values of the same
    // types, looked up in the same order (Qt's reader takes in a section's
    // entries at the first lookup that reaches it). The program's keys and
    // each row's own are looked up.
    void readAsQtsReader_data()
    {
        // Each row gives the file's bytes and keys of its own, looked up after the program's keys.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("the program's own file")
            << QByteArray("[Window]\nHSM\\Encryption%20key%20file=/k/key.bin\nHSM\\HSM%20index=2\n"
                          "KPV\\Addresses=4096, 2147483648\nKPV\\firmware%20files=/f/a.bin, /f/b.hex\n"
                          "KPV\\zvl%20files=/z/one.zvl\nKPVx\\Mode=@Invalid()\nSettings\\Pad=false\n"
                          "Settings\\logLine=\"  log \"\nSize=@Size(1500 850)\npath=@@home\n")
            << QStringList{"Window/KPVx/Mode"};
        // Escapes of every kind: \t, \x41, the octal \101, an escaped quote and backslash, an
        // escape past 16 bits, an unknown \q, and a backslash at the end of a line that continues
        // it.
        QTest::newRow("escapes") << QByteArray("[Window]\npath=a\\tb\\x41\\101\\\"q\\\\ \\x10040 \\q\\\nend\n"
                                               "Settings\\logLine=  blanks \\  \t\nx=\\x\n")
                                 << QStringList{"Window/x"};
        QTest::newRow("quotes, lists and comments")
            << QByteArray("[Window]\nKPV\\firmware%20files=a, \"b,c\" , @@d,\"\" ,\nKPV\\zvl%20files=\"one\"\n"
                          "x=\"a;b=c\" ; comment\n; a comment line\ny=1 , 2,3\nz=\"  \"x\n")
            << QStringList{"Window/x", "Window/y", "Window/z"};
        QTest::newRow("Qt's notation of types")
            << QByteArray("[Window]\na=@Rect(1 2 3 4)\nb=@Point(-5 6)\nc=@ByteArray(bytes\\xff)\nd=@String(@x)\n"
                          "e=@Size(1 2\nf=@Variant(x\ng=@Size(1 2 3)\nh=@@Size(1 2)\ni=@x, @Size(1 2), @@y\n"
                          "j=@Invalid()\nSize=@Size(-5 7)\n")
            << QStringList{"Window/a", "Window/b", "Window/c", "Window/d", "Window/e",
                           "Window/f", "Window/g", "Window/h", "Window/i", "Window/j"};
        QTest::newRow("keys in % notation")
            << QByteArray("[Window]\nHSM\\Firmware%20identifier=a\n%U00e9%41=b\nKPV\\%7a=c\n%2=d\n%UZZZZ=e\n"
                          "  spaced  key \t= f\n")
            << QStringList{QString::fromUtf8("Window/\xc3\xa9" "A"), "Window/KPV/z", "Window/%2", "Window/%UZZZZ",
                           "Window/spaced  key"};
        // Keys before any section and keys in [General] share the top level, while [%General] is a
        // group named "General". The row also covers a nested section name, a name with blanks
        // inside brackets, a lone CR LF line and a section that differs only in case.
        QTest::newRow("sections")
            << QByteArray("loose=1\n[General]\nalso=2\n[%General]\nx=3\n[Window\\KPV]\nzvl%20files=nested\n"
                          "[Window]\npath=first\n[ Window ]\nSize=@Size(1 2)\n\r\n[Other]\nx=4\n[window]\npath=w\n")
            << QStringList{"loose", "also", "General/x", "Other/x", "window/path"};
        // A NUL in a section's name is part of it: "%General" followed by
        // damage is no "%General".
        QTest::newRow("NUL in a section's name")
            << QByteArray("[%General\0x]\nx=3\n[general\0]\ny=4\n[%General]\nz=5\n", 47)
            << QStringList{QString::fromLatin1("%General\0x/x", 12), QString::fromLatin1("general\0/y", 10),
                           "General/z"};
        // CR LF and lone CR line ends, a continuation across CR LF and a repeated key. Only the
        // program's own keys are looked up.
        QTest::newRow("line ends and repeated keys")
            << QByteArray("[Window]\r\npath=a\\\r\nb\r\npath=c\r\n\r\nlogLine=x\rSize=@Size(1 2)\r")
            << QStringList();
        QTest::newRow("UTF-8 with its byte order mark")
            << QByteArray("\xef\xbb\xbf[Window]\npath=caf\xc3\xa9\nx=\xc3\xa9, \xe2\x82\xac\n")
            << QStringList{"Window/x"};
        QTest::newRow("bytes beyond ASCII without the mark")
            << QByteArray("[Window]\npath=caf\xc3\xa9\xff\nx=\xc3\xa9, \xe2\x82\xac\n") << QStringList{"Window/x"};
    }
    void readAsQtsReader()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, keys);
        // The program's keys are looked up first, in the order the program reads them. Qt's reader
        // takes in a section at the first lookup that reaches it, so the order can change what is
        // found.
        keys = QStringList{"Window/Size",
                           "Window/path",
                           "Window/Settings/Pad",
                           "Window/Settings/SetCheck",
                           "Window/Settings/logCheck",
                           "Window/Settings/logLine",
                           "Window/KPV/firmware files",
                           "Window/KPV/Addresses",
                           "Window/KPV/zvl files",
                           "Window/KPV/Image version",
                           "Window/KPVx/Mode",
                           "Window/HSM/HSM index",
                           "Window/HSM/Firmware identifier",
                           "Window/HSM/Encryption key file"}
            + keys;
        // The reference reads the bytes from a file with QSettings, while `Reader` parses the same
        // bytes in memory.
        write("reference.ini", text);
        QSettings reference(path("reference.ini"), QSettings::IniFormat);
        // The reader parses the bytes passed to its constructor.
        SettingsFileText::Reader reader(text);
        for (const QString& key : keys) {
            const bool contained = reference.contains(key);
            const QVariant expected = reference.value(key);
            QCOMPARE(reader.contains(key), contained);
            const QVariant value = reader.value(key);
            // The type is checked as well as the value, so a value of another type fails even
            // where QVariant would report the two as equal. The message shows both values and both
            // type ids.
            QVERIFY2(value.userType() == expected.userType() && value == expected,
                     qPrintable(key + QStringLiteral(": ") + value.toString() + QStringLiteral(" instead of ")
                                + expected.toString() + QStringLiteral(" (type %1, %2)").arg(value.userType()).arg(
                                    expected.userType())));
        }
        // None of these texts drops an entry. The reader finds something malformed exactly when
        // QSettings reports a status other than NoError.
        QCOMPARE(reader.dropped(), 0);
        QCOMPARE(reader.malformed() > 0, reference.status() != QSettings::NoError);
    }

    // A damaged settings file is read in memory: a temporary folder that is
    // missing or without write permission changes nothing, and nothing is
    // made there.
    void readWhateverTheTemporaryFolder_data()
    {
        // Each row names the folder that TMPDIR points to while the window starts: one that does
        // not exist, or one made read-only below.
        QTest::addColumn<QString>("temporary");
        QTest::newRow("missing folder") << QStringLiteral("missing");
        QTest::newRow("read-only folder") << QStringLiteral("read-only");
    }
    void readWhateverTheTemporaryFolder()
    {
        QFETCH(QString, temporary);
        QVERIFY(QDir(session->folder()).mkdir("read-only"));
        // Read and search permission only, so nothing can be made in the folder.
        QVERIFY(QFile::setPermissions(path("read-only"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        {
            QFile file(GuiTestSession::settingsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The binary list in "Addresses" makes the file damaged, so it is read in memory while
            // TMPDIR points at an unusable folder.
            file.write("[Window]\nHSM\\Firmware%20identifier=KEEP\nHSM\\HSM%20index=3\n"
                       "KPV\\Addresses=@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n");
        }
        std::unique_ptr<MainWindow> window;
        {
            // TMPDIR is set only while the window is built. The block ends before the checks, so
            // the variable is back as it was before anything can fail.
            const EnvironmentValue tmp("TMPDIR", QFile::encodeName(path(temporary)));
            window = makeWindow();
        }
        // Write permission comes back so the session can remove the folder at cleanup.
        QFile::setPermissions(path("read-only"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner);
        // The sound entries are still read despite the damaged one.
        QCOMPARE(window->pageContainer->hsmPage->identifierEdit->text(), QStringLiteral("KEEP"));
        QCOMPARE(window->pageContainer->hsmPage->slotSpin->value(), 3);
        const QStringList boxes = session->boxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(QStringLiteral(" is damaged: ")), qPrintable(boxes.first()));
        // The read-only folder is still empty and the missing one was not created, so reading made
        // no temporary file in either.
        QCOMPARE(folderEntries(path("read-only")), QStringList());
        QVERIFY(!QFileInfo::exists(path("missing")));
    }

    // The settings file is written from beside itself: a temporary folder
    // in which nothing can be made, or that is missing (Qt then makes its
    // temporary folders at the root, which only root may write), changes
    // nothing.
    void writtenWhateverTheTemporaryFolder_data()
    {
        // A row is "unusable" when nothing at all can be made in its TMPDIR. For the missing
        // folder, Qt falls back to the root, as the comment above says.
        QTest::addColumn<QString>("temporary");
        QTest::addColumn<bool>("unusable");
        QTest::newRow("a file") << QStringLiteral("plain file") << true;
        QTest::newRow("missing folder") << QStringLiteral("missing") << false;
    }
    void writtenWhateverTheTemporaryFolder()
    {
        QFETCH(QString, temporary);
        QFETCH(bool, unusable);
        // The "a file" row points TMPDIR at this plain file.
        write("plain file", "x");
        auto window = makeWindow();
        window->pageContainer->hsmPage->identifierEdit->setText("NEW");
        {
            const EnvironmentValue tmp("TMPDIR", QFile::encodeName(path(temporary)));
            // Checks first that the plain file really stops a temporary folder from being made;
            // otherwise the row would not test what it claims.
            if (unusable)
                QVERIFY(!QTemporaryDir().isValid());
            // The close happens while TMPDIR is set, and `settle` lets any box be recorded before
            // TMPDIR is put back.
            QVERIFY(window->close());
            ModalAnswerer::settle();
        }
        QCOMPARE(session->boxes(), QStringList());
        // The newlines on both sides make the match a whole entry line. The file's text is shown
        // if the check fails.
        QVERIFY2(settingsBytes().contains("\nHSM\\Firmware%20identifier=NEW\n"), settingsBytes().constData());
    }

    // A settings folder that its user may not write: one message naming the
    // file and the reason, the previous file byte for byte, and no hidden
    // file beside it. Root, whom modes do not stop, closes the window as
    // the effective user nobody.
    void unwritableFolderKeepsTheFile()
    {
        const QString folder = GuiTestSession::applicationFolder();
        const bool root = ::geteuid() == 0;
        // As root, the test needs the user nobody; without it the test is skipped with the reason
        // that `OtherUser::missing` gives.
        if (root && !OtherUser::missing().isEmpty())
            QSKIP(qPrintable(OtherUser::missing()));
        writeSettings({{"Window/Settings/SetCheck", true}, {"Window/HSM/Firmware identifier", "KEEP"}});
        const QByteArray previous = settingsBytes();
        const QStringList entries = folderEntries(folder);
        auto window = makeWindow();
        window->pageContainer->hsmPage->identifierEdit->setText("NEW");

        const QByteArray name = QFile::encodeName(folder);
        // The folder's mode is read before it changes, so it can be put back exactly.
        struct stat before {};
        QCOMPARE(::stat(name.constData(), &before), 0);
        // The earlier file is said to be kept where the writer sees it; a
        // suite under a folder that nobody may not search (root's private
        // clone) hides it from nobody, and then the words are that nothing
        // was written.
        bool earlierSeen = true;
        if (root) {
            // The effective user becomes nobody for the close. With AT_EACCESS, `faccessat` checks
            // using the effective user, so it sees what the writer will see.
            QCOMPARE(::seteuid(OtherUser::uid()), 0);
            earlierSeen = ::faccessat(AT_FDCWD, QFile::encodeName(GuiTestSession::settingsFile()).constData(), F_OK,
                                      AT_EACCESS)
                == 0;
            const bool writable = ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0;
            // If nobody can write the folder, the close would succeed and the test proves nothing.
            // Root is restored before QSKIP, because QSKIP returns from the function.
            if (writable) {
                QCOMPARE(::seteuid(0), 0);
                QSKIP("the user nobody may write the suite's folder");
            }
        } else {
            // Not root: the write bits are removed and read and search are kept; 0755 becomes
            // 0555.
            QCOMPARE(::chmod(name.constData(), before.st_mode & 0555), 0);
        }
        // The close happens while the folder cannot be written, and `settle` lets the error box be
        // recorded.
        const bool closed = window->close();
        ModalAnswerer::settle();
        // Root or the mode is restored before any check, because a failed QCOMPARE or QVERIFY
        // returns at once and would leave the test running as nobody, or the folder unwritable.
        if (root)
            QCOMPARE(::seteuid(0), 0);
        else
            QCOMPARE(::chmod(name.constData(), before.st_mode & 07777), 0);

        QVERIFY(closed);
        QCOMPARE(session->boxes(), QStringList{QStringLiteral("Error: Error: Unable to write the settings file ")
                                               + GuiTestSession::settingsFile()
                                               + QStringLiteral(": ") + UserLocale::reason(EACCES)
                                               + QStringLiteral("; ")
                                               + QLatin1String(earlierSeen ? "the earlier file is kept"
                                                                           : "nothing was written")});
        // The previous file is unchanged byte for byte, and no temporary file is left in the
        // folder.
        QCOMPARE(settingsBytes(), previous);
        QCOMPARE(folderEntries(folder), entries);
    }

    // A settings file that cannot be written: one message, and the previous
    // file keeps every byte.
    void failedWriteKeepsPreviousFile()
    {
        writeSettings({{"Window/Settings/SetCheck", true}, {"Window/HSM/Firmware identifier", "KEEP"}});
        const QByteArray previous = settingsBytes();
        auto window = makeWindow();
        // A 4096-character path makes the new file far longer than 64 bytes, so the write must
        // fail under the limit.
        window->pageContainer->kpvPage->keyEdit->setText(QString(4096, 'x'));

        // Files may not grow past a few bytes while the window closes.
        QVERIFY(underFileSizeLimit(64, [&] { window->close(); }));
        ModalAnswerer::settle();

        const QStringList boxes = session->boxes();
        QCOMPARE(boxes.size(), 1);
        // The reason given is the one for EFBIG, the error a write gets past the file-size limit.
        QCOMPARE(boxes.first(), QStringLiteral("Error: Error: Unable to write the settings file ")
                                    + GuiTestSession::settingsFile()
                                    + QStringLiteral(": ") + UserLocale::reason(EFBIG)
                                    + QStringLiteral("; the earlier file is kept"));
        // The earlier file keeps every byte.
        QCOMPARE(settingsBytes(), previous);
    }

    // Damaged or hostile settings files: the window starts, every value the
    // file cannot give keeps its default (padding 0xFF, settings file on,
    // the window within the screen), the damage is reported once, and the
    // next close writes the file anew.
    void damagedFiles_data()
    {
        // `reported` tells whether the row's file must bring up the single "damaged" warning.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reported");
        // A list in Qt's binary notation that declares 2^31 - 1 entries.
        const QByteArray huge("@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)");
        // A size larger than the screen is only bounded, without a word; a negative size counts as
        // damage.
        QTest::newRow("window larger than the screen") << QByteArray("[Window]\nSize=@Size(30000 30000)\n") << false;
        QTest::newRow("negative window size") << QByteArray("[Window]\nSize=@Size(-5 -5)\n") << true;
        QTest::newRow("list of 2^31-1 entries")
            << QByteArray("[Window]\nSettings\\Pad=true\nKPV\\Addresses=" + huge + "\n") << true;
        QTest::newRow("the same, its @ escaped")
            << QByteArray("[Window]\nKPV\\Addresses=\\x40Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n") << true;
        QTest::newRow("the same, its @ escaped past 16 bits")
            << QByteArray("[Window]\nKPV\\Addresses=\\x10040Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n") << true;
        QTest::newRow("the same, octal") << QByteArray("[Window]\nKPV\\Addresses=\\100Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n")
                                         << true;
        QTest::newRow("the same, quoted in a list")
            << QByteArray("[Window]\nKPV\\Addresses=1, \"" + huge + "\"\n") << true;
        QTest::newRow("the same, after a line continuation")
            << QByteArray("[Window]\nKPV\\Addresses=\\\n" + huge + "\n") << true;
        QTest::newRow("the same, in a text key") << QByteArray("[Window]\npath=" + huge + "\n") << true;
        QTest::newRow("the same, in another group")
            << QByteArray("[Other]\nx=" + huge + "\n[Window]\nSettings\\SetCheck=true\n") << true;
        QTest::newRow("a date and time of 2^31-1 entries")
            << QByteArray("[Window]\nHSM\\Firmware%20identifier=@DateTime(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n") << true;
        // Written by the program: "@@" is a text that begins with "@".
        QTest::newRow("a text beginning with @") << QByteArray("[Window]\npath=@@Variant(x)\n") << false;
        QTest::newRow("no Settings group") << QByteArray("[Window]\npath=/tmp\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("options that are no booleans")
            << QByteArray("[Window]\nSettings\\Pad=banana\nSettings\\SetCheck=maybe\nSettings\\logCheck=2\n") << true;
        QTest::newRow("numbers that are none")
            << QByteArray("[Window]\nHSM\\HSM%20index=many\nKPV\\Image%20version=x\n") << true;
        // The length comes from `sizeof` less the terminating NUL, not from `strlen`, so the NUL
        // bytes inside the text stay in the file.
        static const char kBinary[] = "\x7f" "ELF\x02\x01\x01\0\0\0garbage\nno equals sign\n";
        QTest::newRow("not an INI file") << QByteArray(kBinary, sizeof kBinary - 1) << true;
        QTest::newRow("a line that is no entry") << QByteArray("[Window]\nSettings\\Pad=true\njunk\n") << true;
    }
    // Each row's text replaces the settings file before the window starts.
    void damagedFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reported);
        {
            QFile file(GuiTestSession::settingsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // An empty text makes an empty file.
            QCOMPARE(file.write(text), text.size());
        }
        auto window = makeWindow();
        const QStringList boxes = session->boxes();
        if (reported) {
            QCOMPARE(boxes.size(), 1);
            // Only the start of the message is fixed; the rest depends on the damage.
            QVERIFY2(boxes.first().startsWith(QStringLiteral("Warning: Warning: The settings file ") +
                                              QDir::toNativeSeparators(GuiTestSession::settingsFile()) +
                                              QStringLiteral(" is damaged: what it could not give keeps its default")),
                     qPrintable(boxes.first()));
        } else {
            QCOMPARE(boxes, QStringList());
        }
        // Defaults whatever the row: padding on with 0xFF, the settings file on, no log, no
        // firmware records and HSM slot 1.
        QCOMPARE(window->paddingChoice, true);
        QCOMPARE(window->pageContainer->fileManager.fillByte, std::uint8_t(0xFF));
        QCOMPARE(window->settingsFileOption, true);
        QCOMPARE(window->logOption, false);
        QVERIFY(window->pageContainer->kpvPage->firmwareRecords.empty());
        QCOMPARE(window->pageContainer->hsmPage->slotSpin->value(), 1);
        // The offscreen screen is smaller than the window's minimum size, so the room is raised to
        // that minimum before the window is checked against it.
        const QSize room = window->screen()->availableGeometry().size().expandedTo(window->minimumSize());
        QVERIFY(window->width() <= room.width() && window->height() <= room.height());
        QVERIFY(window->width() >= window->minimumWidth() && window->height() >= window->minimumHeight());

        // The close rewrites the file from the window's values, with every option as a plain text
        // and no binary notation left.
        QVERIFY(window->close());
        const QByteArray saved = settingsBytes();
        QVERIFY2(saved.contains("Pad=true") && saved.contains("SetCheck=true") && saved.contains("logCheck=false"),
                 saved.constData());
        QVERIFY(!saved.contains("=@Variant") && !saved.contains("=@DateTime"));
        // The rewritten file starts the next window without a word.
        window.reset();
        // Clears the boxes recorded so far, so the empty list below covers only the second
        // window's start-up.
        session->answerer.clear();
        window = makeWindow();
        QCOMPARE(session->boxes(), QStringList());
    }

    // A settings file that is no regular file is neither read (a FIFO
    // would block the read) nor replaced at close, and that is said once.
    void irregularSettingsFile_data()
    {
        // A FIFO or a folder stands where the settings file should be.
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("folder") << false;
    }
    void irregularSettingsFile()
    {
        QFETCH(bool, fifo);
        const QString settings = GuiTestSession::settingsFile();
        // Any file an earlier step left there is removed first, so the FIFO or folder can be made
        // at that path.
        QFile::remove(settings);
        const QByteArray name = QFile::encodeName(settings);
        // The FIFO gets mode 0600.
        QVERIFY(fifo ? mkfifo(name.constData(), 0600) == 0 : QDir().mkdir(settings));
        // Removes the FIFO or folder when the test function ends, even after a failed check.
        // `QFile::remove` handles the FIFO, and `rmdir` the folder when that fails.
        struct Removal {
            QString path;
            ~Removal()
            {
                if (!QFile::remove(path))
                    QDir().rmdir(path);
            }
        } removal{settings};
        auto window = makeWindow();
        const QString told = QStringLiteral("Warning: Warning: The settings file ") + QDir::toNativeSeparators(settings)
            + QStringLiteral(" is not a regular file: it is neither read nor written");
        QCOMPARE(session->boxes(), QStringList{told});
        // The option itself stays on; only the reading and writing of this path are skipped.
        QCOMPARE(window->settingsFileOption, true);
        QVERIFY(window->close());
        window.reset();
        QCOMPARE(session->boxes(), QStringList{told});
        const QFileInfo after(settings);
        // The FIFO is still a FIFO and the folder still a folder, so neither was replaced by a
        // regular file.
        QVERIFY(fifo ? !after.isFile() && !after.isDir() && after.exists() : after.isDir());
    }

    // One file left out is told in the singular.
    void oneUnreadableSavedFile()
    {
        // Only the ELF path is set, so exactly one file is left out.
        writeSettings({{QStringLiteral("Window/ZVL/ELF file"), path("gone.elf")}});
        auto window = makeWindow();
        QCOMPARE(session->boxes(), QStringList{"Warning: Warning: 1 file named by the settings file was left out: it "
                                               "is missing or is not a regular file\n" + path("gone.elf")});
    }

    // Saved paths that name no regular file (missing ones, a FIFO that
    // would block the read, a folder) are left out with one message for all
    // of them; the files that are there come back at their own addresses.
    void unreadableSavedFiles()
    {
        write("a.bin", QByteArray(16, '\x0a'));
        // FIFOs stand in for files a read would block on. The folder made below is a path that is
        // no regular file.
        QVERIFY(mkfifo(QFile::encodeName(path("pipe.bin")).constData(), 0600) == 0);
        QVERIFY(mkfifo(QFile::encodeName(path("pipe.elf")).constData(), 0600) == 0);
        QVERIFY(mkfifo(QFile::encodeName(path("pipe.zvl")).constData(), 0600) == 0);
        QVERIFY(QDir(session->folder()).mkdir(QStringLiteral("folder.bin")));
        // Qt's writer is slow with long lists: the long one is written as
        // text, as Qt writes it.
        QByteArray firmware = "[Window]\nKPV\\firmware%20files=" + path("pipe.bin").toUtf8() + ", " +
                              path("folder.bin").toUtf8();
        // Address counts match file counts: 16 and 32 for pipe.bin and folder.bin, then one
        // address per missing file, then 4096 for a.bin.
        QByteArray addresses = "KPV\\Addresses=16, 32";
        for (int i = 0; i < 20000; ++i) {
            firmware += ", " + path(QStringLiteral("gone%1.bin").arg(i)).toUtf8();
            addresses += ", " + QByteArray::number(0x1000 + i);
        }
        firmware += ", " + path("a.bin").toUtf8();
        addresses += ", 4096";
        // Builds one "key=path" line with a path in the session folder.
        const auto entry = [this](const char* key, const QString& name) {
            return QByteArray(key) + "=" + path(name).toUtf8() + "\n";
        };
        QFile file(GuiTestSession::settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Left out in all: pipe.bin, folder.bin and the 20000 missing files (20002), then pipe.zvl
        // and gone.zvl (20004), then one each for the internal list, the external list, the ELF,
        // the signed image and the YQT file (20009).
        file.write(firmware + "\n" + addresses + "\n" +
                   "KPV\\zvl%20files=" + path("pipe.zvl").toUtf8() + ", " + path("gone.zvl").toUtf8() + "\n" +
                   "KPVx\\internal%20firmware%20files=" + path("pipe.bin").toUtf8() + ", " + path("a.bin").toUtf8() +
                   "\nKPVx\\Internal%20addresses=1, 8192\n" + entry("KPVx\\external%20firmware%20files", "pipe.bin") +
                   entry("ZVL\\ELF%20file", "pipe.elf") + entry("SIGN\\signed%20image%20file", "pipe.bin") +
                   entry("YQT\\blob%20file", "pipe.bin"));
        file.close();
        auto window = makeWindow();
        const QStringList boxes = session->boxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("Warning: Warning: 20009 files named by the settings file "
                                                         "were left out: they are missing or are not regular files\n") +
                                          path("pipe.bin") + QStringLiteral("\n") + path("folder.bin")),
                 qPrintable(boxes.first().left(400)));
        // With 20009 left out and 19999 summed up, the message names 10 paths.
        QVERIFY(boxes.first().endsWith(QStringLiteral("\n... and 19999 more")));
        const CentralWidget& c = *window->pageContainer;
        QCOMPARE(c.kpvPage->firmwarePaths, QStringList{path("a.bin")});
        // a.bin keeps the address at its own position, the last one, 4096.
        QCOMPARE(firstAddresses(c.kpvPage->firmwareRecords), QVector<quint32>{4096u});
        QVERIFY(c.kpvPage->zvlPaths.isEmpty());
        // In the internal list a.bin is second, so it gets 8192 and not 1.
        QCOMPARE(firstAddresses(c.kpvxPage->internalRecords), QVector<quint32>{8192u});
        QVERIFY(c.kpvxPage->externalPaths.isEmpty());
        QVERIFY(c.zvlPage->elfEdit->text().isEmpty());
        QVERIFY(c.signPage->inputEdit->text().isEmpty());
        QVERIFY(c.yqtPage->secretsEdit->text().isEmpty());
    }

    void dialogWidgets()
    {
        // Held for the whole function, before any window is made.
        const DesktopFont font;
        auto window = makeWindow();
        window->logFilePath = path("x.log");
        bool inspected = false;
        runDialog(
            *window,
            [&](SettingsDialog& dialog) {
                inspected = true;
                QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
                // The dialog opens at a fixed 300 by 320.
                QCOMPARE(dialog.size(), QSize(300, 320));
                QCOMPARE(dialog.parentWidget(), window.get());
                QVERIFY(dialog.ffButton->isChecked());
                QVERIFY(!dialog.zeroButton->isChecked());
                QCOMPARE(dialog.ffButton->text(), QStringLiteral("0xFF"));
                QCOMPARE(dialog.zeroButton->text(), QStringLiteral("0x00"));
                QVERIFY(dialog.settingsCheck->isChecked());
                QCOMPARE(dialog.settingsCheck->text(), QStringLiteral("Generate settings file"));
                QCOMPARE(dialog.logCheck->text(), QStringLiteral("Generate log file"));
                QVERIFY(!dialog.logCheck->isChecked());
                QCOMPARE(dialog.logPathEdit->text(), path("x.log"));
                QVERIFY(!dialog.logPathEdit->isEnabled());
                QVERIFY(!dialog.folderButton->isEnabled());
                QCOMPARE(dialog.paddingGroup->objectName(), QStringLiteral("paddingGr"));
                QCOMPARE(dialog.settingsGroup->objectName(), QStringLiteral("settingsGr"));
                QCOMPARE(dialog.logGroup->objectName(), QStringLiteral("logGr"));
                QCOMPARE(dialog.paddingGroup->title(), QStringLiteral("Padding byte"));
                QCOMPARE(dialog.settingsGroup->title(), QStringLiteral("Settings file"));
                QCOMPARE(dialog.logGroup->title(), QStringLiteral("Log file"));
                QVERIFY(dialog.logGroup->toolTip().startsWith(QLatin1String("If this option is enabled a log")));
                QCOMPARE(clippedTexts(dialog).join(QStringLiteral(", ")), QString());
                dialog.logCheck->setChecked(true);
                QVERIFY(dialog.logPathEdit->isEnabled());
                QVERIFY(dialog.folderButton->isEnabled());
                // The folder shown first is the application's folder.
                QCOMPARE(dialog.folderPath, GuiTestSession::applicationFolder());
                // The next file dialog is answered with the session folder, and the log path
                // becomes that folder with "/file.log".
                session->answerer.answerFileDialogs({session->folder()});
                dialog.folderButton->click();
                QCOMPARE(dialog.logPathEdit->text(), session->folder() + QStringLiteral("/file.log"));
                // A cancelled folder choice leaves the path as it was.
                session->answerer.answerFileDialogs({QString()});
                dialog.folderButton->click();
                QCOMPARE(dialog.logPathEdit->text(), session->folder() + QStringLiteral("/file.log"));
            },
            false);
        QVERIFY(inspected);
        // Cancel changed nothing.
        QCOMPARE(window->logOption, false);
        QCOMPARE(window->logFilePath, path("x.log"));
    }

    // The dialog's options and their effects after OK.
    void dialogEffects_data()
    {
        // Each row chooses the padding, the log option, the log file name (empty means no path)
        // and the settings-file option, then presses OK.
        QTest::addColumn<bool>("ffPadding");
        QTest::addColumn<bool>("log");
        QTest::addColumn<QString>("logName");
        QTest::addColumn<bool>("settingsFile");
        QTest::newRow("0x00, log file, no settings file") << false << true << "run.log" << false;
        QTest::newRow("same padding, no log") << true << false << "run.log" << true;
        // The log is on with an empty path: `logOpen` follows the option, but no run.log is made.
        QTest::newRow("log without a path") << true << true << "" << true;
    }
    void dialogEffects()
    {
        QFETCH(bool, ffPadding);
        QFETCH(bool, log);
        QFETCH(QString, logName);
        QFETCH(bool, settingsFile);
        write("a.bin", QByteArray(16, '\x0a'));
        auto window = makeWindow();
        KpvPage& kpv = *window->pageContainer->kpvPage;
        kpv.firmwareBatch = QStringList{path("a.bin")};
        // One raw image with an address and a key path, so a padding change can be seen clearing
        // the page.
        window->pageContainer->ParseSavedFirmwares(numbers({0x08000000u}));
        kpv.keyEdit->setText(path("k.bin"));
        const QString logPath = logName.isEmpty() ? QString() : path(logName);

        runDialog(*window, [&](SettingsDialog& dialog) {
            (ffPadding ? dialog.ffButton : dialog.zeroButton)->setChecked(true);
            dialog.logCheck->setChecked(log);
            dialog.logPathEdit->setText(logPath);
            dialog.settingsCheck->setChecked(settingsFile);
        });

        QCOMPARE(session->boxes(), QStringList());
        QCOMPARE(window->paddingChoice, ffPadding);
        QCOMPARE(window->pageContainer->fileManager.fillByte, std::uint8_t(ffPadding ? 0xFF : 0x00));
        // A new padding byte clears the pages; the same one keeps them.
        QCOMPARE(kpv.firmwareRecords.size(), std::size_t(ffPadding ? 1 : 0));
        QCOMPARE(kpv.keyEdit->text(), ffPadding ? path("k.bin") : QString());
        QCOMPARE(window->logOption, log);
        QCOMPARE(window->logFilePath, logPath);
        QCOMPARE(window->settingsFileOption, settingsFile);
        QCOMPARE(DisplayMng::getInstance()->logOpen, log);
        // The log file exists only when the log is on and has a name.
        QCOMPARE(QFile::exists(path("run.log")), log && !logName.isEmpty());
        // Files loaded afterwards have their small gaps filled with the byte.
        write("gap.hex", kGapHex);
        std::unique_ptr<FileType> loaded;
        QVERIFY(window->pageContainer->pageContext.loadRecord(path("gap.hex"), loaded));
        const std::unique_ptr<FileData> gap = takeRecord<FileData>(loaded);
        QVERIFY(gap);
        QCOMPARE(gap->segments.size(), std::size_t(1));
        QCOMPARE(gap->segments.front().size, 12u);
        QCOMPARE(gap->segments.front().data()[5], std::uint8_t(ffPadding ? 0xFF : 0x00));

        QVERIFY(window->close());
        // After the close, the settings file exists exactly when the option was left on.
        QCOMPARE(QFile::exists(GuiTestSession::settingsFile()), settingsFile);
    }

    // Without the option an earlier file stays untouched, and its "SetCheck"
    // turns the option on again at the next start.
    void settingsFileOptionOff()
    {
        // A first close writes a file with the option on, so an earlier file exists for the rest
        // of the test.
        auto window = makeWindow();
        QVERIFY(window->close());
        QVERIFY(QFile::exists(GuiTestSession::settingsFile()));
        window.reset();

        window = makeWindow();
        QVERIFY(window->settingsFileOption);
        // The option is turned off through the dialog with OK.
        runDialog(*window, [](SettingsDialog& dialog) { dialog.settingsCheck->setChecked(false); });
        window->pageContainer->kpvPage->keyEdit->setText(path("k.bin"));
        const QByteArray before = settingsBytes();
        QVERIFY(window->close());
        // With the option off, the close leaves the earlier file byte for byte.
        QCOMPARE(settingsBytes(), before);
        window.reset();

        window = makeWindow();
        QVERIFY(window->settingsFileOption);
        QVERIFY(window->pageContainer->kpvPage->keyEdit->text().isEmpty());
    }
};

// Makes the application object and runs every private slot in order, calling `init` and `cleanup`
// around each test function and each data row.
QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
