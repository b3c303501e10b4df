// The License page driven through its widgets against the license
// generator's stand-in: the page as built, the rule that enables "Generate
// License", the generator's command line, the outcomes it reports and the
// key and nonce files its "Generate" buttons write.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "CentralWidget.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "PageTestCase.h"
#include "StandInRuns.h"
#include "pages/license/LicenseGeneration.h"

// Each slot starts from the state init builds: a fresh case, three input files (pub.bin, key.bin,
// nonce.bin) and an empty out folder in the session folder; cleanup ends the case after every
// slot, so no slot sees another's files.
class LicensePageTest : public PageTestCase<LicenseGeneration> {
    Q_OBJECT

private:
    // Points the three input fields at the files init wrote, without choosing a folder, so on its
    // own it leaves "Generate License" as it was.
    void fillInputs()
    {
        page->licensePubKeyEdit->setText(path("pub.bin"));
        page->licenseFwKeyEdit->setText(path("key.bin"));
        page->licenseNonceEdit->setText(path("nonce.bin"));
    }
    // "Select folder" answered with `folder`.
    void chooseFolder(const QString& folder)
    {
        // The answer is queued before the click so that the file dialog the click opens takes it;
        // an empty QString answers as a cancel, and settle lets the dialog close and the page
        // react before the caller looks.
        session->answerer.answerFileDialogs({folder});
        page->licenseSelectFolderButton->click();
        ModalAnswerer::settle();
    }
    // The file LICENSE_STANDIN_RECORD is pointed at, and that recordedRuns reads back as one entry
    // per generator run.
    QString record() const { return path("runs.jsonl"); }

private slots:
    // Runs once, before the first slot, so every case shares the application setup the program
    // itself uses.
    void initTestCase() { MainWindow::setUpApplication(*qApp); }
    void init()
    {
        startCase();
        // Sixty-four bytes of public key; the next two files hold 16 and 12 bytes with their line
        // breaks, the same sizes the "Generate" buttons write in
        // generateButtonsWriteThePagesFiles.
        write("pub.bin", QByteArray(64, 'p'));
        write("key.bin", "0123456789ABCDE\n");
        write("nonce.bin", "0123456789A\n");
        // Most slots choose this folder; if it cannot be made, init fails before the slot runs.
        QVERIFY(QDir(session->folder()).mkpath("out"));
    }
    void cleanup() { endCase(); }

    void pageIsBuiltAsTheK9SetShowsIt()
    {
        // In the K9 set the page is the third tab, index 2, matching "License Gen" in the K9 list
        // of MainWindowTest.
        container->showTabSet(TabSet::K9Set);
        QCOMPARE(container->mainTabWidget->indexOf(page), 2);
        QStringList types;
        for (int i = 0; i < page->licenseTypeCombo->count(); ++i)
            types << page->licenseTypeCombo->itemText(i);
        // The combo's order fixes the indices generatorGetsThePageValues_data uses: 0 is GDX
        // through 3 is YQT.
        QCOMPARE(types, (QStringList{"GDX", "KPV", "ZVL", "YQT"}));
        QCOMPARE(page->licenseTypeCombo->currentText(), QStringLiteral("GDX"));
        // The range 0 to 255 is the one whose two ends generatorGetsThePageValues runs.
        QCOMPARE(page->licenseVersionSpin->minimum(), 0);
        QCOMPARE(page->licenseVersionSpin->maximum(), 255);
        QCOMPARE(page->licenseVersionSpin->value(), 0);
        // Nothing has been chosen yet, so the button starts disabled.
        QVERIFY(!page->licenseGenerateButton->isEnabled());
        QCOMPARE(page->licenseGenerateButton->text(), QStringLiteral("Generate License"));
        QCOMPARE(page->licenseInfoTabs->tabText(0), QStringLiteral("License information"));
        // The information table starts with three empty cells in its first column.
        QCOMPARE(tableColumn(*page->licenseInfoTable, 0), (QStringList{"", "", ""}));
        QCOMPARE(page->licensePubKeyOpenButton->toolTip(),
                 QStringLiteral("Add a Public Key file.\nSupported formats are : bin"));
        QCOMPARE(page->licenseFwKeyOpenButton->toolTip(),
                 QStringLiteral("Add a firmware key file.\nSupported formats are : bin"));
        QCOMPARE(page->licenseNonceOpenButton->toolTip(), QStringLiteral("Add a Nonce file.\nSupported formats are : bin"));
        QCOMPARE(page->licenseSelectFolderButton->toolTip(),
                 QStringLiteral("Add the path of the license generation file.\nSupported formats are : bin"));
        QCOMPARE(page->licenseFwKeyGenerateButton->toolTip(), QStringLiteral("Generate a random Key File"));
        QCOMPARE(page->licenseNonceGenerateButton->toolTip(), QStringLiteral("Generate a random Nonce File"));
    }

    // The button's state is worked out only when a folder is chosen, from the fields as they are
    // at that moment; later edits to the fields leave it unchanged until the next choice.
    void onlyAFolderChoiceEnablesGenerate()
    {
        chooseFolder(path("out"));
        // The output name is the chosen folder plus "/License_V0.bin", with the version spin still
        // at 0.
        QCOMPARE(page->licenseOutputEdit->text(), path("out") + QStringLiteral("/License_V0.bin"));
        QVERIFY(!page->licenseGenerateButton->isEnabled());
        // Filling the fields afterwards changes nothing until the next choice.
        fillInputs();
        QVERIFY(!page->licenseGenerateButton->isEnabled());
        // A cancelled choice keeps the output and the button as they were.
        chooseFolder(QString());
        QCOMPARE(page->licenseOutputEdit->text(), path("out") + QStringLiteral("/License_V0.bin"));
        QVERIFY(!page->licenseGenerateButton->isEnabled());
        // With all three fields filled at this choice, the button comes on.
        chooseFolder(path("out"));
        QVERIFY(page->licenseGenerateButton->isEnabled());
        // Emptying a field after the choice leaves the button on.
        page->licenseNonceEdit->clear();
        QVERIFY(page->licenseGenerateButton->isEnabled());
        // This choice sees the nonce field empty and turns the button off again.
        chooseFolder(path("out"));
        QVERIFY(!page->licenseGenerateButton->isEnabled());
    }

    void inputDialogsFillTheirFields()
    {
        // Each Open button is paired with the field its dialog fills; every row is first answered
        // with pub.bin, then with a cancel that must leave that text in place.
        const std::pair<QPushButton*, QLineEdit*> rows[] = {{page->licensePubKeyOpenButton, page->licensePubKeyEdit},
                                                            {page->licenseFwKeyOpenButton, page->licenseFwKeyEdit},
                                                            {page->licenseNonceOpenButton, page->licenseNonceEdit}};
        for (const auto& row : rows) {
            session->answerer.answerFileDialogs({path("pub.bin")});
            row.first->click();
            ModalAnswerer::settle();
            QCOMPARE(row.second->text(), path("pub.bin"));
            session->answerer.answerFileDialogs({QString()});
            row.first->click();
            ModalAnswerer::settle();
            QCOMPARE(row.second->text(), path("pub.bin"));
        }
        // Only the last dialog's title is checked here.
        QCOMPARE(session->answerer.shown().last().title, QStringLiteral("Open file"));
    }

    void generatorGetsThePageValues_data()
    {
        // "type" is the combo index, "version" the spin value, and the last two columns the values
        // the generator must receive for them.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("typeArgument");
        QTest::addColumn<QString>("versionArgument");
        QTest::newRow("GDX 0") << 0 << 0 << "gdx" << "0";
        QTest::newRow("KPV 1") << 1 << 1 << "kpv" << "1";
        QTest::newRow("ZVL 17") << 2 << 17 << "zvl" << "17";
        QTest::newRow("YQT 255") << 3 << 255 << "yqt" << "255";
    }
    void generatorGetsThePageValues()
    {
        QFETCH(int, type);
        QFETCH(int, version);
        QFETCH(QString, typeArgument);
        QFETCH(QString, versionArgument);
        // While recordRuns lives, the generator writes each run's command line into record().
        ScopedEnv recordRuns("LICENSE_STANDIN_RECORD", record().toUtf8());
        fillInputs();
        chooseFolder(path("out"));
        // Type and version are set after the folder choice, so the output keeps the name the
        // choice gave it: License_V0.bin even in the version 17 and 255 rows.
        page->licenseTypeCombo->setCurrentIndex(type);
        page->licenseVersionSpin->setValue(version);
        page->licenseGenerateButton->click();
        ModalAnswerer::settle();
        compareBoxes({QStringLiteral("Information: License file generated successfully !!")});
        const std::vector<RecordedRun> runs = recordedRuns(record());
        QCOMPARE(runs.size(), std::size_t(1));
        const QString license = path("out") + QStringLiteral("/License_V0.bin");
        // The generator writes a private file beside the license.
        QStringList args = runs[0].args;
        // Twelve values, six options each followed by its value; the license option's value is not
        // the license itself but the private file the generator writes beside it.
        QVERIFY(args.size() == 12 && args[1] != license);
        // After standsFor, that first value must equal the license path, so the whole list can be
        // compared at once.
        args[1] = standsFor(args[1]);
        QCOMPARE(args, (QStringList{"--license_file", license, "--license_type", typeArgument, "--fwkey_file",
                                           path("key.bin"), "--devpubkey_file", path("pub.bin"), "--license_version",
                                           versionArgument, "--nonce_iv_file", path("nonce.bin")}));
        // The run's output reaches License_V0.bin and begins with a line naming the same type and
        // version the command line carried.
        QVERIFY(read("out/License_V0.bin").startsWith("LICENSE type=" + typeArgument.toUtf8() + " version="
                                                      + versionArgument.toUtf8() + "\n"));
    }

    void failuresShowTheRunnersText_data()
    {
        // "mode" and "say" go into LICENSE_STANDIN_MODE and LICENSE_STANDIN_SAY, "earlierLicense"
        // puts a license in place before the run, and "box" is the one message the run must show.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("say");
        QTest::addColumn<QStringList>("missing"); // fields emptied
        QTest::addColumn<bool>("earlierLicense");
        QTest::addColumn<QString>("box");
        // The generator's first output line, which every failed run's box repeats after the error
        // words.
        const QString out = QStringLiteral("License generator stand-in\n");
        // The success line ends in a carriage return and a line feed; the "lf-only" rows show that
        // without the carriage return the run counts as failed.
        const QString line = QStringLiteral("ERROR:root:[GEN_LIC] Generating license using ECIES\r\n");
        // When several inputs are missing, only one is named: nonce before firmware key, firmware
        // key before public key.
        QTest::newRow("every input missing") << "" << "" << QStringList{"pub", "key", "nonce"} << false
                                             << "Error: Error: Failed to generate License file, Nonce file not found !!\n";
        QTest::newRow("key and public key missing") << "" << "" << QStringList{"pub", "key"} << false
                                                    << "Error: Error: Failed to generate License file, FWKey file not found !!\n";
        QTest::newRow("public key missing") << "" << "" << QStringList{"pub"} << false
                                            << "Error: Error: Failed to generate License file, PBKey file not found !!\n";
        // A run that failed ends with what became of the earlier license:
        // the generator's closing line break goes, the words follow.
        const QString nothing = QStringLiteral("; nothing was written\n");
        const QString kept = QStringLiteral("; the earlier file is kept\n");
        QTest::newRow("no success line, license written")
            << "no-line" << "" << QStringList{} << false
            << "Error: Error: " + out + "INFO:root:license written" + nothing;
        // The license the failed run wrote never takes the earlier one's
        // place.
        QTest::newRow("no success line over an earlier license")
            << "no-line" << "" << QStringList{} << true << "Error: Error: " + out + "INFO:root:license written" + kept;
        QTest::newRow("success line without its carriage return over an earlier license")
            << "lf-only" << "" << QStringList{} << true
            << "Error: Error: " + out + "ERROR:root:[GEN_LIC] Generating license using ECIES" + kept;
        QTest::newRow("success line without its carriage return")
            << "lf-only" << "" << QStringList{} << false
            << "Error: Error: " + out + "ERROR:root:[GEN_LIC] Generating license using ECIES" + nothing;
        // The success line is there but no license was written: the box leads with the general
        // failure line, and the success line appears trimmed of its line break.
        QTest::newRow("success line, no license")
            << "no-file" << "" << QStringList{} << false
            << "Error: Error: Failed to generate License file !!\n" + out + line.trimmed() + nothing;
        // The success line does not make a license file of an earlier run
        // this run's.
        QTest::newRow("success line, only an earlier license")
            << "no-file" << "" << QStringList{} << true
            << "Error: Error: Failed to generate License file !!\n" + out + line.trimmed() + kept;
        // The text the generator writes is shown as given; its per cent signs are never read as
        // format directives.
        QTest::newRow("text with per cent signs")
            << "no-line" << "100% %s %d %n %ls" << QStringList{} << false
            << "Error: Error: 100% %s %d %n %ls\n" + out + "INFO:root:license written" + nothing;
    }
    void failuresShowTheRunnersText()
    {
        QFETCH(QString, mode);
        QFETCH(QString, say);
        QFETCH(QStringList, missing);
        QFETCH(bool, earlierLicense);
        QFETCH(QString, box);
        // An empty mode or say value is set like any other value, as in the three missing-input
        // rows.
        ScopedEnv modeKnob("LICENSE_STANDIN_MODE", mode.toUtf8());
        ScopedEnv sayKnob("LICENSE_STANDIN_SAY", say.toUtf8());
        fillInputs();
        chooseFolder(path("out"));
        // The earlier license is written after the folder choice, so the choice cannot have
        // touched it.
        if (earlierLicense)
            write("out/License_V0.bin", "an earlier license");
        // The public key field is emptied, while key and nonce are pointed at files that do not
        // exist.
        if (missing.contains("pub"))
            page->licensePubKeyEdit->clear();
        if (missing.contains("key"))
            page->licenseFwKeyEdit->setText(path("absent-key.bin"));
        if (missing.contains("nonce"))
            page->licenseNonceEdit->setText(path("absent-nonce.bin"));
        // generatecertif is called directly so its result can be checked; it is false for every
        // failure row.
        QVERIFY(!page->generatecertif());
        ModalAnswerer::settle();
        compareBoxes({box});
        // The earlier license keeps its bytes, or none is there; the
        // generator's private file is gone.
        if (earlierLicense)
            QCOMPARE(read("out/License_V0.bin"), QByteArray("an earlier license"));
        else
            QVERIFY(!QFileInfo::exists(path("out/License_V0.bin")));
        // No hidden entry is left in the output folder, whether the run failed before or after the
        // generator wrote its private file.
        QCOMPARE(hiddenEntries(path("out")), QStringList());
    }

    void missingToolIsNamed()
    {
        // The suite's own entry (a link to the stand-in, or a copy of it)
        // is set aside, never the stand-in itself.
        const QString tool = LicenseGeneration::toolPath();
        // If the rename fails, the test stops here and names the path it could not move.
        QVERIFY2(QFile::rename(tool, tool + ".aside"), qPrintable(QStringLiteral("cannot set aside ") + tool));
        fillInputs();
        chooseFolder(path("out"));
        const bool generated = page->generatecertif();
        // The tool is put back before any check, because a failing QVERIFY returns at once and
        // would leave it set aside for later cases.
        QFile::rename(tool + ".aside", tool);
        QVERIFY(!generated);
        ModalAnswerer::settle();
        // The missing tool is reported as one more "not found" failure, with no generator output
        // after it.
        compareBoxes({QStringLiteral("Error: Error: Failed to generate License file, License Generator tool not found !!\n")});
    }

    // A license that no write could take is refused with the one line of
    // every page before any work: the generator does not run, nothing is
    // written.
    void unwritableLicense_data()
    {
        // "output" is relative to the session folder; each %1 in "box" is replaced by that folder
        // before the comparison.
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("box");
        QTest::newRow("folder") << "out" << "Error: The output %1/out is a folder, not a file: nothing was written";
        QTest::newRow("missing folder")
            << "none/License_V0.bin"
            << "Error: The folder %1/none of the output %1/none/License_V0.bin does not exist: nothing was written";
        // The license path set to nonce.bin is the same file the nonce field names.
        QTest::newRow("input") << "nonce.bin"
                               << "Error: The license file %1/nonce.bin names the same file as the nonce file %1/nonce.bin";
    }
    void unwritableLicense()
    {
        QFETCH(QString, output);
        QFETCH(QString, box);
        ScopedEnv recordRuns("LICENSE_STANDIN_RECORD", record().toUtf8());
        fillInputs();
        chooseFolder(path("out"));
        // This path replaces the one the folder choice wrote, while the button stays enabled from
        // that choice.
        page->licenseOutputEdit->setText(path(output));
        // A snapshot of everything in the session folder, to show afterwards that the refusal
        // changed nothing.
        const auto before = session->contents();
        // Clearing the answerer makes boxes() list only what this click shows.
        session->answerer.clear();
        page->licenseGenerateButton->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        // The refusal comes before any run: the record file has no entry.
        QVERIFY(recordedRuns(record()).empty());
        QCOMPARE(session->contents(), before);
    }

    // The key and nonce "Generate" buttons refuse the same way, before any
    // question: a folder in the new file's place, a folder that does not
    // exist, the page's other field naming the file.
    void unwritableKeyOrNonce_data()
    {
        // "key" picks which Generate button is clicked; "folder" answers that button's folder
        // dialog.
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("box");
        QTest::newRow("folder") << true << "out"
                                << "Error: The output %1/out/licenseGeneratedKey.bin is a folder, not a file: nothing "
                                   "was written";
        QTest::newRow("missing folder") << false << "none"
                                        << "Error: The folder %1/none of the output %1/none/licenseGeneratedNonce.bin "
                                           "does not exist: nothing was written";
        QTest::newRow("the other field") << false << "keys"
                                         << "Error: The nonce file %1/keys/licenseGeneratedNonce.bin names the same "
                                            "file as the encryption key file %1/keys/licenseGeneratedNonce.bin";
    }
    void unwritableKeyOrNonce()
    {
        QFETCH(bool, key);
        QFETCH(QString, folder);
        QFETCH(QString, box);
        container->showTabSet(TabSet::K9Set);
        container->mainTabWidget->setCurrentWidget(page);
        // A folder now sits where the key button would write licenseGeneratedKey.bin, for the
        // "folder" row.
        QVERIFY(QDir(session->folder()).mkpath("out/licenseGeneratedKey.bin/inside"));
        QVERIFY(QDir(session->folder()).mkpath("keys"));
        write("keys/licenseGeneratedNonce.bin", "0123456789ABCDE\n");
        // The key field names the file the nonce button would write into keys, for "the other
        // field" row.
        page->licenseFwKeyEdit->setText(path("keys/licenseGeneratedNonce.bin"));
        const auto before = session->contents();
        // Only the folder dialog is answered; the refusal must come before any other question.
        session->answerer.answerFileDialogs({path(folder)});
        (key ? page->licenseFwKeyGenerateButton : page->licenseNonceGenerateButton)->click();
        ModalAnswerer::settle();
        // Exactly one box, with %1 replaced by the session folder.
        QCOMPARE(boxes(), QStringList{box.replace("%1", session->folder())});
        QCOMPARE(session->contents(), before);
    }

    void generateButtonsWriteThePagesFiles()
    {
        container->showTabSet(TabSet::K9Set);
        container->mainTabWidget->setCurrentWidget(page);
        // One answer per Generate button, taken in click order; a single settle after both clicks
        // lets both run.
        session->answerer.answerFileDialogs({path("out"), path("out")});
        page->licenseFwKeyGenerateButton->click();
        page->licenseNonceGenerateButton->click();
        ModalAnswerer::settle();
        // Each button puts the file it wrote into its own field.
        QCOMPARE(page->licenseFwKeyEdit->text(), path("out") + QStringLiteral("/licenseGeneratedKey.bin"));
        QCOMPARE(page->licenseNonceEdit->text(), path("out") + QStringLiteral("/licenseGeneratedNonce.bin"));
        // The key is 16 bytes and the nonce 12, the sizes of the key.bin and nonce.bin files init
        // writes.
        QCOMPARE(read("out/licenseGeneratedKey.bin").size(), 16);
        QCOMPARE(read("out/licenseGeneratedNonce.bin").size(), 12);
    }
};

// Creates the application object the widgets need and runs every private slot in declaration
// order, each between init and cleanup.
QTEST_MAIN(LicensePageTest)
#include "LicensePageTest.moc"
