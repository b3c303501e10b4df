// The ZVL page driven through its widgets: the ELF overview and section
// table with the section choice, the enabling rule, the folder proposals,
// "Generate ZVL" with its checks, placement boxes, module naming and the
// overwrite questions of the whole set, and modules byte-identical to the
// command line's.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <cstdlib>

#include <sys/stat.h>

#include "CentralWidget.h"
#include "CryptoReference.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "ModuleDecoders.h"
#include "PageTestCase.h"
#include "UserLocale.h"
#include "pages/PageWidgets.h"
#include "pages/zvl/ZvlPage.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
const QByteArray kSecurityVersion = QByteArray::fromHex("0a000000000000000000000000000001");

const QString kStartBox = "Warning: Address of the section is not aligned on a flash word (256 bits)";
const QString kSmallBox = "Warning: The section spans on a single Flash word while HW can only protect areas "
                          "spanning on at least 2 Flash words (512 bits)";
const QString kEndBox = "Warning: The section does not end on a Flash word boundary";
const QString kNextBox =
    "Error: The section immediately following the TALVE area starts in the last Flash word of the TALVE section";
const QString kSuccess = "Information: ZVL successfully created";

const QString kNothingWritten =
    "Information: ZVL not created: nothing was written, the existing files are kept";

// The question of one earlier file of the set, which names its folder.
QString question(const QString& name, const QString& folder)
{
    return "File exists: The file " + name + " already exists in the folder " + folder
           + ", do you want to overwrite it ?";
}

QString folderQuestion(const QString& folder, int count)
{
    return "File exists: The folder " + folder + " already holds " + QString::number(count)
           + " files of this set, do you want to overwrite them ?";
}

void put16(QByteArray& bytes, int at, quint16 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void put32(QByteArray& bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// An ELF32 ARM executable whose one loadable section ".prot" holds
// `payload` at 0x08000000, then the section-name table.
QByteArray elfWithSection(const QByteArray& payload)
{
    const QByteArray names("\0.prot\0.shstrtab\0", 17);
    const int offset = 0x100;
    const int namesOffset = offset + payload.size();
    const int headersOffset = (namesOffset + names.size() + 3) & ~3;
    QByteArray elf(headersOffset + 3 * 40, '\0');
    elf.replace(0, 7, QByteArray("\x7f" "ELF\x01\x01\x01", 7));
    put16(elf, 16, 2);  // executable
    put16(elf, 18, 40); // ARM
    put32(elf, 20, 1);
    put32(elf, 24, 0x08000000);
    put32(elf, 28, 52);
    put32(elf, 32, headersOffset);
    put16(elf, 40, 52);
    put16(elf, 42, 32);
    put16(elf, 44, 1);
    put16(elf, 46, 40);
    put16(elf, 48, 3);
    put16(elf, 50, 2);
    // The loadable program header: read and execute, 4-byte aligned.
    put32(elf, 52, 1);
    put32(elf, 56, offset);
    put32(elf, 60, 0x08000000);
    put32(elf, 64, 0x08000000);
    put32(elf, 68, payload.size());
    put32(elf, 72, payload.size());
    put32(elf, 76, 5);
    put32(elf, 80, 4);
    elf.replace(offset, payload.size(), payload);
    elf.replace(namesOffset, names.size(), names);
    // ".prot": PROGBITS, allocated and executable; then ".shstrtab".
    const int prot = headersOffset + 40;
    put32(elf, prot, 1);
    put32(elf, prot + 4, 1);
    put32(elf, prot + 8, 6);
    put32(elf, prot + 12, 0x08000000);
    put32(elf, prot + 16, offset);
    put32(elf, prot + 20, payload.size());
    put32(elf, prot + 32, 32);
    const int table = headersOffset + 80;
    put32(elf, table, 7);
    put32(elf, table + 4, 3);
    put32(elf, table + 16, namesOffset);
    put32(elf, table + 20, names.size());
    put32(elf, table + 32, 1);
    return elf;
}

} // namespace

class ZvlPageTest : public PageTestCase<ZvlPage> {
    Q_OBJECT

private:
    void loadElf(const QString& name)
    {
        page->elfEdit->setText(path(name));
        emit page->elfEdit->editingFinished();
    }
    // A page ready to generate from `elf`, with `section` chosen.
    void fillPage(const QString& elf, const QString& section, const QString& output = "out.zvl")
    {
        loadElf(elf);
        page->sectionCombo->setCurrentText(section);
        QCOMPARE(page->sectionCombo->currentText(), section);
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->svEdit->setText(path("sv.bin"));
        page->outputEdit->setText(path(output));
        page->clearEdit->setText(path("clear.elf"));
        page->hashCheck->setChecked(true);
    }
    void generate()
    {
        QVERIFY(page->generateButton->isEnabled());
        page->generateButton->click();
    }
    // The command-line program on the same inputs, into `output` and
    // "cli-clear.elf".
    void runCli(const QString& elf, const QString& section, const QString& output)
    {
        runCommandLine({"-zvl", "-elf", path(elf), "-s", section, "-k", path("key.bin"), "-n", path("nonce.bin"),
                        "-sv", path("sv.bin"), "-o", path(output), "-c", path("cli-clear.elf")});
    }

private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        startCase();
        for (const char* elf : {"firmware.elf", "zvl-limit.elf"})
            QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/") + elf, path(elf)));
        write("fw.bin", QByteArray(64, 'b'));
        write("key.bin", kKey);
        write("nonce.bin", kNonce);
        write("sv.bin", kSecurityVersion);
        write("k15.bin", kKey.left(15));
        container->mainTabWidget->setCurrentWidget(page);
    }
    void cleanup() { endCase(); }

    void elfOverviewAndSections()
    {
        loadElf("firmware.elf");
        QVERIFY(page->elfRecord);
        QCOMPARE(tableColumn(*page->elfOverview, 0),
                 (QStringList{"firmware.elf", "Executable", "ARM", PageWidgets::sizeText(2164)}));
        QCOMPARE(page->elfOverview->item(0, 0)->toolTip(), QStringLiteral("firmware.elf"));
        QCOMPARE(page->sectionTable->rowCount(), 13);
        QCOMPARE(tableRow(*page->sectionTable, 5),
                 (QStringList{"6", ".protected", "PROGBITS", "40 B", "0x8004010", "EXEC + ALLOC"}));
        QCOMPARE(tableRow(*page->sectionTable, 4),
                 (QStringList{"5", ".bss", "NOBITS", "64 B", "0x2000000c", "WRITE + ALLOC"}));
        QCOMPARE(page->sectionTable->item(5, 5)->toolTip(), QStringLiteral("EXEC + ALLOC"));
        QCOMPARE(page->sectionTable->item(5, 1)->textAlignment(), int(Qt::AlignCenter));
        // NOBITS and sections with no flags or WRITE alone are never offered.
        QStringList offered;
        for (int i = 0; i < page->sectionCombo->count(); ++i)
            offered << page->sectionCombo->itemText(i);
        QCOMPARE(offered, (QStringList{".isr_vector", ".text", ".data", ".protected", ".after", ".table_a",
                                       ".table_b"}));
        QCOMPARE(page->sectionCombo->currentIndex(), 0);
        QVERIFY(boxes().isEmpty());

        // An emptied field empties both tables and nothing else.
        page->elfEdit->clear();
        emit page->elfEdit->editingFinished();
        QCOMPARE(page->sectionTable->rowCount(), 0);
        QCOMPARE(tableColumn(*page->elfOverview, 0), (QStringList{"", "", "", ""}));
        QVERIFY(page->elfRecord);
    }

    void refusedElfFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");
        // "*": the loader's own report comes first.
        QTest::newRow("missing") << "none.elf" << QStringList{"*", "Error: Failure to open ELF file"};
        QTest::newRow("raw binary") << "fw.bin"
                                    << QStringList{"Error: ZVL images can only be created from ELF format"};
    }
    void refusedElfFiles()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        loadElf("firmware.elf");
        QSignalSpy edits(page->elfEdit, &QLineEdit::textChanged);
        loadElf(file);
        compareBoxes(expected);
        QVERIFY(page->elfEdit->text().isEmpty());
        // Emptied with its signals blocked: the enabling rule does not run.
        QCOMPARE(edits.count(), 1);
        QVERIFY(!page->elfRecord);
        QCOMPARE(page->sectionCombo->count(), 0);

        // "Generate ZVL" reloads the field's file and ends there.
        page->elfEdit->setText(path(file));
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->svEdit->setText(path("sv.bin"));
        page->outputEdit->setText(path("out.zvl"));
        page->clearEdit->setText(path("clear.elf"));
        session->answerer.clear();
        generate();
        compareBoxes(expected);
        QVERIFY(!QFile::exists(path("out.zvl")));
        QVERIFY(!QFile::exists(path("clear.elf")));
    }

    void enablingRule_data()
    {
        QTest::addColumn<int>("emptied");
        for (int i = 0; i < 6; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
        QTest::newRow("none") << -1;
    }
    void enablingRule()
    {
        QFETCH(int, emptied);
        QVERIFY(!page->generateButton->isEnabled());
        const QList<QLineEdit*> fields = {page->elfEdit, page->keyEdit, page->nonceEdit, page->svEdit,
                                          page->outputEdit, page->clearEdit};
        for (int i = 0; i < fields.size(); ++i)
            fields[i]->setText(i == emptied ? QString() : QStringLiteral("x"));
        // The section and the hash box are not looked at.
        QCOMPARE(page->generateButton->isEnabled(), emptied < 0);
        QCOMPARE(page->sectionCombo->count(), 0);
    }

    void folderProposals_data()
    {
        QTest::addColumn<QString>("elf");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("clear");
        QTest::newRow("ELF file") << "firmware.elf" << "firmware.zvl" << "firmware_clear.elf";
        QTest::newRow("no ELF file") << "" << "out.zvl" << "clear.elf";
    }
    void folderProposals()
    {
        QFETCH(QString, elf);
        QFETCH(QString, output);
        QFETCH(QString, clear);
        if (!elf.isEmpty())
            loadElf(elf);
        QVERIFY(QDir().mkpath(path("outputs")));
        session->answerer.answerFileDialogs({path("outputs"), path("outputs")});
        page->outputFolderButton->click();
        page->clearFolderButton->click();
        QCOMPARE(page->outputEdit->text(), path("outputs/") + output);
        QCOMPARE(page->clearEdit->text(), path("outputs/") + clear);
        QCOMPARE(container->outputFolder, path("outputs/") + clear);
        // A cancelled dialog keeps the field and empties the folder memory.
        page->outputFolderButton->click();
        QCOMPARE(page->outputEdit->text(), path("outputs/") + output);
        QVERIFY(container->outputFolder.isEmpty());
    }

    void fileButtons()
    {
        QLineEdit hsmKey;
        QLineEdit hsmNonce;
        container->pageContext.hsmKeyFields.append(&hsmKey);
        container->pageContext.hsmNonceFields.append(&hsmNonce);
        session->answerer.answerFileDialogs({path("firmware.elf"), path("key.bin"), path("nonce.bin"), path("sv.bin")});
        page->elfOpen->click();
        page->keyOpen->click();
        page->nonceOpen->click();
        page->svOpen->click();
        QCOMPARE(page->elfEdit->text(), path("firmware.elf"));
        QCOMPARE(page->sectionCombo->count(), 7);
        QCOMPARE(page->keyEdit->text(), path("key.bin"));
        QCOMPARE(hsmKey.text(), path("key.bin"));
        QCOMPARE(page->nonceEdit->text(), path("nonce.bin"));
        QCOMPARE(hsmNonce.text(), path("nonce.bin"));
        QCOMPARE(page->svEdit->text(), path("sv.bin"));
        QCOMPARE(container->lastFilePath, path("sv.bin"));
        const QVector<ShownDialog>& shown = session->answerer.shown();
        QCOMPARE(shown.size(), 4);
        for (const ShownDialog& dialog : shown)
            QCOMPARE(dialog.title, QStringLiteral("Open file"));

        // The key and nonce "Generate" buttons write the page's own files.
        session->answerer.answerFileDialogs({session->folder(), session->folder()});
        page->keyGenerate->click();
        page->nonceGenerate->click();
        QCOMPARE(page->keyEdit->text(), path("ZvlGeneratedKey.bin"));
        QCOMPARE(read("ZvlGeneratedKey.bin").size(), 16);
        QCOMPARE(page->nonceEdit->text(), path("ZvlGeneratedNonce.bin"));
        QCOMPARE(read("ZvlGeneratedNonce.bin").size(), 12);
        QCOMPARE(boxes(), (QStringList{"Success: Encryption Key file successfully created",
                                       "Success: Nonce file successfully created"}));
        container->pageContext.hsmKeyFields.clear();
        container->pageContext.hsmNonceFields.clear();
    }

    // Modules and clear copy equal the command line's byte for byte and
    // open with OpenSSL; one module per 0x3FFD0 bytes.
    void sameFilesAsTheCommandLine_data()
    {
        QTest::addColumn<QString>("elf");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<QStringList>("placement");
        QTest::addColumn<QString>("address");
        QTest::newRow("one module") << "firmware.elf" << ".isr_vector" << QStringList{"app.zvl"} << QStringList{}
                                    << "0x8000000";
        QTest::newRow("later section, two findings")
            << "firmware.elf" << ".table_a" << QStringList{"app.zvl"} << QStringList{kSmallBox, kEndBox}
            << "0x8006000";
        QTest::newRow("fits one module") << "zvl-limit.elf" << ".zvl_fit" << QStringList{"app.zvl"}
                                         << QStringList{kEndBox} << "0x8010000";
        QTest::newRow("one byte more, two modules")
            << "zvl-limit.elf" << ".zvl_over" << QStringList{"app0.zvl", "app1.zvl"} << QStringList{kEndBox}
            << "0x8060000";
    }
    void sameFilesAsTheCommandLine()
    {
        QFETCH(QString, elf);
        QFETCH(QString, section);
        QFETCH(QStringList, modules);
        QFETCH(QStringList, placement);
        QFETCH(QString, address);
        QVERIFY(QDir().mkpath(path("page")));
        QVERIFY(QDir().mkpath(path("cli")));
        fillPage(elf, section, "page/app.zvl");
        generate();
        QCOMPARE(boxes(), placement + QStringList{kSuccess});
        runCli(elf, section, "cli/app.zvl");

        QByteArray sectionBytes;
        for (int i = 0; i < modules.size(); ++i) {
            const QByteArray module = read("page/" + modules[i]);
            QVERIFY(!module.isEmpty());
            QCOMPARE(module, read("cli/" + modules[i]));
            const OpenedZvlModule opened = openZvlModule(module, kKey, kNonce, kSecurityVersion);
            QVERIFY(opened.authentic);
            sectionBytes += opened.plaintext;
        }
        QVERIFY(!QFile::exists(path("page/app.zvl")) || modules.size() == 1);
        const QByteArray clear = read("clear.elf");
        QCOMPARE(clear, read("cli-clear.elf"));
        // The clear copy is the input with the section's bytes erased.
        const QByteArray original = read(elf);
        const int at = original.indexOf(sectionBytes);
        QVERIFY(at >= 0);
        QCOMPARE(clear, QByteArray(original).replace(at, sectionBytes.size(), QByteArray(sectionBytes.size(), '\xFF')));

        QCOMPARE(page->infoTabs->currentIndex(), 2);
        QCOMPARE(tableColumn(*page->zvlOverview, 0),
                 (QStringList{"app.zvl", QString::number(modules.size()),
                              PageWidgets::sizeText(read("page/" + modules.last()).size()), address}));
        QCOMPARE(page->zvlOverview->item(0, 0)->toolTip(), QStringLiteral("app.zvl"));
    }

    // The chosen section stays chosen through a generation and a reload
    // by Return, so that a second generation encrypts it again; a file
    // without it offers its first section.
    void chosenSectionIsKept()
    {
        QVERIFY(QDir().mkpath(path("page")));
        fillPage("firmware.elf", ".table_b", "page/app.zvl");
        generate();
        QVERIFY(QFile::exists(path("page/app.zvl")));
        QCOMPARE(page->sectionCombo->currentText(), QStringLiteral(".table_b"));
        QTest::keyClick(page->elfEdit, Qt::Key_Return);
        QCOMPARE(page->sectionCombo->currentText(), QStringLiteral(".table_b"));

        QVERIFY(QFile::remove(path("page/app.zvl")));
        QVERIFY(QFile::remove(path("clear.elf")));
        generate();
        runCli("firmware.elf", ".table_b", "cli.zvl");
        QCOMPARE(read("page/app.zvl"), read("cli.zvl"));
        QCOMPARE(page->sectionCombo->currentText(), QStringLiteral(".table_b"));

        loadElf("zvl-limit.elf");
        QCOMPARE(page->sectionCombo->currentIndex(), 0);
    }

    // A path that does not load, confirmed with Return in the shown page:
    // the box takes the focus from the field, and the field's second
    // editingFinished shows no box again.
    void badPathConfirmedWithReturnShowsItsBoxesOnce()
    {
        container->show();
        QApplication::setActiveWindow(container.get());
        page->elfEdit->setFocus();
        QVERIFY(page->elfEdit->hasFocus());
        page->elfEdit->setText(path("none.elf"));
        QTest::keyClick(page->elfEdit, Qt::Key_Return);
        ModalAnswerer::settle();
        compareBoxes({"*", "Error: Failure to open ELF file"});
        QVERIFY(page->elfEdit->text().isEmpty());
    }

    void withoutHash()
    {
        fillPage("firmware.elf", ".isr_vector");
        page->hashCheck->setChecked(false);
        generate();
        // No hash field: the security version alone is the additional data.
        const QByteArray module = read("out.zvl");
        QCOMPARE(module.size(), 48 + 64);
        const std::optional<QByteArray> opened =
            gcmOpen(kKey, kNonce, module.mid(32, 16), module.mid(48), module.mid(16, 16));
        QVERIFY(opened.has_value());
        QCOMPARE(*opened, read("firmware.elf").mid(0x100, 0x40));
    }

    void placementFlag4WritesNothing()
    {
        write("clear.elf", "old");
        fillPage("firmware.elf", ".protected");
        generate();
        QCOMPARE(boxes(), (QStringList{kStartBox, kEndBox, kNextBox}));
        QVERIFY(!QFile::exists(path("out.zvl")));
        QCOMPARE(read("clear.elf"), QByteArray("old"));
    }

    void refusedInputs_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("securityVersion");
        QTest::addColumn<QString>("box");
        QTest::newRow("suffix in capitals") << "out.ZVL" << "key.bin" << "sv.bin"
                                            << "Error: ZVL file must have the .zvl extension";
        QTest::newRow("15-byte key") << "out.zvl" << "k15.bin" << "sv.bin"
                                     << "Error: Size of k15.bin is expected to be 16 bytes";
        QTest::newRow("missing security version")
            << "out.zvl" << "key.bin" << "none.bin"
            << "Error: The file none.bin does not exist, please check the file's path";
    }
    void refusedInputs()
    {
        QFETCH(QString, output);
        QFETCH(QString, key);
        QFETCH(QString, securityVersion);
        QFETCH(QString, box);
        fillPage("firmware.elf", ".isr_vector", output);
        page->keyEdit->setText(path(key));
        page->svEdit->setText(path(securityVersion));
        generate();
        QCOMPARE(boxes(), QStringList{box});
        // The field whose file failed is emptied.
        QCOMPARE(page->keyEdit->text().isEmpty(), key != QLatin1String("key.bin"));
        QCOMPARE(page->svEdit->text().isEmpty(), securityVersion != QLatin1String("sv.bin"));
        QVERIFY(!QFile::exists(path(output)));
        QVERIFY(!QFile::exists(path("clear.elf")));
    }

    // The command line's check: no output may name the input or another
    // output, however it is spelled.
    // Both files are named, each with its role.
    void sameFileRefused_data()
    {
        QTest::addColumn<QString>("elf");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("box");
        QTest::newRow("clear copy over the input")
            << "firmware.elf" << ".isr_vector" << "out.zvl" << "firmware.elf"
            << "The clear ELF file %1/firmware.elf names the same file as the ELF file %1/firmware.elf";
        QTest::newRow("clear copy over the module")
            << "firmware.elf" << ".isr_vector" << "out.zvl" << "sub/../out.zvl"
            << "The clear ELF file %1/sub/../out.zvl names the same file as the ZVL module file %1/out.zvl";
        QTest::newRow("clear copy over a numbered module")
            << "zvl-limit.elf" << ".zvl_over" << "out.zvl" << "out1.zvl"
            << "The clear ELF file %1/out1.zvl names the same file as the ZVL module file %1/out1.zvl";
        QTest::newRow("module through a link to the input")
            << "firmware.elf" << ".isr_vector" << "elf-link.zvl" << "clear.elf"
            << "The ZVL module file %1/elf-link.zvl names the same file as the ELF file %1/firmware.elf";
    }
    void sameFileRefused()
    {
        QFETCH(QString, elf);
        QFETCH(QString, section);
        QFETCH(QString, output);
        QFETCH(QString, clear);
        QFETCH(QString, box);
        QVERIFY(QDir().mkpath(path("sub")));
        QVERIFY(QFile::link(path("firmware.elf"), path("elf-link.zvl")));
        const QByteArray elfBefore = read(elf);
        fillPage(elf, section, output);
        page->clearEdit->setText(path(clear));
        generate();
        QCOMPARE(boxes(), QStringList{"Error: " + QString(box).replace("%1", session->folder())});
        QVERIFY(!QFile::exists(path("out.zvl")));
        QVERIFY(!QFile::exists(path("out0.zvl")));
        QCOMPARE(read(elf), elfBefore);
    }

    // Nor may an output name the key, the nonce or the security version,
    // through a link either.
    void outputNamingAKeyFileRefused()
    {
        QVERIFY(QFile::link(path("key.bin"), path("key-link.zvl")));
        hardLink("sv.bin", "sv-hard.elf");
        const QByteArray key = read("key.bin");
        const QByteArray securityVersion = read("sv.bin");
        fillPage("firmware.elf", ".isr_vector", "key-link.zvl");
        generate();
        QCOMPARE(boxes(), QStringList{"Error: The ZVL module file " + path("key-link.zvl")
                                      + " names the same file as the encryption key file " + path("key.bin")});
        session->answerer.clear();
        page->outputEdit->setText(path("out.zvl"));
        page->clearEdit->setText(path("sv-hard.elf"));
        generate();
        QCOMPARE(boxes(), QStringList{"Error: The clear ELF file " + path("sv-hard.elf")
                                      + " names the same file as the security version file " + path("sv.bin")});
        QCOMPARE(read("key.bin"), key);
        QCOMPARE(read("sv.bin"), securityVersion);
        QVERIFY(!QFile::exists(path("out.zvl")));
    }

    // The modules and the clear copy are one set: every question comes
    // before any write, one for each folder that holds files of the set
    // already, and a No anywhere keeps the whole earlier set and says that
    // nothing was written. A Yes to each writes the command line's set.
    void overwriteQuestions_data()
    {
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("expected");
        // The written set against the command line's (one row: each run of
        // the program costs seconds under the sanitizers).
        QTest::addColumn<bool>("againstCli");
        enum B { Yes = QMessageBox::Yes, No = QMessageBox::No };
        const QStringList all = {"app0.zvl", "app1.zvl", "clear.elf"};
        const QStringList apart = {"app0.zvl", "app1.zvl", "other/clear.elf"};
        // "%1": the case's folder.
        QTest::newRow("one question for the folder")
            << all << "clear.elf" << QList<int>{B::Yes} << QStringList{folderQuestion("%1", 3), kSuccess} << false;
        QTest::newRow("No to the one question")
            << all << "clear.elf" << QList<int>{B::No} << QStringList{folderQuestion("%1", 3), kNothingWritten}
            << false;
        QTest::newRow("No in the middle")
            << apart << "other/clear.elf" << QList<int>{B::Yes, B::No}
            << QStringList{folderQuestion("%1", 2), question("clear.elf", "%1/other"), kNothingWritten} << false;
        QTest::newRow("No to the first of two")
            << apart << "other/clear.elf" << QList<int>{B::No}
            << QStringList{folderQuestion("%1", 2), kNothingWritten} << false;
        QTest::newRow("Yes to each folder")
            << apart << "other/clear.elf" << QList<int>{B::Yes, B::Yes}
            << QStringList{folderQuestion("%1", 2), question("clear.elf", "%1/other"), kSuccess} << true;
        QTest::newRow("one earlier file, the question of one file")
            << QStringList{"app1.zvl"} << "clear.elf" << QList<int>{B::Yes}
            << QStringList{question("app1.zvl", "%1"), kSuccess} << false;
        QTest::newRow("No to the question of one file")
            << QStringList{"other/clear.elf"} << "other/clear.elf" << QList<int>{B::No}
            << QStringList{question("clear.elf", "%1/other"), kNothingWritten} << false;
        QTest::newRow("no earlier file") << QStringList{} << "other/clear.elf" << QList<int>{}
                                         << QStringList{kSuccess} << false;
    }
    void overwriteQuestions()
    {
        QFETCH(QStringList, earlier);
        QFETCH(QString, clear);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, expected);
        QFETCH(bool, againstCli);
        QVERIFY(QDir().mkpath(path("other")));
        QVERIFY(QDir().mkpath(path("cli")));
        for (int i = 0; i < earlier.size(); ++i)
            write(earlier[i], "earlier " + QByteArray::number(i));
        fillPage("zvl-limit.elf", ".zvl_over", "app.zvl");
        page->clearEdit->setText(path(clear));
        // The placement warning of this section is answered first.
        QList<QMessageBox::StandardButton> buttons{QMessageBox::Ok};
        for (int answer : answers)
            buttons << static_cast<QMessageBox::StandardButton>(answer);
        session->answerer.answerBoxes(buttons);
        generate();
        QStringList wanted{kEndBox};
        for (const QString& box : expected)
            wanted << QString(box).replace("%1", session->folder());
        QCOMPARE(boxes(), wanted);

        const QStringList outputs = {"app0.zvl", "app1.zvl", clear};
        const bool written = expected.last() == kSuccess;
        if (written) {
            // The whole new set, none of the earlier files.
            for (const QString& name : outputs)
                QVERIFY(!read(name).isEmpty() && !read(name).startsWith("earlier"));
            QVERIFY(openZvlModule(read("app0.zvl"), kKey, kNonce, kSecurityVersion).authentic);
            if (againstCli) {
                runCli("zvl-limit.elf", ".zvl_over", "cli/app.zvl");
                QCOMPARE(read("app0.zvl"), read("cli/app0.zvl"));
                QCOMPARE(read("app1.zvl"), read("cli/app1.zvl"));
                QCOMPARE(read(clear), read("cli-clear.elf"));
            }
        } else {
            // The earlier set byte for byte, and nothing of the run.
            for (int i = 0; i < earlier.size(); ++i)
                QCOMPARE(read(earlier[i]), "earlier " + QByteArray::number(i));
            for (const QString& name : outputs)
                QCOMPARE(QFile::exists(path(name)), earlier.contains(name));
        }
        for (const QString& folder : {session->folder(), path("other")})
            QCOMPARE(QDir(folder).entryList({"*.~*"}, QDir::AllEntries | QDir::Hidden | QDir::System), QStringList());
        QCOMPARE(page->infoTabs->currentIndex() == 2, written);
        QCOMPARE(tableColumn(*page->zvlOverview, 0).first(), written ? QStringLiteral("app.zvl") : QString());
    }

    // An earlier set of 258 files (257 modules and the clear copy) in the
    // folder asks one question, which names the folder and the count; a No
    // leaves all of them as they were.
    void largeEarlierSetAsksOnce()
    {
        // One byte more than 256 modules hold, 32-byte aligned at both ends.
        const int moduleSize = 0x3FFD0;
        const QByteArray payload(256 * moduleSize + 32, '\x5a');
        write("large.elf", elfWithSection(payload));
        QVERIFY(QDir().mkpath(path("set")));
        for (int i = 0; i < 257; ++i)
            write("set/large" + QString::number(i) + ".zvl", "earlier " + QByteArray::number(i));
        write("set/clear.elf", "earlier clear");
        fillPage("large.elf", ".prot", "set/large.zvl");
        page->clearEdit->setText(path("set/clear.elf"));
        session->answerer.answerBoxes({QMessageBox::No});
        generate();
        QCOMPARE(boxes(), (QStringList{folderQuestion(path("set"), 258), kNothingWritten}));
        for (int i = 0; i < 257; ++i)
            QCOMPARE(read("set/large" + QString::number(i) + ".zvl"), "earlier " + QByteArray::number(i));
        QCOMPARE(read("set/clear.elf"), QByteArray("earlier clear"));
        QCOMPARE(QDir(path("set")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                     .size(),
                 258);
    }

    // A folder in the place of a module or of the clear copy is told at
    // once, before any question, and nothing is written.
    void folderInAnOutputsPlace_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("second module") << "app1.zvl";
        QTest::newRow("clear copy") << "clear.elf";
    }
    void folderInAnOutputsPlace()
    {
        QFETCH(QString, folder);
        write("app0.zvl", "earlier");
        if (folder != QLatin1String("clear.elf"))
            write("clear.elf", "earlier");
        QVERIFY(QDir().mkpath(path(folder)));
        fillPage("zvl-limit.elf", ".zvl_over", "app.zvl");
        generate();
        QCOMPARE(boxes(), QStringList{"Error: The output " + path(folder) +
                                      " is a folder, not a file: nothing was written"});
        QCOMPARE(read("app0.zvl"), QByteArray("earlier"));
        QVERIFY(QFileInfo(path(folder)).isDir());
        QCOMPARE(QDir(session->folder()).entryList({"*.~*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // A write that fails leaves nothing of the run and every earlier file
    // as it was.
    void failedWriteLeavesNothing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("box");
        // The failing file is named, with the system's reason: a FIFO is
        // no file that an output may replace.
        QTest::newRow("clear copy over a FIFO")
            << "app.zvl" << "fifo.elf"
            << "Error: Error while writing in the ELF file %1/fifo.elf: " + UserLocale::reason(EINVAL)
                   + "; the earlier file %1/app0.zvl is kept";
        QTest::newRow("module over a FIFO")
            << "fifo.zvl" << "clear.elf"
            << "Error: Error while writing in the ZVL file %1/fifo0.zvl: " + UserLocale::reason(EINVAL)
                   + "; the earlier file %1/clear.elf is kept";
    }
    void failedWriteLeavesNothing()
    {
        QFETCH(QString, output);
        QFETCH(QString, clear);
        QFETCH(QString, box);
        write("app0.zvl", "earlier");
        write("clear.elf", "earlier");
        for (const char* fifo : {"fifo.elf", "fifo0.zvl"})
            QCOMPARE(::mkfifo(QFile::encodeName(path(fifo)).constData(), 0600), 0);
        fillPage("zvl-limit.elf", ".zvl_over", output);
        page->clearEdit->setText(path(clear));
        session->answerer.answerBoxes({QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Yes});
        generate();
        QCOMPARE(boxes().last(), box.arg(session->folder()));
        QVERIFY(!boxes().contains(kSuccess));
        QCOMPARE(read("app0.zvl"), QByteArray("earlier"));
        QCOMPARE(read("clear.elf"), QByteArray("earlier"));
        QVERIFY(!QFile::exists(path("app1.zvl")));
        QCOMPARE(QDir(session->folder()).entryList({"*.~*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // An output whose folder does not exist is refused before any work
    // (no placement warning) and before the question of the earlier files
    // in the other folder; nothing is written.
    void missingFolderRefusedBeforeAnyQuestion_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("refused");
        QTest::newRow("clear copy") << "app.zvl" << "none/clear.elf" << "none/clear.elf";
        QTest::newRow("modules") << "none/app.zvl" << "clear.elf" << "none/app0.zvl";
    }
    void missingFolderRefusedBeforeAnyQuestion()
    {
        QFETCH(QString, output);
        QFETCH(QString, clear);
        QFETCH(QString, refused);
        write("app0.zvl", "earlier");
        write("app1.zvl", "earlier");
        write("clear.elf", "earlier");
        fillPage("zvl-limit.elf", ".zvl_over", output);
        page->clearEdit->setText(path(clear));
        generate();
        QCOMPARE(boxes(), QStringList{"Error: The folder " + path("none") + " of the output " + path(refused)
                                      + " does not exist: nothing was written"});
        for (const char* name : {"app0.zvl", "app1.zvl", "clear.elf"})
            QCOMPARE(read(name), QByteArray("earlier"));
        QVERIFY(!QFile::exists(path("none")));
        QCOMPARE(QDir(session->folder()).entryList({"*.~*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // A set smaller than an earlier one in the folder leaves the earlier
    // set's further modules there (they are not the run's files): the
    // question of the folder says how many, and the first and last, before
    // anything is written, and where no earlier file of the set asks a
    // question, a question of its own does. A No keeps every file; a Yes
    // writes the command line's set and leaves the further files byte for
    // byte.
    void smallerSetOverALargerOne_data()
    {
        QTest::addColumn<QString>("elf");
        QTest::addColumn<QString>("section");
        // The earlier set's modules, big0.zvl to big<count-1>.zvl, and its
        // clear copy; a negative count: only big2.zvl to big<-count-1>.zvl,
        // none of the new set's own names.
        QTest::addColumn<int>("earlier");
        QTest::addColumn<QStringList>("placement");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("answer");
        const QString many = "The folder %1/set holds 255 further files named like the modules of this set, "
                             "big2.zvl to big256.zvl, which this run does not write: they stay beside the new set";
        const QString setQuestion = folderQuestion("%1/set", 3) + "\n\n" + many;
        QTest::newRow("2 modules over 257, Yes")
            << "zvl-limit.elf" << ".zvl_over" << 257 << QStringList{kEndBox} << setQuestion << int(QMessageBox::Yes);
        QTest::newRow("2 modules over 257, No")
            << "zvl-limit.elf" << ".zvl_over" << 257 << QStringList{kEndBox} << setQuestion << int(QMessageBox::No);
        QTest::newRow("one module over 3")
            << "firmware.elf" << ".isr_vector" << 3 << QStringList{}
            << question("big_clear.elf", "%1/set")
                   + "\n\nThe folder %1/set holds 3 further files named like the modules of this set, big0.zvl to "
                     "big2.zvl, which this run does not write: they stay beside the new set"
            << int(QMessageBox::Yes);
        QTest::newRow("only a further file, its own question")
            << "zvl-limit.elf" << ".zvl_over" << -3 << QStringList{kEndBox}
            << "File exists: The folder %1/set holds 1 further file named like the modules of this set, big2.zvl, "
               "which this run does not write: it stays beside the new set\n\nDo you want to write the files of "
               "this set ?"
            << int(QMessageBox::Yes);
    }
    void smallerSetOverALargerOne()
    {
        QFETCH(QString, elf);
        QFETCH(QString, section);
        QFETCH(int, earlier);
        QFETCH(QStringList, placement);
        QFETCH(QString, question);
        QFETCH(int, answer);
        QVERIFY(QDir().mkpath(path("set")));
        QVERIFY(QDir().mkpath(path("cli")));
        const int newModules = elf == QLatin1String("firmware.elf") ? 1 : 2;
        QStringList kept;
        QStringList replaced;
        for (int i = earlier < 0 ? 2 : 0; i < std::abs(earlier); ++i)
            (newModules > 1 && i < newModules ? replaced : kept) << "set/big" + QString::number(i) + ".zvl";
        if (earlier > 0)
            replaced << "set/big_clear.elf";
        // Files of other names are no modules of the set.
        kept << "set/big02.zvl" << "set/big2.zvl.old" << "set/bigx.zvl" << "set/other3.zvl";
        for (const QString& name : kept + replaced)
            write(name, "earlier " + name.toUtf8());
        fillPage(elf, section, "set/big.zvl");
        page->clearEdit->setText(path("set/big_clear.elf"));
        QList<QMessageBox::StandardButton> buttons;
        for (int i = 0; i < placement.size(); ++i)
            buttons << QMessageBox::Ok;
        buttons << static_cast<QMessageBox::StandardButton>(answer);
        session->answerer.answerBoxes(buttons);
        generate();
        const bool yes = answer == QMessageBox::Yes;
        const QStringList expected =
            placement + QStringList{QString(question).replace("%1", session->folder()), yes ? kSuccess : kNothingWritten};
        QCOMPARE(boxes(), expected);
        for (const QString& name : kept + (yes ? QStringList() : replaced))
            QCOMPARE(read(name), "earlier " + name.toUtf8());
        if (!yes) {
            QVERIFY(!QFile::exists(path("set/big.zvl")));
            return;
        }
        runCommandLine({"-zvl", "-elf", path(elf), "-s", section, "-k", path("key.bin"), "-n", path("nonce.bin"),
                        "-sv", path("sv.bin"), "-o", path("cli/big.zvl"), "-c", path("cli/big_clear.elf")});
        QStringList written{"big_clear.elf"};
        for (int i = 0; i < newModules; ++i)
            written << (newModules == 1 ? QStringLiteral("big.zvl") : "big" + QString::number(i) + ".zvl");
        for (const QString& name : written)
            QCOMPARE(read("set/" + name), read("cli/" + name));
    }

    // The "ZVL information" pane shows no earlier figures: another ELF
    // file chosen clears it, and so does the start of a run, so that the
    // question of a run is not read beside the figures of an earlier one.
    void zvlInformationOfAnEarlierRunIsCleared()
    {
        QVERIFY(QDir().mkpath(path("set")));
        page->showZvlInformation("big.zvl", "257", "10.0 KB", "0x8000000");
        loadElf("zvl-limit.elf");
        QCOMPARE(tableColumn(*page->zvlOverview, 0), (QStringList{"", "", "", ""}));
        // A reload of the same file keeps the figures of its last run.
        fillPage("zvl-limit.elf", ".zvl_over", "set/big.zvl");
        session->answerer.answerBoxes({QMessageBox::Ok});
        generate();
        QCOMPARE(tableColumn(*page->zvlOverview, 0).mid(0, 2), (QStringList{"big.zvl", "2"}));
        loadElf("zvl-limit.elf");
        QCOMPARE(tableColumn(*page->zvlOverview, 0).mid(0, 2), (QStringList{"big.zvl", "2"}));

        // While the next run asks about the earlier set, the pane is empty.
        page->showZvlInformation("big.zvl", "257", "10.0 KB", "0x8000000");
        QStringList duringQuestion;
        session->answerer.setInspector([&](QDialog* dialog) {
            if (dialog->windowTitle() == QLatin1String("File exists"))
                duringQuestion = tableColumn(*page->zvlOverview, 0);
        });
        session->answerer.answerBoxes({QMessageBox::Ok, QMessageBox::No});
        generate();
        session->answerer.setInspector({});
        QCOMPARE(duringQuestion, (QStringList{"", "", "", ""}));
        QCOMPARE(tableColumn(*page->zvlOverview, 0), (QStringList{"", "", "", ""}));
    }

    void zvlInformationForThePackageCheck()
    {
        page->showZvlInformation("m.zvl", "1", "1.5 KB", "0x0");
        QCOMPARE(tableColumn(*page->zvlOverview, 0), (QStringList{"m.zvl", "1", "1.5 KB", "0x0"}));
        QCOMPARE(page->zvlOverview->verticalHeaderItem(3)->text(), QStringLiteral("ZVL address"));
    }
};

QTEST_MAIN(ZvlPageTest)
#include "ZvlPageTest.moc"
