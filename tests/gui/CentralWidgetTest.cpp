// The page container in its two modes, its page sets, the reset steps of
// "Clear", and the road of a library message to the sink.
#include <memory>

#include <QFileInfo>
#include <QGroupBox>
#include <QLayout>
#include <QTabWidget>
#include <QtTest>

#include "AtomicFileSet.h"
#include "CentralWidget.h"
#include "RunFiles.h"
#include "pages/PageOutputs.h"
#include "pages/hsm/HsmPage.h"
#include "pages/ulk/UlkPage.h"
#include "pages/kpv/KpvPage.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/imagegen/ImageGenPage.h"
#include "pages/sign/SignPage.h"
#include "DisplayMessage.h"
#include "DisplayMng.h"
#include "GuiTestSession.h"
#include "LogDialog.h"
#include "MainWindow.h"

namespace {

// The display callback that a command-line program would have installed.
QStringList consoleLines;
// Each message is turned from wide characters into one entry, so a case can count the lines a
// command-line caller would have printed and read their prefix.
void consoleSink(int, const wchar_t* text)
{
    consoleLines.append(QString::fromWCharArray(text));
}

} // namespace

// Every case starts with a fresh GuiTestSession and an empty list of console lines; cleanup drops
// the session and clears the process-wide display callback, so a sink installed by one case, or
// the graphical sink a mode-1 container installs, never reaches the next case.
class CentralWidgetTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiTestSession> session;

private slots:
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        session = std::make_unique<GuiTestSession>();
        // Cleared here so that counts such as "exactly one line" refer only to the messages of the
        // running case.
        consoleLines.clear();
    }
    void cleanup()
    {
        session.reset();
        // DisplayMng is a single instance shared by the whole process; without this reset the
        // callback of the last container, or consoleSink, would stay installed for the following
        // case.
        DisplayMng::getInstance()->displayCallback = nullptr;
    }

    // Mode 0 must build no widget at all (no children, layout, tab widget, side panel or pages)
    // yet still give every field its default: exit status 2, launch mode 0, both tab indices 0,
    // fill byte 0xFF, an idle process, and every folder set to the application's folder.
    void headlessContainer()
    {
        DisplayMng::getInstance()->displayCallback = consoleSink;
        CentralWidget container(0, nullptr);

        QVERIFY(container.children().isEmpty());
        QVERIFY(!container.layout());
        QVERIFY(!container.parentWidget());
        QVERIFY(!container.mainTabWidget);
        QVERIFY(!container.sidePanel);
        QVERIFY(!container.kpvPage);
        QVERIFY(container.templatePath.empty());
        QCOMPARE(container.exitStatus, 2);
        QCOMPARE(container.launchMode, 0);
        QCOMPARE(container.ulkeyTabIndex, std::uint8_t(0));
        QCOMPARE(container.imageGenTabIndex, std::uint8_t(0));
        QCOMPARE(container.fileManager.fillByte, std::uint8_t(0xFF));
        QCOMPARE(container.process.state(), QProcess::NotRunning);
        const QString applicationFolder = QCoreApplication::applicationDirPath();
        // Pointers to the seven folder fields let one comparison cover each of them against the
        // same application folder.
        for (const QString* folder : {&container.lastFilePath, &container.ulkTemplatePath,
                                      &container.mcubootTemplatePath, &container.outputFolder,
                                      &container.mcubootOutputFolder, &container.ulkOutputFolder,
                                      &container.obOutputPath})
            QCOMPARE(*folder, applicationFolder);

        // Messages keep going to the caller's sink: no box, no log entry.
        QVERIFY(DisplayMng::getInstance()->displayCallback == &consoleSink);
        std::unique_ptr<FileType> record;
        // The missing file makes Open fail; since mode 0 left consoleSink in place, the error
        // arrives as exactly one console line starting with "Error: ".
        QVERIFY(!container.fileManager.Open(L"missing.hex", record, 0xFF, 0, 0));
        QCOMPARE(consoleLines.size(), 1);
        QVERIFY(consoleLines[0].startsWith(QLatin1String("Error: ")));
        // Queued dialogs get their chance to appear before the check that none was shown and that
        // the log stayed empty.
        ModalAnswerer::settle();
        QVERIFY(session->answerer.shown().isEmpty());
        QVERIFY(LogDialog::logs.isEmpty());
    }

    // Mode 1 replaces the caller's sink with displayMessage during construction, even though
    // consoleSink was installed just before.
    void containerWithPages()
    {
        DisplayMng::getInstance()->displayCallback = consoleSink;
        CentralWidget container(1, nullptr);
        QVERIFY(DisplayMng::getInstance()->displayCallback == &displayMessage);
        // The KPV set is the first one shown, with its first page current.
        QCOMPARE(tabTitles(*container.mainTabWidget),
                 (QStringList{"KPV", "KPVx", "KPV Option Bytes", "ZVL", "HSM"}));
        QCOMPARE(container.mainTabWidget->currentIndex(), 0);
        // While the K9 set is off the bar the ULkey and Image Gen indices read 7 and 8; pageSets
        // shows them become 0 and 1 once that set is shown.
        QCOMPARE(container.ulkeyTabIndex, std::uint8_t(7));
        QCOMPARE(container.imageGenTabIndex, std::uint8_t(8));
        QCOMPARE(container.sidePanel->width(), 50);
        // Margins are left 2, top 4, right 4, bottom 2.
        QCOMPARE(container.layout()->contentsMargins(), QMargins(2, 4, 4, 2));
        QCOMPARE(container.layout()->spacing(), 2);
        QCOMPARE(container.exitStatus, 2);
        QCOMPARE(container.launchMode, 0);
        QCOMPARE(container.lastFilePath, QCoreApplication::applicationDirPath());
        // Pages off the tab bar stay alive inside the tab widget.
        for (QWidget* page : std::initializer_list<QWidget*>{container.yqtPage, container.signPage, container.ulkeyPage,
                                                             container.imageGenPage})
            QVERIFY(container.mainTabWidget->isAncestorOf(page));
    }

    // Each row lists the titles the bar must show, in tab order, once the set is chosen.
    void pageSets_data()
    {
        QTest::addColumn<TabSet>("set");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("KPV") << TabSet::KpvSet << QStringList{"KPV", "KPVx", "KPV Option Bytes", "ZVL", "HSM"};
        QTest::newRow("YQT") << TabSet::YqtSet << QStringList{"YQT", "HSM"};
        QTest::newRow("J2") << TabSet::J2Set << QStringList{"VelmoJ2 Sign"};
        QTest::newRow("K9") << TabSet::K9Set << QStringList{"ULkey", "Image Gen", "License Gen", "DA CertifGen", "HSM"};
    }
    void pageSets()
    {
        QFETCH(TabSet, set);
        QFETCH(QStringList, titles);
        CentralWidget container(1, nullptr);
        // Every row starts from the J2 set with tab 0 current, so for the other sets showTabSet
        // really switches, and the current index must again be 0 afterwards.
        container.displayJ2_Tabs();
        container.mainTabWidget->setCurrentIndex(0);
        container.showTabSet(set);
        QCOMPARE(tabTitles(*container.mainTabWidget), titles);
        QCOMPARE(container.mainTabWidget->currentIndex(), 0);
        // Only the K9 set puts ULkey and Image Gen on the bar, at positions 0 and 1; every other
        // set leaves the indices at 7 and 8.
        if (set == TabSet::K9Set) {
            QCOMPARE(container.ulkeyTabIndex, std::uint8_t(0));
            QCOMPARE(container.imageGenTabIndex, std::uint8_t(1));
        } else {
            QCOMPARE(container.ulkeyTabIndex, std::uint8_t(7));
            QCOMPARE(container.imageGenTabIndex, std::uint8_t(8));
        }
    }

    // Each display call must put its set's first page at position 0; the last switch back to KPV
    // also checks that HSM returns at position 4.
    void pageSetSwitches()
    {
        CentralWidget container(1, nullptr);
        container.displayYQT_Tabs();
        QCOMPARE(container.mainTabWidget->widget(0), container.yqtPage);
        container.displayK9_Tabs();
        QCOMPARE(container.mainTabWidget->widget(0), container.ulkeyPage);
        container.displayJ2_Tabs();
        QCOMPARE(container.mainTabWidget->widget(0), static_cast<QWidget*>(container.signPage));
        container.displayKPV_Tabs();
        QCOMPARE(container.mainTabWidget->widget(0), container.kpvPage);
        QCOMPARE(container.mainTabWidget->widget(4), container.hsmPage);
    }

    // Keys match whatever their case ("kpv", "KPV", "Yqt"), while "kpvx", "zvl" and the empty key
    // are unknown.
    void pageSetKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("known");
        QTest::addColumn<TabSet>("set");
        QTest::newRow("kpv") << "kpv" << true << TabSet::KpvSet;
        QTest::newRow("KPV") << "KPV" << true << TabSet::KpvSet;
        QTest::newRow("Yqt") << "Yqt" << true << TabSet::YqtSet;
        QTest::newRow("j2") << "j2" << true << TabSet::J2Set;
        QTest::newRow("K9") << "K9" << true << TabSet::K9Set;
        QTest::newRow("kpvx") << "kpvx" << false << TabSet::KpvSet;
        QTest::newRow("empty") << "" << false << TabSet::KpvSet;
        QTest::newRow("zvl") << "zvl" << false << TabSet::KpvSet;
    }
    void pageSetKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, known);
        QFETCH(TabSet, set);
        // found starts as KpvSet, the same value every unknown-key row expects, so those rows
        // check the returned false.
        TabSet found = TabSet::KpvSet;
        QCOMPARE(CentralWidget::tabSetFromKey(key, found), known);
        QCOMPARE(found, set);
    }

    void clearRunsTheStepsOfBuiltPages()
    {
        CentralWidget container(1, nullptr);
        // Running with no step registered must do nothing; steps added afterwards run in the order
        // they were added.
        container.runClearSteps();
        QStringList order;
        container.pageContext.addClearStep([&order] { order.append("KPV"); });
        container.pageContext.addClearStep([&order] { order.append("HSM"); });
        container.runClearSteps();
        QCOMPARE(order, (QStringList{"KPV", "HSM"}));
    }

    // The one writing step of the pages: an output that names an input is
    // refused before anything and nothing is written through the refused
    // step; a file that was not among the checked outputs is never written
    // through it.
    void writingStepWritesOnlyCheckedOutputs()
    {
        CentralWidget container(1, nullptr);
        // The clash below uses one real file as both the firmware input and the KPV output.
        QVERIFY(session->write("in.bin", "input"));
        RunFiles clashing;
        clashing.read(session->path("in.bin"), QStringLiteral("firmware file"));
        clashing.written(session->path("in.bin"), QStringLiteral("output KPV file"));
        // The refusal is decided when the PageOutputs is built, from the run's read and written
        // files, before any write is tried.
        const PageOutputs refused(container.pageContext, clashing);
        QVERIFY(refused.refused());
        AtomicFileSet set;
        set.add(session->path("in.bin"), "new bytes");
        // Writing a whole AtomicFileSet through the refused step fails as CannotCreate and the
        // input keeps its bytes "input".
        QCOMPARE(refused.write(set), AtomicFileWriter::Result::CannotCreate);
        QCOMPARE(session->read("in.bin"), QByteArray("input"));

        RunFiles output;
        output.written(session->path("out.bin"), QStringLiteral("output KPV file"));
        const PageOutputs checked(container.pageContext, output);
        QVERIFY(!checked.refused());
        // other.bin was never listed as written, so the write fails and no file appears, while
        // out.bin, listed and checked, is written.
        QCOMPARE(checked.write(session->path("other.bin"), "x"), AtomicFileWriter::Result::CannotCreate);
        QVERIFY(!QFileInfo::exists(session->path("other.bin")));
        QCOMPARE(checked.write(session->path("out.bin"), "x"), AtomicFileWriter::Result::Written);
        QCOMPARE(session->read("out.bin"), QByteArray("x"));
        ModalAnswerer::settle();
        const QString folder = session->folder();
        // Exactly two boxes, in order: the clash naming the output label then the input label, and
        // the unchecked output; the successful write adds none.
        QCOMPARE(session->boxes(),
                 (QStringList{QStringLiteral("Error: The output KPV file %1/in.bin names the same file as the firmware "
                                             "file %1/in.bin")
                                  .arg(folder),
                              QStringLiteral("Error: The output %1/other.bin was not checked before the write: "
                                             "nothing was written")
                                  .arg(folder)}));
    }

    // A message raised inside the library or the loader after the container
    // was built reaches the graphical sink exactly once.
    void libraryMessageReachesTheSinkOnce()
    {
        CentralWidget container(1, nullptr);
        std::unique_ptr<FileType> record;
        // With the mode-1 container the same failing Open gives one box titled "Error" and one log
        // entry instead of a console line.
        QVERIFY(!container.fileManager.Open(L"missing.hex", record, 0xFF, 0, 0));
        ModalAnswerer::settle();
        QCOMPARE(session->answerer.shown().size(), 1);
        QCOMPARE(session->answerer.shown()[0].title, QStringLiteral("Error"));
        QVERIFY(session->answerer.shown()[0].text.startsWith(QLatin1String("Error: ")));
        QCOMPARE(LogDialog::logs.size(), 1);

        // Only the answerer is cleared, not the log, so the second message brings the log to 2
        // entries.
        session->answerer.clear();
        // A 15-byte key, one byte short of 16, makes the preparation fail with "(found 15)" and
        // return an empty package.
        QByteArray key(15, '\0'), nonce(12, '\0');
        const QByteArray package = container.preparation.KPVPreparation(
            nullptr, false, {}, nullptr, key, nonce, 0, false, {}, 0, 0, nullptr, 0, nullptr, nullptr, {});
        QVERIFY(package.isEmpty());
        ModalAnswerer::settle();
        QCOMPARE(session->answerer.boxSummaries(),
                 QStringList{"Error: Error: The key must be 16 bytes long (found 15)"});
        QCOMPARE(LogDialog::logs.size(), 2);
    }
};

// QTEST_MAIN creates the application object and runs every private slot in order.
QTEST_MAIN(CentralWidgetTest)
#include "CentralWidgetTest.moc"
