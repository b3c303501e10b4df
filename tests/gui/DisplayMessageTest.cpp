// The graphical message sink and the log window.
#include <memory>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include "DisplayMessage.h"
#include "DisplayMng.h"
#include "GuiTestSession.h"
#include "LogDialog.h"
#include "MainWindow.h"
#include "MessageBoxFitRule.h"
#include "SetOutcomes.h"
#include "StoppedRunLine.h"
#include "TerminationRequests.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

// Test class for the graphical message sink and the log window; each test gets a fresh session
// from init, which is dropped again in cleanup.
class DisplayMessageTest : public QObject {
    Q_OBJECT

private:
    // Made again for every test by init and released in cleanup; it holds the answerer that closes
    // modal dialogs and records what each one showed.
    std::unique_ptr<GuiTestSession> session;

private slots:
    void init()
    {
        session = std::make_unique<GuiTestSession>();
        // Routes the manager's logMessage calls to displayMessage, so messages raised through the
        // manager produce boxes and log entries as they would in the program.
        DisplayMng::getInstance()->displayCallback = displayMessage;
    }
    void cleanup()
    {
        // Cleared before the session is released, so a message raised after the test cannot reach
        // the graphical sink once the answerer is gone.
        DisplayMng::getInstance()->displayCallback = nullptr;
        session.reset();
    }

    // Each level raised through the manager: the box it gives, if any, and
    // its one log entry.
    void levels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("boxTitle");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("logged");

        // Rows that expect no box carry NoIcon and an empty title; levels then only checks that
        // nothing was shown.
        const int none = QMessageBox::NoIcon;
        QTest::newRow("0 plain") << 0 << "Payload preparation started" << "" << none << "Payload preparation started";
        QTest::newRow("1 detail") << 1 << "Image generated successfully" << "Information"
                                  << int(QMessageBox::Information) << "Image generated successfully";
        QTest::newRow("2 success") << 2 << "KPV generation SUCCESS" << "" << none << "KPV generation SUCCESS";
        QTest::newRow("3 title") << 3 << "KPV" << "" << none << "KPV";
        QTest::newRow("4 warning") << 4 << "The file a.kpv already exists" << "Warning" << int(QMessageBox::Warning)
                                   << "Warning: The file a.kpv already exists";
        // Same level as the warning row but no box: this notice is only logged, with the "Warning:
        // " prefix.
        QTest::newRow("4 option-byte notice") << 4 << "Failed to locate an option bytes area" << "" << none
                                              << "Warning: Failed to locate an option bytes area";
        QTest::newRow("5 error") << 5 << "Encryption failed" << "Error" << int(QMessageBox::Critical)
                                 << "Error: Encryption failed";
        // An error whose text starts like the option-byte notice still gets its Critical box, so
        // the notice is not recognised by the words "Failed to locate" alone.
        QTest::newRow("5 error mentioning the notice")
            << 5 << "Failed to locate the file" << "Error" << int(QMessageBox::Critical)
            << "Error: Failed to locate the file";
        QTest::newRow("6 verbose") << 6 << "detail 1" << "" << none << "detail 1";
        QTest::newRow("7 verbose") << 7 << "detail 2" << "" << none << "detail 2";
        QTest::newRow("8 verbose") << 8 << "ORX header prepared" << "" << none << "ORX header prepared";
        // Levels 10 and 11 log with the warning and error prefixes but raise no box.
        QTest::newRow("10 warning form") << 10 << "noted" << "" << none << "Warning: noted";
        QTest::newRow("11 error form") << 11 << "noted" << "" << none << "Error: noted";
    }
    void levels()
    {
        QFETCH(int, level);
        QFETCH(QString, text);
        QFETCH(QString, boxTitle);
        QFETCH(int, icon);
        QFETCH(QString, logged);

        DisplayMng::getInstance()->logMessage(level, L"%s", text.toUtf8().constData());
        // Settles pending events before the answerer's record of shown dialogs is read.
        ModalAnswerer::settle();

        const QVector<ShownDialog>& shown = session->answerer.shown();
        if (boxTitle.isEmpty()) {
            QVERIFY(shown.isEmpty());
        } else {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].className, QStringLiteral("QMessageBox"));
            QCOMPARE(shown[0].title, boxTitle);
            // The box text is the logged text including its prefix, e.g. level 4 "The file a.kpv
            // already exists" shows "Warning: The file a.kpv already exists".
            QCOMPARE(shown[0].text, logged);
            QCOMPARE(int(shown[0].icon), icon);
            QVERIFY(shown[0].modal);
            QVERIFY(!shown[0].parent);
            QCOMPARE(shown[0].textFormat, Qt::PlainText);
        }
        QCOMPARE(LogDialog::logs.size(), 1);
        // The stamp is hh:mm:ss:zzz followed by a space, 13 characters in all.
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d "));
        QVERIFY2(stamp.match(LogDialog::logs[0]).hasMatch(), qPrintable(LogDialog::logs[0]));
        // Skips the 13-character stamp, e.g. "09:05:03:007 Encryption failed" leaves "Encryption
        // failed".
        QCOMPARE(LogDialog::logs[0].mid(13), logged);
    }

    void logEntryFormat_data()
    {
        QTest::addColumn<QTime>("arrival");
        QTest::addColumn<QString>("entry");
        // Each field is zero-padded, and milliseconds take three digits: 7 ms becomes "007".
        QTest::newRow("7 ms after 9:05:03") << QTime(9, 5, 3, 7) << "09:05:03:007 text";
        QTest::newRow("midnight") << QTime(0, 0, 0, 0) << "00:00:00:000 text";
        QTest::newRow("last millisecond") << QTime(23, 59, 59, 999) << "23:59:59:999 text";
    }
    void logEntryFormat()
    {
        QFETCH(QTime, arrival);
        QFETCH(QString, entry);
        QCOMPARE(logEntry(arrival, QStringLiteral("text")), entry);
    }

    // The entry is in the list, stamped, while the box is still open.
    void loggedBeforeTheBox()
    {
        QStringList logsWhileShown;
        // The inspector runs while the box is open, so the copy shows what the log held at that
        // moment.
        session->answerer.setInspector([&logsWhileShown](QDialog*) { logsWhileShown = LogDialog::logs; });
        displayMessage(Error, L"Error: Wrong Input Key File");
        QCOMPARE(logsWhileShown.size(), 1);
        QVERIFY(logsWhileShown[0].endsWith(QLatin1String(" Error: Wrong Input Key File")));
        // The first 12 characters must parse back as a time in the stamp's own format.
        QVERIFY(QTime::fromString(logsWhileShown[0].left(12), QStringLiteral("hh:mm:ss:zzz")).isValid());
        // Nothing more is added to the log after the box closes.
        QCOMPARE(LogDialog::logs, logsWhileShown);
    }

    // A message raised while a box is open gets its own box and is logged
    // after the first.
    void messageWhileABoxIsOpen()
    {
        bool raised = false;
        // The flag limits the nested message to the first box; otherwise every box, including the
        // nested one, would raise another and never stop.
        session->answerer.setInspector([&raised](QDialog*) {
            if (!raised) {
                raised = true;
                DisplayMng::getInstance()->logMessage(Warning, L"second");
            }
        });
        DisplayMng::getInstance()->logMessage(Detail, L"first");
        ModalAnswerer::settle();
        // Each summary is title then text; the nested warning's text carries its own "Warning: "
        // prefix, hence the repeated word.
        QCOMPARE(session->answerer.boxSummaries(), (QStringList{"Information: first", "Warning: Warning: second"}));
        QCOMPARE(LogDialog::logs.size(), 2);
        QVERIFY(LogDialog::logs[0].endsWith(QLatin1String(" first")));
        QVERIFY(LogDialog::logs[1].endsWith(QLatin1String(" Warning: second")));
    }

    void logWindow()
    {
        // The list is set directly, without the stamping step; one entry contains angle brackets.
        LogDialog::logs = QStringList{"09:05:03:007 first", "09:05:04:000 <Value> quoted", "09:05:05:100 last"};
        LogDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Log"));
        QCOMPARE(dialog.minimumSize(), QSize(400, 480));
        QCOMPARE(dialog.maximumSize(), QSize(400, 480));
        QVERIFY(dialog.textView->isReadOnly());
        // The view starts empty; entries only appear after ReadLogs.
        QVERIFY(dialog.textView->toPlainText().isEmpty());

        dialog.ReadLogs();
        const QTextDocument* document = dialog.textView->document();
        // One block per entry. The "<Value>" line must come back exactly as written, so the
        // entries are shown as plain text rather than markup.
        QCOMPARE(document->blockCount(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(document->findBlockByNumber(i).text(), LogDialog::logs[i]);
    }

    void emptyLogWindow()
    {
        LogDialog dialog;
        // The view stays empty after ReadLogs. This relies on the list starting each test empty,
        // as levels does when it expects exactly one entry.
        dialog.ReadLogs();
        QVERIFY(dialog.textView->toPlainText().isEmpty());
    }

    // What the answerer does with a file dialog, so that pages that ask for
    // files can be driven without a person.
    void fileDialogsAreAnswered()
    {
        // Scripted answers are used in order: the first returns the path, and the empty second one
        // acts as a cancel.
        session->answerer.answerFileDialogs({session->folder() + QStringLiteral("/key.bin"), QString()});
        const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open file"), session->folder());
        const QString cancelled = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open file"), session->folder());
        // A third dialog has no scripted answer left and also returns empty.
        const QString unscripted =
            QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select folder"), session->folder());
        QCOMPARE(chosen, session->folder() + QStringLiteral("/key.bin"));
        QVERIFY(cancelled.isEmpty());
        QVERIFY(unscripted.isEmpty());
        // All three dialogs are recorded, whether they were answered, cancelled or unscripted.
        QCOMPARE(session->answerer.shown().size(), 3);
        QCOMPARE(session->answerer.shown()[0].className, QStringLiteral("QFileDialog"));
        QCOMPARE(session->answerer.shown()[0].title, QStringLiteral("Open file"));
        QCOMPARE(session->answerer.shown()[2].title, QStringLiteral("Select folder"));
    }

    // Texts that a box cannot show whole in its place on a screen: the box,
    // over the main window at its minimum size, still lies within the
    // screen's available area, its OK button lies there, uncovered, and a
    // click on it closes the box, and the whole text scrolls into view.
    void longTextsScrollWithinTheScreen_data()
    {
        QTest::addColumn<QString>("text");
        for (const auto& [name, text] : longBoxTexts())
            QTest::newRow(name) << text;
    }
    void longTextsScrollWithinTheScreen()
    {
        QFETCH(QString, text);
        // Sets up the application as the program does, so the box is measured under the program's
        // own style.
        MainWindow::setUpApplication(*qApp);
        ArgumentVector arguments({});
        MainWindow window(arguments.argc(), arguments.argv());
        window.resize(window.minimumSize());
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QString shownText;
        QStringList faults;
        bool closedByTheClick = false;
        session->answerer.setInspector([&](QDialog* dialog) {
            auto* shown = qobject_cast<QMessageBox*>(dialog);
            if (!shown)
                return;
            // The text, the fault list and the closing are taken while the box is open, because
            // once the inspector returns the box is gone.
            shownText = shown->text();
            faults = boxFaults(*shown);
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
            // The click on OK must be what hides the box; if OK were covered or off the screen,
            // the box would still be visible here.
            closedByTheClick = !shown->isVisible();
        });
        displayMessage(Warning, text.toStdWString().c_str());
        ModalAnswerer::settle();
        // The style sheet set above applies to the whole application, so it is cleared to keep
        // later tests from running under it.
        qApp->setStyleSheet(QString());

        QCOMPARE(shownText, text);
        // Joining the faults compares them as one string, so a failure lists every fault found.
        QCOMPARE(faults.join(QStringLiteral(", ")), QString());
        QVERIFY(closedByTheClick);
    }

    // A box that fits its screen and shows its whole text is laid out as
    // without the rule: its text where Qt puts it, at the size Qt gives.
    void boxesThatFitStayAsTheyAre()
    {
        MessageBoxFitRule::install();
        // Looks only among the application's direct children, where install is expected to have
        // put the rule.
        QObject* rule = qApp->findChild<MessageBoxFitRule*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(rule);
        QList<QSize> sizes;
        bool textInItsPlace = true;
        session->answerer.setInspector([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box)
                return;
            sizes << box->size();
            // The text stays in place when its label is still a direct child of the box and no
            // scroll area was added.
            textInItsPlace = textInItsPlace && box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->parentWidget() == box &&
                             !box->findChild<QScrollArea*>();
        });
        QString paragraph;
        // Twelve sentences make a paragraph long enough to wrap, yet it still fits the screen.
        for (int i = 0; i < 12; ++i)
            paragraph += QStringLiteral("The file out%1.kpv already exists. ").arg(i);
        for (const QString& text : {QStringLiteral("The file a.kpv already exists"), paragraph}) {
            // Each text is shown once without the filter and once with it, so the sizes arrive in
            // pairs: 0 and 1 for the short text, 2 and 3 for the paragraph.
            qApp->removeEventFilter(rule);
            displayMessage(Warning, text.toStdWString().c_str());
            qApp->installEventFilter(rule);
            displayMessage(Warning, text.toStdWString().c_str());
        }
        QCOMPARE(sizes.size(), 4);
        QCOMPARE(sizes[1], sizes[0]);
        QCOMPARE(sizes[3], sizes[2]);
        QVERIFY(textInItsPlace);
    }

    // The graphical program's stop line (StoppedRunLine). The sets a job
    // wrote stay while it writes (a wait for another run's folder turns the
    // event loop) and are forgotten once the program waits for its user. A
    // request that work on files recorded ends the program with the line on
    // its descriptor, and the box a page shows meanwhile says that line.
    // Last: a request once recorded stays for the life of the process.
    void stopLineInEveryBox()
    {
        int said[2];
        // The read end is non-blocking, so the read at the end returns at once instead of hanging
        // if nothing was written.
        QCOMPARE(::pipe2(said, O_CLOEXEC | O_NONBLOCK), 0);
        // The stop line is written to the pipe's write end.
        TerminationRequests::install(said[1], "");
        auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
        QVERIFY(application);
        // Deleted at the end of the test.
        auto* rule = new StoppedRunLine(*application);
        // The main event loop, turned until it waits.
        const auto waitForTheUser = [] {
            QEventLoop loop;
            // A 10 ms timer ends the loop, which turns the event loop briefly the way a wait for
            // the user would.
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        };
        const QString general = QStringLiteral("Stopped by SIGTERM: no file is left half written; each set of files "
                                               "is whole, as it was before the run or as the run wrote it");

        // Records one new file as a set the job wrote.
        SetOutcomes::note({SetOutcomes::held(QStringLiteral("/w/a.kpv"), SetOutcomes::Holds::New)});
        {
            // While the guard is held, the recorded set survives a turn of the event loop.
            const TerminationRequests::Guard writing;
            waitForTheUser();
        }
        // The line names the file and its folder separately: "/w/a.kpv" gives "a.kpv in /w".
        QCOMPARE(TerminationRequests::stoppedLine(SIGTERM),
                 QStringLiteral("Stopped by SIGTERM: no file is left half written; the new file is in place: a.kpv in "
                                "/w"));
        waitForTheUser();
        // Once the program has waited for its user outside a guard, the set is forgotten and only
        // the general line remains.
        QCOMPARE(TerminationRequests::stoppedLine(SIGTERM), general);

        SetOutcomes::note({SetOutcomes::held(QStringLiteral("/w/out.orxh"), SetOutcomes::Holds::New),
                           SetOutcomes::held(QStringLiteral("/w/out.orx"), SetOutcomes::Holds::New)});
        {
            const TerminationRequests::Guard writing;
            // Raised inside the guard, the signal is recorded rather than acted on straight away.
            QCOMPARE(::raise(SIGTERM), 0);
        }
        // The request stays pending after the guard ends.
        QCOMPARE(TerminationRequests::pending(), SIGTERM);
        const QString line = QStringLiteral("Stopped by SIGTERM: no file is left half written; the new files are in "
                                            "place: out.orxh and out.orx in /w");
        QMessageBox box(QMessageBox::Information, QStringLiteral("Success"), QStringLiteral("ORX successfully created"),
                        QMessageBox::Ok);
        // The box asked for success, but it is shown titled "Stopped" with the stop line instead.
        box.exec();
        ModalAnswerer::settle();
        QCOMPARE(session->answerer.boxSummaries(), QStringList{QStringLiteral("Stopped: ") + line});
        char bytes[512] = {};
        // One byte is left unread so the buffer keeps a terminating zero; got is -1 if the pipe is
        // empty, which the check below turns into an empty array.
        const ssize_t got = ::read(said[0], bytes, sizeof bytes - 1);
        // The line on the descriptor is the same line the box showed, followed by a newline.
        QCOMPARE(QByteArray(bytes, got > 0 ? static_cast<int>(got) : 0), line.toUtf8() + '\n');
        delete rule;
    }
};

QTEST_MAIN(DisplayMessageTest)
#include "DisplayMessageTest.moc"
