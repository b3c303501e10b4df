// The ORX page as a container that offers it uses it: built by
// `InitOrxTab`, its buttons and fields wired to the container's slots by
// the test, and driven through its widgets. Its header and image equal the
// command-line program's for the same inputs; the refusals, the overwrite
// questions and "Clear" leave the page as described.
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <sys/stat.h>

#include <map>


#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "IntelHexRecord.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "UserLocale.h"
#include "pages/PageWidgets.h"
#include "pages/orx/OrxPage.h"

namespace {

// Inputs written to key.bin and nonce.bin by init. The refusal case "short key" cuts the key to 15
// bytes to break the 16-byte rule the page checks.
const QByteArray kKey = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308");
const QByteArray kNonce = QByteArray::fromHex("cafebabefacedbaddecaf888");

// Builds a deterministic firmware whose byte i is (i * 7 + 3) truncated to char, so bytes 0, 1 and
// 40 are 3, 10 and 27 (283 mod 256). Every output is then comparable byte for byte between the
// page and the command line.
QByteArray firmwareBytes(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>(i * 7 + 3));
    return bytes;
}

} // namespace

// Each case starts from init, which builds a fresh session and container and writes the fixtures.
// Each case ends in cleanup through endCase, so no case sees files, boxes or pages from another.
class OrxPageTest : public PageTestCase<OrxPage> {
    Q_OBJECT

private:
    // What a container that offers the page does: build it, then connect
    // each button and field to the container's slot.
    void offerOrxPage()
    {
        // A new session per case gives a fresh folder and a fresh answerer for dialogs and boxes.
        session = std::make_unique<GuiTestSession>();
        container = std::make_unique<CentralWidget>(1, nullptr);
        // Proves the container holds no ORX page until InitOrxTab runs, so the page under test is
        // the one built on the next line.
        QVERIFY(!container->findChild<OrxPage*>());
        container->InitOrxTab();
        page = container->orxPage;
        QVERIFY(page);
        CentralWidget* c = container.get();
        connect(page->orxFirmwareOpenButton, &QPushButton::clicked, c, &CentralWidget::OpenOrxFirmware);
        connect(page->orxKeyOpenButton, &QPushButton::clicked, c, &CentralWidget::OpenOrxKey);
        connect(page->orxNonceOpenButton, &QPushButton::clicked, c, &CentralWidget::OpenOrxNonce);
        connect(page->orxHeaderFolderButton, &QPushButton::clicked, c, &CentralWidget::OrxFolder);
        connect(page->orxImageFolderButton, &QPushButton::clicked, c, &CentralWidget::EncryptedFirmFolder);
        connect(page->orxGenerateButton, &QPushButton::clicked, c, &CentralWidget::GenerateOrx);
        // Every one of the five path fields re-evaluates the Generate button on each text change,
        // whether set by a dialog or by setText.
        for (QLineEdit* field : {page->orxFirmwareEdit, page->orxKeyEdit, page->orxNonceEdit, page->orxHeaderEdit,
                                 page->orxImageEdit})
            connect(field, &QLineEdit::textChanged, c, &CentralWidget::GenerateOrxEnabled);
        // Evaluated once by hand because no textChanged has fired yet, so the button starts
        // disabled with all fields empty.
        c->GenerateOrxEnabled();
    }

    // The answer is queued before the click because the file dialog is modal; settle lets the page
    // finish the work the dialog's answer started.
    void chooseFirmware(const QString& name)
    {
        session->answerer.answerFileDialogs({path(name)});
        page->orxFirmwareOpenButton->click();
        ModalAnswerer::settle();
    }

    // Names every input and output through the page's dialogs.
    void fillPage(const QString& firmware, int version)
    {
        // Order matters: the firmware comes first, because the folder buttons name the outputs
        // after it (fw.bin gives out/fw.orxh and out/fw.orx).
        chooseFirmware(firmware);
        session->answerer.answerFileDialogs({path("key.bin")});
        page->orxKeyOpenButton->click();
        session->answerer.answerFileDialogs({path("nonce.bin")});
        page->orxNonceOpenButton->click();
        page->orxVersionSpin->setValue(version);
        // The "out" folder must exist before the folder dialogs are answered with it.
        QDir(session->folder()).mkdir("out");
        session->answerer.answerFileDialogs({path("out")});
        page->orxHeaderFolderButton->click();
        session->answerer.answerFileDialogs({path("out")});
        page->orxImageFolderButton->click();
        ModalAnswerer::settle();
    }

private slots:
    // Application-wide setup runs once for the whole test case, not per row.
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        offerOrxPage();
        write("key.bin", kKey);
        write("nonce.bin", kNonce);
        write("fw.bin", firmwareBytes(1536));
        // 700 bytes placed at 0x08004000, so the table's address column shows 0x8004000 and its
        // size column shows 700 B.
        write("fw.hex", intelHex(0x08004000, firmwareBytes(700)));
        // A relocatable object taken from the ELF fixtures; it loads as firmware but has no
        // segment, which the "no segment" refusal needs.
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/object.o"), path("object.o")));
        // The end-of-file record of the first HEX text is removed so the concatenation reads as
        // one file with two segments, at 0x08000000 and 0x08100000.
        write("two.hex", intelHex(0x08000000, firmwareBytes(32)).replace(":00000001FF\n", "") +
                             intelHex(0x08100000, firmwareBytes(32)));
    }
    void cleanup() { endCase(); }

    void notOfferedByTheContainer()
    {
        // No page set shows it, and building it twice builds it once.
        CentralWidget plain(1, nullptr);
        // A container that never called InitOrxTab has no ORX page, and its tab widget does not
        // hold the test's page either.
        QVERIFY(!plain.orxPage);
        QVERIFY(!plain.mainTabWidget->isAncestorOf(page));
        // A second InitOrxTab on the same container must not build a second page; findChildren
        // still counts one.
        container->InitOrxTab();
        QCOMPARE(container->findChildren<OrxPage*>().size(), 1);
        QCOMPARE(page->orxGenerateButton->text(), QStringLiteral("Generate ORX"));
        QCOMPARE(page->orxGenerateButton->styleSheet(), QStringLiteral("height: 40px;width: 150px;"));
        // Disabled because every path field is still empty at this point.
        QVERIFY(!page->orxGenerateButton->isEnabled());
        QCOMPARE(page->orxVersionSpin->maximum(), 255);
    }

    // The page's header and image are the command line's, byte for byte,
    // and the tables show both files.
    void sameOutputsAsTheCommandLine_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("shown");
        // Column 0 of the firmware table lists, in order: name, type, size of the file, start
        // address and size of the data. A 1536-byte binary reads 1.5 KB and starts at 0x0.
        QTest::newRow("binary") << "fw.bin" << 255
                                << QStringList{"fw.bin", "Binary", "1.5 KB", "0x0", "1536 B"};
        // For HEX the file on disk is larger than its 700 data bytes, so the expected file size
        // "*" is computed at run time.
        QTest::newRow("Intel HEX") << "fw.hex" << 7
                                   << QStringList{"fw.hex", "Intel Hex", "*", "0x8004000", "700 B"};
    }
    void sameOutputsAsTheCommandLine()
    {
        QFETCH(QString, firmware);
        QFETCH(int, version);
        QFETCH(QStringList, shown);
        fillPage(firmware, version);
        // "*": the size of the file on disk.
        for (QString& text : shown) {
            if (text == QLatin1String("*"))
                text = PageWidgets::sizeText(QFileInfo(path(firmware)).size());
        }
        QCOMPARE(tableColumn(*page->orxFirmwareTable, 0), shown);
        // completeBaseName drops only the last suffix, so "fw.hex" gives "fw" and the outputs
        // become out/fw.orxh and out/fw.orx.
        const QString base = QFileInfo(firmware).completeBaseName();
        QCOMPARE(page->orxHeaderEdit->text(), path("out/" + base + ".orxh"));
        QCOMPARE(page->orxImageEdit->text(), path("out/" + base + ".orx"));
        QVERIFY(page->orxGenerateButton->isEnabled());
        page->orxGenerateButton->click();
        QCOMPARE(boxes(), QStringList{"Success: ORX successfully created"});

        // The command line gets the same firmware, key, nonce and version but writes to separate
        // cli files, so the two results can be compared without either overwriting the other.
        runCommandLine({"-orx", "-fir", path(firmware), "-k", path("key.bin"), "-n", path("nonce.bin"), "-v",
                        QString::number(version), "-oh", path("cli.orxh"), "-os", path("cli.orx")});
        const QByteArray header = read("out/" + base + ".orxh");
        const QByteArray image = read("out/" + base + ".orx");
        // The header always has 64 bytes, whatever the firmware size.
        QCOMPARE(header.size(), 64);
        QVERIFY(!image.isEmpty());
        QCOMPARE(header, read("cli.orxh"));
        QCOMPARE(image, read("cli.orx"));
        // The info table shows the header name, the image name, the image size, a little-endian
        // 16-bit number read from header bytes 4 and 5, and the version. For example, bytes 0x34
        // and 0x12 would show as 4660.
        QCOMPARE(tableColumn(*page->orxInfoTable, 0),
                 (QStringList{base + ".orxh", base + ".orx", PageWidgets::sizeText(image.size()),
                              QString::number(static_cast<unsigned char>(header[4]) |
                                              static_cast<unsigned char>(header[5]) << 8),
                              QString::number(version)}));
    }

    // Every refusal shows its box, keeps both outputs unwritten and leaves
    // the fields as described.
    void refusals_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QStringList>("shown");
        // "emptied" names the single field the page clears on that refusal; an empty string means
        // no field is cleared.
        QTest::addColumn<QString>("emptied");
        QTest::newRow("two segments") << "two.hex" << "a.orxh" << "a.orx" << kKey
                                      << QStringList{"Error: The firmware file contains more than one segment"}
                                      << "firmware";
        // The extension check is case-sensitive: .ORXH is refused although it differs from .orxh
        // only in case.
        QTest::newRow("header in capitals") << "fw.bin" << "a.ORXH" << "a.orx" << kKey
                                            << QStringList{"Error: An ORX header file must have the .orxh extension"}
                                            << "";
        QTest::newRow("image extension") << "fw.bin" << "a.orxh" << "a.bin" << kKey
                                         << QStringList{"Error: An ORX file must have the .orx extension"} << "";
        QTest::newRow("short key") << "fw.bin" << "a.orxh" << "a.orx" << kKey.left(15)
                                   << QStringList{"Error: Size of key.bin is expected to be 16 bytes"} << "key";
        // A relocatable object loads, but holds no segment to encrypt.
        QTest::newRow("no segment") << "object.o" << "a.orxh" << "a.orx" << kKey
                                    << QStringList{"Error: Error: The firmware holds no segment to encrypt",
                                                   "Error: Error occured when preparing the ORX image"}
                                    << "";
    }
    void refusals()
    {
        QFETCH(QString, firmware);
        QFETCH(QString, header);
        QFETCH(QString, image);
        QFETCH(QByteArray, key);
        QFETCH(QStringList, shown);
        QFETCH(QString, emptied);
        // Overwrites key.bin with the row's key, so only the "short key" row gets 15 bytes.
        write("key.bin", key);
        // The paths are set directly rather than through the dialogs; the textChanged connections
        // still enable Generate.
        page->orxFirmwareEdit->setText(path(firmware));
        page->orxKeyEdit->setText(path("key.bin"));
        page->orxNonceEdit->setText(path("nonce.bin"));
        page->orxHeaderEdit->setText(path(header));
        page->orxImageEdit->setText(path(image));
        page->orxGenerateButton->click();
        QCOMPARE(boxes(), shown);
        // Whatever the number of boxes, the last one carries the critical icon.
        QCOMPARE(session->answerer.shown().last().icon, QMessageBox::Critical);
        // A refusal writes neither output.
        QVERIFY(!QFile::exists(path(header)) && !QFile::exists(path(image)));
        QCOMPARE(page->orxFirmwareEdit->text().isEmpty(), emptied == QLatin1String("firmware"));
        QCOMPARE(page->orxKeyEdit->text().isEmpty(), emptied == QLatin1String("key"));
        QVERIFY(!page->orxNonceEdit->text().isEmpty());
        // When the firmware itself is refused, the page also releases the loaded firmware and
        // blanks all five cells of its table.
        if (emptied == QLatin1String("firmware")) {
            QVERIFY(!page->orxFirmware);
            QCOMPARE(tableColumn(*page->orxFirmwareTable, 0), (QStringList{"", "", "", "", ""}));
        }
    }

    // Both questions come before anything is written: declining either
    // leaves both earlier files as they were.
    void overwriteQuestions_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("replaced");
        // Declining the header question ends generation at once, so the image question is never
        // asked.
        QTest::newRow("header declined") << QList<int>{QMessageBox::No} << 1 << false;
        QTest::newRow("image declined") << QList<int>{QMessageBox::Yes, QMessageBox::No} << 2 << false;
        QTest::newRow("both replaced") << QList<int>{QMessageBox::Yes, QMessageBox::Yes} << 2 << true;
    }
    void overwriteQuestions()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, questions);
        QFETCH(bool, replaced);
        fillPage("fw.bin", 1);
        write("out/fw.orxh", "old header");
        write("out/fw.orx", "old image");
        QList<QMessageBox::StandardButton> buttons;
        for (int answer : answers)
            buttons << static_cast<QMessageBox::StandardButton>(answer);
        session->answerer.answerBoxes(buttons);
        page->orxGenerateButton->click();
        const QStringList expected{"File exists: The file fw.orxh already exists, do you want to overwrite it ?",
                                   "File exists: The file fw.orx already exists, do you want to overwrite it ?",
                                   "Success: ORX successfully created"};
        // With "image declined", questions is 2, so only the two questions are expected and the
        // success box is not. Only "both replaced" reaches all three boxes.
        QCOMPARE(boxes(), expected.mid(0, replaced ? 3 : questions));
        QCOMPARE(read("out/fw.orxh") == QByteArray("old header"), !replaced);
        QCOMPARE(read("out/fw.orx") == QByteArray("old image"), !replaced);
        // Both old files were replaced by real outputs, so the header is back to 64 bytes.
        if (replaced)
            QCOMPARE(read("out/fw.orxh").size(), 64);
    }

    // An output that names an input or the other output (through a
    // symbolic or a hard link, the names keeping their suffixes) is refused
    // before anything is written, naming both files.
    void outputNamingAnInput_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("box");
        QTest::newRow("header linked to the firmware")
            << "fw-link.orxh" << "out/fw.orx"
            << "Error: The output ORX header file %1/fw-link.orxh names the same file as the firmware file %1/fw.bin";
        QTest::newRow("image hard-linked to the key")
            << "out/fw.orxh" << "key-hard.orx"
            << "Error: The output ORX file %1/key-hard.orx names the same file as the encryption key file %1/key.bin";
        QTest::newRow("image linked to the header")
            << "out/fw.orxh" << "header-link.orx"
            << "Error: The output ORX file %1/header-link.orx names the same file as the output ORX header file %1/out/fw.orxh";
    }
    void outputNamingAnInput()
    {
        QFETCH(QString, header);
        QFETCH(QString, image);
        QFETCH(QString, box);
        fillPage("fw.bin", 1);
        write("out/fw.orxh", "old header");
        // The symbolic link keeps the .orxh suffix, so only the same-file check, not the extension
        // check, can refuse it.
        QVERIFY(QFile::link(path("fw.bin"), path("fw-link.orxh")));
        QVERIFY(QFile::link(path("out/fw.orxh"), path("header-link.orx")));
        // The hard link shares its data with key.bin under an .orx name; a name comparison alone
        // could not match the two.
        hardLink("key.bin", "key-hard.orx");
        // A snapshot of every input and the earlier header, to show that the refusal changed none
        // of them.
        std::map<QString, QByteArray> before;
        for (const char* name : {"fw.bin", "key.bin", "nonce.bin", "out/fw.orxh"})
            before[name] = read(name);
        page->orxHeaderEdit->setText(path(header));
        page->orxImageEdit->setText(path(image));
        // Drops the boxes recorded while filling the page, so only the refusal is compared.
        session->answerer.clear();
        page->orxGenerateButton->click();
        QCOMPARE(boxes(), QStringList{QString(box).replace("%1", session->folder())});
        for (const auto& [name, bytes] : before)
            QCOMPARE(read(name), bytes);
        // The image was never written, not even as an empty file.
        QVERIFY(!QFile::exists(path("out/fw.orx")));
    }

    // A folder in the place of the header or of the image is said at once,
    // without a question about the other, earlier file; nothing is written.
    void folderInAnOutputsPlace_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("folder");
        // The header's place is taken by a folder; the image's place is taken by an earlier file
        // that would otherwise bring an overwrite question.
        QTest::newRow("header") << "out/dir.orxh" << "out/fw.orx" << "out/dir.orxh";
        QTest::newRow("image, after an earlier header") << "out/fw.orxh" << "out/dir.orx" << "out/dir.orx";
    }
    void folderInAnOutputsPlace()
    {
        QFETCH(QString, header);
        QFETCH(QString, image);
        QFETCH(QString, folder);
        fillPage("fw.bin", 1);
        write("out/fw.orxh", "old header");
        write("out/fw.orx", "old image");
        // Creates the folder at the output's path; mkpath also succeeds if it is already there.
        QVERIFY(QDir().mkpath(path(folder)));
        page->orxHeaderEdit->setText(path(header));
        page->orxImageEdit->setText(path(image));
        session->answerer.clear();
        page->orxGenerateButton->click();
        QCOMPARE(boxes(), QStringList{"Error: The output " + path(folder)
                                      + " is a folder, not a file: nothing was written"});
        QCOMPARE(read("out/fw.orxh"), QByteArray("old header"));
        QCOMPARE(read("out/fw.orx"), QByteArray("old image"));
        // Listing files including hidden ones shows that no temporary file was left next to the
        // two earlier files.
        QCOMPARE(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), (QStringList{"fw.orx", "fw.orxh"}));
    }

    // A write that fails leaves header and image as they were, and no
    // temporary file.
    void failedWriteLeavesNothing_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("box");
        // A missing folder is told before any work and any question.
        QTest::newRow("image in a missing folder")
            << "out/fw.orxh" << "none/fw.orx"
            << "Error: The folder %2/none of the output %2/none/fw.orx does not exist: nothing was written";
        QTest::newRow("header in a missing folder")
            << "none/fw.orxh" << "out/fw.orx"
            << "Error: The folder %2/none of the output %2/none/fw.orxh does not exist: nothing was written";
        // The failing file is named, with the system's reason: a FIFO is no
        // file that an output may replace.
        QTest::newRow("image over a FIFO")
            << "out/fw.orxh" << "out/fifo.orx"
            << "Error: Error while writing in the orx file %1/fifo.orx: " + UserLocale::reason(EINVAL)
                   + "; the earlier file %1/fw.orxh is kept";
        // A folder with a file in it cannot be replaced by the image: said
        // at once, before the questions.
        QTest::newRow("image cannot take its place")
            << "out/fw.orxh" << "out/dir.orx"
            << "Error: The output %1/dir.orx is a folder, not a file: nothing was written";
    }
    void failedWriteLeavesNothing()
    {
        QFETCH(QString, header);
        QFETCH(QString, image);
        QFETCH(QString, box);
        fillPage("fw.bin", 1);
        write("out/fw.orxh", "old header");
        write("out/fw.orx", "old image");
        QVERIFY(QDir(path("out")).mkpath("dir.orx/inside"));
        // A FIFO at the image's path; mkfifo returns 0 on success, so a failure stops the case
        // here.
        QCOMPARE(::mkfifo(QFile::encodeName(path("out/fifo.orx")).constData(), 0600), 0);
        page->orxHeaderEdit->setText(path(header));
        page->orxImageEdit->setText(path(image));
        // Both overwrite questions are answered yes, so any failure comes from the check or the
        // write itself, not from declining.
        session->answerer.answerBoxes({QMessageBox::Yes, QMessageBox::Yes});
        page->orxGenerateButton->click();
        // Only the last box is compared, because questions may come before it. %1 stands for the
        // out folder and %2 for the session folder.
        QCOMPARE(boxes().last(), QString(box).replace("%1", path("out")).replace("%2", session->folder()));
        QCOMPARE(read("out/fw.orxh"), QByteArray("old header"));
        QCOMPARE(read("out/fw.orx"), QByteArray("old image"));
        // The missing folder is reported, not created.
        QVERIFY(!QFile::exists(path("none")));
        QCOMPARE(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), (QStringList{"fw.orx", "fw.orxh"}));
        // The FIFO is still there and was not replaced by a regular file.
        QVERIFY(!QFileInfo(path("out/fifo.orx")).isFile());
    }

    // At the window's minimum size the page's texts read whole, "Select
    // folder" included.
    void textsFitTheMinimumWindow()
    {
        // A real main window built with no command-line arguments, so its minimum size is the one
        // a user would see.
        ArgumentVector arguments({});
        const DesktopFont font;
        MainWindow window(arguments.argc(), arguments.argv());
        window.resize(window.minimumSize());
        CentralWidget& shown = *window.pageContainer;
        shown.InitOrxTab();
        // The container never adds the ORX page to a tab by itself, so the test adds it and shows
        // it to get real layout sizes.
        shown.mainTabWidget->addTab(shown.orxPage, QStringLiteral("ORX"));
        shown.mainTabWidget->setCurrentWidget(shown.orxPage);
        // Joining the clipped texts makes a failure list them; an empty string means none was
        // clipped.
        QCOMPARE(clippedTexts(*shown.orxPage).join(QStringLiteral(", ")), QString());
    }

    // Without a firmware the folder buttons propose "out"; the main
    // window's "Clear" releases the firmware and empties the page.
    void outputNamesAndClear()
    {
        QDir(session->folder()).mkdir("out");
        session->answerer.answerFileDialogs({path("out")});
        page->orxHeaderFolderButton->click();
        ModalAnswerer::settle();
        // With no firmware loaded, the base name comes from the chosen folder, so the folder "out"
        // gives out/out.orxh.
        QCOMPARE(page->orxHeaderEdit->text(), path("out/out.orxh"));
        QCOMPARE(container->outputFolder, path("out/out.orxh"));

        fillPage("fw.bin", 9);
        QVERIFY(page->orxFirmware);
        // Runs the same steps as the main window's "Clear".
        container->runClearSteps();
        QVERIFY(!page->orxFirmware);
        for (QLineEdit* field : {page->orxFirmwareEdit, page->orxKeyEdit, page->orxNonceEdit, page->orxHeaderEdit,
                                 page->orxImageEdit})
            QVERIFY(field->text().isEmpty());
        // Clear also puts the version back to 0, besides emptying the five path fields.
        QCOMPARE(page->orxVersionSpin->value(), 0);
        QCOMPARE(tableColumn(*page->orxFirmwareTable, 0), (QStringList{"", "", "", "", ""}));
        // Generate is disabled again because all the path fields are now empty.
        QVERIFY(!page->orxGenerateButton->isEnabled());
    }
};

// Builds the application and runs every private slot of OrxPageTest as a test, the data-driven
// ones once per row.
QTEST_MAIN(OrxPageTest)
#include "OrxPageTest.moc"
