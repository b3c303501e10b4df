// The YQT page driven through its widgets: the device switch, the RMA value
// rules, the secrets file and its information, the random key and nonce
// files, "Generate YQT" with its checks and overwrite question, the OEM key
// refusals with their reasons, and payloads byte-identical to the command
// line's.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <QTemporaryDir>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "LittleEndianFields.h"
#include "LogDialog.h"
#include "MainWindow.h"
#include "ModuleDecoders.h"
#include "OpensslTool.h"
#include "PageTestCase.h"
#include "TestFirmware.h"
#include "pages/PageWidgets.h"
#include "pages/yqt/YqtPage.h"

namespace {

// Both fixtures are 16 bytes, the size the page requires of a key and a nonce file; the same
// values decrypt every payload the tests produce.
const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray kNonce = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
// The exact success box of a generation; every test that expects a payload compares boxes()
// against it.
const QString kSuccess = "Success: YQT successfully created";

// Builds the expected overwrite question for an existing output, with the bare file name as it
// appears in the box.
QString question(const QString& name)
{
    return "File exists: The file " + name + " already exists, do you want to overwrite it ?";
}

} // namespace

// Each slot drives one YqtPage through its widgets inside a GUI test session. Boxes are checked
// through boxes(), and files are checked through read() and path() in the session folder.
class YqtPageTest : public PageTestCase<YqtPage> {
    Q_OBJECT

private:
    // Holds the generated key files for the whole run; each case copies them into its own session
    // folder in init().
    QTemporaryDir keys;

    // Answers the next file dialog with the file's session path, then clicks the open button, so
    // the secrets file goes through the same route as a user's choice.
    void openSecrets(const QString& name)
    {
        session->answerer.answerFileDialogs({path(name)});
        page->secretsOpen->click();
    }
    // A page ready to generate for `device` (0 Z23, 1 Z21).
    void fillPage(int device, const QString& unlock, const QString& relock)
    {
        page->deviceCombo->setCurrentIndex(device);
        page->unlockEdit->setText(unlock);
        page->relockEdit->setText(relock);
        openSecrets("blob.bin");
        // Z23 wants the PEM public key and Z21 the 32-byte table, so the OEM field follows the
        // device.
        page->oemEdit->setText(path(device == 0 ? "owner.pem" : "table.bin"));
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->outputEdit->setText(path("out.yqt"));
        // Drops what fillPage itself raised and answered, so that a later boxes() holds only what
        // the next click brings.
        session->answerer.clear();
    }
    void generate()
    {
        // A disabled button would make the click a silent no-op, so the test first proves the page
        // counts itself ready.
        QVERIFY(page->generateButton->isEnabled());
        page->generateButton->click();
    }
    // Always 148 bytes, the size the page demands of a secrets file; blob147.bin is this content
    // cut by one byte.
    QByteArray secrets() const { return firmware(148, 6); }

private slots:
    // The keys are made once: each run of the openssl tool forks this large
    // process, which costs seconds a case under the sanitizers.
    void initTestCase()
    {
        MainWindow::setUpApplication(*qApp);
        QVERIFY(keys.isValid());
        // The P-256 pair is the valid OEM key for Z23; owner.key also serves as the private key
        // given in place of a public one.
        const QString privateKey = makePrivateKey(keys.path(), "owner.key",
                                                  {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        QVERIFY(!makePublicKey(keys.path(), privateKey, "owner.pem").isEmpty());
        // The brainpool key gives a PEM file of the same size on another curve, so the size check
        // alone cannot refuse it.
        const QString brainpool = makePrivateKey(
            keys.path(), "bp.key", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP256t1"});
        QVERIFY(!makePublicKey(keys.path(), brainpool, "brainpool.pem").isEmpty());
    }
    void init()
    {
        startCase();
        // Copies rather than regenerates the keys: the files are made once per run in
        // initTestCase.
        for (const char* name : {"owner.key", "owner.pem", "bp.key", "brainpool.pem"})
            QVERIFY(QFile::copy(keys.filePath(QLatin1String(name)), session->path(QLatin1String(name))));
        // The fixture must match the 178 bytes the Z23 tooltip names, or the size check would
        // refuse it before the cases under test are reached.
        QCOMPARE(read("owner.pem").size(), 178);
        write("table.bin", firmware(32, 9));
        write("blob.bin", secrets());
        write("blob147.bin", secrets().left(147));
        write("key.bin", kKey);
        write("nonce.bin", kNonce);
        // A nonce four bytes short of the required 16.
        write("n12.bin", kNonce.left(12));
        // The page must be the current tab so its dialogs and boxes act as they would for a user.
        container->mainTabWidget->setCurrentWidget(page);
    }
    void cleanup() { endCase(); }

    void startState()
    {
        QVERIFY(page->generateButton->isEnabled());
        QCOMPARE(page->oemLabel->text(), QStringLiteral("OEM public key file"));
        QVERIFY(!page->relockEdit->isHidden());
        // Every field empty: the extension check answers and nothing else.
        page->generateButton->click();
        // With every field empty, the output has no .yqt extension, and that check runs before any
        // other field is looked at.
        QCOMPARE(boxes(), QStringList{"Error: YQT file must have the .yqt extension"});
    }

    void deviceSwitch_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("relockShown");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("unlockTip");
        QTest::addColumn<QString>("oemTip");
        QTest::addColumn<QString>("filter");
        // The rows run Z21 first and then Z23 again, so each device is reached as a change away
        // from the other one.
        QTest::newRow("Z21") << 1 << false << "OEM Root Public Key Table Hash"
                             << "RMA Password unlock, 32 bits hex value "
                             << "Select an OEM RPKTH.\nbinary file with a size of 32 bytes" << "*.bin";
        QTest::newRow("Z23 again") << 0 << true << "OEM public key file" << "RMA Password unlock, hex value < 0x7FFF"
                                   << "Select an OEM public key.\nPEM file with a size of 178 bytes" << "*.pem";
    }
    void deviceSwitch()
    {
        QFETCH(int, device);
        QFETCH(bool, relockShown);
        QFETCH(QString, label);
        QFETCH(QString, unlockTip);
        QFETCH(QString, oemTip);
        QFETCH(QString, filter);
        fillPage(0, "0x1", "0x2");
        QVERIFY(page->generateButton->isEnabled());
        // setCurrentIndex to the index already shown emits no change signal, so for Z23 the combo
        // is moved to Z21 first to make the final switch a real change.
        if (device == 0)
            page->deviceCombo->setCurrentIndex(1);
        // Fills the OEM field just before the switch, so the emptied field below can only come
        // from the change of device.
        page->oemEdit->setText(path("owner.pem"));
        page->deviceCombo->setCurrentIndex(device);
        // The page's own device index follows the combo.
        QCOMPARE(page->yqtDeviceIndex, device);
        QCOMPARE(!page->relockEdit->isHidden(), relockShown);
        QCOMPARE(!page->relockLabel->isHidden(), relockShown);
        QCOMPARE(page->oemLabel->text(), label);
        QCOMPARE(page->unlockEdit->toolTip(), unlockTip);
        QCOMPARE(page->oemEdit->toolTip(), oemTip);
        QCOMPARE(page->oemOpen->toolTip(), oemTip);
        // Changing the device always empties the OEM key field.
        QVERIFY(page->oemEdit->text().isEmpty());
        // With the OEM field empty the page no longer counts as ready.
        QVERIFY(!page->generateButton->isEnabled());
        session->answerer.answerFileDialogs({path("table.bin")});
        // The OEM open button still opens a dialog after the switch, and the answered path lands
        // in the field.
        page->oemOpen->click();
        QCOMPARE(page->oemEdit->text(), path("table.bin"));
    }

    // The RMA rules through the fields: the box of a refused value, or the
    // word the payload carries (opened with OpenSSL).
    void rmaValues_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("unlock");
        QTest::addColumn<QString>("relock");
        QTest::addColumn<QString>("box");
        QTest::addColumn<uint>("word");
        const QString prefix = "Error: Invalid RMA unlock value, it must start with \"0x\" ";
        // Z23 packs unlock into the low 15 bits and relock above them: 0x7FFF | 0x7FFF << 15 =
        // 0x3FFFFFFF, and the capital X is taken as a prefix too.
        QTest::newRow("Z23 limit, capital X") << 0 << "0X7FFF" << "0x7FFF" << "" << 0x3FFFFFFFu;
        // 0x1 | 0x2 << 15 = 0x00010001.
        QTest::newRow("Z23 both words") << 0 << "0x1" << "0x2" << "" << 0x00010001u;
        // A zero unlock is allowed on Z23: 0x0 | 0x5 << 15 = 0x00028000.
        QTest::newRow("Z23 zero unlock") << 0 << "0x0" << "0x5" << "" << 0x00028000u;
        QTest::newRow("Z23 above the limit")
            << 0 << "0x8000" << "0x1" << "Error: Invalid RMA unlock value, RMA unlock < 0x7FFF" << 0u;
        QTest::newRow("Z23 no prefix") << 0 << "7FFF" << "0x1" << prefix << 0u;
        QTest::newRow("empty unlock") << 0 << "" << "0x1" << prefix << 0u;
        // A bad hex digit after a correct prefix gets the bare message, without the prefix hint.
        QTest::newRow("not hexadecimal") << 0 << "0xZZ" << "0x1" << "Error: Invalid RMA unlock value" << 0u;
        QTest::newRow("prefix alone") << 1 << "0x" << "" << "Error: Invalid RMA unlock value" << 0u;
        QTest::newRow("above 32 bits") << 1 << "0x100000000" << "" << "Error: Invalid RMA unlock value" << 0u;
        QTest::newRow("Z23 relock without prefix")
            << 0 << "0x1" << "12" << "Error: Invalid RMA relock value, it must start with \"0x\" " << 0u;
        QTest::newRow("Z23 relock above the limit")
            << 0 << "0x1" << "0x8000" << "Error: Invalid RMA relock value, RMA relock < 0x7FFF" << 0u;
        // A relock that is not hexadecimal gets the limit message, unlike the unlock, whose bad
        // digits get the bare message.
        QTest::newRow("Z23 relock not hexadecimal")
            << 0 << "0x1" << "0xG" << "Error: Invalid RMA relock value, RMA relock < 0x7FFF" << 0u;
        // On Z21 the word is the 32-bit unlock itself and the relock field is not read.
        QTest::newRow("Z21 largest, relock ignored") << 1 << "0xFFFFFFFF" << "junk" << "" << 0xFFFFFFFFu;
        QTest::newRow("Z21 zero")
            << 1 << "0x0" << "0x1" << "Error: Invalid RMA unlock value, not allowed zero value " << 0u;
    }
    void rmaValues()
    {
        QFETCH(int, device);
        QFETCH(QString, unlock);
        QFETCH(QString, relock);
        QFETCH(QString, box);
        QFETCH(uint, word);
        fillPage(device, unlock, relock);
        generate();
        if (!box.isEmpty()) {
            QCOMPARE(boxes(), QStringList{box});
            // A refused value leaves no output file behind.
            QVERIFY(!QFile::exists(path("out.yqt")));
            return;
        }
        QCOMPARE(boxes(), QStringList{kSuccess});
        const std::optional<QByteArray> opened = openYqtPayload(read("out.yqt"), kKey, kNonce);
        QVERIFY(opened.has_value());
        // The first little-endian 32-bit word of the decrypted payload is the RMA word; the
        // secrets follow it unchanged.
        QCOMPARE(le32(*opened, 0), word);
        QCOMPARE(opened->mid(4), secrets());
    }

    // The RMA values are secrets: no message of the run names them, in
    // any form.
    void rmaValuesNeverLogged()
    {
        fillPage(0, "0x1A2B", "0x3C4D");
        generate();
        QCOMPARE(boxes(), QStringList{kSuccess});
        // Every spelling of the values: the hex of each, their decimals (0x1A2B is 6699 and 0x3C4D
        // is 15437), and the packed word 0x1A2B | 0x3C4D << 15 = 0x1E269A2B in hex and decimal.
        const QStringList forms = {"1A2B", "3C4D", "6699", "15437", "1E269A2B", QString::number(0x1E269A2B)};
        // An empty log would make the loop below pass with nothing checked.
        QVERIFY(!LogDialog::logs.isEmpty());
        for (const QString& line : LogDialog::logs) {
            for (const QString& form : forms)
                QVERIFY2(!line.contains(form, Qt::CaseInsensitive), qPrintable(line));
        }
    }

    void sameFileAsTheCommandLine_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("Z23") << 0
                             << QStringList{"-ru", "0x1234", "-rr", "0x0567", "-pk", "owner.pem"};
        QTest::newRow("Z21") << 1 << QStringList{"-ru", "0x89ABCDEF", "-pk", "table.bin"};
    }
    void sameFileAsTheCommandLine()
    {
        QFETCH(int, device);
        QFETCH(QStringList, arguments);
        // arguments[1] is the -ru value and, for Z23, arguments[3] the -rr value; Z21 takes no
        // relock.
        fillPage(device, arguments[1], device == 0 ? arguments[3] : QString());
        generate();
        QCOMPARE(boxes(), QStringList{kSuccess});
        // The same secrets, key and nonce files go to the command line, so the byte comparison
        // below proves both routes build the same payload.
        runCommandLine(QStringList{"-yqt"} + arguments +
                       QStringList{"-b", "blob.bin", "-k", "key.bin", "-n", "nonce.bin", "-o", "cli.yqt"});
        const QByteArray payload = read("out.yqt");
        QVERIFY(!payload.isEmpty());
        QCOMPARE(payload, read("cli.yqt"));
        QVERIFY(openYqtPayload(payload, kKey, kNonce).has_value());

        // After a successful generation the page shows its second information tab, the YQT
        // overview.
        QCOMPARE(page->infoTabs->currentIndex(), 1);
        // The overview rows hold the name, the type and the size, in that order, in column 0.
        QCOMPARE(tableColumn(*page->yqtOverview, 0),
                 (QStringList{"out.yqt", "YQT", PageWidgets::sizeText(payload.size())}));
        QCOMPARE(page->yqtOverview->item(0, 0)->toolTip(), QStringLiteral("out.yqt"));
        QCOMPARE(page->yqtOverview->item(1, 0)->textAlignment(), int(Qt::AlignCenter));
    }

    void secretsFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("type");
        QTest::newRow("binary") << "blob.bin" << QStringList{} << "Binary";
        QTest::newRow("ELF") << "fw.elf" << QStringList{} << "ELF";
        QTest::newRow("Intel HEX") << "fw.hex" << QStringList{} << "Intel Hex";
        QTest::newRow("another loader type, taken all the same")
            << "m.zvl" << QStringList{"Error: Unable to create an YQT image from the format of : m.zvl"}
            << "Not supported";
    }
    void secretsFile()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        QFETCH(QString, type);
        // ELF_FIXTURES gives the folder of the shared firmware fixtures; the copies make the ELF
        // and Intel HEX cases.
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("fw.elf")));
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.hex"), path("fw.hex")));
        // A file of another loader format: the box refuses its format, yet the page still records
        // its path and lists it as not supported.
        write("m.zvl", "ZVLMAGIC" + le32Words({0, 8}) + QByteArray(40, 'm'));
        openSecrets(file);
        QCOMPARE(boxes(), expected);
        QCOMPARE(page->secretsEdit->text(), path(file));
        QCOMPARE(page->yqtSecretsPath, path(file));
        // Opening a secrets file also becomes the container's last file path.
        QCOMPARE(container->lastFilePath, path(file));
        QCOMPARE(tableColumn(*page->secretsOverview, 0),
                 (QStringList{file, type, PageWidgets::sizeText(QFileInfo(path(file)).size())}));
        // Opening a secrets file brings the first information tab forward.
        QCOMPARE(page->infoTabs->currentIndex(), 0);

        // A cancelled dialog empties the field and keeps the path taken.
        page->secretsOpen->click();
        // No answer is queued, so this dialog is cancelled.
        QVERIFY(page->secretsEdit->text().isEmpty());
        QCOMPARE(page->yqtSecretsPath, path(file));
        QVERIFY(!page->generateButton->isEnabled());
    }

    void refusedInputFiles_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("secrets");
        QTest::addColumn<QString>("oemKey");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<QStringList>("expected");
        // Names the one field the refusal empties; an empty value means every field keeps its
        // text.
        QTest::addColumn<QString>("emptied");
        QTest::newRow("147-byte secrets") << 0 << "blob147.bin" << "owner.pem" << "nonce.bin"
                                          << QStringList{"Error: Size of blob147.bin is expected to be 148 bytes"}
                                          << "secrets";
        QTest::newRow("PEM file for Z21") << 1 << "blob.bin" << "owner.pem" << "nonce.bin"
                                          << QStringList{"Error: Size of owner.pem is expected to be 32 bytes"}
                                          << "oem";
        QTest::newRow("12-byte nonce") << 0 << "blob.bin" << "owner.pem" << "n12.bin"
                                       << QStringList{"Error: Size of n12.bin is expected to be 16 bytes"}
                                       << "nonce";
        // The private key given for the public one is said as such.
        QTest::newRow("private key for the OEM key")
            << 0 << "blob.bin" << "owner.key" << "nonce.bin"
            << QStringList{"Error: The file %1 holds a private key, where a public key is expected: give the public "
                           "key that belongs to it"}
            << "oem";
        // A brainpool key's PEM file has the size of a prime256v1 one: the
        // engine names the curve before the page's own box.
        QTest::newRow("key on another curve")
            << 0 << "blob.bin" << "brainpool.pem" << "nonce.bin"
            << QStringList{"Error: Error: The OEM public key %1 is on the brainpoolP256t1 curve, a prime256v1 key is "
                           "needed",
                           "Error: Error occured when preparing an YQT image"}
            << "";
    }
    void refusedInputFiles()
    {
        QFETCH(int, device);
        QFETCH(QString, secrets);
        QFETCH(QString, oemKey);
        QFETCH(QString, nonce);
        QFETCH(QStringList, expected);
        QFETCH(QString, emptied);
        fillPage(device, "0x1", "0x2");
        // Overrides the blob.bin that fillPage opened, so the row's secrets file is the one
        // checked.
        openSecrets(secrets);
        page->oemEdit->setText(path(oemKey));
        page->nonceEdit->setText(path(nonce));
        session->answerer.clear();
        // An existing output proves the refusal comes before the overwrite question, since no
        // question box is expected, and before any writing.
        write("out.yqt", "earlier");
        page->generateButton->click();
        // The session folder is only known at run time, so rows that name the key file carry %1
        // for its full path.
        if (expected[0].contains(QLatin1String("%1")))
            expected[0] = expected[0].arg(path(oemKey));
        QCOMPARE(boxes(), expected);
        QCOMPARE(page->secretsEdit->text().isEmpty(), emptied == QLatin1String("secrets"));
        QCOMPARE(page->oemEdit->text().isEmpty(), emptied == QLatin1String("oem"));
        QCOMPARE(page->nonceEdit->text().isEmpty(), emptied == QLatin1String("nonce"));
        QCOMPARE(read("out.yqt"), QByteArray("earlier"));
    }

    // The secrets file read is the one the field shows, typed there or
    // chosen before and then typed over; a refusal names it.
    void typedSecretsPathIsTheOneRead_data()
    {
        QTest::addColumn<bool>("openedFirst");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("typed, never opened") << false << "other.bin" << QStringList{kSuccess};
        QTest::newRow("typed over an opened one") << true << "other.bin" << QStringList{kSuccess};
        QTest::newRow("typed, missing")
            << false << "missing.bin"
            << QStringList{"Error: Error: The file missing.bin does not exist, please check the file's path"};
    }
    void typedSecretsPathIsTheOneRead()
    {
        QFETCH(bool, openedFirst);
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        const QByteArray other = firmware(148, 11);
        write("other.bin", other);
        fillPage(0, "0x1", "0x2");
        if (!openedFirst) {
            page->secretsEdit->clear();
            // Clearing the stored path as well as the field puts the page in the state of a
            // secrets file that was never opened.
            page->yqtSecretsPath.clear();
        }
        // The typed path replaces whatever was chosen before; generation must read this one.
        page->secretsEdit->setText(path(typed));
        session->answerer.clear();
        generate();
        QCOMPARE(boxes(), expected);
        if (expected.front() != kSuccess) {
            QVERIFY(!QFile::exists(path("out.yqt")));
            return;
        }
        const std::optional<QByteArray> opened = openYqtPayload(read("out.yqt"), kKey, kNonce);
        QVERIFY(opened.has_value());
        // The payload carries other.bin, not the blob.bin that fillPage opened.
        QCOMPARE(opened->mid(4), other);
        QCOMPARE(page->yqtSecretsPath, path(typed));
        // Generation also updates the stored path and the overview name to the typed file.
        QCOMPARE(tableColumn(*page->secretsOverview, 0).at(0), typed);
    }

    // An output that names an input through a link is refused before
    // anything is written, naming both files.
    void outputNamingAnInput()
    {
        fillPage(0, "0x1", "0x2");
        // A symbolic link and, below, a hard link give two names of one file, so a plain string
        // comparison of paths cannot catch them.
        QVERIFY(QFile::link(path("blob.bin"), path("blob-link.yqt")));
        hardLink("key.bin", "key-hard.yqt");
        const QByteArray blob = read("blob.bin");
        const QByteArray key = read("key.bin");
        const struct {
            const char* output;
            const char* role;
            const char* input;
        } cases[] = {{"blob-link.yqt", "secrets file", "blob.bin"}, {"key-hard.yqt", "encryption key file", "key.bin"}};
        // Each case names one input through its link; the message names the input's role and real
        // path, and both inputs keep their bytes.
        for (const auto& c : cases) {
            session->answerer.clear();
            page->outputEdit->setText(path(c.output));
            generate();
            QCOMPARE(boxes(), QStringList{"Error: The output YQT file " + path(c.output) + " names the same file as the "
                                          + c.role + " " + path(c.input)});
            QCOMPARE(read("blob.bin"), blob);
            QCOMPARE(read("key.bin"), key);
        }
    }

    void outputQuestionsAndFailures()
    {
        fillPage(0, "0x1", "0x2");
        write("out.yqt", "earlier");
        page->infoTabs->setCurrentIndex(0);
        // Answering No keeps the earlier file, the current tab and the empty YQT overview.
        session->answerer.answerBoxes({QMessageBox::No});
        generate();
        QCOMPARE(boxes(), QStringList{question("out.yqt")});
        QCOMPARE(read("out.yqt"), QByteArray("earlier"));
        QCOMPARE(page->infoTabs->currentIndex(), 0);
        QCOMPARE(tableColumn(*page->yqtOverview, 0), (QStringList{"", "", ""}));

        session->answerer.clear();
        // Answering Yes overwrites the file after the question, and the new payload decrypts.
        session->answerer.answerBoxes({QMessageBox::Yes});
        generate();
        QCOMPARE(boxes(), (QStringList{question("out.yqt"), kSuccess}));
        QVERIFY(openYqtPayload(read("out.yqt"), kKey, kNonce).has_value());

        session->answerer.clear();
        page->outputEdit->setText(path("none/out.yqt"));
        generate();
        QCOMPARE(boxes(), QStringList{"Error: The folder " + path("none") + " of the output " + path("none/out.yqt")
                                      + " does not exist: nothing was written"});
        // A refusal for a missing folder leaves no file matching this pattern in the session
        // folder, hidden ones included.
        QCOMPARE(QDir(session->folder()).entryList({"*.~*"}, QDir::Files | QDir::Hidden), QStringList());

        // The extension check is case-sensitive: .YQT is refused.
        page->outputEdit->setText(path("out.YQT"));
        session->answerer.clear();
        generate();
        QCOMPARE(boxes(), QStringList{"Error: YQT file must have the .yqt extension"});
    }

    // An output that no write could take is refused with the one line of
    // every page, before any work: no overwrite question, no payload built
    // or shown, nothing written.
    void unwritableOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("box");
        // %1 stands for the session folder; each box is filled in before the comparison.
        QTest::newRow("folder") << "taken.yqt"
                                << "Error: The output %1/taken.yqt is a folder, not a file: nothing was written";
        QTest::newRow("missing folder")
            << "none/out.yqt" << "Error: The folder %1/none of the output %1/none/out.yqt does not exist: nothing was "
                                 "written";
        QTest::newRow("input") << "blob-hard.yqt" << "Error: The output YQT file %1/blob-hard.yqt names the same file "
                                                     "as the secrets file %1/blob.bin";
    }
    void unwritableOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, box);
        fillPage(0, "0x1", "0x2");
        // The inner folder makes taken.yqt a folder with content that no file write can replace.
        QVERIFY(QDir().mkpath(path("taken.yqt/inside")));
        hardLink("blob.bin", "blob-hard.yqt");
        page->outputEdit->setText(path(output));
        // A snapshot of the folder's contents before the click, so the comparison proves nothing
        // was created, changed or removed.
        const auto before = session->contents();
        generate();
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        QCOMPARE(session->contents(), before);
        // The YQT overview stays empty: no payload was built or shown.
        QCOMPARE(tableColumn(*page->yqtOverview, 0), (QStringList{"", "", ""}));
    }

    void randomKeyAndNonceFiles()
    {
        QVERIFY(QDir().mkpath(path("keys")));
        // Two answers for two clicks: each generate button asks for a folder and writes key.bin or
        // nonce.bin into it.
        session->answerer.answerFileDialogs({path("keys"), path("keys")});
        page->keyGenerate->click();
        page->nonceGenerate->click();
        QCOMPARE(page->keyEdit->text(), path("keys/key.bin"));
        QCOMPARE(page->nonceEdit->text(), path("keys/nonce.bin"));
        const QByteArray key = read("keys/key.bin");
        const QByteArray nonce = read("keys/nonce.bin");
        QCOMPARE(key.size(), 16);
        QCOMPARE(nonce.size(), 16);
        // Two 16-byte random draws are expected to differ; equal files would mean one source fed
        // both.
        QVERIFY(key != nonce);
        QCOMPARE(boxes(), (QStringList{"Success: YQT encryption key successfully created",
                                       "Success: YQT encryption nonce successfully created"}));
        // The container's output folder holds the last file written, here the nonce.
        QCOMPARE(container->outputFolder, path("keys/nonce.bin"));

        // A cancelled folder dialog changes nothing but the start folder.
        page->keyGenerate->click();
        QCOMPARE(page->keyEdit->text(), path("keys/key.bin"));
        // The cancel empties the container's output folder while the key field and file stay as
        // they were.
        QVERIFY(container->outputFolder.isEmpty());
        QCOMPARE(read("keys/key.bin"), key);

        // A key field that names no ".bin" file is refused.
        page->keyEdit->setText(path("keys/key.txt"));
        session->answerer.clear();
        // Calls the slot directly, without the button's folder dialog, so the key field's own text
        // is what gets checked.
        page->generateKeyYQT();
        QCOMPARE(boxes(), QStringList{"Error: YQT key file must have the .bin extension"});
        // The refusal writes nothing under the refused name.
        QVERIFY(!QFile::exists(path("keys/key.txt")));
    }

    void outputFolderAndClear()
    {
        QVERIFY(QDir().mkpath(path("out")));
        session->answerer.answerFileDialogs({path("out")});
        page->outputFolderButton->click();
        // The output folder button adds the default name out.yqt to the chosen folder.
        QCOMPARE(page->outputEdit->text(), path("out/out.yqt"));
        fillPage(0, "0x1", "0x2");
        // The clear steps empty the secrets field but keep the key path and the RMA values.
        container->runClearSteps();
        QVERIFY(page->secretsEdit->text().isEmpty());
        QCOMPARE(page->keyEdit->text(), path("key.bin"));
        QCOMPARE(page->unlockEdit->text(), QStringLiteral("0x1"));
    }
};

QTEST_MAIN(YqtPageTest)
#include "YqtPageTest.moc"
