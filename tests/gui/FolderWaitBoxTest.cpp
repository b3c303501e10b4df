// The wait of the graphical program for a folder that another run holds
// (here the test, through flock), driven through the ZVL page's widgets:
// the box names the folder while the window keeps handling its events and
// takes no click of the page, and the set takes its places as soon as the
// folder is free, without a click; given up, nothing is written and every
// earlier file stays as it was.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "CentralWidget.h"
#include "FolderWaitBox.h"
#include "GuiTestSession.h"
#include "HeldFolder.h"
#include "IntelHexRecord.h"
#include "LogDialog.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "pages/orx/OrxPage.h"
#include "pages/sign/SignPage.h"
#include "pages/zvl/ZvlPage.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
const QByteArray kSecurityVersion = QByteArray::fromHex("0a000000000000000000000000000001");
const QString kOut = QStringLiteral("sortie é");

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Delivers events until `done` holds, for a minute at most (a bound on a
// hang, not a measure of speed); whether it then holds.
bool deliverUntil(const std::function<bool()>& done)
{
    for (int round = 0; round < 6000 && !done(); ++round)
        QTest::qWait(10);
    return done();
}

// A P-256 private key in PEM, made here rather than by the openssl tool.
QByteArray p256PrivateKeyPem()
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QByteArray();
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, static_cast<int>(size));
}

// An image of the wireless stack: its footer marker at byte 100.
QByteArray stackImage()
{
    QByteArray image;
    for (int i = 0; i < 1000; ++i)
        image.append(static_cast<char>((i * 5 + 1) % 7));
    return image.replace(100, 4, QByteArray::fromHex("91293723"));
}

} // namespace

class FolderWaitBoxTest : public PageTestCase<ZvlPage> {
    Q_OBJECT

private:
    QString waitingBox() const
    {
        return QStringLiteral("Waiting: Waiting for another run writing into the folder ") + path(kOut);
    }
    // The one question before an earlier module and clear copy in kOut are
    // replaced.
    QString setQuestion() const
    {
        return QStringLiteral("File exists: The folder %1 already holds 2 files of this set, do you want to overwrite "
                              "them ?")
            .arg(path(kOut));
    }
    // A page ready to write its module and clear copy into the folder kOut.
    void fillPage()
    {
        page->elfEdit->setText(path("firmware.elf"));
        emit page->elfEdit->editingFinished();
        page->sectionCombo->setCurrentText(QStringLiteral(".isr_vector"));
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->svEdit->setText(path("sv.bin"));
        page->outputEdit->setText(path(kOut + "/out.zvl"));
        page->clearEdit->setText(path(kOut + "/clear.elf"));
        page->hashCheck->setChecked(true);
        QVERIFY(page->generateButton->isEnabled());
    }
    // Clicks "Generate ZVL" as a user does, through the window system, so
    // that a modal box in front holds the click back.
    void clickGenerateThroughTheWindow()
    {
        QPushButton* button = page->generateButton;
        QTest::mouseClick(container->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(container.get(), button->rect().center()));
    }
    int shownWaitingBoxes() const
    {
        int count = 0;
        for (const ShownDialog& dialog : session->answerer.shown())
            count += dialog.title == QLatin1String(FolderWaitBox::kTitle) ? 1 : 0;
        return count;
    }
    QStringList hiddenFiles() const
    {
        return QDir(path(kOut)).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    }

private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        startCase();
        QVERIFY(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("firmware.elf")));
        write("key.bin", kKey);
        write("nonce.bin", kNonce);
        write("sv.bin", kSecurityVersion);
        QVERIFY(QDir(session->folder()).mkpath(kOut));
        container->mainTabWidget->setCurrentWidget(page);
        container->show();
        QVERIFY(QTest::qWaitForWindowExposed(container.get()));
    }
    void cleanup() { endCase(); }

    // While the folder is held, the box names it, is application-modal and
    // offers to give up; the window repaints and handles its events, and a
    // click on "Generate ZVL" starts no second write. Once the folder is
    // free, the box closes by itself and the module and clear copy are
    // written, the same as the command line's; the log keeps the wait.
    void waitsAnswerablyAndWritesOnceTheFolderIsFree()
    {
        fillPage();
        HeldFolder held(path(kOut));
        QVERIFY(held.held());
        PaintCounter paints;
        page->installEventFilter(&paints);

        bool inspected = false;
        bool notWrittenWhileWaiting = false;
        bool repainted = false;
        bool queuedCallRan = false;
        bool modalInFront = false;
        int waitingAfterClick = -1;
        bool closedByItself = false;
        QString button;
        session->answerer.setInspector([&](QDialog* dialog) {
            if (dialog->windowTitle() != QLatin1String(FolderWaitBox::kTitle) || inspected)
                return;
            inspected = true;
            auto* box = qobject_cast<QMessageBox*>(dialog);
            button = box && !box->buttons().isEmpty() ? box->buttons().first()->text() : QString();
            notWrittenWhileWaiting = !QFile::exists(path(kOut + "/out.zvl"));
            modalInFront = dialog->windowModality() == Qt::ApplicationModal
                && QApplication::activeModalWidget() == dialog;

            const int before = paints.count;
            page->update();
            QTimer::singleShot(0, container.get(), [&queuedCallRan] { queuedCallRan = true; });
            repainted = deliverUntil([&] { return paints.count > before && queuedCallRan; });

            clickGenerateThroughTheWindow();
            ModalAnswerer::settle();
            waitingAfterClick = shownWaitingBoxes();

            // The other run ends: no click on the box.
            held.release();
            const QPointer<QDialog> guarded(dialog);
            closedByItself = deliverUntil([&guarded] { return !guarded || !guarded->isVisible(); });
        });
        page->generateButton->click();
        session->answerer.setInspector({});

        QVERIFY(inspected);
        QCOMPARE(button, QString::fromLatin1(FolderWaitBox::kGiveUp));
        QVERIFY(notWrittenWhileWaiting);
        QVERIFY(modalInFront);
        QVERIFY(repainted);
        QCOMPARE(waitingAfterClick, 1);
        QVERIFY(closedByItself);
        QCOMPARE(boxes(), (QStringList{waitingBox(), "Information: ZVL successfully created"}));
        const ShownDialog& shown = session->answerer.shown().first();
        QCOMPARE(shown.icon, QMessageBox::Warning);
        QCOMPARE(shown.textFormat, Qt::PlainText);
        const QString logged = QStringLiteral("Warning: Waiting for another run writing into the folder ") + path(kOut);
        QCOMPARE(std::count_if(LogDialog::logs.cbegin(), LogDialog::logs.cend(),
                               [&logged](const QString& entry) { return entry.endsWith(logged); }),
                 1);

        runCommandLine({"-zvl", "-elf", path("firmware.elf"), "-s", ".isr_vector", "-k", path("key.bin"), "-n",
                        path("nonce.bin"), "-sv", path("sv.bin"), "-o", path("cli.zvl"), "-c", path("cli.elf")});
        QCOMPARE(read(kOut + "/out.zvl"), read("cli.zvl"));
        QCOMPARE(read(kOut + "/clear.elf"), read("cli.elf"));
        QCOMPARE(hiddenFiles(), QStringList());

        // Without a box in front, the same click reaches the page: it asks
        // before it replaces the set (and is told no).
        session->answerer.clear();
        clickGenerateThroughTheWindow();
        QCOMPARE(boxes(), (QStringList{setQuestion(),
                                       "Information: ZVL not created: nothing was written, the existing files are "
                                       "kept"}));
    }

    // "Give up": the set fails, the page tells the user's choice in an
    // information box naming the set's folder (no error), and the earlier
    // module and clear copy stay byte for byte, with no hidden file beside
    // them.
    void givingUpWritesNothing()
    {
        fillPage();
        write(kOut + "/out.zvl", "earlier module");
        write(kOut + "/clear.elf", "earlier clear copy");
        HeldFolder held(path(kOut));
        QVERIFY(held.held());
        // The set may be replaced; then the wait is given up.
        session->answerer.answerBoxes({QMessageBox::Yes, QMessageBox::Cancel});
        page->generateButton->click();
        QCOMPARE(boxes(),
                 (QStringList{setQuestion(), waitingBox(),
                              "Information: ZVL not created: you gave up waiting for another run writing into the "
                              "folder "
                                  + path(kOut) + "; nothing was written, the existing files are kept"}));
        QCOMPARE(session->answerer.shown().last().icon, QMessageBox::Information);
        QCOMPARE(read(kOut + "/out.zvl"), QByteArray("earlier module"));
        QCOMPARE(read(kOut + "/clear.elf"), QByteArray("earlier clear copy"));
        QCOMPARE(hiddenFiles(), QStringList());
        QVERIFY(held.held());
    }

    // The other pages that write a set wait the same way and tell a wait
    // given up the same way: an information box naming the folder, no
    // error, nothing written.
    void givingUpOnTheOtherPages_data()
    {
        QTest::addColumn<QString>("pageName");
        QTest::newRow("signing page") << "SIGN image";
        QTest::newRow("ORX page") << "ORX";
    }
    void givingUpOnTheOtherPages()
    {
        QFETCH(QString, pageName);
        QStringList outputs;
        QPushButton* button = nullptr;
        if (pageName == QLatin1String("ORX")) {
            container->InitOrxTab();
            OrxPage* orx = container->orxPage;
            QVERIFY(orx);
            QByteArray firmware;
            for (int i = 0; i < 700; ++i)
                firmware.append(static_cast<char>(i * 7 + 3));
            write("fw.hex", intelHex(0x08004000, firmware));
            orx->orxFirmwareEdit->setText(path("fw.hex"));
            orx->orxKeyEdit->setText(path("key.bin"));
            orx->orxNonceEdit->setText(path("nonce.bin"));
            orx->orxHeaderEdit->setText(path(kOut + "/fw.orxh"));
            orx->orxImageEdit->setText(path(kOut + "/fw.orx"));
            outputs << kOut + "/fw.orxh" << kOut + "/fw.orx";
            // No page set shows the page: connected as a container that
            // offers it connects it.
            button = orx->orxGenerateButton;
            connect(button, &QPushButton::clicked, container.get(), &CentralWidget::GenerateOrx);
        } else {
            SignPage* sign = container->signPage;
            QVERIFY(sign);
            const QByteArray key = p256PrivateKeyPem();
            QVERIFY(!key.isEmpty());
            write("key.pem", key);
            write("stack.bin", stackImage());
            sign->inputEdit->setText(path("stack.bin"));
            sign->keyEdit->setText(path("key.pem"));
            sign->outputEdit->setText(path(kOut + "/signed.bin"));
            outputs << kOut + "/signed.bin" << "PublicKey.bin";
            button = sign->generateButton;
        }
        QVERIFY(button->isEnabled());
        HeldFolder held(path(kOut));
        QVERIFY(held.held());
        // The boxes of the signing itself get OK; the wait's box, whose one
        // button is "Give up", is given up.
        button->click();
        const QStringList shown = boxes();
        QVERIFY2(shown.contains(waitingBox()), qPrintable(shown.join('|')));
        QCOMPARE(shown.last(), "Information: " + pageName
                                   + " not created: you gave up waiting for another run writing into the folder "
                                   + path(kOut) + "; nothing was written, the existing files are kept");
        QCOMPARE(session->answerer.shown().last().icon, QMessageBox::Information);
        QVERIFY2(shown.filter(QRegularExpression("^Error: ")).isEmpty(), qPrintable(shown.join('|')));
        for (const QString& output : outputs)
            QVERIFY2(!QFile::exists(path(output)), qPrintable(output));
        QCOMPARE(hiddenFiles(), QStringList());
    }
};

QTEST_MAIN(FolderWaitBoxTest)
#include "FolderWaitBoxTest.moc"
