// The signing page driven through its widgets: the enabling rule, the image
// overview, the output folder, "Generate SIGN" with the footer search's
// boxes, the signed image beside the command-line program's and verified by
// the openssl tool with "PublicKey.bin", the pass phrase, outputs that
// cannot be written, and a written image that does not read back.
#include <algorithm>
#include <map>

#include <sys/stat.h>


#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "LogDialog.h"
#include "MainWindow.h"
#include "OpensslTool.h"
#include "PageTestCase.h"
#include "SRecordText.h"
#include "SignedImage.h"
#include "UserLocale.h"
#include "pages/PageWidgets.h"
#include "pages/sign/SignPage.h"

namespace {

const QStringList kP256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
const char kPassPhrase[] = "correct horse";

// `size` bytes that never form a marker, with `marker` at `position`.
QByteArray imageWith(int size, int position, const QByteArray& marker)
{
    QByteArray image;
    for (int i = 0; i < size; ++i)
        image.append(static_cast<char>((i * 5 + 1) % 7));
    if (!marker.isEmpty())
        image.replace(position, marker.size(), marker);
    return image;
}

const QByteArray kStack = QByteArray::fromHex("91293723");
const QByteArray kYgm = QByteArray::fromHex("21922732");
const QByteArray kOther = QByteArray::fromHex("11987642");

} // namespace

class SignPageTest : public PageTestCase<SignPage> {
    Q_OBJECT

private:
    QTemporaryDir keys;

    void fillPage(const QString& image, const QString& key = QStringLiteral("key.pem"),
                  const QString& output = QStringLiteral("out.bin"))
    {
        session->answerer.answerFileDialogs({path(image)});
        page->inputOpen->click();
        ModalAnswerer::settle();
        page->keyEdit->setText(path(key));
        page->outputEdit->setText(path(output));
    }

    // True when the signature after the first `imageSize` bytes of the
    // signed file verifies over its first `signedSize` bytes with the key
    // of "PublicKey.bin".
    bool verifies(const QString& signedName, int imageSize, int signedSize)
    {
        const QByteArray bytes = read(signedName);
        write("signed-part.bin", bytes.left(signedSize));
        write("from-bin.der", p256PublicKeyDerOfRaw(read("PublicKey.bin")));
        return opensslVerifies(path("from-bin.der"), path("signed-part.bin"),
                               derSignatureOfRaw(bytes.mid(imageSize, 64)), true);
    }

    // The boxes shown, without the engine's reports of the signing itself
    // (the key it reads, the checks of the signature, the signature).
    QStringList pageBoxes()
    {
        static const char* const engine[] = {"Information: Reading Private Key File",
                                             "Information: ECDSA signature generated.",
                                             "Information: signature verification: ", "Information: \n(bn_sig->r"};
        QStringList shown = boxes();
        shown.erase(std::remove_if(shown.begin(), shown.end(),
                                   [](const QString& box) {
                                       return std::any_of(std::begin(engine), std::end(engine), [&](const char* text) {
                                           return box.startsWith(QLatin1String(text));
                                       });
                                   }),
                    shown.end());
        return shown;
    }

private slots:
    // The key is made once: each run of the openssl tool forks this large
    // process, which costs seconds a case under the sanitizers.
    void initTestCase()
    {
        MainWindow::setUpApplication(*qApp);
        QVERIFY(keys.isValid());
        QVERIFY(!makePrivateKey(keys.path(), "key.pem", kP256).isEmpty());
    }
    void init()
    {
        startCase();
        QVERIFY(QFile::copy(keys.filePath(QStringLiteral("key.pem")), path("key.pem")));
        write("stack.bin", imageWith(1000, 100, kStack));
    }
    void cleanup() { endCase(); }

    void pageAsBuilt()
    {
        container->showTabSet(TabSet::J2Set);
        QCOMPARE(tabTitles(*container->mainTabWidget), QStringList{"VelmoJ2 Sign"});
        QCOMPARE(tabTitles(*page->infoTabs), (QStringList{"Firmware information", "", "SIGN information"}));
        QVERIFY(!page->infoTabs->isTabEnabled(1));
        QCOMPARE(page->generateButton->text(), QStringLiteral("Generate SIGN"));
        QVERIFY(!page->generateButton->isEnabled());
        QCOMPARE(page->passPhraseEdit->echoMode(), QLineEdit::Password);
        QCOMPARE(page->versionSpin->maximum(), 255);
        QCOMPARE(page->keyOpen->toolTip(), QStringLiteral("EC Private key file Path"));
    }

    void enablingRule()
    {
        page->inputEdit->setText(path("stack.bin"));
        page->keyEdit->setText(path("key.pem"));
        QVERIFY(!page->generateButton->isEnabled());
        page->outputEdit->setText(path("out.bin"));
        QVERIFY(page->generateButton->isEnabled());
        // The pass phrase takes no part.
        page->passPhraseEdit->setText(QStringLiteral("x"));
        page->keyEdit->clear();
        QVERIFY(!page->generateButton->isEnabled());
    }

    void imageOverview_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("binary") << "image.bin" << imageWith(1536, 100, kStack) << "Binary" << QStringList{};
        QTest::newRow("S-record") << "image.srec"
                                  << sRecords(0x08000000, imageWith(64, 10, kStack)) << "S-Record"
                                  << QStringList{};
        // A type outside the four is refused in a box and still taken.
        QTest::newRow("ULK key file")
            << "a.ulk" << QByteArray::fromHex("0000f90b2000000001000000") + QByteArray(0x20, 'k') << "Not supported"
            << QStringList{"Error: Unable to create an SIGN image from the format of : a.ulk"};
    }
    void imageOverview()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QFETCH(QStringList, shown);
        write(name, bytes);
        session->answerer.answerFileDialogs({path(name)});
        page->inputOpen->click();
        QCOMPARE(boxes(), shown);
        QCOMPARE(page->signImagePath, path(name));
        QCOMPARE(container->lastFilePath, path(name));
        QCOMPARE(tableRow(*page->firmwareOverview, 0),
                 (QStringList{name, type, PageWidgets::sizeText(bytes.size())}));
        QCOMPARE(page->firmwareOverview->item(0, 0)->toolTip(), name);
        QCOMPARE(page->infoTabs->currentIndex(), 0);
    }

    void outputFolderProposesABinFile()
    {
        QDir(session->folder()).mkdir("signed");
        session->answerer.answerFileDialogs({path("signed")});
        page->outputFolderButton->click();
        QCOMPARE(page->outputEdit->text(), path("signed/out.bin"));
    }

    // The page's signed image is the command line's but for the signature,
    // and both signatures verify with "PublicKey.bin".
    void sameImageAsTheCommandLine()
    {
        fillPage("stack.bin");
        page->versionSpin->setValue(7);
        QVERIFY(page->generateButton->isEnabled());
        page->generateButton->click();
        QCOMPARE(pageBoxes(), QStringList{"Success: signature successfully created"});

        runCommandLine({"-sign", "-bin", "stack.bin", "-prvk", "key.pem", "-v", "7", "-o", "cli.bin"});

        const QByteArray image = read("stack.bin");
        const QByteArray page = read("out.bin");
        const QByteArray command = read("cli.bin");
        QCOMPARE(page.size(), image.size() + 64 + SignedImage::kFooterSize);
        QCOMPARE(page.left(image.size()), image);
        QCOMPARE(page.left(image.size()), command.left(image.size()));
        QCOMPARE(page.right(SignedImage::kFooterSize), command.right(SignedImage::kFooterSize));
        // The footer carries the version after its zeros, type and signature size.
        QCOMPARE(static_cast<unsigned char>(page.at(page.size() - 8)), 7u);
        QVERIFY(verifies("out.bin", image.size(), 104));
        QVERIFY(verifies("cli.bin", image.size(), 104));

        QCOMPARE(this->page->infoTabs->currentIndex(), 2);
        QCOMPARE(tableRow(*this->page->signOverview, 0),
                 (QStringList{"out.bin", "sign", PageWidgets::sizeText(page.size())}));
    }

    void footerKinds_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("signedSize");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("YGM") << imageWith(400, 200, kYgm) << 172
                             << QStringList{"Information: This signature will work only when updating from GRW "
                                            "v0.5.3 to v1.0.1\n",
                                            "Success: signature successfully created"};
        QTest::newRow("other") << imageWith(400, 50, kOther) << 54
                               << QStringList{"Information: Input image is of type : other Nrv image\n",
                                              "Success: signature successfully created"};
        QTest::newRow("unknown") << imageWith(400, 0, {}) << 0
                                 << QStringList{"Information: Input image is of type : Unknown Nrv image\nThe image is not signed: an "
                                                "image to sign carries one of the footer markers 91 29 37 23 "
                                                "(wireless stack image), 21 92 27 32 (YGM image) or 11 98 76 42 "
                                                "(other Nrv image), bytes in this order, and this image carries "
                                                "none",
                                                "Error: failed to extract Image and footer for signature!"};
    }
    void footerKinds()
    {
        QFETCH(QByteArray, image);
        QFETCH(int, signedSize);
        QFETCH(QStringList, shown);
        write("image.bin", image);
        fillPage("image.bin");
        session->answerer.clear();
        page->generateButton->click();
        QCOMPARE(pageBoxes(), shown);
        if (signedSize == 0) {
            QVERIFY(!QFile::exists(path("out.bin")));
            // Without a known footer the box is critical, though titled
            // "Information", and has no parent window.
            QCOMPARE(session->answerer.shown().front().icon, QMessageBox::Critical);
            QCOMPARE(session->answerer.shown().front().parent, nullptr);
            return;
        }
        QVERIFY(verifies("out.bin", image.size(), signedSize));
    }

    void passPhrase_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("signs");
        QTest::addColumn<QString>("lastBox");
        QTest::newRow("right") << QString::fromLatin1(kPassPhrase) << true
                               << "Success: signature successfully created";
        // Without a pass phrase the page says that the key needs one, and
        // the key is not read.
        QTest::newRow("none") << QString() << false
                              << "Error: The EC private key locked.pem is encrypted: enter its pass phrase in "
                                 "\"PEM pass phrase (Optional)\"";
        // A wrong pass phrase is told once, in those words.
        QTest::newRow("wrong") << QStringLiteral("wrong") << false
                               << "Error: The pass phrase does not open the EC private key locked.pem";
    }
    void passPhrase()
    {
        QFETCH(QString, typed);
        QFETCH(bool, signs);
        QFETCH(QString, lastBox);
        QVERIFY(!makeEncryptedKey(session->folder(), path("key.pem"), "locked.pem", "-aes-128-cbc",
                                  QString::fromLatin1(kPassPhrase))
                     .isEmpty());
        fillPage("stack.bin", "locked.pem");
        page->passPhraseEdit->setText(typed);
        LogDialog::logs.clear();
        page->generateButton->click();
        const QStringList shown = pageBoxes();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.last(), lastBox);
        if (!signs)
            QCOMPARE(shown, QStringList{lastBox});
        QCOMPARE(QFile::exists(path("out.bin")), signs);
        if (signs)
            QVERIFY(verifies("out.bin", 1000, 104));
        // The pass phrase is never logged.
        QVERIFY(!LogDialog::logs.join('\n').contains(QLatin1String(kPassPhrase)));
    }

    // The image signed is the one the input field names, also when typed.
    void typedPathIsSigned()
    {
        write("other.bin", imageWith(600, 300, kStack));
        fillPage("stack.bin");
        page->inputEdit->setText(path("other.bin"));
        QMetaObject::invokeMethod(page->inputEdit, "editingFinished");
        QCOMPARE(page->signImagePath, path("other.bin"));
        QCOMPARE(tableRow(*page->firmwareOverview, 0).value(0), QStringLiteral("other.bin"));
        page->generateButton->click();
        QCOMPARE(pageBoxes(), QStringList{"Success: signature successfully created"});
        QCOMPARE(read("out.bin").left(600), read("other.bin"));

        // Typed and signed at once, without leaving the field first.
        page->inputEdit->setText(path("stack.bin"));
        session->answerer.clear();
        page->generateButton->click();
        QCOMPARE(page->signImagePath, path("stack.bin"));
        QCOMPARE(read("out.bin").left(1000), read("stack.bin"));
    }

    // At the window's minimum size every text of the page reads whole, the
    // image's overview and the signed file's filled.
    void textsFitTheMinimumWindow()
    {
        ArgumentVector arguments({"-tab", "j2", "0"});
        const DesktopFont font;
        MainWindow window(arguments.argc(), arguments.argv());
        window.resize(window.minimumSize());
        SignPage& shown = *window.pageContainer->signPage;
        session->answerer.answerFileDialogs({path("stack.bin")});
        shown.inputOpen->click();
        shown.keyEdit->setText(path("key.pem"));
        shown.outputEdit->setText(path("out.bin"));
        QCOMPARE(clippedTexts(shown).join(QStringLiteral(", ")), QString());
        shown.generateButton->click();
        QCOMPARE(pageBoxes(), QStringList{"Success: signature successfully created"});
        QCOMPARE(shown.infoTabs->currentIndex(), 2);
        QCOMPARE(clippedTexts(shown).join(QStringLiteral(", ")), QString());
    }

    // An output that cannot be written (a FIFO, which no file may replace)
    // is reported; the program goes on.
    void unwritableOutputs()
    {
        QCOMPARE(::mkfifo(QFile::encodeName(path("out.fifo")).constData(), 0600), 0);
        fillPage("stack.bin", "key.pem", "out.fifo");
        page->generateButton->click();
        QStringList shown = pageBoxes();
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown.last(), QStringLiteral("Error: Error occured when preparing an SIGN image"));
        QVERIFY(shown.at(shown.size() - 2).startsWith(QLatin1String("Error: ")));
        QCOMPARE(tableRow(*page->signOverview, 0), (QStringList{"", "", ""}));
    }

    // A folder in the place of the signed image or of "PublicKey.bin"
    // beside the key, or a signed image whose folder does not exist, is
    // refused with the line of the other pages before any work: the image
    // is not signed (no box of the signing), nothing is written.
    void unwritableOutput_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("box");
        QTest::newRow("signed image") << "key.pem" << "taken.bin"
                                      << "Error: The output %1/taken.bin is a folder, not a file: nothing was written";
        QTest::newRow("PublicKey.bin")
            << "keys/key.pem" << "out.bin"
            << "Error: The output %1/keys/PublicKey.bin is a folder, not a file: nothing was written";
        QTest::newRow("missing folder")
            << "key.pem" << "none/out.bin"
            << "Error: The folder %1/none of the output %1/none/out.bin does not exist: nothing was written";
    }
    void unwritableOutput()
    {
        QFETCH(QString, key);
        QFETCH(QString, output);
        QFETCH(QString, box);
        QVERIFY(QDir(session->folder()).mkpath("keys"));
        QVERIFY(QFile::copy(path("key.pem"), path("keys/key.pem")));
        QVERIFY(QDir(session->folder()).mkpath("taken.bin/inside"));
        QVERIFY(QDir(session->folder()).mkpath("keys/PublicKey.bin/inside"));
        fillPage("stack.bin", key, output);
        const auto before = session->contents();
        session->answerer.clear();
        page->generateButton->click();
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        QCOMPARE(tableRow(*page->signOverview, 0), (QStringList{"", "", ""}));
        QCOMPARE(session->contents(), before);
    }

    // Every read of the written image fails (a preloaded library makes the
    // disk give nothing back; the case runs alone in a child process of
    // this suite that loads it): the page says so, and the earlier signed
    // image and "PublicKey.bin" stay as they were, byte for byte.
    void failedReadBackKeepsTheEarlierFiles()
    {
        const char* const variable = "QUILLON_FAIL_READ_NAME";
        if (qEnvironmentVariableIsEmpty(variable)) {
            const QFileInfo library(QStringLiteral(QUILLON_FAILING_READS));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The loader splits LD_PRELOAD at blanks, which the build path
            // may hold: the library goes by its bare name.
            environment.insert(QStringLiteral("LD_PRELOAD"), library.fileName());
            environment.insert(QStringLiteral("LD_LIBRARY_PATH"), library.absolutePath());
            // The written image bears the hidden name of "out.bin".
            environment.insert(QLatin1String(variable), QStringLiteral(".out.bin."));
            const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
            environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0") +
                                                                   (asan.isEmpty() ? QString() : ":" + asan));
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
            QVERIFY(child.waitForFinished(600000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("PASS   : SignPageTest::failedReadBackKeepsTheEarlierFiles"), output.constData());
            return;
        }
        write("out.bin", "the earlier signed image");
        write("PublicKey.bin", "the earlier public key");
        fillPage("stack.bin");
        const auto before = session->contents();
        session->answerer.clear();
        page->generateButton->click();
        QCOMPARE(pageBoxes(),
                 (QStringList{"Warning: Warning: The file " + path("out.bin") + " already exists, it will be overwritten",
                              "Error: Error: The signed image " + path("out.bin") +
                                  " does not read back as it was written (" + UserLocale::reason(EIO) +
                                  "); the earlier files are kept",
                              "Error: Error occured when preparing an SIGN image"}));
        // The write began: the folder of the runs' intent records below
        // the home folder (the session's folder) may be new; nothing else.
        auto after = session->contents();
        for (auto entry = after.begin(); entry != after.end();)
            entry = entry->first.startsWith(QLatin1String(".local")) && !before.count(entry->first) ? after.erase(entry)
                                                                                                     : std::next(entry);
        QCOMPARE(after, before);
        QCOMPARE(tableRow(*page->signOverview, 0), (QStringList{"", "", ""}));
    }

    // An output that names the image, the private key or "PublicKey.bin"
    // beside it, under any name (its own, another spelling of it, a
    // symbolic or a hard link to it), is refused before anything is signed
    // or written: every file stays as it was.
    void outputNamingAnInput_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("role");
        // The other file, as the page names it.
        QTest::addColumn<QString>("other");
        const QString key = QStringLiteral("EC private key file");
        const QString image = QStringLiteral("input image file");
        QTest::newRow("the key itself") << "key.pem" << "key.pem" << key << "key.pem";
        QTest::newRow("the key through another folder") << "key.pem" << "sub/../key.pem" << key << "key.pem";
        QTest::newRow("a link to the key") << "key.pem" << "linked.bin" << key << "key.pem";
        QTest::newRow("a hard link to the key") << "key.pem" << "hard.bin" << key << "key.pem";
        QTest::newRow("a key named like an image") << "key.bin" << "key.bin" << key << "key.bin";
        QTest::newRow("the image itself") << "key.pem" << "stack.bin" << image << "stack.bin";
        QTest::newRow("the image through another folder") << "key.pem" << "sub/../stack.bin" << image << "stack.bin";
        QTest::newRow("a link to the image") << "key.pem" << "image-link.bin" << image << "stack.bin";
        QTest::newRow("a hard link to the image") << "key.pem" << "image-hard.bin" << image << "stack.bin";
        QTest::newRow("the public key file") << "key.pem" << "PublicKey.bin" << QStringLiteral("public key file")
                                             << "PublicKey.bin";
    }
    void outputNamingAnInput()
    {
        QFETCH(QString, key);
        QFETCH(QString, output);
        QFETCH(QString, role);
        QFETCH(QString, other);
        QVERIFY(QDir(session->folder()).mkdir("sub"));
        QVERIFY(QFile::link(path("key.pem"), path("linked.bin")));
        QVERIFY(QFile::link(path("stack.bin"), path("image-link.bin")));
        hardLink("key.pem", "hard.bin");
        hardLink("stack.bin", "image-hard.bin");
        QVERIFY(QFile::copy(path("key.pem"), path("key.bin")));
        write("PublicKey.bin", "the earlier public key");
        std::map<QString, QByteArray> before;
        for (const QString& name : QDir(session->folder()).entryList(QDir::Files | QDir::System))
            before[name] = read(name);
        fillPage("stack.bin", key, output);
        page->generateButton->click();
        QCOMPARE(pageBoxes(), QStringList{QStringLiteral("Error: The output SIGN file %1 names the same file as the %2 %3")
                                              .arg(path(output), role, path(other))});
        std::map<QString, QByteArray> after;
        for (const QString& name : QDir(session->folder()).entryList(QDir::Files | QDir::System))
            after[name] = read(name);
        QCOMPARE(after, before);
    }
};

QTEST_MAIN(SignPageTest)
#include "SignPageTest.moc"
