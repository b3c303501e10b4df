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

#include "CentralWidget.h"
#include "FolderWaitBox.h"
#include "GuiTestSession.h"
#include "HeldFolder.h"
#include "LogDialog.h"
#include "MainWindow.h"
#include "PageTestCase.h"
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

    // "Give up": the set fails, the page says that nothing was written, and
    // the earlier module and clear copy stay byte for byte, with no hidden
    // file beside them.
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
                              "Error: Error while writing in the ZVL file " + path(kOut + "/out.zvl")
                                  + ": the wait for another run writing into its folder was given up; nothing was "
                                    "written and the earlier files are kept"}));
        QCOMPARE(read(kOut + "/out.zvl"), QByteArray("earlier module"));
        QCOMPARE(read(kOut + "/clear.elf"), QByteArray("earlier clear copy"));
        QCOMPARE(hiddenFiles(), QStringList());
        QVERIFY(held.held());
    }
};

QTEST_MAIN(FolderWaitBoxTest)
#include "FolderWaitBoxTest.moc"
