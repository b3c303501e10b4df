// The start that puts back the set of a run killed as its last file was to
// take its place (a ZVL set of two modules and the clear copy, an ORX header
// and image), where the file system can exchange two files and where it
// cannot, while the user and the system go on around it:
// - the user saves into the target a step is putting back, at each rename
//   of the start and as the step reads what it moved out, once or twice, by
//   a rename or written in place: no save loses the old file, nor another
//   save (but one the user wrote over), and the line says where each is;
// - the user saves into a target whose old file the plan leaves in place
//   while the start puts the others back: the old file kept aside comes
//   into view instead of going;
// - the state folder holds as many records as the start may open files:
//   the sound one among them is put back whole;
// - a file of the set cannot be opened or read (too many open files, an I/O
//   error), as the start looks at the set or in a step: the set is not
//   judged on it, the record waits with the reason, and the next start
//   finishes it;
// - a target the start may not move (immutable) stops the put-back half-way:
//   the line names what is back and what is not, and the next start goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "KilledRunRecord.h"
#include "ProgramRun.h"
#include "RecordText.h"
#include "SetKinds.h"
#include "SignalAtCallRun.h"
#include "UserLocale.h"

namespace {

// The sets this suite puts back: a ZVL set of three files and an ORX pair.
std::vector<SetKind> putBackKinds()
{
    return kindsNamed(setKinds(), {"zvl", "orx"});
}

using Files = QMap<QString, QByteArray>;

class PutBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
        signalLibrary = SignalAtCallRun::copyLibrary(QStringLiteral(QUILLON_SIGNAL_AT_CALL), preloadDir);
        ASSERT_FALSE(signalLibrary.isEmpty());
        failingLibrary = preloadDir + QStringLiteral("/failing-reads.so");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_FAILING_READS), failingLibrary));
    }
    void TearDown() override { QDir(preloadDir).removeRecursively(); }

    QString path(const QString& name) const { return folder.filePath(name); }
    QString records() const { return state.path() + QStringLiteral("/Quillon"); }
    QString mark() const { return preloadDir + QStringLiteral("/sent"); }
    QString log() const { return preloadDir + QStringLiteral("/calls.log"); }

    // The variables of a run: its records in the test's state folder, and
    // the signal library where the exchange is taken away or `call` names
    // the calls at which it sends `signal` (at the `at`-th, and for "open"
    // of the paths that end in `end`).
    QStringList environment(const QString& call = QStringLiteral("none"), const QString& at = QStringLiteral("0"),
                            int signal = 0, const QString& end = QString()) const
    {
        QStringList set{QStringLiteral("XDG_STATE_HOME=") + state.path()};
        if (!noExchange && call == QLatin1String("none"))
            return set;
        set << SignalAtCallRun::environment(signalLibrary, call, 0, signal, mark(), log())
            << QStringLiteral("QUILLON_SIGNAL_AT=") + at << QStringLiteral("QUILLON_SIGNAL_PATH=") + end;
        if (noExchange)
            set << QStringLiteral("QUILLON_NO_EXCHANGE=1");
        return set;
    }

    CliRun run(const QStringList& arguments, const QStringList& set, const QString& program = QString())
    {
        CliOptions options;
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.set = set;
        options.program = program;
        return runCli(arguments, folder.path(), options);
    }
    CliRun start() { return run({"-h"}, environment()); }

    // The variables of a start whose opens of names beginning with `name`
    // fail with `error` from the `from`-th on, or whose reads of such names
    // fail with EIO (`error` 0).
    QStringList failing(const QString& name, int error, int from) const
    {
        QStringList set = environment();
        const int preload = set.indexOf(QRegularExpression(QStringLiteral("^LD_PRELOAD=")));
        if (preload >= 0)
            set[preload] += QLatin1Char(' ') + failingLibrary;
        else
            set << QStringLiteral("LD_PRELOAD=") + failingLibrary
                << QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                    + (qEnvironmentVariableIsEmpty("ASAN_OPTIONS")
                           ? QString()
                           : QLatin1Char(':') + qEnvironmentVariable("ASAN_OPTIONS"));
        if (error == 0)
            set << QStringLiteral("QUILLON_FAIL_READ_NAME=") + name;
        else
            set << QStringLiteral("QUILLON_FAIL_OPEN_NAME=") + name << QStringLiteral("QUILLON_FAIL_OPEN_ERRNO=%1").arg(error)
                << QStringLiteral("QUILLON_FAIL_OPEN_FROM=%1").arg(from);
        return set;
    }

    // Every file of the folder but the inputs, hidden ones too, with its
    // bytes.
    Files files() const
    {
        Files all;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!inputs.contains(name))
                all[name] = readWhole(path(name));
        }
        return all;
    }
    Files setFiles() const
    {
        Files all;
        for (const QString& name : kind.files)
            all[name] = readWhole(path(name));
        return all;
    }

    // The set `other` in a folder that holds only its inputs.
    void use(const SetKind& other)
    {
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(path(name));
        kind = other;
        kind.inputs(folder.path());
        if (HasFatalFailure())
            return;
        inputs = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        old.clear();
        fresh.clear();
        lastRename = 0;
    }

    // The old set written, then the new one killed as its last file was to
    // take its place (or the one `before` it); false when the kill did not
    // come there. The old and the new set, and the files after the kill,
    // are kept.
    bool killRun(int before = 0)
    {
        const auto writeOld = [&] {
            for (const QString& name : files().keys())
                QFile::remove(path(name));
            QDir(records()).removeRecursively();
            const CliRun r = run(kind.oldLine, environment());
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
            // The clear copy is the same whatever the key: an earlier one
            // of other bytes, so that every file of the set changes.
            EXPECT_TRUE(writeWhole(path(kind.files.last()), readWhole(path(kind.files.last())) + "earlier"));
            old = setFiles();
        };
        writeOld();
        if (lastRename == 0) {
            // The new set over the old one undisturbed: its bytes, and the
            // rename that puts its last file in place.
            QFile::remove(log());
            const CliRun r = run(kind.newLine, environment(QStringLiteral("rename"), QStringLiteral("0")));
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            fresh = setFiles();
            int renames = 0;
            for (const QByteArray& line : readWhole(log()).split('\n')) {
                if (!line.startsWith("rename "))
                    continue;
                ++renames;
                if (line.endsWith('/' + QFile::encodeName(kind.files.last())))
                    lastRename = renames;
            }
            writeOld();
        }
        QFile::remove(mark());
        const CliRun killed =
            run(kind.newLine, environment(QStringLiteral("rename"), QString::number(lastRename - before), SIGKILL));
        afterKill = files();
        return lastRename > 0 && QFile::exists(mark()) && !killed.finished;
    }

    // The targets that hold the run's new file after the kill.
    QStringList placed() const
    {
        QStringList found;
        for (const QString& name : kind.files) {
            if (afterKill.value(name) == fresh.value(name))
                found << name;
        }
        return found;
    }

    // The record of the killed run.
    RecordText::Record record() const
    {
        RecordText::Record read;
        const QStringList journals = QDir(records()).entryList({"*.journal"}, QDir::Files);
        if (journals.size() == 1)
            RecordText::parse(readWhole(records() + QLatin1Char('/') + journals[0]), read);
        return read;
    }

    // A start that the signal library holds (SIGSTOP) at the calls `at` of
    // `call` (of the paths that end in `end`, for "open"); at each hold
    // `atHold` is given its index and the call as logged, and returns true
    // to have the start killed there. The start's output (empty when it
    // was killed), and in `reached` the holds it came to.
    QString heldStart(const QString& call, const QList<int>& at, const QString& end,
                      const std::function<bool(int hold, const QByteArray& logged)>& atHold, int& reached)
    {
        QStringList counts;
        for (const int n : at)
            counts << QString::number(n);
        QProcessEnvironment variables = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
        for (const QString& assignment : environment(call, counts.join(QLatin1Char(',')), SIGSTOP, end))
            variables.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            variables.remove(QLatin1String(name));
        QFile::remove(log());
        const SignalAtCallRun::Held held = SignalAtCallRun::heldRun(
            cliProgramPath(), {"-h"}, folder.path(), variables, int(at.size()), mark(), [&](int hold) {
                QList<QByteArray> logged = readWhole(log()).split('\n');
                logged.removeAll(QByteArray());
                return atHold(hold, logged.isEmpty() ? QByteArray() : logged.last());
            });
        reached = held.reached;
        EXPECT_TRUE(held.ended);
        return stripColours(held.output);
    }

    // The set's file that the logged call moves or replaces; empty for none.
    QString targetOf(const QByteArray& logged) const { return SignalAtCallRun::fileOfCall(logged, kind.files); }

    // Whether `bytes` are in `target`, or in a file in view that a line of
    // `said` names.
    bool inTargetOrSaid(const QByteArray& bytes, const QString& target, const QString& said) const
    {
        if (readWhole(path(target)) == bytes)
            return true;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
            if (name != target && readWhole(path(name)) == bytes && said.contains(path(name)))
                return true;
        }
        return false;
    }

    void expectNothingLeft(const QString& said) const
    {
        EXPECT_EQ(hiddenEntries(folder.path()), QStringList()) << said.toStdString();
        EXPECT_EQ(QDir(records()).entryList(QDir::Files), QStringList()) << said.toStdString();
    }

    // Runs `body` for each set, where the file system can exchange two
    // files and where it cannot.
    void forEachSetAndExchange(const std::function<void()>& body)
    {
        for (const SetKind& each : putBackKinds()) {
            for (const bool withoutExchange : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << each.name << (withoutExchange ? " without" : " with") << " the exchange");
                use(each);
                if (HasFatalFailure())
                    return;
                noExchange = withoutExchange;
                body();
                if (HasFatalFailure())
                    return;
            }
        }
    }

    QString line(const QString& rest) const
    {
        return QStringLiteral("Warning: The files of a run that was stopped while they took their places in %1 %2")
            .arg(folder.path(), rest);
    }

    QTemporaryDir folder;
    QTemporaryDir state;
    QString preloadDir;
    QString signalLibrary;
    QString failingLibrary;
    SetKind kind = putBackKinds()[0];
    QStringList inputs;
    Files old;
    Files fresh;
    Files afterKill;
    int lastRename = 0;
    bool noExchange = false;
};

// A save as a user makes it: a new file renamed over the target, as editors
// do, or the target written in place (opened and truncated, or made where
// the name holds nothing).
enum class Save { Rename, InPlace };

// The start held at each rename it makes, and as each step reads the file
// it moved out of its target (the open of that hidden name); there the
// step's target saved once or twice, by a rename or in place, or once at
// this hold and once at the next rename of the same step; the start let go,
// or killed after the saves and followed by another start. Afterwards
// every save is in its target or in view under a name the line says, save
// one that a later save of the user's wrote over in place; the old file
// too; every other file of the set is put back; nothing hidden is left, nor
// a record.
TEST_F(PutBack, SavesDuringAStepLoseNoFile)
{
    struct Pattern {
        const char* name;
        std::vector<Save> saves;
        bool spread;  // one save at this hold, the next at the step's next rename
        bool kill;    // the start killed at its last hold
    };
    const Pattern patterns[] = {
        {"a save by a rename", {Save::Rename}, false, false},
        {"a save written in place", {Save::InPlace}, false, false},
        {"a rename, then a write in place", {Save::Rename, Save::InPlace}, false, false},
        {"a write in place, then a rename, then the start killed", {Save::InPlace, Save::Rename}, false, true},
        {"a rename, and a write in place at the next rename", {Save::Rename, Save::InPlace}, true, false},
        {"a write in place, and a rename at the next rename", {Save::InPlace, Save::Rename}, true, false},
    };
    int tried = 0;
    forEachSetAndExchange([&] {
        ASSERT_TRUE(killRun()) << "the run was not killed as its last file took its place";
        // The undisturbed start's renames, and the hidden name each target
        // it puts back moves to: the one of its place that holds no file.
        QFile::remove(log());
        const CliRun undisturbed = run({"-h"}, environment(QStringLiteral("rename"), QStringLiteral("0")));
        ASSERT_TRUE(undisturbed.hasLine(line(QStringLiteral("are put back as they were before it"))))
            << undisturbed.rawOutput.constData();
        const int renames = int(readWhole(log()).count("\nrename ") + (readWhole(log()).startsWith("rename ") ? 1 : 0));
        ASSERT_GT(renames, 0);
        // The opens of the hidden names of each target put back: the first
        // and second of the name that keeps its old file (as the start
        // looks at the set, and as a step may read it), and the first of
        // the other one (as a step may read what it moved there).
        struct Hold {
            QString call;
            int at;
            QString target;  // for "open": the target whose hidden name is opened
            bool kept;       // for "open": the name that keeps the old file, or the other one
        };
        std::vector<Hold> holds;
        for (int at = 1; at <= renames; ++at)
            holds.push_back({QStringLiteral("rename"), at, QString(), false});
        for (const QString& name : placed()) {
            for (const int at : {1, 2})
                holds.push_back({QStringLiteral("open"), at, name, true});
            holds.push_back({QStringLiteral("open"), 1, name, false});
        }
        for (const Hold& hold : holds) {
            for (const Pattern& pattern : patterns) {
                if (pattern.spread && hold.call != QLatin1String("rename"))
                    continue;
                SCOPED_TRACE(::testing::Message()
                             << "held at " << hold.call.toStdString() << " " << hold.at << " "
                             << hold.target.toStdString() << (hold.kept ? " kept" : "") << ": " << pattern.name);
                ASSERT_TRUE(killRun());
                QString end;
                for (const RecordText::Place& place : record().places) {
                    if (!hold.target.isEmpty() && place.target == path(hold.target))
                        end = QFileInfo::exists(place.temporary) == hold.kept ? place.temporary : place.aside;
                }
                ASSERT_EQ(end.isEmpty(), hold.target.isEmpty());
                QString target;
                std::vector<QByteArray> made;
                std::vector<bool> writtenOver;
                int reached = 0;
                const QList<int> at = pattern.spread ? QList<int>{hold.at, hold.at + 1} : QList<int>{hold.at};
                QString said = heldStart(
                    hold.call, at, end,
                    [&](int index, const QByteArray& logged) {
                        const QString now = hold.call == QLatin1String("open")
                            ? QFileInfo(QFile::decodeName(logged.mid(5))).fileName().mid(1).section(".~", 0, 0)
                            : targetOf(logged);
                        if (index == 0)
                            target = now;
                        if (target.isEmpty() || now != target)
                            return false;
                        const std::size_t first = pattern.spread ? std::size_t(index) : 0;
                        const std::size_t last = pattern.spread ? first + 1 : pattern.saves.size();
                        for (std::size_t s = first; s < last && s < pattern.saves.size(); ++s) {
                            const QByteArray bytes = QByteArray("save ") + QByteArray::number(int(s)) + " of the user's\n";
                            const QString file = path(target);
                            // An earlier save of the user's in the target
                            // is replaced or written over by this one.
                            for (std::size_t e = 0; e < made.size(); ++e)
                                writtenOver[e] = writtenOver[e] || readWhole(file) == made[e];
                            if (pattern.saves[s] == Save::Rename) {
                                const QString saving = file + QStringLiteral(".saving");
                                EXPECT_TRUE(writeWhole(saving, bytes));
                                EXPECT_EQ(::rename(QFile::encodeName(saving).constData(), QFile::encodeName(file).constData()), 0);
                            } else {
                                EXPECT_TRUE(writeWhole(file, bytes));
                            }
                            made.push_back(bytes);
                            writtenOver.push_back(false);
                        }
                        return pattern.kill && index == int(at.size()) - 1;
                    },
                    reached);
                if (target.isEmpty() || reached < int(at.size()) || made.size() < pattern.saves.size())
                    continue;
                ++tried;
                if (pattern.kill) {
                    const CliRun next = start();
                    EXPECT_EQ(next.exitCode, 0) << next.rawOutput.constData();
                    said = stripColours(next.rawOutput);
                }
                for (std::size_t s = 0; s < made.size(); ++s) {
                    if (!writtenOver[s]) {
                        EXPECT_TRUE(inTargetOrSaid(made[s], target, said)) << "save " << s << "\n" << said.toStdString();
                    }
                }
                EXPECT_TRUE(inTargetOrSaid(old[target], target, said)) << "the old file\n" << said.toStdString();
                EXPECT_TRUE(said.contains(path(target))) << said.toStdString();
                for (const QString& name : kind.files) {
                    if (name != target && pattern.kill) {
                        EXPECT_TRUE(readWhole(path(name)) == old[name] || readWhole(path(name)) == afterKill[name]);
                    } else if (name != target) {
                        EXPECT_EQ(readWhole(path(name)), old[name]) << name.toStdString() << "\n" << said.toStdString();
                    }
                }
                expectNothingLeft(said);
            }
        }
    });
    std::cout << "starts saved into: " << tried << std::endl;
    EXPECT_GT(tried, 0);
}


// A target whose old file the plan leaves where it is while the start puts
// the others back: one holding a copy of the old file's bytes (a backup
// restored into it) while the old file is still kept aside, or, where the
// file system cannot exchange, one whose old file the run linked aside and
// was killed before its new file took the place. Saved over by a rename
// while the start is held at
// its first rename, the target keeps the save and the old file kept aside
// comes into view instead of going, named in the line; every other file is
// put back, nothing hidden is left, nor a record.
TEST_F(PutBack, OldFileLeftInItsTargetSurvivesASaveMeanwhile)
{
    int tried = 0;
    forEachSetAndExchange([&] {
        for (const bool copy : {true, false}) {
            if (!copy && !noExchange)
                continue;
            SCOPED_TRACE(copy ? "a copy of the old file's bytes in place" : "the old file linked aside");
            // Killed as its last file or, for a second name of an old file,
            // the one before took its place.
            ASSERT_TRUE(killRun(copy ? 0 : 1)) << "the run was not killed as it should";
            const QString target = copy ? placed().first() : kind.files[kind.files.size() - 2];
            if (!copy && placed().isEmpty())
                continue;
            if (copy) {
                ASSERT_TRUE(writeWhole(path(target) + QStringLiteral(".copy"), old[target]));
                ASSERT_EQ(::rename(QFile::encodeName(path(target) + QStringLiteral(".copy")).constData(),
                                   QFile::encodeName(path(target)).constData()),
                          0);
            }
            const QByteArray save = "saved while the start put the others back\n";
            int reached = 0;
            const QString said = heldStart(
                QStringLiteral("rename"), {1}, QString(),
                [&](int, const QByteArray& logged) {
                    EXPECT_NE(targetOf(logged), target);
                    EXPECT_TRUE(writeWhole(path(target) + QStringLiteral(".saving"), save));
                    EXPECT_EQ(::rename(QFile::encodeName(path(target) + QStringLiteral(".saving")).constData(),
                                       QFile::encodeName(path(target)).constData()),
                              0);
                    return false;
                },
                reached);
            // A set of one target put back has no other step to hold.
            if (reached == 0)
                continue;
            ++tried;
            EXPECT_EQ(readWhole(path(target)), save) << said.toStdString();
            EXPECT_TRUE(inTargetOrSaid(old[target], target, said)) << said.toStdString();
            EXPECT_TRUE(said.contains(line(QStringLiteral("were changed while this start put them back: %1 is kept as "
                                                          "it was saved meanwhile")
                                               .arg(path(target)))))
                << said.toStdString();
            for (const QString& name : kind.files) {
                if (name != target) {
                    EXPECT_EQ(readWhole(path(name)), old[name]) << name.toStdString() << "\n" << said.toStdString();
                }
            }
            expectNothingLeft(said);
            for (const QString& name : QDir(folder.path()).entryList({"*.old"}, QDir::Files))
                QFile::remove(path(name));
        }
    });
    EXPECT_EQ(tried, 3);
}


// As many records in the state folder as the start may open files (1,100
// under the usual limit of 1,024 open files, 260 under 256): the killed
// run's, and records of runs killed while they wrote whose unfinished files
// are gone. Each record is dealt with and closed before the next is opened:
// the killed run's set, the first one the start takes, is put back whole,
// said in its line, and every record goes.
TEST_F(PutBack, ManyRecordsLeaveThePutBackItsFiles)
{
    const QString prlimit = QStringLiteral("/usr/bin/prlimit");
    if (!QFileInfo(prlimit).isExecutable())
        GTEST_SKIP() << "no prlimit to set the limit of open files";
    struct Limit {
        int files;
        int records;
    };
    for (const Limit limit : {Limit{1024, 1100}, Limit{256, 260}}) {
        for (const bool withoutExchange : {false, true}) {
            SCOPED_TRACE(::testing::Message() << limit.records << " records under a limit of " << limit.files
                                              << (withoutExchange ? " without" : " with") << " the exchange");
            use(putBackKinds()[0]);
            noExchange = withoutExchange;
            ASSERT_TRUE(killRun()) << "the run was not killed as its last file took its place";
            const QString unfinished = path(QStringLiteral(".gone.bin.~Unfinish"));
            ASSERT_TRUE(writeWhole(unfinished, "unfinished"));
            const QString planted = plantKilledRun(state.path(), QStringLiteral("Unfinish"), {{path("gone.bin"), unfinished}});
            ASSERT_FALSE(planted.isEmpty());
            ASSERT_TRUE(QFile::remove(unfinished));
            const QByteArray text = readWhole(planted);
            // Numbered past the planted record's own, which is numbered by
            // this process's id.
            for (int i = 2, number = 2; i < limit.records; ++number) {
                const QString copy = records() + QStringLiteral("/run-%1-Unfinish.journal").arg(number);
                if (copy == planted)
                    continue;
                ASSERT_TRUE(writeWhole(copy, text));
                ++i;
            }
            // The killed run's record first, as the start takes them.
            const QStringList killed = QDir(records()).entryList({"*.journal"}, QDir::Files).filter(
                QRegularExpression(QStringLiteral("^run-[0-9]+-(?!Unfinish)")));
            ASSERT_EQ(killed.size(), 1);
            ASSERT_TRUE(QFile::rename(records() + QLatin1Char('/') + killed[0], records() + "/run-1-KilledAt.journal"));
            ASSERT_EQ(QDir(records()).entryList(QDir::Files).size(), limit.records);
            const CliRun r = run({QStringLiteral("--nofile=%1:%1").arg(limit.files), cliProgramPath(), "-h"},
                                 environment(), prlimit);
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_TRUE(r.hasLine(line(QStringLiteral("are put back as they were before it")))) << r.rawOutput.constData();
            EXPECT_EQ(setFiles(), old);
            expectNothingLeft(stripColours(r.rawOutput));
        }
    }
}


// A file of the set that the start cannot open (as where it has as many
// files open as it may) or read (an I/O error). As the start looks at the
// set (any target; the first one's bytes), the set is not judged on it:
// nothing is touched, the record stays, and the line names the file and
// the reason. In a step (what it moved out of a target it puts back cannot
// be opened), that target stays as it was, the others are put back, and
// the line names it with the reason. The next start without the fault puts
// the old set back whole.
TEST_F(PutBack, FileTheStartCannotReadDecidesNothing)
{
    int tried = 0;
    forEachSetAndExchange([&] {
        struct Fault {
            QString name;
            QString prefix;  // of the names whose opens or reads fail
            int error;       // of the opens; 0: the reads fail with EIO
            int from;        // the first open of such a name that fails
            bool inStep;
            QString target;  // the target the line names
        };
        // The set's first file whose name begins with `prefix`: the one the
        // start looks at first ("out.orx" begins "out.orxh" too).
        const auto firstNamed = [&](const QString& prefix) {
            for (const QString& name : kind.files) {
                if (name.startsWith(prefix))
                    return name;
            }
            return QString();
        };
        std::vector<Fault> faults;
        for (const QString& name : kind.files)
            faults.push_back({name + QStringLiteral(" cannot be opened"), name, EMFILE, 1, false, firstNamed(name)});
        faults.push_back({kind.files[0] + QStringLiteral(" cannot be read"), kind.files[0], 0, 0, false, kind.files[0]});
        ASSERT_TRUE(killRun()) << "the run was not killed as its last file took its place";
        for (const QString& name : placed()) {
            // The first open of its hidden names reads its old file as the
            // start looks at the set; the second one is the step's.
            faults.push_back({QStringLiteral("what the step moved out of %1 cannot be opened").arg(name),
                              QStringLiteral(".%1.~").arg(name), EMFILE, 2, true, name});
        }
        for (const Fault& fault : faults) {
            SCOPED_TRACE(fault.name.toStdString());
            ASSERT_TRUE(killRun());
            const QString reason = UserLocale::reason(fault.error == 0 ? EIO : fault.error);
            const QString& target = fault.target;
            const CliRun r = run({"-h"}, failing(fault.prefix, fault.error, fault.from));
            const QString said = stripColours(r.rawOutput);
            EXPECT_EQ(r.exitCode, 0) << said.toStdString();
            EXPECT_EQ(QDir(records()).entryList({"*.journal"}, QDir::Files).size(), 1) << said.toStdString();
            if (!fault.inStep) {
                // The line goes on to name the hidden names of the old
                // files it kept aside, as every waiting record's does.
                const QString line = QStringLiteral("Warning: The files of a run that was stopped while writing into %1 "
                                                    "are left for a later start: %2 cannot be read: %3")
                                         .arg(folder.path(), path(target), reason);
                EXPECT_TRUE(said.contains(line + QLatin1Char('\n'))
                            || said.contains(line + QStringLiteral("; each earlier file is under one of these hidden "
                                                                   "names (or its own name, where the run had not "
                                                                   "replaced it yet): ")))
                    << said.toStdString();
                EXPECT_EQ(files(), afterKill) << said.toStdString();
            } else {
                EXPECT_TRUE(said.contains(path(target) + QStringLiteral(": ") + reason)) << said.toStdString();
                EXPECT_TRUE(said.contains(QStringLiteral("left for"))) << said.toStdString();
                for (const QString& name : kind.files) {
                    EXPECT_EQ(readWhole(path(name)), name == target ? afterKill[name] : old[name])
                        << name.toStdString() << "\n" << said.toStdString();
                }
            }
            ++tried;
            const CliRun next = start();
            EXPECT_TRUE(next.hasLine(line(QStringLiteral("are put back as they were before it"))))
                << next.rawOutput.constData();
            EXPECT_EQ(setFiles(), old);
            expectNothingLeft(stripColours(next.rawOutput));
        }
    });
    std::cout << "starts that could not read a file: " << tried << std::endl;
}


// A put-back stopped half-way by a target the start may not move (made
// immutable): the other targets are put back, and the line names them, the
// one not yet put back with why, and says that the next start goes on. The
// record stays; once the target may be moved, the next start puts the old
// set back whole. A ZVL set (two targets to put back), where the file system
// can exchange two files and where it cannot, each target immutable in turn.
TEST_F(PutBack, TargetTheStartMayNotMoveStopsItHalfWay)
{
    for (const bool withoutExchange : {false, true}) {
        use(putBackKinds()[0]);
        noExchange = withoutExchange;
        ASSERT_TRUE(killRun()) << "the run was not killed as its last file took its place";
        const QStringList targets = placed();
        ASSERT_EQ(targets.size(), 2);
        for (const QString& stuck : targets) {
            SCOPED_TRACE(::testing::Message() << stuck.toStdString() << " immutable"
                                              << (withoutExchange ? " without" : " with") << " the exchange");
            ASSERT_TRUE(killRun());
            if (QProcess::execute("chattr", {"+i", path(stuck)}) != 0)
                GTEST_SKIP() << "an immutable file: chattr +i is refused here (a user who is not root, or a file "
                                "system without the flag)";
            // The hidden name that keeps the stuck target's earlier file, and
            // the record, which the line names as the record waits.
            QString keptStuck;
            for (auto file = afterKill.cbegin(); file != afterKill.cend(); ++file) {
                if (file.key().startsWith(QLatin1Char('.')) && file.value() == old[stuck])
                    keptStuck = file.key();
            }
            ASSERT_FALSE(keptStuck.isEmpty());
            const QStringList journals = QDir(records()).entryList({"*.journal"}, QDir::Files);
            ASSERT_EQ(journals.size(), 1);
            const CliRun r = start();
            QProcess::execute("chattr", {"-i", path(stuck)});
            const QString back = targets[targets[0] == stuck ? 1 : 0];
            // Each earlier file not put back where the start found it: the
            // stuck target's still kept aside, and the one of the target the
            // run had not replaced yet in its place.
            QStringList earlier;
            for (const QString& name : kind.files) {
                if (name == stuck)
                    earlier << QStringLiteral("%1 (%2 bytes)").arg(path(keptStuck)).arg(old[stuck].size());
                else if (!targets.contains(name))
                    earlier << QStringLiteral("%1 (%2 bytes, its own name, which the run had not replaced yet)")
                                   .arg(path(name))
                                   .arg(old[name].size());
            }
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_TRUE(r.hasLine(line(QStringLiteral("are part put back: %1 is as it was before it; not yet put back: "
                                                      "%2: %3; the record is left for the next start, which goes on "
                                                      "with the rest; each earlier file is where this start found it: "
                                                      "%4; its record is %5: removing it ends the wait, and no later "
                                                      "start then puts back or removes the run's files")
                                           .arg(path(back), path(stuck), UserLocale::reason(EPERM),
                                                earlier.join(QStringLiteral(", ")),
                                                records() + QLatin1Char('/') + journals[0]))))
                << r.rawOutput.constData();
            EXPECT_EQ(readWhole(path(back)), old[back]);
            EXPECT_EQ(readWhole(path(stuck)), afterKill[stuck]);
            EXPECT_EQ(QDir(records()).entryList({"*.journal"}, QDir::Files).size(), 1);
            const CliRun next = start();
            EXPECT_TRUE(next.hasLine(line(QStringLiteral("are put back as they were before it"))))
                << next.rawOutput.constData();
            EXPECT_EQ(setFiles(), old);
            expectNothingLeft(stripColours(next.rawOutput));
        }
    }
}

} // namespace
