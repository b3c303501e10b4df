// The HSM page driven through its widgets against the stand-in card module
// placed where the HSM bridge loads it: the page as built and in each page
// set, the rule that enables "Program HSM", the card read with the inputs
// enabled by the card's state, and programming: its checks in order, its
// three questions (only Yes goes on), what reaches the card of each version,
// the refusals that leave the card untouched, and the re-read.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "CentralWidget.h"
#include "DamagedCardModules.h"
#include "GuiTestSession.h"
#include "MainWindow.h"
#include "OddModuleFiles.h"
#include "PageTestCase.h"
#include "StandInCard.h"
#include "pages/hsm/HsmPage.h"

namespace {

// What a question box is answered with.
enum class Answer { Yes, No, Escape, Close };

// The card calls that change a card.
const std::vector<std::string> kWrites = {"SetFirmwareKey",      "SetMaxCounter",          "SetFirmwareIdentifier",
                                          "C_SetAttributeValue", "NrvPersoDataUpdate",     "SetCardLifeCycleStatus"};

// Keeps, in log order and with repeats, only the entries named in kWrites, so an empty result
// means no call that changes a card was made. For example, the entries {C_OpenSession,
// SetFirmwareKey, SetMaxCounter} give {SetFirmwareKey, SetMaxCounter}. The outer loop runs over
// the entries, so the result follows the order of the card's calls rather than the order of
// kWrites.
QStringList writesOf(const std::vector<std::string>& entries)
{
    QStringList writes;
    for (const std::string& entry : entries)
        for (const std::string& write : kWrites)
            if (entry == write)
                writes.append(QString::fromStdString(entry));
    return writes;
}

// Counts exact matches of one call name in the card's log. The cases use it with "C_OpenSession"
// to tell how many times the page opened the card.
int countOf(const std::vector<std::string>& entries, const char* name)
{
    return static_cast<int>(std::count(entries.begin(), entries.end(), std::string(name)));
}

// The information table before a read and after a failed one.
const QStringList kEmptyCells{"", "", "", "", ""};

// The eight inputs, all enabled or all disabled.
QList<bool> allInputs(bool enabled)
{
    // The order matches inputsEnabled, so two lists of eight can be compared with a single
    // QCOMPARE.
    QList<bool> states;
    for (int i = 0; i < 8; ++i)
        states.append(enabled);
    return states;
}

// QByteArray::toHex gives lowercase hex, two characters per byte. For the 108-byte personalization
// file this gives a 216-character string, compared against the card's "perso" field.
QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// Lets addColumn and QFETCH carry a list of answers in the onlyYesGoesOn rows. initTestCase also
// registers the type at run time.
Q_DECLARE_METATYPE(QList<Answer>)

class HsmPageTest : public PageTestCase<HsmPage> {
    Q_OBJECT

private:
    // Each case makes a new card through insertCard or make_unique, which replaces any earlier
    // one. cleanup resets it before endCase.
    std::unique_ptr<StandInCard> card;
    // The inspector in init takes answers from the front, one per question box. Once the list is
    // empty it returns without clicking, which is how checksBeforeTheCard keeps the page from
    // going past its first question.
    QList<Answer> questionAnswers;

    // A card in reader slot 1 with the given state lines.
    void insertCard(const std::string& state)
    {
        // Prepends slot 1 to the state text. That is the reader slot the page's slotSpin starts
        // at, so a read finds this card unless a case changes the spin box.
        card = std::make_unique<StandInCard>("slot=1\n" + state);
    }
    // The key, nonce and personalization paths point at the files init writes: 16, 12 and 108
    // bytes. The maximum of 300 is what the counter cell shows after a successful programming.
    void fillInputs(const QString& identifier = QStringLiteral("FW1"))
    {
        page->identifierEdit->setText(identifier);
        page->keyEdit->setText(path("key.bin"));
        page->nonceEdit->setText(path("nonce.bin"));
        page->persoEdit->setText(path("perso.bin"));
        page->maximumSpin->setValue(300);
    }
    // Column 0 of the information table, five cells in the order identifier, counter, HSM status,
    // version, type, as the data rows of readingTheCard show.
    QStringList infoCells() const { return tableColumn(*page->infoTable, 0); }
    // Eight widgets: the four path and identifier edits, the three "Open" buttons and the maximum
    // spin box. The slot spin box, the device list and the action buttons take no part.
    QList<bool> inputsEnabled() const
    {
        QList<bool> enabled;
        for (QWidget* widget : std::initializer_list<QWidget*>{page->identifierEdit, page->keyEdit, page->nonceEdit,
                                                               page->persoEdit, page->keyOpen, page->nonceOpen,
                                                               page->persoOpen, page->maximumSpin})
            enabled.append(widget->isEnabled());
        return enabled;
    }
    // The boxes of the questions only (title and the start of the text).
    QStringList questionTitles() const
    {
        // Filters by the Question icon, so errors, warnings and the success box are left out.
        // boxes() lists them all.
        QStringList titles;
        for (const ShownDialog& shown : session->answerer.shown())
            if (shown.icon == QMessageBox::Question)
                titles.append(shown.title);
        return titles;
    }

private slots:
    // qRegisterMetaType complements Q_DECLARE_METATYPE so that QList<Answer> can be stored in the
    // data table at run time.
    void initTestCase()
    {
        MainWindow::setUpApplication(*qApp);
        qRegisterMetaType<QList<Answer>>();
    }
    // Writes the three input files afresh for each case, because checksBeforeTheCard and
    // outsideTextIsShownAsText overwrite or add to them.
    void init()
    {
        startCase();
        write("key.bin", QByteArray("0123456789ABCDEF"));
        write("nonce.bin", QByteArray("NONCE-12byte"));
        write("perso.bin", QByteArray(108, '\x5a'));
        questionAnswers.clear();
        // Question boxes take the scripted answers; every other box its OK.
        session->answerer.setInspector([this](QDialog* dialog) {
            // File dialogs, boxes without a Yes button, and questions asked after the scripted
            // answers have run out are all passed over here.
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box || !box->button(QMessageBox::Yes) || questionAnswers.isEmpty())
                return;
            // Answers are used in order, so {Yes, No} accepts the first question and refuses the
            // second.
            switch (questionAnswers.takeFirst()) {
            case Answer::Yes:
                box->button(QMessageBox::Yes)->click();
                break;
            case Answer::No:
                box->button(QMessageBox::No)->click();
                break;
            // Escape and Close are the keyboard and window routes out of a box; the onlyYesGoesOn
            // rows check that the page treats each of them as a refusal.
            case Answer::Escape:
                QTest::keyClick(box, Qt::Key_Escape);
                break;
            case Answer::Close:
                box->close();
                break;
            }
        });
    }
    // The card is released before endCase closes the session.
    void cleanup()
    {
        card.reset();
        endCase();
    }

    // ---- the page as built ----

    void pageAfterConstruction()
    {
        // The slot range is 1 to 99 and starts at 1, the slot insertCard uses.
        QCOMPARE(page->slotSpin->value(), 1);
        QCOMPARE(page->slotSpin->minimum(), 1);
        QCOMPARE(page->slotSpin->maximum(), 99);
        QCOMPARE(page->maximumSpin->value(), 0);
        QCOMPARE(page->maximumSpin->maximum(), 1000000);
        // QLineEdit::maxLength counts characters, not bytes, so refusalsBeforeTheQuestions can
        // still type an identifier whose UTF-8 form is longer than 15 bytes.
        QCOMPARE(page->identifierEdit->maxLength(), 15);
        QVERIFY(!page->programButton->isEnabled());
        QCOMPARE(page->programButton->text(), QStringLiteral("Program HSM"));
        QCOMPARE(page->deviceLabel->text(), QStringLiteral(" Select MCU"));
        // Ten entries, with the "- Device -" placeholder chosen at index 0.
        QCOMPARE(page->deviceCombo->count(), 10);
        QCOMPARE(page->deviceCombo->currentText(), QStringLiteral("- Device -"));
        QCOMPARE(infoCells(), kEmptyCells);
        // The model table is filled at construction and, as clearStep and readingTheCard check,
        // keeps its five rows through Clear.
        QCOMPARE(tableColumn(*page->modelTable, 0),
                 (QStringList{"1 000 000", "100 000", "10 000", "300", "25"}));
        QCOMPARE(page->modelTable->verticalHeaderItem(0)->text(), QStringLiteral("VelmoHSM-W7KE"));
        // Row 2 of the information table is the HSM status, which is the cell later cases read
        // with infoCells().at(2).
        QCOMPARE(page->infoTable->verticalHeaderItem(2)->text(), QStringLiteral("HSM status"));
        QCOMPARE(page->programButton->toolTip(),
                 QStringLiteral("Program the HSM card with the selected information"));
    }

    // Only the YQT set swaps in the microprocessor list of three; KPV and K9 both show
    // HsmPage::microcontrollers().
    void deviceListFollowsThePageSet_data()
    {
        QTest::addColumn<TabSet>("set");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("devices");
        QTest::newRow("KPV") << TabSet::KpvSet << " Select MCU" << HsmPage::microcontrollers();
        QTest::newRow("YQT") << TabSet::YqtSet << " Select MPU"
                             << QStringList{"- Device -", "VelmoZ23", "VelmoZ21"};
        QTest::newRow("K9") << TabSet::K9Set << " Select MCU" << HsmPage::microcontrollers();
    }
    void deviceListFollowsThePageSet()
    {
        QFETCH(TabSet, set);
        QFETCH(QString, label);
        QFETCH(QStringList, devices);
        // Start from the other list with a device chosen and a file named.
        container->showTabSet(set == TabSet::YqtSet ? TabSet::KpvSet : TabSet::YqtSet);
        page->deviceCombo->setCurrentIndex(1);
        page->persoEdit->setText(QStringLiteral("kept.bin"));
        container->showTabSet(set);
        QVERIFY(container->mainTabWidget->indexOf(page) >= 0);
        QCOMPARE(page->deviceLabel->text(), label);
        QStringList items;
        for (int i = 0; i < page->deviceCombo->count(); ++i)
            items.append(page->deviceCombo->itemText(i));
        QCOMPARE(items, devices);
        // Switching sets resets the chosen device to the placeholder but leaves the
        // personalization path as typed.
        QCOMPARE(page->deviceCombo->currentIndex(), 0);
        QCOMPARE(page->persoEdit->text(), QStringLiteral("kept.bin"));

        // The personalization dialog offers the chosen device's files, from
        // the program's "PersoPackages" folder.
        QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/PersoPackages")));
        // Chooses the last device of whichever list is shown.
        page->deviceCombo->setCurrentIndex(devices.size() - 1);
        // Queues one answer for the next file dialog; the chosen path fills the field and becomes
        // the container's lastFilePath.
        session->answerer.answerFileDialogs({path("perso.bin")});
        page->persoOpen->click();
        QCOMPARE(page->persoEdit->text(), path("perso.bin"));
        QCOMPARE(container->lastFilePath, path("perso.bin"));
        const ShownDialog& dialog = session->answerer.shown().last();
        QCOMPARE(dialog.className, QStringLiteral("QFileDialog"));
        QCOMPARE(dialog.title, QStringLiteral("Open file"));
        QCOMPARE(dialog.directory, QCoreApplication::applicationDirPath() + QStringLiteral("/PersoPackages"));
    }

    void keyAndNonceChoices()
    {
        // Three queued dialog answers, used in order: the key, an empty answer for a cancelled
        // dialog, then the nonce.
        session->answerer.answerFileDialogs({path("key.bin"), QString(), path("nonce.bin")});
        page->keyOpen->click();
        QCOMPARE(page->keyEdit->text(), path("key.bin"));
        // Cancel keeps the field and forgets the start folder.
        page->nonceOpen->click();
        QVERIFY(page->nonceEdit->text().isEmpty());
        // A cancel leaves the field as it was, which is empty here, and clears lastFilePath.
        QVERIFY(container->lastFilePath.isEmpty());
        page->nonceOpen->click();
        QCOMPARE(page->nonceEdit->text(), path("nonce.bin"));

        // The KPV and ZVL pages' "Open" fill this page too.
        session->answerer.answerFileDialogs({path("k2.bin"), path("n2.bin"), path("k3.bin"), path("n3.bin")});
        // The four answers go to the KPV key, the KPV nonce, the ZVL key and the ZVL nonce dialogs
        // in turn, and each lands in this page's key or nonce field.
        container->OpenKpvKey();
        container->OpenKpvNonce();
        QCOMPARE(page->keyEdit->text(), path("k2.bin"));
        QCOMPARE(page->nonceEdit->text(), path("n2.bin"));
        container->OpenZvlKey();
        container->OpenZvlNonce();
        QCOMPARE(page->keyEdit->text(), path("k3.bin"));
        QCOMPARE(page->nonceEdit->text(), path("n3.bin"));
    }

    void programButtonEnabling_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<bool>("enabled");
        // Texts such as "k" and "n" name no files, so enabling the button depends only on the
        // three fields being non-empty, not on the files existing.
        QTest::newRow("all three") << "FW" << "k" << "n" << true;
        QTest::newRow("no identifier") << "" << "k" << "n" << false;
        QTest::newRow("no key") << "FW" << "" << "n" << false;
        QTest::newRow("no nonce") << "FW" << "k" << "" << false;
    }
    void programButtonEnabling()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, key);
        QFETCH(QString, nonce);
        QFETCH(bool, enabled);
        // The personalization field and the maximum take no part.
        page->persoEdit->setText(QStringLiteral("p.bin"));
        page->maximumSpin->setValue(5);
        page->identifierEdit->setText(identifier);
        page->keyEdit->setText(key);
        page->nonceEdit->setText(nonce);
        QCOMPARE(page->programButton->isEnabled(), enabled);
    }

    void clearStep()
    {
        // An empty state leaves only slot=1, which is enough for the refresh to fill the table
        // before the clear steps run.
        insertCard("");
        fillInputs();
        page->refreshButton->click();
        // A slot other than 1 shows that the clear steps put the slot back to its starting value.
        page->slotSpin->setValue(7);
        container->runClearSteps();
        QCOMPARE(page->slotSpin->value(), 1);
        for (QLineEdit* field : {page->identifierEdit, page->keyEdit, page->nonceEdit, page->persoEdit})
            QVERIFY(field->text().isEmpty());
        QCOMPARE(page->maximumSpin->value(), 0);
        QCOMPARE(infoCells(), kEmptyCells);
        QCOMPARE(tableColumn(*page->modelTable, 0).size(), 5);
    }

    // ---- reading the card ----

    void readingTheCard_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<bool>("enabled");
        // The expected cells show the card's type "SAMXYZ" as "SAM" and "AB" unchanged. A missing
        // counter shows "0" and a missing identifier shows an empty cell.
        QTest::newRow("version 2, OEM") << "version=2\nlifeCycle=0x17\ntype=SAMXYZ\nidentifier=4657313200\ncounter=25\n"
                                        << QStringList{"FW12", "25", "OEM_STATE", "2", "SAM"} << true;
        QTest::newRow("version 2, maker") << "version=2\nlifeCycle=0x07\ntype=AB\n"
                                          << QStringList{"", "0", "NRV_STATE", "2", "AB"} << true;
        QTest::newRow("version 2, locked") << "version=2\nlifeCycle=0x27\ntype=SAM\ncounter=300\n"
                                           << QStringList{"", "300", "OPERATIONAL_STATE", "2", "SAM"} << false;
        // An unknown life-cycle value shows OPERATIONAL_STATE and disables the inputs, like the
        // locked 0x27.
        QTest::newRow("unknown state") << "version=2\nlifeCycle=0x55\ntype=SAM\n"
                                       << QStringList{"", "0", "OPERATIONAL_STATE", "2", "SAM"} << false;
        // A version-1 card shows "-" as its type.
        QTest::newRow("version 1") << "version=1\nlifeCycle=0x17\nidentifier=4f4c44\ncounter=10\n"
                                   << QStringList{"OLD", "10", "OEM_STATE", "1", "-"} << true;
    }
    void readingTheCard()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, cells);
        QFETCH(bool, enabled);
        insertCard(state.toStdString());
        page->refreshButton->click();
        QCOMPARE(infoCells(), cells);
        QCOMPARE(inputsEnabled(), allInputs(enabled));
        // A good read shows no box and makes no call from kWrites.
        QVERIFY(boxes().isEmpty());
        QCOMPARE(writesOf(card->entries()), QStringList());

        // A programmable card read afterwards enables the inputs again.
        card->writeState("slot=1\nlifeCycle=0x17\n");
        page->refreshButton->click();
        QCOMPARE(inputsEnabled(), allInputs(true));
        QCOMPARE(infoCells().at(2), QStringLiteral("OEM_STATE"));

        // Clear empties the information table but leaves the five-row model table in place.
        page->clearButton->click();
        QCOMPARE(infoCells(), kEmptyCells);
        QCOMPARE(tableColumn(*page->modelTable, 0).size(), 5);
    }

    void failedReadEmptiesTheTableOnly()
    {
        // Life cycle 0x27 reads as locked and disables the inputs before the failing read.
        insertCard("lifeCycle=0x27\n");
        page->refreshButton->click();
        QCOMPARE(inputsEnabled(), allInputs(false));
        // The reader slot is the spin box's: slot 2 holds no card.
        page->slotSpin->setValue(2);
        page->refreshButton->click();
        QCOMPARE(infoCells(), kEmptyCells);
        QCOMPARE(inputsEnabled(), allInputs(false));
        QCOMPARE(boxes().size(), 1);
        // The text carries a doubled "Error: " prefix ahead of the open-session error, with one
        // box in all.
        QVERIFY(boxes().first().startsWith(QLatin1String("Error: Error: HSM OpenSession error")));
    }

    // A card module in the working folder that the loader would map past
    // its end (a copy cut short), or that is no shared object of this
    // machine: Refresh shows the module's path and the reason, the table
    // stays empty and the program goes on; with the sound module back,
    // Refresh reads the card.
    void refreshRefusesADamagedModule_data()
    {
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QString>("reason");
        // One row per damaged copy made from the module built into the test, each with the
        // loader's reason.
        for (const DamagedCardModule& damaged : damagedCardModules(QUILLON_CARD_MODULE))
            QTest::newRow(damaged.name.c_str())
                << QByteArray::fromStdString(damaged.bytes) << QString::fromStdString(damaged.reason);
    }
    void refreshRefusesADamagedModule()
    {
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        insertCard("version=2\nlifeCycle=0x17\n");
        const std::filesystem::path modulePath = card->directory() / "libnrvp11_SAM.so";
        // Overwrites the module the StandInCard placed in its folder, which is the working folder
        // during the read.
        std::ofstream(modulePath, std::ios::binary | std::ios::trunc) << module.toStdString();
        page->refreshButton->click();
        // Lets the page's queued work and boxes finish before anything is compared.
        ModalAnswerer::settle();
        QCOMPARE(boxes(), QStringList{QStringLiteral("Error: Error: HSM initialization error 0x000001C2: the card "
                                                     "module \"./libnrvp11_SAM.so\" in the working folder could not "
                                                     "be loaded: ./libnrvp11_SAM.so: ")
                                      + reason});
        QCOMPARE(infoCells(), kEmptyCells);
        // No entry at all, not even an open, because the module never loaded.
        QCOMPARE(card->entries(), std::vector<std::string>());

        session->answerer.clear();
        // Putting the intact module back and refreshing again shows the window recovers without a
        // restart.
        std::filesystem::copy_file(QUILLON_CARD_MODULE, modulePath, std::filesystem::copy_options::overwrite_existing);
        page->refreshButton->click();
        ModalAnswerer::settle();
        QCOMPARE(boxes(), QStringList());
        QCOMPARE(infoCells().at(2), QStringLiteral("OEM_STATE"));
    }

    // What lies where the card module goes and is no regular file (a FIFO,
    // a folder, a socket, a link to a FIFO or to /dev/zero): Refresh and
    // Program HSM both refuse it at once with the module's path and its
    // kind, and the window never waits on the FIFO (a watchdog would have
    // to release it, and the case would then fail on other words); no
    // question is asked and nothing reaches the card.
    void moduleThatIsNoRegularFile_data()
    {
        QTest::addColumn<int>("file");
        QTest::addColumn<bool>("program");
        const std::vector<OddModuleFile> files = oddModuleFiles();
        for (int i = 0; i < static_cast<int>(files.size()); ++i) {
            // Each odd file gives two rows, one through Refresh and one through Program HSM.
            QTest::addRow("Refresh, %s", files[i].name.c_str()) << i << false;
            QTest::addRow("Program HSM, %s", files[i].name.c_str()) << i << true;
        }
    }
    void moduleThatIsNoRegularFile()
    {
        QFETCH(int, file);
        QFETCH(bool, program);
        const OddModuleFile odd = oddModuleFiles().at(file);
        // The empty second argument puts no module in the card's folder, leaving that place for
        // makeOddModuleFile.
        card = std::make_unique<StandInCard>("slot=1\nversion=2\nlifeCycle=0x17\n", std::string());
        int socket = -1;
        // An empty return is expected here; a socket file passes its descriptor back through the
        // pointer so it can be closed after the click.
        QCOMPARE(QString::fromStdString(makeOddModuleFile(odd, &socket)), QString());
        fillInputs();
        // Three Yes answers would carry programming through if any question came, so an empty
        // questionTitles really shows that none was asked.
        questionAnswers = {Answer::Yes, Answer::Yes, Answer::Yes};
        bool waited = false;
        {
            // The release object lives only for this block, so it is gone before the comparisons;
            // released() tells whether it had to free an open that blocked on the FIFO.
            FifoRelease release((card->directory() / "libnrvp11_SAM.so").string());
            (program ? page->programButton : page->refreshButton)->click();
            ModalAnswerer::settle();
            waited = release.released();
        }
        if (socket >= 0)
            ::close(socket);
        QVERIFY(!waited);
        QCOMPARE(boxes(), QStringList{QStringLiteral("Error: Error: HSM initialization error 0x000001C2: the card "
                                                     "module \"./libnrvp11_SAM.so\" in the working folder could not "
                                                     "be loaded: ./libnrvp11_SAM.so: ")
                                      + QString::fromLocal8Bit(odd.reason.c_str())});
        QCOMPARE(questionTitles(), QStringList());
        QCOMPARE(infoCells(), kEmptyCells);
        QCOMPARE(card->entries(), std::vector<std::string>());
    }

    // ---- programming ----

    void programming_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("finalBoxes");
        QTest::addColumn<QStringList>("cells");

        // The one box a successful programming ends with.
        const QStringList success{"Success: HSM successfully programmed"};
        // A version-2 card takes its personalization data and locks itself.
        QTest::newRow("version 2")
            << "version=2\nlifeCycle=0x17\ntype=SAM\n"
            << "FW-2"
            << QStringList{"SetFirmwareKey", "SetMaxCounter", "SetFirmwareIdentifier", "NrvPersoDataUpdate"}
            << success << QStringList{"FW-2", "300", "OPERATIONAL_STATE", "2", "SAM"};
        // A card in the maker state (0x07) takes the same four writes as one in the OEM state.
        QTest::newRow("version 2, maker state")
            << "version=2\nlifeCycle=0x07\ntype=SAM\n"
            << "FW-2"
            << QStringList{"SetFirmwareKey", "SetMaxCounter", "SetFirmwareIdentifier", "NrvPersoDataUpdate"}
            << success << QStringList{"FW-2", "300", "OPERATIONAL_STATE", "2", "SAM"};
        // A version-1 card keeps the identifier in a data object and is
        // locked by a life-cycle call; the personalization file is not read.
        QTest::newRow("version 1")
            << "version=1\nlifeCycle=0x17\n"
            << "FW-1"
            << QStringList{"SetFirmwareKey", "SetMaxCounter", "C_SetAttributeValue", "SetCardLifeCycleStatus"}
            << success << QStringList{"FW-1", "300", "OPERATIONAL_STATE", "1", "-"};
        // A failing write shows the card's reason and empties the table.
        QTest::newRow("counter refused") << "version=2\nlifeCycle=0x17\nfail.SetMaxCounter=0x6\n"
                                         << "FW-2" << QStringList{"SetFirmwareKey", "SetMaxCounter"}
                                         << QStringList{"Error: Error: Failed to set maximum counter. "
                                                        "CKR_FUNCTION_FAILED"}
                                         << kEmptyCells;
    }
    void programming()
    {
        QFETCH(QString, state);
        QFETCH(QString, identifier);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, finalBoxes);
        QFETCH(QStringList, cells);
        insertCard(state.toStdString());
        fillInputs(identifier);
        QVERIFY(page->programButton->isEnabled());
        // A table left from an earlier read is emptied by a failure.
        page->refreshButton->click();
        questionAnswers = {Answer::Yes, Answer::Yes, Answer::Yes};
        // Clearing the log drops the refresh's calls, so writesOf sees only what programming did.
        card->clearLog();
        page->programButton->click();
        ModalAnswerer::settle();

        // Three questions: the Warning summary, then two "HSM will be locked" confirmations.
        QCOMPARE(questionTitles(), (QStringList{"Warning", "HSM will be locked", "HSM will be locked"}));
        const QStringList shown = boxes();
        // Box 0 is the summary question, boxes 1 and 2 the lock questions, and from 3 on the boxes
        // that end the run.
        QCOMPARE(shown.mid(1, 2),
                 (QStringList{"HSM will be locked: This operation will completely lock the HSM.\nAre you sure you want "
                              "to continue?",
                              "HSM will be locked: The HSM can no longer be programmed after this operation.Are you "
                              "sure you want to continue?"}));
        QCOMPARE(shown.mid(3).join('|'), finalBoxes.join('|'));
        const std::vector<std::string> entries = card->entries();
        QCOMPARE(writesOf(entries), writes);
        QCOMPARE(infoCells(), cells);
        // Four writes marks a success row: the counter, the key-length field (32 for the 16-byte
        // key.bin) and the disabled inputs are checked.
        if (writes.size() == 4) {
            QCOMPARE(QString::fromStdString(card->field("maxCounter")), QStringLiteral("300"));
            QCOMPARE(QString::fromStdString(card->field("firmwareKeyLength")), QStringLiteral("32"));
            QCOMPARE(inputsEnabled(), allInputs(false));
            const bool version1 = cells.at(3) == QLatin1String("1");
            // A version-1 card gets no personalization data, so its "perso" field stays empty.
            QCOMPARE(QString::fromStdString(card->field("perso")),
                     version1 ? QString() : hexOf(QByteArray(108, '\x5a')));
        } else {
            // Nothing the card holds changed.
            QCOMPARE(QString::fromStdString(card->field("identifier")), QString());
            QCOMPARE(QString::fromStdString(card->field("perso")), QString());
        }
    }

    // What the card read already tells is refused before the three
    // questions, with the cause in words beside the code; nothing reaches
    // the card but the read.
    void refusalsBeforeTheQuestions_data()
    {
        QTest::addColumn<QString>("state");
        // The card module in the working folder: the stand-in, none, or a file
        // there that is no library.
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("version 1, identifier too long for the card")
            << "version=1\nlifeCycle=0x17\n" << "stand-in" << "EIGHTBYT"
            << QStringList{"Error: Failed to set firmware identifier. CKR_ATTRIBUTE_VALUE_INVALID: the firmware "
                           "identifier is longer than this HSM holds (7 bytes before version 2, 15 bytes on version 2)"};
        QTest::newRow("version 2, identifier over 15 bytes")
            << "version=2\nlifeCycle=0x17\n" << "stand-in"
            << QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")
            << QStringList{"Error: Failed to set firmware identifier. CKR_ARGUMENTS_BAD: the firmware identifier is "
                           "longer than 15 bytes"};
        QTest::newRow("locked card") << "version=2\nlifeCycle=0x27\n" << "stand-in" << "FW-2"
                                     << QStringList{"Error: The HSM is locked and cannot be programmed"};
        QTest::newRow("no card module")
            << "version=2\nlifeCycle=0x17\n" << "" << "FW-2"
            << QStringList{"Error: Error: HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" "
                           "could not be loaded (it must lie in the working folder)"};
        QTest::newRow("card module that is no library")
            << "version=2\nlifeCycle=0x17\n" << "text" << "FW-2"
            << QStringList{"Error: Error: HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" "
                           "in the working folder could not be loaded: ./libnrvp11_SAM.so: "
                           + QString::fromStdString(damagedcardmodules::loaderWords("invalid ELF header"))};
    }
    void refusalsBeforeTheQuestions()
    {
        QFETCH(QString, state);
        QFETCH(QString, module);
        QFETCH(QString, identifier);
        QFETCH(QStringList, expected);
        card = std::make_unique<StandInCard>("slot=1\n" + state.toStdString(),
                                             module == "stand-in" ? std::string(QUILLON_CARD_MODULE) : std::string());
        if (module == "text")
            std::ofstream(card->directory() / "libnrvp11_SAM.so", std::ios::trunc) << std::string(200, 'x');
        fillInputs(identifier);
        questionAnswers = {Answer::Yes, Answer::Yes, Answer::Yes};
        page->programButton->click();
        ModalAnswerer::settle();
        QCOMPARE(questionTitles(), QStringList());
        QCOMPARE(boxes(), expected);
        QCOMPARE(writesOf(card->entries()), QStringList());
        QCOMPARE(QString::fromStdString(card->field("identifier")), QString());
        // With a loadable module the card is opened once, for the read that supplies the version
        // and state; without one it is never opened.
        QCOMPARE(countOf(card->entries(), "C_OpenSession"), module == "stand-in" ? 1 : 0);
    }

    void checksBeforeTheCard_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("perso");
        // The boxes; a trailing "*" stands for any rest of the text.
        QTest::addColumn<QStringList>("expected");
        // The field emptied: "key", "nonce", "perso" or none.
        QTest::addColumn<QString>("emptied");
        // How many times the card was opened.
        QTest::addColumn<int>("conversations");

        const QByteArray key("0123456789ABCDEF");
        const QByteArray nonce("NONCE-12byte");
        const QByteArray perso(108, 'p');
        // A 15-byte key is refused and its field emptied before the card is opened.
        QTest::newRow("short key") << "" << QByteArray(15, 'k') << nonce << perso
                                   << QStringList{"*"} << "key" << 0;
        // A 14-byte nonce is refused with its size stated, and the field is kept.
        QTest::newRow("14-byte nonce") << "" << key << QByteArray(14, 'n') << perso
                                       << QStringList{"Error: Size of nonce.bin is expected to be 12 or 16 bytes"}
                                       << "" << 0;
        // A 16-byte nonce passes, so the card is opened once and the Warning question comes, then
        // goes unanswered.
        QTest::newRow("16-byte nonce goes on") << "version=2\n" << key << QByteArray(16, 'n') << perso
                                               << QStringList{"Warning: *"} << "" << 1;
        // The card is opened to learn its version before the 107-byte personalization file is
        // refused and its field emptied.
        QTest::newRow("version 2, 107-byte personalization data")
            << "version=2\n" << key << nonce << QByteArray(107, 'p') << QStringList{"*"} << "perso" << 1;
        // Nothing is read from the field for a version-1 card.
        QTest::newRow("version 1, no personalization data")
            << "version=1\n" << key << nonce << QByteArray() << QStringList{"Warning: *"} << "" << 1;
        // Even with no card present the page tries to open it once before its box.
        QTest::newRow("no card") << "present=0\n" << key << nonce << perso << QStringList{"*"} << "" << 1;
    }
    void checksBeforeTheCard()
    {
        QFETCH(QString, state);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, perso);
        QFETCH(QStringList, expected);
        QFETCH(QString, emptied);
        QFETCH(int, conversations);
        insertCard(state.toStdString());
        fillInputs();
        write("key.bin", key);
        write("nonce.bin", nonce);
        // An empty personalization case clears the field instead of writing an empty file.
        if (perso.isEmpty())
            page->persoEdit->clear();
        else
            write("perso.bin", perso);
        // The questions are refused: only the checks before them run.
        page->programButton->click();
        ModalAnswerer::settle();

        const QStringList shown = boxes();
        QCOMPARE(shown.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QString& wanted = expected[i];
            // A trailing "*" compares only the text before it, which leaves room for texts that
            // change with the paths.
            if (wanted.endsWith(QLatin1Char('*')))
                QVERIFY2(shown[i].startsWith(wanted.chopped(1)), qPrintable(shown[i]));
            else
                QCOMPARE(shown[i], wanted);
        }
        QCOMPARE(page->keyEdit->text().isEmpty(), emptied == QLatin1String("key"));
        QCOMPARE(page->nonceEdit->text().isEmpty(), emptied == QLatin1String("nonce"));
        // Skipped when the field was cleared on purpose above.
        if (!perso.isEmpty())
            QCOMPARE(page->persoEdit->text().isEmpty(), emptied == QLatin1String("perso"));
        QCOMPARE(countOf(card->entries(), "C_OpenSession"), conversations);
        QCOMPARE(writesOf(card->entries()), QStringList());
    }

    void onlyYesGoesOn_data()
    {
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<int>("questions");
        // Each way out of a box, at each of the three questions; the count is where the refusal
        // falls.
        QTest::newRow("first: No") << QList<Answer>{Answer::No} << 1;
        QTest::newRow("first: Esc") << QList<Answer>{Answer::Escape} << 1;
        QTest::newRow("first: closed") << QList<Answer>{Answer::Close} << 1;
        QTest::newRow("second: No") << QList<Answer>{Answer::Yes, Answer::No} << 2;
        QTest::newRow("second: Esc") << QList<Answer>{Answer::Yes, Answer::Escape} << 2;
        QTest::newRow("second: closed") << QList<Answer>{Answer::Yes, Answer::Close} << 2;
        QTest::newRow("third: No") << QList<Answer>{Answer::Yes, Answer::Yes, Answer::No} << 3;
        QTest::newRow("third: Esc") << QList<Answer>{Answer::Yes, Answer::Yes, Answer::Escape} << 3;
        QTest::newRow("third: closed") << QList<Answer>{Answer::Yes, Answer::Yes, Answer::Close} << 3;
    }
    void onlyYesGoesOn()
    {
        QFETCH(QList<Answer>, answers);
        QFETCH(int, questions);
        insertCard("version=2\nlifeCycle=0x17\n");
        fillInputs();
        questionAnswers = answers;
        page->programButton->click();
        ModalAnswerer::settle();
        QCOMPARE(questionTitles().size(), questions);
        // Only the version read before the questions reached the card, and
        // no box follows the refused question.
        QCOMPARE(boxes().size(), questions);
        const std::vector<std::string> entries = card->entries();
        QCOMPARE(countOf(entries, "C_OpenSession"), 1);
        QCOMPARE(writesOf(entries), QStringList());
        // The life cycle is still 0x17, so the card was not locked.
        QCOMPARE(QString::fromStdString(card->field("lifeCycle")), QStringLiteral("0x17"));
    }

    void outsideTextIsShownAsText()
    {
        insertCard("version=2\nlifeCycle=0x17\n");
        fillInputs();
        // File names are the engineer's: markup in them stays text.
        write("<b>key.bin", QByteArray("0123456789ABCDEF"));
        // Used only in the second half; the first run still names the original 12-byte nonce.
        write("<i>nonce.bin", QByteArray(14, 'n'));
        page->keyEdit->setText(path("<b>key.bin"));
        page->programButton->click();
        ModalAnswerer::settle();
        const ShownDialog first = session->answerer.shown().first();
        QCOMPARE(first.title, QStringLiteral("Warning"));
        QCOMPARE(first.textFormat, Qt::RichText);
        // The rich-text Warning escapes the angle brackets of the key's path while keeping its own
        // markup.
        QCOMPARE(first.text, QStringLiteral("Encryption key file :  ") + path("&lt;b&gt;key.bin") +
                                 QStringLiteral("<br /><br />\nNonce file :    ") + path("nonce.bin") +
                                 QStringLiteral("<br /><br />  Personalization data file :  ") + path("perso.bin") +
                                 QStringLiteral(" <br /> <br /> <FONT COLOR='#ff0000'> maximum counter    300"));

        // Clearing the log makes first() the box of the next click.
        session->answerer.clear();
        page->nonceEdit->setText(path("<i>nonce.bin"));
        page->programButton->click();
        ModalAnswerer::settle();
        // The size error is plain text, so the file name appears with its brackets as typed.
        QCOMPARE(boxes(), QStringList{"Error: Size of <i>nonce.bin is expected to be 12 or 16 bytes"});
        QCOMPARE(session->answerer.shown().first().textFormat, Qt::PlainText);
    }
};

// QTEST_MAIN provides main and the application object; the moc include supplies the Q_OBJECT code
// for this class.
QTEST_MAIN(HsmPageTest)
#include "HsmPageTest.moc"
