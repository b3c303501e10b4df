// The Image Gen page driven through its widgets: the form built from a
// template (rows by item kind, check boxes, "Open" buttons, the output row),
// "Generate Image" against the imgtool stand-in with the same arguments as
// the command-line program's "-pb" run, "Select Path", and "Save Configuration" with its exit statuses.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <map>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "ImgtoolRecord.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "StandInRuns.h"
#include "Ulkey.h"
#include "pages/imagegen/ImageGenPage.h"

namespace {

const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// An MCUboot template of every item kind: linked file and data, hidden
// plain, data and file parameters, data rows with and without a switch,
// a parameter without a type (no row), two visible dependencies and a
// hidden one.
const QByteArray kEveryKind = kDeclaration +
    "<Root>\n\t<McubootFormat>\n"
    "\t\t<GlobalParam><Command>sign</Command><Title>Every kind</Title><LinkedXML>ulk.xml</LinkedXML></GlobalParam>\n"
    "\t\t<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Link>GetPublic</Link><Default>x</Default>"
    "</Param>\n"
    "\t\t<Param><Name>Header</Name><Command>-H</Command><Hidden>1</Hidden><Default>0x400</Default></Param>\n"
    "\t\t<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command><Link>+0x400</Link><Default>x</Default>"
    "</Param>\n"
    "\t\t<Param><Name>Align</Name><Type>Data</Type><Command>--align</Command><Enable>1</Enable>"
    "<Default>8</Default><Tooltip>Alignment</Tooltip></Param>\n"
    "\t\t<Param><Name>Pad</Name><Type>Data</Type><Command>--pad-sig</Command><Enable>0</Enable>"
    "<Default>1</Default></Param>\n"
    "\t\t<Param><Name>Version</Name><Type>Data</Type><Command>-v</Command><Default>1.0.0</Default></Param>\n"
    "\t\t<Param><Name>Security</Name><Command>-s</Command><Enable>1</Enable><Default>auto</Default></Param>\n"
    "\t\t<Param><Name>Depends</Name><Type>Dependency</Type><Command>-d</Command><Enable>1</Enable>"
    "<Default>1,1.0.0</Default></Param>\n"
    "\t\t<Param><Name>Other</Name><Type>Dependency</Type><Command>-d</Command><Enable>0</Enable>"
    "<Default>2,3.0.0</Default></Param>\n"
    "\t\t<Param><Name>Hidden dependency</Name><Type>Dependency</Type><Command>-d</Command><Hidden>1</Hidden>"
    "<Default>0,9.0.0</Default></Param>\n"
    "\t\t<Param><Name>Hidden file</Name><Type>File</Type><Command>-E</Command><Hidden>1</Hidden>"
    "<Default>enc.pem</Default></Param>\n"
    "\t\t<Param><Name>Input</Name><Type>File</Type><Enable>1</Enable><Default>in.bin</Default></Param>\n"
    "\t\t<Output><Name>Signed image</Name><Default>out.bin</Default><Tooltip>Output</Tooltip></Output>\n"
    "\t</McubootFormat>\n</Root>\n";

const QByteArray kLinkedUlk = kDeclaration +
    "<Root>\n\t<Obdata>\n"
    "\t\t<File><Name>Key</Name><Default>keys/root.pem</Default></File>\n"
    "\t\t<Data><Name>Size</Name><Default>0x20000</Default></Data>\n"
    "\t</Obdata>\n</Root>\n";

QByteArray example(const char* name)
{
    QFile file(QStringLiteral(TEMPLATE_EXAMPLES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ImageGenPageTest : public PageTestCase<ImageGenPage> {
    Q_OBJECT

private:
    std::unique_ptr<ScopedEnv> record;
    std::unique_ptr<ScopedEnv> silent;

    QString runsFile() const { return path("runs.jsonl"); }

    // Opens `name` through "Open" and the template dialog.
    void openTemplate(const QString& name)
    {
        session->answerer.answerFileDialogs({path(name)});
        page->openButton->click();
        ModalAnswerer::settle();
    }
    const ImageGenPage::Row* row(const QString& name) const
    {
        for (const ImageGenPage::Row& candidate : page->rows())
            if (candidate.label->text() == name)
                return &candidate;
        return nullptr;
    }
    QStringList rowNames() const
    {
        QStringList names;
        for (const ImageGenPage::Row& candidate : page->rows())
            names << candidate.label->text();
        return names;
    }
private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        startCase();
        record = std::make_unique<ScopedEnv>("IMGTOOL_STANDIN_RECORD", runsFile().toUtf8());
        // The stand-in writes a made-up image without doing the work.
        silent = std::make_unique<ScopedEnv>("IMGTOOL_STANDIN_IMAGE", QByteArray("made-up image"));
        write("mcuboot-template.xml", example("mcuboot-template.xml"));
        write("ulk-template.xml", example("ulk-template.xml"));
        write("every.xml", kEveryKind);
        write("ulk.xml", kLinkedUlk);
        QDir(session->folder()).mkpath("keys");
        write("keys/root.pem", "key");
        write("keys/root_pub.pem", "public key");
        write("fw.bin", "firmware");
        // The command line names a file of a template that is not there
        // instead of starting imgtool.
        write("enc.pem", "encryption key");
    }
    void cleanup()
    {
        silent.reset();
        record.reset();
        endCase();
    }

    void frameBeforeAnyTemplate()
    {
        QCOMPARE(page->groupBox->objectName(), QStringLiteral("MCUinputGr"));
        QCOMPARE(page->xmlEdit->toolTip(), QStringLiteral("Select an input XML File "));
        QVERIFY(page->generateBox->isVisibleTo(page));
        QCOMPARE(page->generateButton->text(), QStringLiteral("Generate Image"));
        QVERIFY(page->generateButton->isEnabled());
        QVERIFY(!page->separator->isVisibleTo(page));
        QVERIFY(page->rows().empty());
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{"Error: Error: Upload a valid input XML File"});
        // A cancelled template dialog changes nothing.
        session->answerer.answerFileDialogs({QString()});
        page->openButton->click();
        QVERIFY(page->xmlEdit->text().isEmpty());
        QVERIFY(!container->templateUlkey);
    }

    void sampleTemplateForm()
    {
        openTemplate("mcuboot-template.xml");
        QCOMPARE(boxes(), QStringList{});
        QCOMPARE(page->xmlEdit->text(), path("mcuboot-template.xml"));
        QCOMPARE(page->statusLabel->text(), QStringLiteral("K9 secure application image"));
        QVERIFY(page->separator->isVisibleTo(page));
        // Hidden, linked and untyped parameters have no row.
        QCOMPARE(rowNames(), (QStringList{"Signing key", "Dependency", "Input image"}));
        const ImageGenPage::Row* key = row("Signing key");
        QVERIFY(key->fileButton && !key->checkBox);
        QCOMPARE(key->fileButton->objectName(), QStringLiteral("Signing key"));
        QCOMPARE(key->editor->text(), QStringLiteral("keys/root.pem"));
        QCOMPARE(key->editor->toolTip(), QStringLiteral("Private key that signs the image"));
        // A File row with a switch gets neither a check box nor a disabled
        // editor.
        QVERIFY(key->editor->isEnabled());
        const ImageGenPage::Row* dependency = row("Dependency");
        QVERIFY(dependency->checkBox && !dependency->fileButton);
        QVERIFY(!dependency->checkBox->isChecked());
        QVERIFY(!dependency->editor->isEnabled());
        QCOMPARE(dependency->editor->text(), QStringLiteral("1.0.0"));
        QCOMPARE(page->outputLabel->text(), QStringLiteral("Output image"));
        QCOMPARE(page->outputEditor->text(), QStringLiteral("build/app_signed.bin"));
        QCOMPARE(page->selectPathButton->text(), QStringLiteral("Select Path"));
        Ulkey& templ = *container->templateUlkey;
        QVERIFY(templ.mcuBootLoaded);
        QCOMPARE(templ.templateFolder, session->folder());
        QCOMPARE(templ.mcuBootTemplatePath, path("mcuboot-template.xml"));
        QVERIFY(page->openButton->isEnabled());

        // The switch enables the row's editor and its item.
        dependency->checkBox->setChecked(true);
        QVERIFY(dependency->editor->isEnabled());
        QCOMPARE(templ.mcuBootItems[row("Dependency")->item].enable, 1);

        // A second template replaces every row of the first.
        openTemplate("every.xml");
        QCOMPARE(rowNames(), (QStringList{"Align", "Pad", "Version", "Depends", "Other", "Input"}));
        QVERIFY(!row("Version")->checkBox);
        QVERIFY(row("Version")->editor->isEnabled());
        QCOMPARE(page->findChildren<QCheckBox*>().size(), 4);
        QCOMPARE(page->outputLabel->text(), QStringLiteral("Signed image"));
    }

    // An output image that names the template or a file the template's
    // parameters name (as it is, through "..", a symbolic or a hard link)
    // is refused before imgtool runs: nothing is written and nothing saved
    // back.
    void outputNamingAnInput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("other");
        QTest::newRow("the template") << "mcuboot-template.xml" << "template file %1/mcuboot-template.xml";
        QTest::newRow("the key through another folder")
            << "sub/../keys/root.pem" << "file of the Signing key parameter %1/keys/root.pem";
        QTest::newRow("a symbolic link to the input image")
            << "fw-link.bin" << "file of the Input image parameter %1/fw.bin";
        QTest::newRow("a hard link to the template") << "hard.xml" << "template file %1/mcuboot-template.xml";
    }
    void outputNamingAnInput()
    {
        QFETCH(QString, output);
        QFETCH(QString, other);
        QVERIFY(QDir(session->folder()).mkdir("sub"));
        QVERIFY(QFile::link(path("fw.bin"), path("fw-link.bin")));
        hardLink("mcuboot-template.xml", "hard.xml");
        openTemplate("mcuboot-template.xml");
        row("Input image")->editor->setText(QStringLiteral("fw.bin"));
        page->outputEditor->setText(output);
        std::map<QString, QByteArray> before;
        for (const QString& name : QDir(session->folder()).entryList(QDir::Files | QDir::Hidden))
            before[name] = read(name);
        session->answerer.clear();
        page->generateButton->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), (QStringList{"Error: The output image " + path(output) + " names the same file as the "
                                       + QString(other).replace("%1", session->folder())}));
        QVERIFY(imgtoolRunsByImage(runsFile()).empty());
        std::map<QString, QByteArray> after;
        for (const QString& name : QDir(session->folder()).entryList(QDir::Files | QDir::Hidden))
            after[name] = read(name);
        QCOMPARE(after, before);
    }

    // A folder in the image's place, or an image whose folder does not
    // exist, is refused with the one line of every page before any work:
    // no busy box, imgtool not run, nothing written (the command log
    // neither) and nothing saved back.
    void unwritableOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("box");
        QTest::newRow("folder") << "taken.bin"
                                << "Error: The output %1/taken.bin is a folder, not a file: nothing was written";
        QTest::newRow("folder, named relative to the template's")
            << "build" << "Error: The output %1/build is a folder, not a file: nothing was written";
        QTest::newRow("missing folder")
            << "none/out.bin" << "Error: The folder %1/none of the output %1/none/out.bin does not exist: nothing "
                                 "was written";
    }
    void unwritableOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, box);
        QVERIFY(QDir(session->folder()).mkpath("taken.bin/inside"));
        QVERIFY(QDir(session->folder()).mkpath("build"));
        openTemplate("mcuboot-template.xml");
        row("Input image")->editor->setText(QStringLiteral("fw.bin"));
        page->outputEditor->setText(output);
        const auto before = session->contents();
        session->answerer.clear();
        page->generateButton->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        QVERIFY(imgtoolRunsByImage(runsFile()).empty());
        QCOMPARE(session->contents(), before);
    }

    // imgtool that reports success but leaves no image, or an empty one:
    // a failure naming the output, the earlier image kept, nothing saved
    // back into the template.
    void silentRunWithoutAnImage_data()
    {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("no image") << QByteArray("IMGTOOL_STANDIN_EXIT") << QByteArray("0");
        QTest::newRow("empty image") << QByteArray("IMGTOOL_STANDIN_IMAGE") << QByteArray();
    }
    void silentRunWithoutAnImage()
    {
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        silent.reset();
        const ScopedEnv run(knob.constData(), value);
        openTemplate("mcuboot-template.xml");
        page->outputEditor->setText(QStringLiteral("out.bin"));
        write("out.bin", "the earlier image");
        const QByteArray templateBefore = read("mcuboot-template.xml");
        session->answerer.clear();
        page->generateButton->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), (QStringList{"Operation in progress, please wait ...: ",
                                       "Error: Error: Fail to Generate Image " + path("out.bin")
                                           + ": imgtool ended without writing the image; the earlier image is kept \n"}));
        QCOMPARE(read("out.bin"), QByteArray("the earlier image"));
        QCOMPARE(read("mcuboot-template.xml"), templateBefore);
        QCOMPARE(QDir(session->folder()).entryList({".out.bin*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // A failed imgtool run where there was no earlier image: the last box
    // says, on one line, that nothing was written, as the command line's
    // last line does; no image, no temporary file, the template as it was.
    void failedRunWithoutAnEarlierImage_data()
    {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("box");
        QTest::newRow("tool error") << QByteArray("IMGTOOL_STANDIN_PRINT") << QByteArray("Usage: imgtool\nError: bad key\n")
                                    << QStringLiteral("Error: Error: Fail to Generate Image : bad key; nothing was written \n");
        QTest::newRow("silent failure status")
            << QByteArray("IMGTOOL_STANDIN_EXIT") << QByteArray("3")
            << QStringLiteral("Error: Error: Fail to Generate Image imgtool ended with status 3; nothing was written \n");
        QTest::newRow("no image") << QByteArray("IMGTOOL_STANDIN_EXIT") << QByteArray("0")
                                  << QStringLiteral("Error: Error: Fail to Generate Image %1: imgtool ended without "
                                                    "writing the image; nothing was written \n");
    }
    void failedRunWithoutAnEarlierImage()
    {
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        QFETCH(QString, box);
        silent.reset();
        const ScopedEnv run(knob.constData(), value);
        openTemplate("mcuboot-template.xml");
        page->outputEditor->setText(QStringLiteral("out.bin"));
        QFile::remove(path("out.bin"));
        const QByteArray templateBefore = read("mcuboot-template.xml");
        session->answerer.clear();
        page->generateButton->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), (QStringList{"Operation in progress, please wait ...: ",
                                       box.replace(QStringLiteral("%1"), path("out.bin"))}));
        QVERIFY(!QFile::exists(path("out.bin")));
        QCOMPARE(read("mcuboot-template.xml"), templateBefore);
        QCOMPARE(QDir(session->folder()).entryList({".out.bin*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // The page's editors make the same imgtool run as the command line on
    // the template the page saved its values into.
    void sameArgumentsAsTheCommandLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("sample") << "mcuboot-template.xml";
        QTest::newRow("every kind") << "every.xml";
    }
    void sameArgumentsAsTheCommandLine()
    {
        QFETCH(QString, name);
        openTemplate(name);
        for (const ImageGenPage::Row& r : page->rows()) {
            if (r.checkBox)
                r.checkBox->setChecked(!r.checkBox->isChecked());
            if (r.fileButton) {
                session->answerer.answerFileDialogs({path("fw.bin")});
                r.fileButton->click();
                ModalAnswerer::settle();
                QCOMPARE(r.editor->text(), path("fw.bin"));
            } else if (r.editor->isEnabled()) {
                r.editor->setText(r.editor->text() + QStringLiteral(".5"));
            }
        }
        // "Select Path" cancelled: the template's name as output.
        page->selectPathButton->click();
        ModalAnswerer::settle();
        page->generateButton->click();
        // The busy box is shown while imgtool runs.
        QCOMPARE(boxes(), (QStringList{"Operation in progress, please wait ...: ",
                                       "Information: Image generated successfully \n"}));

        runCommandLine({"-pb", path(name)});
        const std::vector<QStringList> runs = imgtoolRunsByImage(runsFile());
        QCOMPARE(runs.size(), std::size_t(2));
        QCOMPARE(runs[0], runs[1]);
        QCOMPARE(runs[0].last(), path(name.left(name.size() - 3) + "bin"));
        if (name == QLatin1String("every.xml")) {
            QCOMPARE(runs[0],
                     (QStringList{"sign", "-k", path("keys/root_pub.pem"), "-H", "0x400", "-S", "0x20400",
                                  "--pad-sig", "1.5", "-v", "1.0.0.5", "-s", "auto", "-d", "(2,3.0.0.5)", "-d",
                                  "(0,9.0.0)", "-E", path("enc.pem"), path("fw.bin"), path("every.bin")}));
        }
    }

    // A template that passes the schema check but then fails to parse
    // takes the earlier template's form and state away: its rows would no
    // longer match any item.
    void failedParseClearsTheForm()
    {
        openTemplate("every.xml");
        QCOMPARE(rowNames().size(), 6);
        // The check reads the sample template from its second line on, the
        // parse reads the broken markup on its first line too.
        QByteArray broken = example("mcuboot-template.xml");
        broken.insert(broken.indexOf('\n'), "<Broken>");
        write("broken.xml", broken);
        container->launchMode = 2;
        container->templatePath = path("broken.xml").toStdString();
        container->OpenMCUboot();
        QCOMPARE(boxes(), QStringList{"Error: Error: Error Parsing input XML"});
        QVERIFY(page->rows().empty());
        QVERIFY(!page->outputEditor);
        QVERIFY(page->statusLabel->text().isEmpty());
        QVERIFY(!page->separator->isVisibleTo(page));
        const Ulkey& templ = *container->templateUlkey;
        QVERIFY(!templ.mcuBootLoaded);
        QVERIFY(templ.mcuBootItems.empty());
        QVERIFY(!templ.outputEditor);
        page->generateButton->click();
        QCOMPARE(boxes().last(), QStringLiteral("Error: Error: Upload a valid input XML File"));
    }

    // A template that is a FIFO is refused at once, not waited on; the
    // form of the earlier template stays.
    void templateThatIsAFifo()
    {
        openTemplate("every.xml");
        QCOMPARE(rowNames().size(), 6);
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo.xml")).constData(), 0600), 0);
        session->answerer.clear();
        openTemplate("fifo.xml");
        QCOMPARE(boxes(), QStringList{"Error: Error: The template file " + path("fifo.xml")
                                      + " is not a regular file; it is not read"});
        QCOMPARE(rowNames().size(), 6);
    }

    void selectPath()
    {
        // Without a template there is no output row; the slot keeps
        // "output.bin" in the chosen folder.
        QDir(session->folder()).mkdir("images");
        session->answerer.answerFileDialogs({path("images")});
        page->OpenMCUbootDirectory();
        QVERIFY(!page->outputEditor);
        QCOMPARE(container->mcubootOutputFolder, path("images/output.bin"));
        openTemplate("every.xml");
        page->selectPathButton->click();
        ModalAnswerer::settle();
        QCOMPARE(page->outputEditor->text(), path("every.bin"));
        QCOMPARE(container->mcubootOutputFolder, path("images/output.bin"));
        session->answerer.answerFileDialogs({path("images")});
        page->selectPathButton->click();
        ModalAnswerer::settle();
        QCOMPARE(page->outputEditor->text(), path("images/every.bin"));
        QCOMPARE(container->mcubootOutputFolder, path("images/every.bin"));
    }

    // Started with "-ng" for a template: "Save Configuration" in place of
    // "Generate Image", the values written back, the exit status 3 or 4.
    void saveConfiguration()
    {
        container->launchMode = 1;
        container->templatePath = path("mcuboot-template.xml").toStdString();
        container->OpenMCUboot();
        QVERIFY(page->saveBox);
        QVERIFY(page->saveBox->isVisibleTo(page));
        QCOMPARE(page->saveButton->text(), QStringLiteral("Save Configuration"));
        QVERIFY(!page->generateBox->isVisibleTo(page));
        QVERIFY(!page->openButton->isEnabled());
        QCOMPARE(boxes(), QStringList{});

        row("Signing key")->editor->setText(QStringLiteral("keys/other.pem"));
        page->outputEditor->setText(QStringLiteral("out/signed.bin"));
        page->saveButton->click();
        QCOMPARE(boxes(), QStringList{"Information: Imgtool Save Configuration Success \n"});
        QCOMPARE(container->exitStatus, 3);
        const QByteArray saved = read("mcuboot-template.xml");
        QVERIFY(saved.contains("<Name>Signing key</Name>\n\t\t\t<Value>keys/other.pem</Value>"));
        QVERIFY(saved.contains("<Name>Output image</Name>\n\t\t\t<Value>out/signed.bin</Value>"));
        // The switched-off dependency keeps its value and its switch.
        QVERIFY(!saved.contains("<Name>Dependency</Name><Value>"));
        QVERIFY(saved.contains("<Enable>0</Enable>\n\t\t\t<Default>1,1.0.0</Default>"));

        // A switched-on unchanged dependency writes its image number back.
        row("Dependency")->checkBox->setChecked(true);
        page->saveButton->click();
        QVERIFY(read("mcuboot-template.xml").contains("<Name>Dependency</Name>\n\t\t\t<Value>1,1.0.0</Value>"));

        // A template that cannot be read back fails; a later save succeeds.
        const QByteArray kept = read("mcuboot-template.xml");
        QVERIFY(QFile::remove(path("mcuboot-template.xml")));
        session->answerer.clear();
        page->saveButton->click();
        QCOMPARE(boxes(), QStringList{"Error: Error: Imgtool Save Configuration Failed \n"});
        QCOMPARE(container->exitStatus, 4);
        write("mcuboot-template.xml", kept);
        page->saveButton->click();
        QCOMPARE(container->exitStatus, 3);
    }

    // At the window's minimum size every text of the sample template's form
    // reads whole, with "Generate Image" and with "Save Configuration".
    void textsFitTheMinimumWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("generate") << QStringList{"-pb", "mcuboot-template.xml"};
        QTest::newRow("save") << QStringList{"-ng", "-pb", "mcuboot-template.xml"};
    }
    void textsFitTheMinimumWindow()
    {
        QFETCH(QStringList, arguments);
        arguments.last() = path(arguments.last());
        ArgumentVector vector(arguments);
        const DesktopFont font;
        MainWindow window(vector.argc(), vector.argv());
        window.resize(window.minimumSize());
        ImageGenPage& shown = *window.pageContainer->imageGenPage;
        // The command line opened the template on the Image Gen page, in front.
        QCOMPARE(window.pageContainer->mainTabWidget->currentWidget(), &shown);
        QCOMPARE(shown.xmlEdit->text(), arguments.last());
        QVERIFY(shown.selectPathButton);
        QCOMPARE(clippedTexts(shown).join(QStringLiteral(", ")), QString());
        window.pageContainer->launchMode = 0;
    }

    void launchModeTwoKeepsGenerate()
    {
        container->launchMode = 2;
        container->templatePath = path("every.xml").toStdString();
        container->OpenMCUboot();
        QVERIFY(!page->saveBox);
        QVERIFY(page->generateBox->isVisibleTo(page));
        QVERIFY(!page->openButton->isEnabled());
        // Without a command-line path "Open" does nothing, never a dialog.
        container->templatePath.clear();
        container->OpenMCUboot();
        QCOMPARE(session->answerer.shown().size(), 0);
        QCOMPARE(rowNames().size(), 6);
    }
};

QTEST_MAIN(ImageGenPageTest)
#include "ImageGenPageTest.moc"
