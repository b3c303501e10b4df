// Runs stopped while a set of files takes its place: a preloaded library
// sends SIGTERM, SIGINT or SIGKILL at the N-th rename or fsync of a run that
// writes a new set over an old one, for every N the run reaches, over each
// kind of set (ZVL modules and clear copy, ORX header and image, signed
// image and PublicKey.bin, ULK key file and password file). Afterwards, and
// after a start of the program that follows a killed run, the visible files
// are the whole old set or the whole new set and no hidden file remains; a
// request that came while the files took their places waited until the new
// set was whole; a case counts only when the library was loaded, and each
// signal was sent at least once. After a kill, what a user or a run already
// past its start does to the files is never undone by the next start, nor
// does a damaged record or another user's state folder lead it to touch a
// file: a file saved while the start puts the set back stays, every other
// file still put back, and no save ends out of sight, even with the start
// killed or saved into twice; a target the run never reached stays the
// user's whatever it now is (a file, a link, a folder, a FIFO or nothing),
// the others put back; a folder copied out and back with its hidden files
// is the same set; a stop request during the put-back claims no whole set
// it left mixed. Also the image tool's run ended with the program and its folder
// removed by the next start, the image's own rename under the same guard as
// a set's, a run that waits for another run's folder lock, and a run that
// can keep no record saying so before its first rename (a state folder
// that others may write to left as it is, nothing made in another user's
// home). A key pair regenerated as the ULK page does, killed at each
// rename, leaves the old or the new pair.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "KilledRunRecord.h"
#include "OpensslTool.h"
#include "OtherUser.h"
#include "ProgramRun.h"
#include "RecordText.h"
#include "SetKinds.h"
#include "SignalAtCallRun.h"
#include "TerminationRequests.h"
#include "UserLocale.h"

namespace {

// The most renames or syncs of one kind a run of a set makes.
constexpr int kMostCalls = 200;

// LD_PRELOAD takes a list split at blanks: the signal library is loaded
// from a copy in a folder of its own whose path has none. The copy's path
// (empty when it could not be made); `folder` gets the folder to remove.
QString copyPreloadLibrary(QString& folder)
{
    char made[] = "/tmp/quillon-preload-XXXXXX";
    if (::mkdtemp(made) == nullptr)
        return QString();
    folder = QString::fromLatin1(made);
    const QString copy = folder + QStringLiteral("/signal-at-call.so");
    return QFile::copy(QStringLiteral(QUILLON_SIGNAL_AT_CALL), copy) ? copy : QString();
}

class InterruptedRun : public ::testing::TestWithParam<SetKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
        preload = copyPreloadLibrary(preloadDir);
        ASSERT_FALSE(preload.isEmpty());
        if (GetParam().ownProgram) {
            program = copyInstalledProgramInto(path("app"));
            ASSERT_FALSE(program.isEmpty());
        }
        GetParam().inputs(folder.path());
    }
    void TearDown() override { QDir(preloadDir).removeRecursively(); }

    QString path(const QString& name) const { return folder.filePath(name); }

    // The environment that has the preloaded library send `signal` at the
    // `at`-th call of `call`, mark it in `mark` and log the calls in `log`.
    QStringList signalAt(const char* call, int at, int signal, const QString& mark, const QString& log) const
    {
        return SignalAtCallRun::environment(preload, QLatin1String(call), at, signal, mark, log);
    }

    static int countCalls(const QList<QByteArray>& calls, const char* call)
    {
        int count = 0;
        for (const QByteArray& line : calls)
            count += line.startsWith(QByteArray(call) + ' ') ? 1 : 0;
        return count;
    }

    // A run with the journals in a state folder of the test's own, so that
    // no other run's journal is recovered here, nor this one's elsewhere;
    // through `other` where given. Where `noExchange` is set, every run goes
    // through the preloaded library, which takes the exchange away.
    CliRun run(const QStringList& arguments, QStringList set = {}, const char* other = nullptr)
    {
        CliOptions options;
        options.program = other ? QString::fromUtf8(other) : program;
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        set << QStringLiteral("XDG_STATE_HOME=") + state.path();
        if (noExchange) {
            if (set.filter(QRegularExpression(QStringLiteral("^LD_PRELOAD="))).isEmpty())
                set << signalAt("none", 0, 0, preloadDir + QStringLiteral("/unused"),
                                preloadDir + QStringLiteral("/unused.log"));
            set << QStringLiteral("QUILLON_NO_EXCHANGE=1");
        }
        options.set = set;
        return runCli(arguments, folder.path(), options);
    }

    // A run of one of the set's own command lines, through its own program
    // where it has one.
    CliRun runLine(const QStringList& line, const QStringList& set = {})
    {
        return run(line, set, GetParam().program);
    }

    QMap<QString, QByteArray> setFiles() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& name : GetParam().files) {
            if (QFile::exists(path(name)))
                files[name] = readWhole(path(name));
        }
        return files;
    }

    // The hidden entries beside the set's files and the journals left.
    QStringList leftovers() const
    {
        QStringList left;
        for (const QString& name : GetParam().files) {
            const QString where = QFileInfo(path(name)).absolutePath();
            for (const QString& entry : hiddenEntries(where))
                left << where + QLatin1Char('/') + entry;
        }
        left.removeDuplicates();
        const QDir journals(state.path() + QStringLiteral("/Quillon"));
        for (const QString& entry : journals.entryList(QDir::Files | QDir::Hidden))
            left << journals.filePath(entry);
        return left;
    }

    void restore(const QMap<QString, QByteArray>& files)
    {
        for (const QString& name : GetParam().files)
            QFile::remove(path(name));
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            write(path(file.key()), file.value());
    }

    bool isNewSet(const QMap<QString, QByteArray>& now, const QMap<QString, QByteArray>& old,
                  const QMap<QString, QByteArray>& fresh) const
    {
        if (now.keys() != fresh.keys())
            return false;
        for (const QString& name : GetParam().files) {
            const bool random = GetParam().random.contains(name);
            if (random ? now[name] == old[name] : now[name] != fresh[name])
                return false;
        }
        return true;
    }

    // What the folder holds after a stopped run, as its stop line says it.
    enum class Holds { AsBeforeAnySet, Earlier, New };

    // The stop line of a run of this kind stopped by `signal` (SIGINT,
    // SIGTERM or SIGHUP) that left the set as `holds` says.
    QString stopLine(int signal, Holds holds) const
    {
        const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        const QString head = QStringLiteral("Error: Stopped by %1: no file is left half written; ").arg(name);
        if (holds == Holds::AsBeforeAnySet)
            return head + "each set of files is whole, as it was before the run or as the run wrote it";
        // Every file the run writes, by folder: the template that a ULK run
        // saves its values back into, and the password file beside the
        // program, too.
        const QMap<QByteArray, QString> files{
            {"zvl", "out0.zvl, out1.zvl and clear.elf in @"},
            {"orx", "out.orxh and out.orx in @"},
            {"signed image", "out.bin and PublicKey.bin in @"},
            {"ulk key file", "a.ulk and new.xml in @, password.bin in @/app"},
        };
        EXPECT_TRUE(files.contains(GetParam().name)) << GetParam().name;
        return head + (holds == Holds::Earlier ? "the earlier files are kept: " : "the new files are in place: ")
            + QString(files.value(GetParam().name)).replace(QLatin1Char('@'), folder.path());
    }

    static QStringList errorLines(const CliRun& r)
    {
        return r.lines.filter(QRegularExpression(QStringLiteral("^Error: ")));
    }

    // The new set as an undisturbed run writes it into `fresh`, then the
    // old set into `old`, which the folder then holds.
    void writeBothSets(QMap<QString, QByteArray>& fresh, QMap<QString, QByteArray>& old)
    {
        const SetKind& kind = GetParam();
        CliRun r = run(kind.newLine);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        fresh = setFiles();
        ASSERT_EQ(fresh.size(), kind.files.size());
        restore({});
        r = run(kind.oldLine);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        old = setFiles();
        ASSERT_EQ(old.size(), kind.files.size());
    }

    QTemporaryDir folder;
    QTemporaryDir state;
    QString preloadDir;
    QString preload;
    QString program;
    bool noExchange = false;  // as on a file system that cannot exchange two files
};

TEST_P(InterruptedRun, LeavesOneWholeSetAndNothingHidden)
{
    const SetKind& kind = GetParam();
    QMap<QString, QByteArray> fresh;
    QMap<QString, QByteArray> old;
    ASSERT_NO_FATAL_FAILURE(writeBothSets(fresh, old));
    CliRun r;

    const QString mark = path("signal-sent");
    const QString log = preloadDir + QStringLiteral("/calls.log");
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        for (const char* call : {"rename", "fsync"}) {
            int sent = 0;
            for (int at = 1;; ++at) {
                SCOPED_TRACE(::testing::Message() << "signal " << signal << " at " << call << " " << at);
                restore(old);
                QFile::remove(mark);
                QFile::remove(log);
                r = run(kind.newLine, signalAt(call, at, signal, mark, log));
                if (!QFile::exists(mark)) {
                    // No signal was sent: only a run that loaded the library
                    // and made fewer such calls counts as undisturbed.
                    const QList<QByteArray> calls = readWhole(log).split('\n');
                    ASSERT_TRUE(calls.contains("loaded")) << "the preloaded library was not loaded";
                    EXPECT_LT(countCalls(calls, call), at);
                    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                    EXPECT_TRUE(isNewSet(setFiles(), old, fresh));
                    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
                    break;
                }
                ++sent;
                if (signal == SIGKILL) {
                    EXPECT_FALSE(r.finished);
                    // A record with something left to do: a killed run's
                    // hidden file, or a set with its places recorded (a
                    // record whose one file took its place, killed at the
                    // sync of its folder, leaves nothing to do or say).
                    const QDir records(state.path() + QStringLiteral("/Quillon"));
                    const QStringList journals = records.entryList({QStringLiteral("*.journal")}, QDir::Files);
                    bool placing = false;
                    for (const QString& journal : journals)
                        placing = placing || readWhole(records.filePath(journal)).contains("\nP ");
                    const bool toDo = !journals.isEmpty() && (placing || leftovers().size() > journals.size());
                    // Any start of the program, whatever it is asked to do.
                    r = run({"-h"});
                    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                    if (toDo) {
                        EXPECT_TRUE(r.rawOutput.contains("Warning: The ")) << r.rawOutput.constData();
                    }
                } else {
                    // A signal the kernel handed to another thread of the
                    // program may be taken only after the files were written,
                    // and then ends the program at once; either way the run
                    // says its line, and leaves a whole set, which is what is
                    // checked below.
                    EXPECT_TRUE(r.finished) << r.rawOutput.constData();
                    EXPECT_EQ(r.exitCode, 128 + signal) << r.rawOutput.constData();
                }
                const QMap<QString, QByteArray> now = setFiles();
                const bool wasOld = now == old;
                const bool isNew = isNewSet(now, old, fresh);
                EXPECT_TRUE(wasOld || isNew) << "a mix of the old and the new set";
                // The stop line alone, saying which set the folder holds: no
                // failure that the stop caused ("Interrupted system call")
                // is said beside it.
                if (signal != SIGKILL && (wasOld || isNew)) {
                    EXPECT_EQ(errorLines(r), QStringList{stopLine(signal, wasOld ? Holds::Earlier : Holds::New)})
                        << r.rawOutput.constData();
                }
                // A request among the renames waits until the set is whole.
                if (signal != SIGKILL && QLatin1String(call) == QLatin1String("rename")) {
                    EXPECT_TRUE(isNew);
                }
                EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
                if (::testing::Test::HasFailure())
                    return;
                // Every call of the run is reached: a run of more calls than
                // this is a failure, never a silent end of the sampling.
                if (at >= kMostCalls) {
                    ADD_FAILURE() << "the run makes more than " << kMostCalls << " " << call
                                  << " calls: raise the bound so that every one is reached";
                    return;
                }
            }
            // Every set is written with renames and syncs: a case that never
            // sent its signal tried nothing.
            EXPECT_GT(sent, 0) << "signal " << signal << " at " << call;
        }
    }
}

// The stop line says which set the folder holds, for each kind of set and
// each moment a request can come: before the run writes any set, the words
// of a run that wrote none, every file as it was; while its files are
// written, the earlier files kept, named, byte for byte as before; in its
// renames, the new files in place, named, and the folder holds them.
TEST_P(InterruptedRun, StopLineSaysWhichSetTheFolderHolds)
{
    const SetKind& kind = GetParam();
    QMap<QString, QByteArray> fresh;
    QMap<QString, QByteArray> old;
    ASSERT_NO_FATAL_FAILURE(writeBothSets(fresh, old));
    struct StopPoint {
        const char* call;  // the first call of this kind sends the signal
        int signal;
        Holds holds;
    };
    const StopPoint points[] = {
        {"start", SIGHUP, Holds::AsBeforeAnySet},
        {"fsync", SIGINT, Holds::Earlier},
        {"rename", SIGTERM, Holds::New},
    };
    const QString mark = path("signal-sent");
    const QString log = preloadDir + QStringLiteral("/calls.log");
    for (const StopPoint& point : points) {
        SCOPED_TRACE(::testing::Message() << "signal " << point.signal << " at the first " << point.call);
        restore(old);
        QFile::remove(mark);
        const CliRun r = run(kind.newLine, signalAt(point.call, 1, point.signal, mark, log));
        ASSERT_TRUE(QFile::exists(mark)) << "the signal was not sent: " << r.rawOutput.constData();
        EXPECT_TRUE(r.finished) << r.rawOutput.constData();
        EXPECT_EQ(r.exitCode, 128 + point.signal) << r.rawOutput.constData();
        EXPECT_EQ(errorLines(r), QStringList{stopLine(point.signal, point.holds)}) << r.rawOutput.constData();
        if (point.holds == Holds::New) {
            EXPECT_TRUE(isNewSet(setFiles(), old, fresh));
        } else {
            EXPECT_EQ(setFiles(), old);
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EachKindOfSet, InterruptedRun, ::testing::ValuesIn(setKinds()),
                         [](const ::testing::TestParamInfo<SetKind>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             return name.replace(QLatin1Char(' '), QLatin1Char('_')).toStdString();
                         });

// A set whose last rename fails (a disk that fails), and the first step
// of its put-back too: the file placed before it keeps the run's new file,
// its earlier file stays under a hidden name beside it, every other file
// is put back. Stopped meanwhile, the run's stop line says which file is
// which, naming the hidden name; not stopped, its failure says the same
// where it said before that the earlier files were kept.
class PartPutBack : public InterruptedRun {};

TEST_P(PartPutBack, StopLineAndFailureSayWhichFileIsWhich)
{
    const SetKind& kind = GetParam();
    QMap<QString, QByteArray> fresh;
    QMap<QString, QByteArray> old;
    ASSERT_NO_FATAL_FAILURE(writeBothSets(fresh, old));
    // The file left new, and the words on the files put back.
    const QMap<QByteArray, std::pair<QString, QString>> expected{
        {"orx", {"out.orxh", "the earlier file is kept: out.orx in @"}},
        {"zvl", {"out1.zvl", "the earlier files are kept: out0.zvl and clear.elf in @"}},
    };
    ASSERT_TRUE(expected.contains(kind.name)) << kind.name;
    const QString placed = expected[kind.name].first;
    const QString keptWords = QString(expected[kind.name].second).replace(QLatin1Char('@'), folder.path());
    // One rename per file: the last file's and then the put-back of the
    // file before it fail.
    const int renames = static_cast<int>(kind.files.size());
    const QString failing = QStringLiteral("QUILLON_FAIL_RENAMES=%1,%2").arg(renames).arg(renames + 1);
    const QString mark = path("signal-sent");
    const QString log = preloadDir + QStringLiteral("/calls.log");
    for (const int signal : {SIGINT, 0}) {
        SCOPED_TRACE(::testing::Message() << "signal " << signal);
        restore(old);
        for (const QString& hidden : hiddenEntries(folder.path()))
            QFile::remove(path(hidden));
        QFile::remove(mark);
        QFile::remove(log);
        const CliRun r = run(kind.newLine, signalAt("rename", signal != 0 ? 1 : 0, signal, mark, log) << failing);
        ASSERT_TRUE(readWhole(log).contains("loaded")) << "the preloaded library was not loaded";
        // The bytes: the new file placed, its earlier file under the one
        // hidden name left, every other file as before.
        const QStringList hidden = hiddenEntries(folder.path());
        ASSERT_EQ(hidden.size(), 1) << hidden.join(' ').toStdString() << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path(hidden.first())), old[placed]);
        QMap<QString, QByteArray> now = setFiles();
        EXPECT_EQ(now.take(placed), fresh[placed]);
        QMap<QString, QByteArray> others = old;
        others.remove(placed);
        EXPECT_EQ(now, others);
        const QString words = QStringLiteral("the new file is in place, its earlier file under a hidden name beside "
                                             "it: %1 (earlier file %2) in %3; %4")
                                  .arg(placed, hidden.first(), folder.path(), keptWords);
        if (signal != 0) {
            EXPECT_EQ(r.exitCode, 128 + signal) << r.rawOutput.constData();
            EXPECT_EQ(errorLines(r),
                      QStringList{QStringLiteral("Error: Stopped by SIGINT: no file is left half written; ") + words})
                << r.rawOutput.constData();
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
            const QStringList errors = errorLines(r);
            ASSERT_EQ(errors.size(), 1) << r.rawOutput.constData();
            EXPECT_TRUE(errors.first().endsWith(QStringLiteral("; ") + words)) << r.rawOutput.constData();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OrxAndZvl, PartPutBack, ::testing::ValuesIn(kindsNamed(setKinds(), {"orx", "zvl"})),
                         [](const ::testing::TestParamInfo<SetKind>& info) { return std::string(info.param.name); });

// A run killed as the last file of its set was to take its place: the
// others hold the run's new files, the last one its old file, the run's new
// one still hidden beside it; where the file system can exchange two files
// and where it cannot. Whatever the user then does to that file that the
// run never reached (touches it, saves it again with its own bytes as an
// editor does, copies it out and back, gives it bytes of its own, removes
// it, puts a symbolic link, a folder or a FIFO in its place), it is the
// user's: the next start leaves it as it is and puts every other file back,
// in one line that names it wherever it is not as it was before the run,
// with nothing hidden left.
class NeverReachedTarget : public InterruptedRun {
protected:
    // What `name` holds, without following a link or opening a FIFO: a
    // regular file's bytes, or what else is there.
    QByteArray entry(const QString& name) const
    {
        const QByteArray at = QFile::encodeName(path(name));
        struct stat info {};
        if (::lstat(at.constData(), &info) != 0)
            return "(nothing)";
        if (S_ISLNK(info.st_mode))
            return "(link to " + QFile::encodeName(QFile::symLinkTarget(path(name))) + ")";
        if (S_ISDIR(info.st_mode)) {
            QByteArray listing = "(folder:";
            const QDir inside(path(name));
            for (const QString& file : inside.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                listing += ' ' + QFile::encodeName(file) + '=' + readWhole(inside.filePath(file));
            return listing + ')';
        }
        if (S_ISFIFO(info.st_mode))
            return "(FIFO)";
        return readWhole(path(name));
    }
    QMap<QString, QByteArray> entries() const
    {
        QMap<QString, QByteArray> all;
        for (const QString& name : GetParam().files)
            all[name] = entry(name);
        return all;
    }
};

TEST_P(NeverReachedTarget, StaysAsItIsAndTheOthersArePutBack)
{
    const SetKind& kind = GetParam();
    const QStringList home{QStringLiteral("HOME=") + state.path(), QStringLiteral("USER=tester")};
    const QMap<QString, QByteArray> initial = setFiles();
    CliRun r = runLine(kind.oldLine, home);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    QMap<QString, QByteArray> old = setFiles();
    ASSERT_EQ(old.size(), kind.files.size());
    r = runLine(kind.newLine, home);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QMap<QString, QByteArray> fresh = setFiles();
    // An MCUboot template as it was before any values were saved into it,
    // so that the run changes it. A file the run writes with the bytes it
    // held (a ULK template's save-back, a ZVL clear copy, the same whatever
    // the key) stays so: not one byte of the set changes.
    for (const QString& name : kind.files) {
        if (old[name] == fresh[name] && initial.contains(name) && initial[name] != fresh[name])
            old[name] = initial[name];
    }
    // The ULK template given other values before the run, which saves them
    // back unchanged: its key and password files change, the template not.
    if (kind.files.contains(QStringLiteral("old.xml")))
        old[QStringLiteral("old.xml")] = readWhole(path("new.xml"));
    const QString mark = path("signal-sent");
    const QString log = preloadDir + QStringLiteral("/calls.log");
    const QByteArray own = "the user's own bytes\n";
    QTemporaryDir away;
    ASSERT_TRUE(away.isValid());
    const QString linked = away.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(writeWhole(linked, own));
    struct Change {
        const char* name;
        std::function<void(const QString& file)> make;
        // What the target holds afterwards when not its old bytes.
        QByteArray holds;
    };
    const Change changes[] = {
        {"touched",
         [](const QString& file) {
             const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
         },
         {}},
        {"saved again with its own bytes as editors do",
         [](const QString& file) {
             const QString saving = file + QStringLiteral(".saving");
             ASSERT_TRUE(writeWhole(saving, readWhole(file)));
             ASSERT_EQ(::rename(QFile::encodeName(saving).constData(), QFile::encodeName(file).constData()), 0);
         },
         {}},
        {"copied out and back",
         [&](const QString& file) {
             const QString copy = away.filePath(QStringLiteral("copy"));
             QFile::remove(copy);
             ASSERT_TRUE(QFile::copy(file, copy));
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(QFile::copy(copy, file));
         },
         {}},
        {"given the user's own bytes",
         [&](const QString& file) {
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(writeWhole(file, own));
         },
         own},
        {"removed", [](const QString& file) { ASSERT_TRUE(QFile::remove(file)); }, "(nothing)"},
        {"a symbolic link in its place",
         [&](const QString& file) {
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(file).constData()), 0);
         },
         "(link to " + QFile::encodeName(linked) + ")"},
        {"a folder in its place",
         [&](const QString& file) {
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(QDir().mkdir(file));
             ASSERT_TRUE(writeWhole(file + QStringLiteral("/notes"), own));
         },
         "(folder: notes=" + own + ")"},
        {"a FIFO in its place",
         [](const QString& file) {
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
         },
         "(FIFO)"},
    };
    const QString places = QStringLiteral("Warning: The files of a run that was stopped while they took their places in ");
    const QRegularExpression putBack(QStringLiteral("^Warning: The files of a run that was stopped while they took "
                                                    "their places in .* are put back as they were before it$"));
    for (const bool withoutExchange : {false, true}) {
        noExchange = withoutExchange;
        // An undisturbed run of the new set over the old one: the rename
        // that puts its last file in place.
        restore(old);
        QFile::remove(log);
        r = runLine(kind.newLine, home + signalAt("none", 0, 0, mark, log));
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        int renames = 0;
        int lastRename = 0;
        QString last;
        for (const QByteArray& call : readWhole(log).split('\n')) {
            if (!call.startsWith("rename "))
                continue;
            ++renames;
            for (const QString& name : kind.files) {
                if (call.endsWith('/' + QFile::encodeName(QFileInfo(name).fileName()))) {
                    lastRename = renames;
                    last = name;
                }
            }
        }
        ASSERT_GT(lastRename, 0) << readWhole(log).constData();
        for (const Change& change : changes) {
            SCOPED_TRACE(::testing::Message() << (withoutExchange ? "without" : "with") << " the exchange, "
                                              << last.toStdString() << " " << change.name);
            const QString target = path(last);
            restore(old);
            for (const QString& name : kind.files) {
                const QFileInfo file(path(name));
                for (const QString& kept : file.dir().entryList({file.fileName() + QStringLiteral(".old*")}, QDir::Files))
                    QFile::remove(file.dir().filePath(kept));
            }
            QDir(state.path() + QStringLiteral("/Quillon")).removeRecursively();
            QFile::remove(mark);
            r = runLine(kind.newLine, home + signalAt("rename", lastRename, SIGKILL, mark, log));
            ASSERT_TRUE(QFile::exists(mark)) << "the signal was not sent";
            ASSERT_FALSE(r.finished);
            // The run reached every file but the last.
            const QMap<QString, QByteArray> killed = setFiles();
            ASSERT_EQ(killed[last], old[last]);
            ASSERT_NE(killed, old);
            change.make(target);
            if (HasFatalFailure())
                return;
            QMap<QString, QByteArray> expected = old;
            if (!change.holds.isEmpty())
                expected[last] = change.holds;
            r = run({"-h"}, home);
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_EQ(entries(), expected);
            const QStringList said = r.lines.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(places)));
            ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
            if (change.holds.isEmpty()) {
                // Every file as it was before the run.
                EXPECT_TRUE(putBack.match(said[0]).hasMatch()) << said[0].toStdString();
            } else {
                // The others put back, that one named as the user left it:
                // "are put back as they were before it" alone would cover it.
                EXPECT_TRUE(said[0].contains(QLatin1String("put back"))) << said[0].toStdString();
                EXPECT_FALSE(said[0].contains(QLatin1String("none of them is touched"))) << said[0].toStdString();
                EXPECT_TRUE(said[0].contains(target)) << said[0].toStdString();
                if (change.holds == own) {
                    EXPECT_TRUE(said[0].endsWith(
                        QStringLiteral(" are put back as they were before it; %1 is kept as the user saved it after the run")
                            .arg(target)))
                        << said[0].toStdString();
                }
            }
            EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
            // What the user left there goes before the next case.
            QFile::remove(target);
            QDir(target).removeRecursively();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachKindOfSet, NeverReachedTarget, ::testing::ValuesIn(setKindsWithTemplates()),
                         [](const ::testing::TestParamInfo<SetKind>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             return name.replace(QLatin1Char(' '), QLatin1Char('_')).toStdString();
                         });

// Runs started in the background and stopped or held up from the test.
class StoppedRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
    }
    QString path(const QString& name) const { return folder.filePath(name); }

    void start(QProcess& process, const QStringList& arguments, const QStringList& set = {})
    {
        QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        // imgtool's command log goes below the home folder.
        environment.insert(QStringLiteral("HOME"), state.path());
        for (const QString& assignment : set)
            environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        process.start(cliProgramPath(), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    // Waits while `process` runs until `done` holds; false when the process
    // ended first.
    static bool waitWhileRunning(QProcess& process, const std::function<bool()>& done)
    {
        while (!done()) {
            if (process.state() == QProcess::NotRunning || process.waitForFinished(50))
                return false;
        }
        return true;
    }

    // A folder that root and the user nobody both work in, holding the
    // inputs of an ORX run that both may read.
    static void shareOrxInputs(const QString& work)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0777), 0);
        ASSERT_TRUE(writeWhole(work + "/fw.hex", intelHex(0x08000000, bytePattern(0x400, 4))));
        ASSERT_TRUE(writeWhole(work + "/key.bin", bytePattern(16, 1)));
        ASSERT_TRUE(writeWhole(work + "/nonce.bin", kNonce));
        for (const char* input : {"fw.hex", "key.bin", "nonce.bin"})
            ASSERT_EQ(::chmod(QFile::encodeName(work + "/" + input).constData(), 0644), 0);
    }

    QTemporaryDir folder;
    QTemporaryDir state;
};

// Whether process `pid` still runs (a zombie that nobody reaped does not).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end > 0 && line.size() > end + 2 && line[end + 2] != 'Z' && line[end + 2] != 'X';
}

// The program stopped (SIGTERM) or killed (SIGKILL) while imgtool writes
// the image: imgtool ends with it, the earlier image stays, and the hidden
// folder imgtool wrote in goes, with the program or with the next run for
// the same image.
TEST_F(StoppedRun, ImgtoolEndsWithTheProgramAndItsFolderGoes)
{
    ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
                     .isEmpty());
    ASSERT_TRUE(writeWhole(path("image.bin"), QByteArray(4096, '\x5a')));
    ASSERT_TRUE(writeWhole(path("t.xml"), mcubootTemplate()));
    ASSERT_TRUE(writeWhole(path("out.bin"), "earlier image"));
    const QString hang = path("imgtool.pid");
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        QFile::remove(hang);
        QProcess program;
        start(program, {"-pb", path("t.xml")}, {QStringLiteral("IMGTOOL_STANDIN_HANG=") + hang, "USER=tester"});
        ASSERT_TRUE(waitWhileRunning(program, [&] { return QFile::exists(hang); }))
            << program.readAllStandardOutput().constData();
        const qint64 tool = readWhole(hang).toLongLong();
        ASSERT_GT(tool, 0);
        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(120000));
        const QString output = stripColours(program.readAllStandardOutput());
        if (signal == SIGTERM) {
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 128 + SIGTERM) << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("Error: Stopped by SIGTERM"))) << output.toStdString();
            EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
        }
        // The kernel ends the tool with the program; it only has to be
        // scheduled to go.
        for (int wait = 0; wait < 6000 && running(tool); ++wait)
            ::usleep(10000);
        EXPECT_FALSE(running(tool));
        EXPECT_EQ(readWhole(path("out.bin")), QByteArray("earlier image"));
        if (signal == SIGKILL) {
            // The folder the killed run left is in its record: the next
            // start of the program removes it, whatever it is asked to do.
            ASSERT_FALSE(hiddenEntries(folder.path()).isEmpty());
            QProcess help;
            start(help, {"-h"});
            ASSERT_TRUE(help.waitForFinished(120000));
            const QString said = stripColours(help.readAllStandardOutput());
            EXPECT_EQ(help.exitCode(), 0) << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("Warning: The unfinished files of a run that was stopped while "
                                                     "writing into %1 are removed")
                                          .arg(folder.path())))
                << said.toStdString();
            EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
        }
    }
    // Folders of the form imgtool's folders take that no record names: a
    // user's folder of notes, one of another form, the user's copies of the
    // image in folders of exactly that form, an empty one, and a folder a
    // killed run left whose record is lost. None goes, neither with the
    // next run for the image nor with a start.
    ASSERT_TRUE(QDir(folder.path()).mkpath(".out.bin.~backup"));
    ASSERT_TRUE(writeWhole(path(".out.bin.~backup/notes.txt"), "my notes"));
    ASSERT_TRUE(QDir(folder.path()).mkpath(".out.bin.~back-1"));
    ASSERT_TRUE(writeWhole(path(".out.bin.~back-1/out.bin"), "a copy"));
    ASSERT_TRUE(QDir(folder.path()).mkpath(".out.bin.~Kept01"));
    ASSERT_TRUE(writeWhole(path(".out.bin.~Kept01/out.bin"), "the user's copy"));
    ASSERT_TRUE(QDir(folder.path()).mkpath(".out.bin.~Empty1"));
    ASSERT_TRUE(QDir(folder.path()).mkpath(".out.bin.~Left01"));
    ASSERT_TRUE(writeWhole(path(".out.bin.~Left01/out.bin"), "half an image"));
    const QStringList theUsers{".out.bin.~Empty1", ".out.bin.~Kept01", ".out.bin.~Left01", ".out.bin.~back-1",
                               ".out.bin.~backup"};
    QProcess next;
    start(next, {"-pb", path("t.xml")}, {"USER=tester"});
    ASSERT_TRUE(next.waitForFinished(120000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardOutput().constData();
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    EXPECT_EQ(sorted(hiddenEntries(folder.path())), theUsers);
    EXPECT_EQ(readWhole(path(".out.bin.~backup/notes.txt")), QByteArray("my notes"));
    EXPECT_EQ(readWhole(path(".out.bin.~back-1/out.bin")), QByteArray("a copy"));
    EXPECT_EQ(readWhole(path(".out.bin.~Kept01/out.bin")), QByteArray("the user's copy"));
    EXPECT_EQ(readWhole(path(".out.bin.~Left01/out.bin")), QByteArray("half an image"));
    EXPECT_NE(readWhole(path("out.bin")), QByteArray("earlier image"));
    // A run killed while imgtool writes, then a start: only the killed
    // run's own folder goes.
    QFile::remove(hang);
    QProcess killed;
    start(killed, {"-pb", path("t.xml")}, {QStringLiteral("IMGTOOL_STANDIN_HANG=") + hang, "USER=tester"});
    ASSERT_TRUE(waitWhileRunning(killed, [&] { return QFile::exists(hang); }));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(120000));
    EXPECT_EQ(hiddenEntries(folder.path()).size(), theUsers.size() + 1);
    QProcess help;
    start(help, {"-h"});
    ASSERT_TRUE(help.waitForFinished(120000));
    EXPECT_EQ(sorted(hiddenEntries(folder.path())), theUsers);
    EXPECT_EQ(readWhole(path(".out.bin.~Kept01/out.bin")), QByteArray("the user's copy"));
}

// A run that finds its output folder locked by another run (one stopped
// while it held the lock) says once that it waits; it goes on when the lock
// is released, and ends as any stopped run when asked to while it waits.
TEST_F(StoppedRun, WaitForAnotherRunsFolderLockIsSaidOnce)
{
    ASSERT_TRUE(writeWhole(path("fw.hex"), intelHex(0x08000000, bytePattern(0x400, 4))));
    ASSERT_TRUE(writeWhole(path("key.bin"), bytePattern(16, 1)));
    ASSERT_TRUE(writeWhole(path("nonce.bin"), kNonce));
    ASSERT_TRUE(writeWhole(path("out.orxh"), "earlier header"));
    ASSERT_TRUE(writeWhole(path("out.orx"), "earlier image"));
    const QStringList line{"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7",
                           "-oh", "out.orxh", "-os", "out.orx"};
    const QString waiting = QStringLiteral("Warning: Waiting for another run writing into the folder ");
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped while it waits" : "the lock released");
        const int lock = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        QProcess program;
        start(program, line);
        QString output;
        const bool said = waitWhileRunning(program, [&] {
            output += stripColours(program.readAllStandardOutput());
            return output.contains(waiting);
        });
        if (stop)
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ::close(lock);
        ASSERT_TRUE(program.waitForFinished(120000));
        output += stripColours(program.readAllStandardOutput());
        ASSERT_TRUE(said) << output.toStdString();
        EXPECT_EQ(output.count(waiting), 1) << output.toStdString();
        if (stop) {
            EXPECT_EQ(program.exitCode(), 128 + SIGTERM) << output.toStdString();
            EXPECT_EQ(readWhole(path("out.orxh")), QByteArray("earlier header"));
            EXPECT_EQ(readWhole(path("out.orx")), QByteArray("earlier image"));
        } else {
            EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
            EXPECT_NE(readWhole(path("out.orx")), QByteArray("earlier image"));
        }
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
    }
}

// A run killed among its renames (SIGKILL at the second target's rename,
// the first file in place) or once both files took their places (at the
// folder's sync after them), then a change by the user or by a run that was
// already past its start, then a start of the program: no target is
// touched, the old file still kept aside comes into view beside its target
// as "<target>.old", the folder holds no hidden file and one line says so.
class ChangedAfterKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
        preload = copyPreloadLibrary(preloadDir);
        ASSERT_FALSE(preload.isEmpty());
        write(path("fw.hex"), intelHex(0x08000000, bytePattern(0x400, 4)));
        write(path("key.bin"), bytePattern(16, 1));
        write(path("nonce.bin"), kNonce);
    }
    void TearDown() override { QDir(preloadDir).removeRecursively(); }

    QString path(const QString& name) const { return folder.filePath(name); }

    static QStringList line(int version)
    {
        return {"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", QString::number(version),
                "-oh", "out.orxh", "-os", "out.orx"};
    }

    CliRun run(const QStringList& arguments, QStringList set = {})
    {
        CliOptions options;
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        set << QStringLiteral("XDG_STATE_HOME=") + state.path();
        options.set = set;
        return runCli(arguments, folder.path(), options);
    }

    QStringList preloaded(const char* call, int at, int signal) const
    {
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        return {QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("QUILLON_SIGNAL_CALL=") + call,
                QStringLiteral("QUILLON_SIGNAL_AT=%1").arg(at), QStringLiteral("QUILLON_SIGNAL=%1").arg(signal),
                QStringLiteral("QUILLON_SIGNAL_MARK=") + mark(), QStringLiteral("QUILLON_SIGNAL_LOG=") + log(),
                QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                    + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan))};
    }
    QString mark() const { return preloadDir + QStringLiteral("/sent"); }
    QString log() const { return preloadDir + QStringLiteral("/calls.log"); }

    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> all;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name.startsWith(QLatin1String("out")) || name.startsWith(QLatin1Char('.')))
                all[name] = readWhole(path(name));
        }
        return all;
    }

    void write(const QString& at, const QByteArray& bytes) { ASSERT_TRUE(writeWhole(at, bytes)); }

    // The rename of an undisturbed run of the new set that puts its second
    // file in place, counted from the first rename.
    int secondRename()
    {
        QFile::remove(log());
        const CliRun r = run(line(8), preloaded("none", 0, 0));
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        return SignalAtCallRun::renameOf(readWhole(log()), {"/out.orxh", "/out.orx"}, 2);
    }

    // The old set written, then a run of the new set killed as it puts its
    // second file in place (the first one in place, its old file kept
    // aside): the old set, empty when the signal was not sent.
    QMap<QString, QByteArray> killBetweenRenames(int second)
    {
        const CliRun old = run(line(7));
        EXPECT_EQ(old.exitCode, 0) << old.rawOutput.constData();
        const QMap<QString, QByteArray> before = files();
        QFile::remove(mark());
        const CliRun r = run(line(8), preloaded("rename", second, SIGKILL));
        if (!QFile::exists(mark()) || r.finished)
            return {};
        return before;
    }

    // The journal a killed run left, empty when there is not exactly one.
    QString journal() const
    {
        const QDir records(state.path() + QStringLiteral("/Quillon"));
        const QStringList journals = records.entryList({QStringLiteral("*.journal")}, QDir::Files);
        return journals.size() == 1 ? records.filePath(journals[0]) : QString();
    }

    // The target that had taken its place when the run was killed (it
    // holds other bytes than before), and in `kept` the hidden name of its
    // old file.
    static QString placedFirst(const QMap<QString, QByteArray>& old, const QMap<QString, QByteArray>& afterKill,
                               QString& kept)
    {
        for (const QString& name : {QStringLiteral("out.orxh"), QStringLiteral("out.orx")}) {
            if (afterKill.value(name) == old.value(name))
                continue;
            for (auto file = afterKill.cbegin(); file != afterKill.cend(); ++file) {
                if (file.key().startsWith(QLatin1Char('.')) && file.value() == old.value(name)) {
                    kept = file.key();
                    return name;
                }
            }
        }
        return QString();
    }

    QTemporaryDir folder;
    QTemporaryDir state;
    QString preloadDir;
    QString preload;
};

// A run stopped before it writes anything: while the libraries are
// initialised (before main(), so before the banner), or as it opens its
// firmware, its key or its nonce. It says its stop line alone, ends with
// 128 + the signal's number, and the earlier files stay as they were, with
// no record and nothing hidden left behind.
class StoppedBeforeWriting : public ChangedAfterKill {};

TEST_F(StoppedBeforeWriting, SaysItsLineAndKeepsTheEarlierFiles)
{
    const CliRun old = run(line(7));
    ASSERT_EQ(old.exitCode, 0) << old.rawOutput.constData();
    const QMap<QString, QByteArray> before = files();
    struct Moment {
        const char* call;
        const char* path;
    };
    const Moment moments[] = {{"start", ""}, {"open", "fw.hex"}, {"open", "key.bin"}, {"open", "nonce.bin"}};
    const QDir records(state.path() + QStringLiteral("/Quillon"));
    for (const Moment& moment : moments) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(::testing::Message() << moment.call << " " << moment.path << " signal " << signal);
            QFile::remove(mark());
            QStringList environment = preloaded(moment.call, 1, signal);
            if (*moment.path != '\0')
                environment << QStringLiteral("QUILLON_SIGNAL_PATH=") + moment.path;
            const CliRun r = run(line(8), environment);
            ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent: " << r.rawOutput.constData()
                                               << r.errorOutput.constData();
            ASSERT_TRUE(r.finished) << "ended by the signal itself: " << r.rawOutput.constData();
            EXPECT_EQ(r.exitCode, 128 + signal) << r.rawOutput.constData();
            EXPECT_EQ(r.lines.filter(QRegularExpression(QStringLiteral("^Error: "))),
                      QStringList{QStringLiteral("Error: ") + TerminationRequests::stoppedLine(signal)})
                << r.rawOutput.constData();
            if (QLatin1String(moment.call) == QLatin1String("start"))
                EXPECT_FALSE(r.rawOutput.contains("Quillon v")) << r.rawOutput.constData();
            else
                EXPECT_TRUE(r.rawOutput.contains("Quillon v")) << r.rawOutput.constData();
            EXPECT_EQ(files(), before);
            EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
            EXPECT_TRUE(records.entryList(QDir::Files | QDir::Hidden).isEmpty())
                << records.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        }
    }

    // The run's log gets the line too, after its time as every log line.
    QFile::remove(mark());
    QStringList environment = preloaded("open", 1, SIGTERM);
    environment << QStringLiteral("QUILLON_SIGNAL_PATH=key.bin");
    const CliRun r = run(line(8) + QStringList{"-l", path("run.log")}, environment);
    ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.rawOutput.constData();
    const QList<QByteArray> logged = readWhole(path("run.log")).trimmed().split('\n');
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d Error: %1$")
                                       .arg(QRegularExpression::escape(TerminationRequests::stoppedLine(SIGTERM))))
                    .match(QString::fromUtf8(logged.last()))
                    .hasMatch())
        << readWhole(path("run.log")).constData();
    EXPECT_EQ(files(), before);
}

TEST_F(ChangedAfterKill, NoTargetIsTouchedAndTheOldFileComesIntoView)
{
    // The sets of three runs, and where an undisturbed run renames and
    // syncs.
    QMap<QString, QByteArray> sets[3];
    QByteArray calls;
    // Each run over the files of the one before, as the killed run writes.
    for (int version = 2; version >= 0; --version) {
        QFile::remove(log());
        const CliRun r = run(line(7 + version), version == 1 ? preloaded("none", 0, 0) : QStringList());
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        sets[version] = files();
        ASSERT_EQ(sets[version].keys(), (QStringList{"out.orx", "out.orxh"}));
        if (version == 1)
            calls = readWhole(log());
    }
    const QMap<QString, QByteArray>& old = sets[0];
    const QMap<QString, QByteArray>& other = sets[2];
    // The call log of the run of the new set.
    int renames = 0;
    int fsyncs = 0;
    int secondRename = 0;
    int syncAfterBoth = 0;
    QString first;
    for (const QByteArray& call : calls.split('\n')) {
        if (call.startsWith("rename ")) {
            ++renames;
            const QString to = QFile::decodeName(call.mid(call.lastIndexOf(' ') + 1));
            const QString name = QFileInfo(to).fileName();
            if (name == QLatin1String("out.orxh") || name == QLatin1String("out.orx")) {
                if (first.isEmpty())
                    first = name;
                else
                    secondRename = renames;
            }
        } else if (call.startsWith("fsync ")) {
            ++fsyncs;
            if (secondRename != 0 && syncAfterBoth == 0)
                syncAfterBoth = fsyncs;
        }
    }
    ASSERT_FALSE(first.isEmpty());
    ASSERT_GT(secondRename, 0);
    ASSERT_GT(syncAfterBoth, 0);

    struct Action {
        const char* name;
        std::function<void()> make;
    };
    int reused = 0;
    int copies = 0;
    const Action actions[] = {
        {"replaced by the user",
         [&] {
             QFile::remove(path(first));
             write(path(first), "the user's own");
         }},
        {"edited in place",
         [&] {
             QFile file(path(first));
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("edited");
         }},
        {"removed by the user", [&] { ASSERT_TRUE(QFile::remove(path(first))); }},
        // The user's own file of the same size copied in with the times of
        // the removed one (cp -p, rsync -t, touch -r): where it takes the
        // freed inode, only the change time tells it from the run's.
        {"replaced by the user's file of its size and times",
         [&] {
             const QString at = path(first);
             struct stat placed {};
             ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &placed), 0);
             QByteArray own = readWhole(at);
             own.fill('u');
             ASSERT_TRUE(QFile::remove(at));
             write(at, own);
             const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at).constData(), times, 0), 0);
             struct stat copied {};
             ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &copied), 0);
             reused += copied.st_ino == placed.st_ino ? 1 : 0;
             ++copies;
         }},
        {"written whole by a run already past its start",
         [&] {
             // Its start finds the folder busy and leaves the record; the
             // run then waits for the folder and writes the pair whole.
             const int lock =
                 ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_GE(lock, 0);
             ASSERT_EQ(::flock(lock, LOCK_EX), 0);
             QProcess program;
             QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
             environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
             program.setProcessEnvironment(environment);
             program.setWorkingDirectory(folder.path());
             program.start(cliProgramPath(), line(9));
             ASSERT_TRUE(program.waitForStarted());
             QString output;
             while (!output.contains(QStringLiteral("Waiting for another run"))
                    && program.state() != QProcess::NotRunning && !program.waitForFinished(50))
                 output += stripColours(program.readAllStandardOutput());
             ::close(lock);
             ASSERT_TRUE(program.waitForFinished(120000));
             output += stripColours(program.readAllStandardOutput());
             ASSERT_EQ(program.exitCode(), 0) << output.toStdString();
             ASSERT_TRUE(output.contains(QStringLiteral("are left for a later start"))) << output.toStdString();
             ASSERT_EQ(files().keys().filter(QRegularExpression("^out")), (QStringList{"out.orx", "out.orxh"}));
             ASSERT_EQ(readWhole(path("out.orxh")), other["out.orxh"]);
             ASSERT_EQ(readWhole(path("out.orx")), other["out.orx"]);
         }},
    };
    struct Kill {
        const char* name;
        const char* call;
        int at;
    };
    for (const Kill& kill : {Kill{"between the renames", "rename", secondRename},
                             Kill{"once both took their places", "fsync", syncAfterBoth}}) {
        for (const Action& action : actions) {
            SCOPED_TRACE(::testing::Message() << kill.name << ", then " << action.name);
            for (auto file = old.cbegin(); file != old.cend(); ++file)
                write(path(file.key()), file.value());
            for (const QString& name : files().keys()) {
                if (!old.contains(name))
                    QFile::remove(path(name));
            }
            QFile::remove(mark());
            CliRun r = run(line(8), preloaded(kill.call, kill.at, SIGKILL));
            ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
            ASSERT_FALSE(r.finished);
            action.make();
            if (::testing::Test::HasFatalFailure())
                return;
            QMap<QString, QByteArray> expected;
            for (const QString& name : {QStringLiteral("out.orxh"), QStringLiteral("out.orx")}) {
                if (QFile::exists(path(name)))
                    expected[name] = readWhole(path(name));
            }
            expected[first + QStringLiteral(".old")] = old[first];

            r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_EQ(files(), expected);
            EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: The files of a run that was stopped while they took their "
                                                 "places in %1 were changed after it: none of them is touched; the "
                                                 "earlier files are kept as %2")
                                      .arg(folder.path(), path(first + QStringLiteral(".old")))))
                << r.rawOutput.constData();
            EXPECT_TRUE(QDir(state.path() + QStringLiteral("/Quillon")).entryList(QDir::Files).isEmpty());
            QFile::remove(path(first + QStringLiteral(".old")));
        }
    }
    std::cout << "the user's copy took the freed inode in " << reused << " of " << copies << " kills" << std::endl;
}

// A save that lands while the start puts the set back: the start held
// (SIGSTOP) at its first rename, the first target then saved by the user in
// place or as editors do (a new file renamed over it), the start let go. The
// saved file stays, the earlier file comes into view beside it, and the line
// says so. Also where the file system cannot exchange two files: there the
// start moves the target out, checks it and puts the earlier file in
// without replacing anything, and is held before either step. And where the
// target held no file before the run: the saved file stays, nothing else.
TEST_F(ChangedAfterKill, SaveDuringThePutBackIsKept)
{
    const QByteArray saved = "saved while the start put the set back\n";
    struct Save {
        const char* name;
        std::function<void(const QString& file)> make;
    };
    const Save saves[] = {
        {"in place",
         [&](const QString& file) {
             const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, saved.constData(), std::size_t(saved.size())), ssize_t(saved.size()));
             ASSERT_EQ(::close(fd), 0);
         }},
        {"by a rename",
         [&](const QString& file) {
             ASSERT_TRUE(writeWhole(file + QStringLiteral(".saving"), saved));
             ASSERT_EQ(::rename(QFile::encodeName(file + QStringLiteral(".saving")).constData(),
                                QFile::encodeName(file).constData()),
                       0);
         }},
    };
    struct Hold {
        const char* name;
        bool exchange;
        int at;
        bool earlier = true;  // the first target held a file before the run
    };
    // The ORX header takes its place first.
    const QString first = QStringLiteral("out.orxh");
    const QString other = QStringLiteral("out.orx");
    for (const Hold& hold : {Hold{"at the exchange", true, 1}, Hold{"before the target moves out", false, 1},
                             Hold{"before the earlier file goes in", false, 2},
                             Hold{"before the new file moves out of a place that held none", true, 1, false}}) {
        const QStringList noExchange =
            hold.exchange ? QStringList() : QStringList{QStringLiteral("QUILLON_NO_EXCHANGE=1")};
        const auto earlierSet = [&] {
            for (const QString& name : files().keys())
                QFile::remove(path(name));
            const CliRun r = run(line(7));
            ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            if (!hold.earlier) {
                ASSERT_TRUE(QFile::remove(path(first)));
            }
        };
        // The rename that puts the second file in place, where the run can
        // (or cannot) exchange.
        earlierSet();
        if (HasFatalFailure())
            return;
        QFile::remove(log());
        CliRun r = run(line(8), noExchange + preloaded("none", 0, 0));
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        int renames = 0;
        int second = 0;
        QString firstPlaced;
        for (const QByteArray& call : readWhole(log()).split('\n')) {
            if (!call.startsWith("rename "))
                continue;
            ++renames;
            if (call.endsWith("/out.orxh") || call.endsWith("/out.orx")) {
                if (firstPlaced.isEmpty())
                    firstPlaced = QFileInfo(QFile::decodeName(call.mid(call.lastIndexOf(' ') + 1))).fileName();
                if (!call.endsWith('/' + QFile::encodeName(firstPlaced)))
                    second = second == 0 ? renames : second;
            }
        }
        ASSERT_EQ(firstPlaced, first);
        ASSERT_GT(second, 0);
        for (const Save& save : saves) {
            SCOPED_TRACE(::testing::Message() << "held " << hold.name << ", saved " << save.name);
            earlierSet();
            if (HasFatalFailure())
                return;
            const QMap<QString, QByteArray> old = files();
            QFile::remove(mark());
            r = run(line(8), noExchange + preloaded("rename", second, SIGKILL));
            ASSERT_TRUE(QFile::exists(mark()) && !r.finished) << "the signal was not sent";
            ASSERT_NE(readWhole(path(first)), old.value(first));
            ASSERT_EQ(readWhole(path(other)), old[other]);

            QFile::remove(mark());
            QProcess start;
            QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
            for (const QString& assignment : noExchange + preloaded("rename", hold.at, SIGSTOP)
                     + QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path()})
                environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
            start.setProcessEnvironment(environment);
            start.setWorkingDirectory(folder.path());
            start.start(cliProgramPath(), {"-h"});
            ASSERT_TRUE(start.waitForStarted());
            // Held: the mark made and the process stopped.
            const QString status = QStringLiteral("/proc/%1/stat").arg(start.processId());
            bool held = false;
            for (int wait = 0; wait < 2400 && !held && start.state() == QProcess::Running; ++wait) {
                const QByteArray stat = readWhole(status);
                held = QFile::exists(mark()) && stat.mid(stat.lastIndexOf(')') + 2, 1) == "T";
                if (!held)
                    start.waitForFinished(25);
            }
            ASSERT_TRUE(held) << "the start was not held at its rename " << hold.at;
            save.make(path(first));
            ASSERT_EQ(::kill(pid_t(start.processId()), SIGCONT), 0);
            ASSERT_TRUE(start.waitForFinished(120000));
            const QString output = stripColours(start.readAllStandardOutput() + start.readAllStandardError());
            EXPECT_EQ(start.exitCode(), 0) << output.toStdString();

            QMap<QString, QByteArray> expected;
            expected[first] = saved;
            if (hold.earlier)
                expected[first + QStringLiteral(".old")] = old[first];
            expected[other] = old[other];
            EXPECT_EQ(files(), expected);
            EXPECT_TRUE(output.split(QLatin1Char('\n')).contains(
                QStringLiteral("Warning: The files of a run that was stopped while they took their places in %1 were "
                               "changed while this start put them back: %2 is kept as it was saved meanwhile")
                    .arg(folder.path(), path(first))
                + (hold.earlier ? QStringLiteral("; the earlier files are kept as %1.old").arg(path(first)) : QString())))
                << output.toStdString();
            EXPECT_TRUE(QDir(state.path() + QStringLiteral("/Quillon")).entryList(QDir::Files).isEmpty());
            QFile::remove(path(first + QStringLiteral(".old")));
        }
    }
}

// A file written alone (a KPV package) has its folder synced after its
// rename, before the run reports it written.
TEST_F(ChangedAfterKill, SingleFileHasItsFolderSyncedAfterItsRename)
{
    write(path("ob.csv"), "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\nOPT_SEC,0\nOPT_WM1,0x7F00\n"
                          "OPT_WM2,0x0\nOPT_WRPA,0x7F\nOPT_WRPB,0x7F\nOPT_WM3,0x7F00\n");
    const CliRun r = run({"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "3", "-ob", "ob.csv",
                          "-o", "out.kpv"},
                         preloaded("none", 0, 0));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QString where = QFileInfo(folder.path()).canonicalFilePath();
    bool renamed = false;
    bool synced = false;
    for (const QByteArray& call : readWhole(log()).split('\n')) {
        const QString text = QFile::decodeName(call);
        if (text.startsWith(QLatin1String("rename ")) && text.endsWith(QLatin1String("/out.kpv")))
            renamed = true;
        else if (renamed && text == QStringLiteral("fsync ") + where)
            synced = true;
    }
    EXPECT_TRUE(renamed) << readWhole(log()).constData();
    EXPECT_TRUE(synced) << readWhole(log()).constData();
}

// A run that can keep no record says so before the first file of its set
// takes its place: killed at its first or second rename, it has said it.
TEST_F(ChangedAfterKill, NoRecordIsSaidBeforeTheFirstRename)
{
    CliRun r = run(line(7));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QString records = state.path() + QStringLiteral("/Quillon");
    ASSERT_TRUE(QDir(records).removeRecursively());
    write(records, "a file in the state folder's place");
    if (HasFatalFailure())
        return;
    const QString said = QStringLiteral("Warning: No intent record can be kept in %1: it is not a folder: a run killed "
                                        "while its files take their places is not put back whole by the next start")
                             .arg(records);
    for (const int at : {1, 2}) {
        SCOPED_TRACE(at);
        QFile::remove(mark());
        QFile::remove(log());
        r = run(line(8), preloaded("rename", at, SIGKILL));
        ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
        EXPECT_FALSE(r.finished);
        // The renames up to the kill are the set's own.
        int renames = 0;
        for (const QByteArray& call : readWhole(log()).split('\n')) {
            if (call.startsWith("rename ")) {
                ++renames;
                EXPECT_TRUE(QFile::decodeName(call).contains(QFileInfo(folder.path()).canonicalFilePath() + "/.out"))
                    << call.constData();
            }
        }
        EXPECT_EQ(renames, at);
        EXPECT_EQ(r.lines.count(said), 1) << r.rawOutput.constData();
        // Without a record nothing removes what the killed run left; the
        // next run into those files names each, with its size.
        QStringList left;
        for (const QString& entry : hiddenEntries(folder.path()))
            left << QStringLiteral("%1/%2 (%3 bytes)").arg(folder.path(), entry).arg(QFileInfo(path(entry)).size());
        ASSERT_FALSE(left.isEmpty());
        r = run(line(8));
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: Hidden files that a stopped run left beside its files without a "
                                             "record of them are not removed: ")
                              + left.join(QStringLiteral(", "))))
            << r.rawOutput.constData();
        for (const QString& entry : hiddenEntries(folder.path()))
            QFile::remove(path(entry));
    }
}

// A record cut short after a kill between the renames, or one of the
// release before the current format (no end mark, inodes alone), touches
// no target at the next start: the old file the run kept aside comes into
// view beside its target, named in one line, and a later run into those
// targets leaves it there.
TEST_F(ChangedAfterKill, UnreadableOrEarlierRecordBringsTheOldFileIntoView)
{
    CliRun r = run(line(7));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const int second = secondRename();
    ASSERT_GT(second, 0);
    struct Case {
        const char* name;
        std::function<void(const QString& journal)> make;
        QString said;  // <record>, <old> the old file in view, <folder>
    };
    const Case cases[] = {
        {"cut short",
         [](const QString& at) {
             QFile cut(at);
             ASSERT_TRUE(cut.resize(cut.size() - 10));
         },
         "Warning: The record <record> of a stopped run is damaged and set aside as <record>.damaged; no target is "
         "touched; the earlier files it kept aside are kept as <old>"},
        {"of the release before",
         [](const QString& at) {
             // The same places as that release wrote them.
             QByteArray text = "quillon-run 1\n";
             for (const QByteArray& line : readWhole(at).split('\n')) {
                 const QList<QByteArray> f = line.split(' ');
                 if (f[0] == "T")
                     text += line + '\n';
                 else if (f[0] == "P" && f.size() == 18)
                     text += "P " + QByteArray(f[2] == "0" ? "0" : "1") + ' ' + f[2] + ' ' + f[7] + ' ' + f[15] + ' '
                         + f[16] + ' ' + f[17] + '\n';
             }
             ASSERT_TRUE(text.contains("\nP "));
             ASSERT_TRUE(writeWhole(at, text + "placing\n"));
         },
         "Warning: The files of a run that was stopped while they took their places in <folder> were written by an "
         "earlier release: none of them is touched; the earlier files are kept as <old>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QMap<QString, QByteArray> old = killBetweenRenames(second);
        ASSERT_FALSE(old.isEmpty()) << "the signal was not sent";
        const QString record = journal();
        ASSERT_FALSE(record.isEmpty());
        c.make(record);
        const QMap<QString, QByteArray> afterKill = files();
        ASSERT_GT(afterKill.size(), 2);
        // The first target holds its new file; its old one is hidden.
        QString kept;
        const QString first = placedFirst(old, afterKill, kept);
        ASSERT_FALSE(first.isEmpty());
        QMap<QString, QByteArray> expected = afterKill;
        expected[first + QStringLiteral(".old")] = expected.take(kept);

        r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(files(), expected);
        QString said = QString(c.said)
                           .replace("<record>", record)
                           .replace("<old>", path(first + QStringLiteral(".old")))
                           .replace("<folder>", folder.path());
        // The first format noted no file: the new file it left hidden is
        // named with its size, and stays. A damaged record names every
        // hidden file beside its targets that it does not bring into view.
        QStringList left;
        for (auto file = afterKill.cbegin(); file != afterKill.cend(); ++file) {
            if (file.key().startsWith(QLatin1Char('.')) && file.key() != kept)
                left << QStringLiteral("%1 (%2 bytes)").arg(path(file.key())).arg(file.value().size());
        }
        ASSERT_EQ(left.size(), 1);
        said += QByteArray(c.name) == "of the release before"
            ? QStringLiteral("; hidden files it does not show as the run's are left as they are: ") + left[0]
            : QStringLiteral("; hidden files beside its files that it cannot tell are left as they are: ") + left[0];
        EXPECT_TRUE(r.hasLine(said))
            << r.rawOutput.constData();
        // A later run into the targets writes them and leaves the old file.
        r = run(line(8));
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path(first + QStringLiteral(".old"))), old[first]);
        QFile::remove(path(first + QStringLiteral(".old")));
        for (const QString& name : hiddenEntries(folder.path()))
            QFile::remove(path(name));
        QDir(state.path() + QStringLiteral("/Quillon")).removeRecursively();
    }
}

// The targets' folder away at the next start (a removable disk not
// mounted, or the folder moved away and another in its place): the record
// stays for a later start, which is said naming the folder; once the folder
// is back, a start puts the old set back whole.
TEST_F(ChangedAfterKill, FolderAwayLeavesTheRecordForALaterStart)
{
    const int second = secondRename();
    ASSERT_GT(second, 0);
    const QString away = folder.path() + QStringLiteral("-away");
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another folder in its place" : "no folder there");
        const QMap<QString, QByteArray> old = killBetweenRenames(second);
        ASSERT_FALSE(old.isEmpty()) << "the signal was not sent";
        const QString record = journal();
        ASSERT_FALSE(record.isEmpty());
        ASSERT_TRUE(QDir().rename(folder.path(), away));
        if (another) {
            ASSERT_TRUE(QDir().mkpath(folder.path()));
        }
        CliOptions options;
        options.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path()};
        CliRun r = runCli({"-h"}, state.path(), options);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        const QString why = another ? QStringLiteral("the folder %1 is not the run's folder (the run's was removed, "
                                                     "moved away, or is on a disk not mounted there)")
                                    : QStringLiteral("the folder %1 is not there");
        // The line names the two hidden names of each target, one of which
        // holds its earlier file once the run kept it aside, with its size.
        RecordText::Record noted;
        ASSERT_EQ(RecordText::parse(readWhole(record), noted), RecordText::Parsed::Whole);
        QStringList keptAside;
        for (const RecordText::Place& place : noted.places)
            keptAside << QStringLiteral("%1 or %2 (%3 bytes)").arg(place.temporary, place.aside).arg(place.old.size);
        // It ends naming the record, whose removal ends the wait.
        EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: The files of a run that was stopped while writing into %1 are "
                                             "left for a later start: %2; what the run kept aside is where the run's "
                                             "folder is, if anywhere; each earlier file is under one of these hidden "
                                             "names (or its own name, where the run had not replaced it yet): %3; "
                                             "its record is %4: removing it ends the wait, and no later start then "
                                             "puts back or removes the run's files")
                                  .arg(folder.path(), why.arg(folder.path()), keptAside.join(QStringLiteral(", ")),
                                       record)))
            << r.rawOutput.constData();
        EXPECT_TRUE(QFile::exists(record));
        if (another) {
            ASSERT_TRUE(QDir(folder.path()).removeRecursively());
        }
        ASSERT_TRUE(QDir().rename(away, folder.path()));
        r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: The files of a run that was stopped while they took their "
                                             "places in %1 are put back as they were before it")
                                  .arg(folder.path())))
            << r.rawOutput.constData();
        EXPECT_EQ(files(), old);
        EXPECT_FALSE(QFile::exists(record));
    }
}

// What a start cannot do is said as left for a later start, never as done:
// a targets' folder that cannot be written (immutable), every ".old" name
// taken beside a target (the hidden file named, with why).
TEST_F(ChangedAfterKill, WhatCannotBeDoneIsLeftForALaterStartAndSaidSo)
{
    const int second = secondRename();
    ASSERT_GT(second, 0);
    {
        SCOPED_TRACE("a folder that cannot be written");
        const QMap<QString, QByteArray> old = killBetweenRenames(second);
        ASSERT_FALSE(old.isEmpty()) << "the signal was not sent";
        const QMap<QString, QByteArray> afterKill = files();
        if (QProcess::execute("chattr", {"+i", folder.path()}) != 0) {
            std::cout << "[  SKIPPED ] an immutable folder: chattr +i is refused here" << std::endl;
        } else {
            CliRun r = run({"-h"});
            QProcess::execute("chattr", {"-i", folder.path()});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_EQ(files(), afterKill);
            EXPECT_TRUE(r.rawOutput.contains(QStringLiteral("Warning: The files of a run that was stopped while they "
                                                            "took their places in %1 are left for a later start: ")
                                                 .arg(folder.path())
                                                 .toUtf8()))
                << r.rawOutput.constData();
            EXPECT_FALSE(r.rawOutput.contains("are put back")) << r.rawOutput.constData();
            EXPECT_FALSE(journal().isEmpty());
            r = run({"-h"});
            EXPECT_TRUE(r.rawOutput.contains("are put back as they were before it")) << r.rawOutput.constData();
            EXPECT_EQ(files(), old);
        }
    }
    {
        SCOPED_TRACE("every .old name taken");
        const QMap<QString, QByteArray> old = killBetweenRenames(second);
        ASSERT_FALSE(old.isEmpty()) << "the signal was not sent";
        const QMap<QString, QByteArray> afterKill = files();
        QString kept;
        const QString first = placedFirst(old, afterKill, kept);
        ASSERT_FALSE(first.isEmpty());
        write(path(first), "the user's own");
        for (int n = 1; n <= 100; ++n)
            write(path(first + (n == 1 ? QStringLiteral(".old") : QStringLiteral(".old-%1").arg(n))), "taken");
        for (int start = 0; start < 2; ++start) {
            const CliRun r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_TRUE(r.rawOutput.contains(QStringLiteral("%1 stays hidden: %2.old to %2.old-100 are all taken")
                                                 .arg(path(kept), path(first))
                                                 .toUtf8()))
                << r.rawOutput.constData();
            EXPECT_EQ(readWhole(path(kept)), old[first]);
            EXPECT_FALSE(journal().isEmpty());
        }
        // A name freed: the next start brings it into view.
        QFile::remove(path(first + QStringLiteral(".old-50")));
        const CliRun r = run({"-h"});
        EXPECT_EQ(readWhole(path(first + QStringLiteral(".old-50"))), old[first]);
        EXPECT_TRUE(journal().isEmpty());
    }
}

// The MCUboot command stopped (SIGTERM, SIGINT, SIGHUP) as imgtool's image
// takes the place of the earlier one: the request waits until the image is
// in place, then the run ends as any stopped run, with its line and status,
// imgtool's folder and the run's record gone.
TEST_F(ChangedAfterKill, McuBootImageRenameWaitsForTheImage)
{
    ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
                     .isEmpty());
    write(path("image.bin"), QByteArray(4096, '\x5a'));
    write(path("t.xml"), mcubootTemplate());
    write(path("out.bin"), "earlier image");
    // The image's own rename among the run's renames (the command log's,
    // the template's save-back).
    const QStringList command{"-pb", path("t.xml")};
    const QStringList user{QStringLiteral("HOME=") + state.path(), QStringLiteral("USER=tester")};
    CliRun r = run(command, user + preloaded("none", 0, 0));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    int renames = 0;
    int imageRename = 0;
    for (const QByteArray& call : readWhole(log()).split('\n')) {
        if (!call.startsWith("rename "))
            continue;
        ++renames;
        if (imageRename == 0 && call.endsWith("/out.bin"))
            imageRename = renames;
    }
    ASSERT_GT(imageRename, 0) << readWhole(log()).constData();
    const QDir records(state.path() + QStringLiteral("/Quillon"));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        write(path("out.bin"), "earlier image");
        QFile::remove(mark());
        r = run(command, user + preloaded("rename", imageRename, signal));
        ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
        EXPECT_TRUE(r.finished) << r.rawOutput.constData();
        EXPECT_EQ(r.exitCode, 128 + signal) << r.rawOutput.constData();
        // The image and the template in place, as the command log before
        // them.
        EXPECT_TRUE(r.hasLine(QStringLiteral("Error: Stopped by %1: no file is left half written; the new files are "
                                             "in place: imgtool-command.log in %2/Norvane/Flintmark, out.bin and t.xml "
                                             "in %3")
                                  .arg(TerminationRequests::signalName(signal), state.path(), folder.path())))
            << r.rawOutput.constData();
        EXPECT_TRUE(readWhole(path("out.bin")).startsWith(QByteArray(4096, '\x5a')));
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
        EXPECT_TRUE(records.entryList(QDir::Files | QDir::Hidden).isEmpty())
            << records.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
}

// A run whose state folder cannot be used goes on without a record and
// says so once, naming the folder and the reason.
TEST_F(StoppedRun, RunWithoutARecordSaysSoOnce)
{
    ASSERT_TRUE(writeWhole(path("fw.hex"), intelHex(0x08000000, bytePattern(0x400, 4))));
    ASSERT_TRUE(writeWhole(path("key.bin"), bytePattern(16, 1)));
    ASSERT_TRUE(writeWhole(path("nonce.bin"), kNonce));
    const QStringList line{"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7",
                           "-oh", "out.orxh", "-os", "out.orx"};
    const QString records = state.path() + QStringLiteral("/Quillon");
    struct Case {
        const char* name;
        std::function<QString()> make;  // why it cannot be tried here, empty when it can
        QString where;
        QString why;
        QStringList unset;
    };
    const Case cases[] = {
        {"a file in its place", [&] { return writeWhole(records, "file") ? QString() : QString("no file"); }, records,
         "it is not a folder", {}},
        {"another user's link",
         [&] {
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             return QDir().mkpath(path("real")) && QFile::link(path("real"), records) && OtherUser::giveLink(records)
                 ? QString()
                 : QString("no link");
         },
         records, "it is another user's symbolic link", {}},
        {"another user's",
         [&] {
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             return QDir().mkpath(records) && OtherUser::give(records) ? QString() : QString("chown refused");
         },
         records, "it belongs to another user", {}},
        {"its own, read-only",
         [&] {
             if (::geteuid() == 0)
                 return QStringLiteral("root may write into a read-only folder");
             return QDir().mkpath(records) && ::chmod(QFile::encodeName(records).constData(), 0500) == 0
                 ? QString()
                 : QString("no folder");
         },
         records, UserLocale::reason(EACCES), {}},
        {"no HOME", [] { return QString(); }, QStringLiteral("$XDG_STATE_HOME/Quillon"),
         "neither XDG_STATE_HOME nor HOME names a folder", {"HOME", "XDG_STATE_HOME"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(records);
        ::chmod(QFile::encodeName(records).constData(), 0700);
        QDir(records).removeRecursively();
        const QString skip = c.make();
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        CliOptions options;
        options.unset = c.unset;
        if (c.unset.isEmpty())
            options.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path()};
        const CliRun r = runCli(line, folder.path(), options);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        const QString said = QStringLiteral("Warning: No intent record can be kept in %1: %2: a run killed while its "
                                            "files take their places is not put back whole by the next start")
                                 .arg(c.where, c.why);
        EXPECT_EQ(r.lines.count(said), 1) << r.rawOutput.constData();
        ::chmod(QFile::encodeName(records).constData(), 0700);
    }
}

// Root started with another user's state folder (sudo -E, su without "-")
// reads none of that user's records and touches nothing; the user's own
// next start puts the set back.
TEST_F(StoppedRun, RootLeavesAnotherUsersRecordsAlone)
{
    QTemporaryDir shared(OtherUser::scratchTemplate());
    ASSERT_TRUE(shared.isValid());
    const QString why = nobodyCannotRun(shared.path());
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString work = shared.path();
    shareOrxInputs(work);
    if (HasFatalFailure())
        return;
    const QString userState = work + "/state";
    ASSERT_TRUE(QDir().mkpath(userState));
    ASSERT_TRUE(OtherUser::give(userState));
    // The preloaded library where nobody can load it.
    char preloadFolder[] = "/tmp/quillon-preload-XXXXXX";
    ASSERT_NE(::mkdtemp(preloadFolder), nullptr);
    const QString preloadDir = QString::fromLatin1(preloadFolder);
    const QString preload = preloadDir + "/signal-at-call.so";
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_SIGNAL_AT_CALL), preload));
    ASSERT_EQ(::chmod(preloadFolder, 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(preload).constData(), 0755), 0);
    // Made by the test, so that the program run as nobody may write to it
    // after setpriv, which the library is loaded into too, logged there.
    const QString log = preloadDir + "/calls.log";
    const QString mark = preloadDir + "/sent";
    ASSERT_TRUE(writeWhole(log, QByteArray()));
    ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0666), 0);
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    const auto preloaded = [&](int at) {
        return QStringList{QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("QUILLON_SIGNAL_CALL=rename"),
                           QStringLiteral("QUILLON_SIGNAL_AT=%1").arg(at), QStringLiteral("QUILLON_SIGNAL=%1").arg(SIGKILL),
                           QStringLiteral("QUILLON_SIGNAL_MARK=") + mark, QStringLiteral("QUILLON_SIGNAL_LOG=") + log,
                           QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                               + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan))};
    };
    const QStringList asUser{QStringLiteral("XDG_STATE_HOME=") + userState};
    const auto line = [](int version) {
        return QStringList{"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", QString::number(version),
                           "-oh", "out.orxh", "-os", "out.orx"};
    };
    // The renames of a run of the new set over an old one, then the old set.
    CliRun r = runCliAsNobody(line(7), work, asUser);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    r = runCliAsNobody(line(8), work, asUser + preloaded(0));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const int second = SignalAtCallRun::renameOf(readWhole(log), {"/out.orxh", "/out.orx"}, 2);
    ASSERT_GT(second, 0) << readWhole(log).constData();
    r = runCliAsNobody(line(7), work, asUser);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QByteArray oldHeader = readWhole(work + "/out.orxh");
    const QByteArray oldImage = readWhole(work + "/out.orx");

    // Killed between its two renames: a mixed set, and the user's record.
    r = runCliAsNobody(line(8), work, asUser + preloaded(second));
    ASSERT_TRUE(QFile::exists(mark)) << "the signal was not sent";
    const QStringList left = QDir(work).entryList(QDir::Files | QDir::Hidden);
    QMap<QString, QByteArray> afterKill;
    for (const QString& name : left)
        afterKill[name] = readWhole(work + "/" + name);
    ASSERT_FALSE(hiddenEntries(work).filter(QRegularExpression("^\\.out")).isEmpty());

    // Root with the user's state folder.
    CliOptions root;
    root.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + userState};
    r = runCli({"-h"}, work, root);
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: The records of stopped runs in %1/Quillon are not read: it belongs "
                                         "to another user")
                              .arg(userState)))
        << r.rawOutput.constData();
    QMap<QString, QByteArray> now;
    for (const QString& name : QDir(work).entryList(QDir::Files | QDir::Hidden))
        now[name] = readWhole(work + "/" + name);
    EXPECT_EQ(now, afterKill);

    // The user's own start.
    r = runCliAsNobody({"-h"}, work, asUser);
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(work + "/out.orxh"), oldHeader);
    EXPECT_EQ(readWhole(work + "/out.orx"), oldImage);
    EXPECT_TRUE(hiddenEntries(work).filter(QRegularExpression("^\\.out")).isEmpty())
        << hiddenEntries(work).join(' ').toStdString();
    QDir(preloadDir).removeRecursively();
}

// A state folder that others may write to is refused and left as it is:
// a run says why it keeps no record there, and the next start still reads
// none of the records in it, nor touches what they name.
TEST_F(StoppedRun, StateFolderOpenToOthersIsLeftAsItIs)
{
    ASSERT_TRUE(writeWhole(path("fw.hex"), intelHex(0x08000000, bytePattern(0x400, 4))));
    ASSERT_TRUE(writeWhole(path("key.bin"), bytePattern(16, 1)));
    ASSERT_TRUE(writeWhole(path("nonce.bin"), kNonce));
    // A killed run's temporary file beside a target of its own, in a record
    // of the folder.
    const QString temporary = path(".other.bin.~Abcdefgh");
    ASSERT_TRUE(writeWhole(temporary, "half written"));
    const QString record = plantKilledRun(state.path(), QStringLiteral("plantedA"), {{path("other.bin"), temporary}});
    ASSERT_FALSE(record.isEmpty());
    const QString records = state.path() + QStringLiteral("/Quillon");
    const QByteArray name = QFile::encodeName(records);
    ASSERT_EQ(::chmod(name.constData(), 0777), 0);
    CliOptions options;
    options.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path(), QStringLiteral("HOME=") + state.path()};
    CliRun r = runCli({"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7", "-oh", "out.orxh",
                       "-os", "out.orx"},
                      folder.path(), options);
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(r.lines.count(QStringLiteral("Warning: No intent record can be kept in %1: other users may write to it: "
                                           "a run killed while its files take their places is not put back whole by "
                                           "the next start")
                                .arg(records)),
              1)
        << r.rawOutput.constData();
    struct stat info {};
    ASSERT_EQ(::stat(name.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u);

    r = runCli({"-h"}, folder.path(), options);
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: The records of stopped runs in %1 are not read: other users may "
                                         "write to it")
                              .arg(records)))
        << r.rawOutput.constData();
    EXPECT_EQ(readWhole(temporary), QByteArray("half written"));
    EXPECT_TRUE(QFile::exists(record));
}

// Root started with a user's HOME (su without "-", sudo -E) makes nothing in
// that user's home: it keeps no record and says why. The user's own runs
// then make their state folder and keep their records as before.
TEST_F(StoppedRun, RootWithAUsersHomeMakesNothingThere)
{
    QTemporaryDir shared(OtherUser::scratchTemplate());
    ASSERT_TRUE(shared.isValid());
    const QString why = nobodyCannotRun(shared.path());
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString work = shared.path();
    shareOrxInputs(work);
    if (HasFatalFailure())
        return;
    const QString home = work + "/home";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(OtherUser::give(home));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    const auto line = [](const char* header, const char* image) {
        return QStringList{"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7",
                           "-oh", header, "-os", image};
    };

    CliOptions root;
    root.set = QStringList{QStringLiteral("HOME=") + home};
    root.unset = QStringList{QStringLiteral("XDG_STATE_HOME")};
    CliRun r = runCli(line("root.orxh", "root.orx"), work, root);
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: No intent record can be kept in %1/.local/state/Quillon: the home "
                                         "folder %1 belongs to another user: a run killed while its files take "
                                         "their places is not put back whole by the next start")
                              .arg(home)))
        << r.rawOutput.constData();
    EXPECT_TRUE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());

    // The user's own run, with the same HOME.
    r = runCliAsNobody(line("out.orxh", "out.orx"), work,
                       {QStringLiteral("HOME=") + home, QStringLiteral("XDG_STATE_HOME=")});
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.lines.filter(QStringLiteral("No intent record")).isEmpty()) << r.rawOutput.constData();
    for (const QString& folder : {home + "/.local", home + "/.local/state", home + "/.local/state/Quillon"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0) << folder.toStdString();
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, OtherUser::uid()) << folder.toStdString();
        EXPECT_EQ(info.st_mode & 0077, 0u) << folder.toStdString();
    }
}

// Runs `line` through `program` (a run of the library as a page makes it)
// once for each rename it makes, killed at that rename, each time after
// `restore`; after a kill the next start of the program (`-h`) finishes or
// undoes the run from its record. `check` then looks at the files, and no
// record may be left. Returns how many runs were killed; the last run,
// which made fewer renames, went through undisturbed.
int killAtEachRename(const QString& program, const QStringList& line, const QString& folder,
                     const QStringList& environment, const std::function<void()>& restore,
                     const std::function<void()>& check)
{
    QString preloadDir;
    const QString preload = copyPreloadLibrary(preloadDir);
    EXPECT_FALSE(preload.isEmpty());
    if (preload.isEmpty())
        return 0;
    const QString mark = preloadDir + "/sent";
    const QString log = preloadDir + "/calls.log";
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    CliOptions options;
    options.program = program;
    int sent = 0;
    for (int at = 1; at < 64; ++at) {
        SCOPED_TRACE(::testing::Message() << "killed at rename " << at);
        restore();
        QFile::remove(mark);
        QFile::remove(log);
        options.set = environment
            + QStringList{QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("QUILLON_SIGNAL_CALL=rename"),
                          QStringLiteral("QUILLON_SIGNAL_AT=%1").arg(at),
                          QStringLiteral("QUILLON_SIGNAL=%1").arg(SIGKILL),
                          QStringLiteral("QUILLON_SIGNAL_MARK=") + mark, QStringLiteral("QUILLON_SIGNAL_LOG=") + log,
                          QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                              + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan))};
        CliRun r = runCli(line, folder, options);
        const bool killed = QFile::exists(mark);
        if (killed) {
            ++sent;
            EXPECT_FALSE(r.finished);
            CliOptions start;
            start.set = environment;
            r = runCli({"-h"}, folder, start);
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        } else {
            // Only a run that loaded the library and made fewer renames
            // counts as undisturbed.
            EXPECT_TRUE(readWhole(log).split('\n').contains("loaded")) << "the preloaded library was not loaded";
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        }
        check();
        for (const QString& variable : environment) {
            if (variable.startsWith("XDG_STATE_HOME=")) {
                EXPECT_TRUE(QDir(variable.mid(15) + "/Quillon").entryList({"*.journal"}, QDir::Files).isEmpty());
            }
        }
        if (::testing::Test::HasFailure() || !killed)
            break;
    }
    QDir(preloadDir).removeRecursively();
    return sent;
}

// A key pair regenerated as the ULK page's "Regenerate" does, killed at
// each rename it makes: the next start of the program leaves the old pair
// without a backup, or the new pair with the old key's backup (owner-only),
// and nothing hidden beside them; the record and imgtool's private folders
// go.
TEST(KilledKeyRegeneration, LeavesTheOldOrTheNewPair)
{
    QTemporaryDir folder;
    QTemporaryDir state;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(state.isValid());
    const QString keys = folder.filePath("keys");
    ASSERT_TRUE(QDir().mkpath(keys));
    const QString key = keys + "/key.pem";
    const QString publicKey = keys + "/key_pub.pem";
    const QByteArray oldKey = "old private key\n";
    const QByteArray oldPublic = "old public key\n";
    const auto restoreOld = [&] {
        for (const QString& name : QDir(keys).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(keys + "/" + name);
        ASSERT_TRUE(writeWhole(key, oldKey));
        ASSERT_TRUE(writeWhole(publicKey, oldPublic));
    };
    const auto check = [&] {
        QStringList names = QDir(keys).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        const QStringList backups = names.filter(QRegularExpression("^key\\.pem_.*\\.bak$"));
        if (readWhole(key) == oldKey) {
            EXPECT_EQ(names, (QStringList{"key.pem", "key_pub.pem"}));
            EXPECT_EQ(readWhole(publicKey), oldPublic);
        } else {
            EXPECT_TRUE(readWhole(key).startsWith("-----BEGIN PRIVATE KEY-----"));
            EXPECT_TRUE(readWhole(publicKey).startsWith("-----BEGIN PUBLIC KEY-----"));
            ASSERT_EQ(backups.size(), 1) << names.join(' ').toStdString();
            EXPECT_EQ(names, (QStringList{"key.pem", backups.first(), "key_pub.pem"}));
            EXPECT_EQ(readWhole(keys + "/" + backups.first()), oldKey);
            struct stat backup {};
            ASSERT_EQ(::stat(QFile::encodeName(keys + "/" + backups.first()).constData(), &backup), 0);
            EXPECT_EQ(backup.st_mode & 0777, 0600u);
        }
    };
    const int sent = killAtEachRename(QStringLiteral(QUILLON_KEY_REGENERATION_RUN),
                                      {QStringLiteral(QUILLON_IMGTOOL_STANDIN), key, "ecdsa-p256"}, folder.path(),
                                      {QStringLiteral("XDG_STATE_HOME=") + state.path()}, restoreOld, check);
    // The set of three files takes its places in three renames at least.
    EXPECT_GE(sent, 3);
}

// A certificate generated as the certificate page does, killed at each
// rename it makes: the PSA ADAC tool wrote into private files, and the
// certificate and its encoded form took their places as one set, so the
// next start of the program leaves the earlier pair or the new one, and
// nothing hidden beside them.
TEST(KilledCertificateRun, LeavesTheEarlierOrTheNewCertificate)
{
    QTemporaryDir folder;
    QTemporaryDir state;
    QTemporaryDir home;
    ASSERT_TRUE(folder.isValid() && state.isValid() && home.isValid());
    const QString certificates = folder.filePath("certificates");
    ASSERT_TRUE(QDir().mkpath(certificates));
    const QString cert = certificates + "/root.cert";
    const QString encoded = certificates + "/root.b64";
    ASSERT_TRUE(writeWhole(folder.filePath("issuer.pem"), "issuer key"));
    ASSERT_TRUE(writeWhole(folder.filePath("subject.pem"), "subject key"));
    const QByteArray oldCert = "earlier certificate";
    const QByteArray oldEncoded = oldCert.toBase64();
    const auto restoreOld = [&] {
        QDir(certificates).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(certificates));
        ASSERT_TRUE(writeWhole(cert, oldCert));
        ASSERT_TRUE(writeWhole(encoded, oldEncoded));
    };
    const QString configuration = home.filePath("Norvane/Flintmark/ConfigGenCertifDA.yml");
    const auto check = [&] {
        EXPECT_EQ(QDir(certificates).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  (QStringList{"root.b64", "root.cert"}));
        // Whenever the run was killed, a configuration left names the
        // certificate's own files, never the private ones the tool wrote.
        if (QFileInfo::exists(configuration)) {
            EXPECT_TRUE(readWhole(configuration).startsWith("name: \"" + QFile::encodeName(certificates) + "/root\"\n"))
                << readWhole(configuration).constData();
        }
        if (readWhole(cert) == oldCert) {
            EXPECT_EQ(readWhole(encoded), oldEncoded);
        } else {
            EXPECT_EQ(readWhole(cert).size(), 220);
            EXPECT_EQ(readWhole(encoded), readWhole(cert).toBase64());
        }
    };
    const int sent = killAtEachRename(
        QStringLiteral(QUILLON_CERTIFICATE_RUN),
        {encoded, folder.filePath("issuer.pem"), folder.filePath("subject.pem")}, folder.path(),
        {QStringLiteral("XDG_STATE_HOME=") + state.path(), QStringLiteral("HOME=") + home.path()}, restoreOld, check);
    // The configuration, then the two files of the set, each a rename.
    EXPECT_GE(sent, 3);
}

} // namespace

namespace {

// The start that follows a killed run, itself stopped or hindered: a ZVL set
// of three files (two modules and the clear copy) killed as its last file
// takes its place (the first two in place, their old files kept aside) or
// once all three are in place; then the start killed at each rename and
// each fsync it makes, a target it cannot move, or the metadata of every
// file changed in ways that keep the bytes. The next start goes on and
// leaves the whole old set (or the whole new one) with one true line.
class StoppedRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
        preload = copyPreloadLibrary(preloadDir);
        ASSERT_FALSE(preload.isEmpty());
        kind.inputs(folder.path());
    }
    void TearDown() override { QDir(preloadDir).removeRecursively(); }

    QString path(const QString& name) const { return folder.filePath(name); }
    QString mark() const { return preloadDir + QStringLiteral("/sent"); }
    QString log() const { return preloadDir + QStringLiteral("/calls.log"); }
    QString records() const { return state.path() + QStringLiteral("/Quillon"); }

    CliRun run(const QStringList& arguments, const QStringList& preloaded = {})
    {
        CliOptions options;
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.set = preloaded + QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path()};
        // Every run through the library, which takes the exchange away.
        if (noExchange) {
            if (preloaded.isEmpty())
                options.set << this->preloaded("none", 0, 0);
            options.set << QStringLiteral("QUILLON_NO_EXCHANGE=1");
        }
        return runCli(arguments, folder.path(), options);
    }

    QStringList preloaded(const char* call, int at, int signal) const
    {
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        return {QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("QUILLON_SIGNAL_CALL=") + call,
                QStringLiteral("QUILLON_SIGNAL_AT=%1").arg(at), QStringLiteral("QUILLON_SIGNAL=%1").arg(signal),
                QStringLiteral("QUILLON_SIGNAL_MARK=") + mark(), QStringLiteral("QUILLON_SIGNAL_LOG=") + log(),
                QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                    + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan))};
    }

    // The set's files and every hidden entry beside them, with their bytes.
    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> all;
        for (const QString& name : kind.files + hiddenEntries(folder.path())) {
            if (QFileInfo(path(name)).isFile())
                all[name] = readWhole(path(name));
        }
        return all;
    }

    // The calls of one kind an undisturbed process made, as the library
    // logged them.
    QList<QByteArray> calls(const char* call) const
    {
        QList<QByteArray> found;
        for (const QByteArray& line : readWhole(log()).split('\n')) {
            if (line.startsWith(QByteArray(call) + ' '))
                found << line;
        }
        return found;
    }

    // Where an undisturbed run of the new set puts its last file in place
    // (the rename, counted from the first) and syncs the folder after it.
    void killPoints(int& lastRename, int& syncAfterAll)
    {
        QFile::remove(log());
        const CliRun r = run(kind.newLine, preloaded("none", 0, 0));
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        lastRename = 0;
        syncAfterAll = 0;
        int renames = 0;
        int fsyncs = 0;
        int placed = 0;
        for (const QByteArray& line : readWhole(log()).split('\n')) {
            if (line.startsWith("rename ")) {
                ++renames;
                for (const QString& name : kind.files) {
                    if (line.endsWith('/' + QFile::encodeName(name)) && ++placed == kind.files.size())
                        lastRename = renames;
                }
            } else if (line.startsWith("fsync ")) {
                ++fsyncs;
                if (lastRename != 0 && syncAfterAll == 0)
                    syncAfterAll = fsyncs;
            }
        }
        ASSERT_GT(lastRename, 0);
        ASSERT_GT(syncAfterAll, 0);
    }

    // The old set written, then the new one killed at the `at`-th `call`:
    // the old and the new set in `old` and `fresh` (once), false when the
    // signal was not sent.
    bool killRun(const char* call, int at)
    {
        for (const QString& name : files().keys())
            QFile::remove(path(name));
        QDir(records()).removeRecursively();
        if (fresh.isEmpty()) {
            const CliRun r = run(kind.newLine);
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            fresh = files();
        }
        const CliRun r = run(kind.oldLine);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        // The clear copy is the same whatever the key: an earlier one of
        // other bytes, so that every file of the set changes. The last file
        // may be one the program makes read-only (a public key), which only
        // root could append to as it stands: its mode is given back after.
        QFile clear(path(kind.files.last()));
        const QFileDevice::Permissions made = clear.permissions();
        EXPECT_TRUE(clear.setPermissions(made | QFileDevice::WriteOwner));
        EXPECT_TRUE(clear.open(QIODevice::Append));
        clear.write("earlier");
        clear.close();
        EXPECT_TRUE(clear.setPermissions(made));
        old = files();
        QFile::remove(mark());
        const CliRun killed = run(kind.newLine, preloaded(call, at, SIGKILL));
        return QFile::exists(mark()) && !killed.finished;
    }

    QString line(bool backToOld) const
    {
        return QStringLiteral("Warning: The files of a run that was stopped while they took their places in %1 %2")
            .arg(folder.path(), backToOld ? QStringLiteral("are put back as they were before it")
                                          : QStringLiteral("are whole as it wrote them"));
    }

    // A start finds the whole old (or new) set, nothing hidden, no record
    // left, and says so in one line: where a start before it, stopped, had
    // put every file back already, that they are as they were before it.
    void expectWhole(bool backToOld)
    {
        const CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(files(), backToOld ? old : fresh);
        EXPECT_TRUE(r.hasLine(line(backToOld))
                    || (backToOld
                        && r.hasLine(QStringLiteral("Warning: The files of a run that was stopped while they took "
                                                    "their places in %1 are as they were before it")
                                         .arg(folder.path()))))
            << r.rawOutput.constData();
        EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty());
    }

    // The set of `other` (a kind of setKinds()) in place of what the folder
    // held, its inputs written.
    void useKind(const SetKind& other)
    {
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(path(name));
        kind = other;
        kind.inputs(folder.path());
        old.clear();
        fresh.clear();
    }

    // Every file of the folder copied out and back (cp -a, as a backup
    // restored): the same bytes, names and modification times, each file
    // another inode (the files copied out stay until the copies are back,
    // so that no copy takes the inode of the file it copies).
    void copyOutAndBack()
    {
        QTemporaryDir copy(QFileInfo(folder.path()).absolutePath() + QStringLiteral("/quillon-copy-XXXXXX"));
        QTemporaryDir held(QFileInfo(folder.path()).absolutePath() + QStringLiteral("/quillon-held-XXXXXX"));
        ASSERT_TRUE(copy.isValid() && held.isValid());
        ASSERT_EQ(QProcess::execute("cp", {"-a", folder.path() + QStringLiteral("/."), copy.path()}), 0);
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            ASSERT_TRUE(QFile::rename(path(name), held.filePath(name))) << name.toStdString();
        ASSERT_EQ(QProcess::execute("cp", {"-a", copy.path() + QStringLiteral("/."), folder.path()}), 0);
    }

    // The set's file that the rename `call` (as the library logged it)
    // moves or replaces; empty for none.
    QString targetOf(const QByteArray& call) const { return SignalAtCallRun::fileOfCall(call, kind.files); }

    // Runs `body` for the first `kinds` set kinds, each where the file
    // system can exchange two files and where it cannot, once the kill
    // points of that set are known; stops at the first fatal failure.
    void forEachKindAndExchange(int kinds,
                                const std::function<void(bool withoutExchange, int lastRename, int syncAfterAll)>& body)
    {
        for (int k = 0; k < kinds && !HasFatalFailure(); ++k) {
            useKind(setKinds()[k]);
            for (const bool withoutExchange : {false, true}) {
                noExchange = withoutExchange;
                int lastRename = 0;
                int syncAfterAll = 0;
                killPoints(lastRename, syncAfterAll);
                if (HasFatalFailure())
                    return;
                body(withoutExchange, lastRename, syncAfterAll);
                if (HasFatalFailure())
                    return;
            }
        }
    }

    // How many renames an undisturbed start makes after the run killed at
    // the `at`-th `call`, 0 when the run could not be killed there.
    int startRenames(const char* call, int at)
    {
        if (!killRun(call, at))
            return 0;
        QFile::remove(log());
        run({"-h"}, preloaded("none", 0, 0));
        return int(calls("rename").size());
    }

    // A start held (SIGSTOP) before each of its renames `holds` in turn,
    // counted from its first. At each hold `atHold` is given the hold's
    // index and the rename the start is about to make, as logged; it
    // returns true to have the start killed there, false to let it go on.
    // The start's output, and in `reached` the holds it came to (fewer when
    // it ended before).
    QString heldStart(const QList<int>& holds, const std::function<bool(int hold, const QByteArray& call)>& atHold,
                      int& reached)
    {
        QStringList at;
        for (const int hold : holds)
            at << QString::number(hold);
        QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
        QStringList set = preloaded("rename", 0, SIGSTOP)
            + QStringList{QStringLiteral("QUILLON_SIGNAL_AT=") + at.join(QLatin1Char(',')),
                          QStringLiteral("XDG_STATE_HOME=") + state.path()};
        if (noExchange)
            set << QStringLiteral("QUILLON_NO_EXCHANGE=1");
        for (const QString& assignment : set)
            environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        QFile::remove(log());
        const SignalAtCallRun::Held run =
            SignalAtCallRun::heldRun(cliProgramPath(), {"-h"}, folder.path(), environment, int(holds.size()), mark(),
                                     [&](int hold) {
                                         const QList<QByteArray> renames = calls("rename");
                                         return atHold(hold, renames.isEmpty() ? QByteArray() : renames.last());
                                     });
        reached = run.reached;
        EXPECT_TRUE(run.ended);
        return stripColours(run.output);
    }

    // Whether `bytes` are in `target`, or in a file in view in the folder
    // that one of `lines` names.
    bool inTargetOrSaid(const QByteArray& bytes, const QString& target, const QStringList& lines) const
    {
        if (readWhole(path(target)) == bytes)
            return true;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
            if (name != target && readWhole(path(name)) == bytes && lines.filter(path(name)).size() > 0)
                return true;
        }
        return false;
    }

    // The hidden entries beside the set that no line of `lines` names with
    // its size.
    QStringList unnamedLeft(const QStringList& lines) const
    {
        QStringList left;
        for (const QString& name : hiddenEntries(folder.path())) {
            const QString named = QStringLiteral("%1 (%2 bytes)").arg(path(name)).arg(QFileInfo(path(name)).size());
            if (lines.filter(named).isEmpty())
                left << path(name);
        }
        return left;
    }

    SetKind kind = setKinds()[0];
    QTemporaryDir folder;
    QTemporaryDir state;
    QString preloadDir;
    QString preload;
    QMap<QString, QByteArray> old;
    QMap<QString, QByteArray> fresh;
    bool noExchange = false;  // as on a file system that cannot exchange two files
};

TEST_F(StoppedRecovery, KilledAtEachOfItsRenamesAndSyncsItGoesOn)
{
    // Where the file system can exchange two files, and where it cannot (the
    // run links the old file aside; the start moves the target out, checks
    // it and puts the old file in without replacing).
    for (const bool withoutExchange : {false, true}) {
        SCOPED_TRACE(withoutExchange ? "without the exchange" : "with the exchange");
        noExchange = withoutExchange;
        int lastRename = 0;
        int syncAfterAll = 0;
        killPoints(lastRename, syncAfterAll);
        if (HasFatalFailure())
            return;
        struct RunKill {
            const char* name;
            const char* call;
            int at;
            bool backToOld;
        };
        int sent = 0;
        int renames = 0;
        for (const RunKill& kill : {RunKill{"killed as its last file took its place", "rename", lastRename, true},
                                    RunKill{"killed once all were in place", "fsync", syncAfterAll, false}}) {
            SCOPED_TRACE(kill.name);
            // The renames and syncs of an undisturbed start after such a kill.
            ASSERT_TRUE(killRun(kill.call, kill.at)) << "the signal was not sent";
            QFile::remove(log());
            CliRun r = run({"-h"}, preloaded("none", 0, 0));
            ASSERT_TRUE(r.hasLine(line(kill.backToOld))) << r.rawOutput.constData();
            const int startRenames = int(calls("rename").size());
            const int startSyncs = int(calls("fsync").size());
            EXPECT_EQ(files(), kill.backToOld ? old : fresh);
            if (kill.backToOld) {
                EXPECT_GE(startRenames, 2);
            }
            EXPECT_GE(startSyncs, 1);
            renames += startRenames;
            for (const char* call : {"rename", "fsync"}) {
                const int count = QLatin1String(call) == QLatin1String("rename") ? startRenames : startSyncs;
                for (int at = 1; at <= count; ++at) {
                    SCOPED_TRACE(::testing::Message() << "the start killed at its " << call << " " << at);
                    ASSERT_TRUE(killRun(kill.call, kill.at)) << "the signal was not sent";
                    QFile::remove(mark());
                    r = run({"-h"}, preloaded(call, at, SIGKILL));
                    ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent to the start";
                    ASSERT_FALSE(r.finished);
                    ++sent;
                    expectWhole(kill.backToOld);
                }
            }
        }
        EXPECT_GE(renames, 2);
        std::cout << "starts killed at their renames and syncs: " << sent << std::endl;
    }
}

// After a kill among the renames or after them, the folder copied out and
// back with every hidden file (cp -a, as a backup restored): not one byte
// changes, though each file is another inode with another change time.
// The next start knows the run's files by their bytes, the old files kept
// aside as well as the new ones, and leaves the whole old set (or the whole
// new one) as if nothing had happened; where the file system can exchange
// two files and where it cannot, for a ZVL and an ORX set.
TEST_F(StoppedRecovery, FolderCopiedOutAndBackIsTheSameSet)
{
    forEachKindAndExchange(2, [&](bool withoutExchange, int lastRename, [[maybe_unused]] int syncAfterAll) {
        for (const bool backToOld : {true, false}) {
            SCOPED_TRACE(::testing::Message() << kind.name << (withoutExchange ? " without" : " with")
                                              << " the exchange, killed "
                                              << (backToOld ? "among its renames" : "after them"));
            ASSERT_TRUE(backToOld ? killRun("rename", lastRename) : killRun("fsync", syncAfterAll))
                << "the signal was not sent";
            const QMap<QString, QByteArray> before = files();
            copyOutAndBack();
            ASSERT_EQ(files(), before);
            expectWhole(backToOld);
        }
    });
}

// The start that puts back a set after the user removed the file the run
// never reached or put a folder in its place (what is no regular file, as
// a link or a FIFO, is judged as the folder is), or copied the folder out
// and back, killed at each rename and sync it makes, with and without the
// exchange: the next start goes on and leaves every other file as it was
// before the run, the user's change as it is, nothing hidden and no
// record.
TEST_F(StoppedRecovery, KilledWhilePuttingBackAfterTheUsersChangeItGoesOn)
{
    struct Change {
        const char* name;
        std::function<void(const QString& last)> make;
        mode_t type;  // what the last file's name holds afterwards (0 for nothing), a regular file its old bytes
    };
    const Change changes[] = {
        {"the last file removed", [](const QString& last) { ASSERT_TRUE(QFile::remove(last)); }, 0},
        {"a folder in the last file's place",
         [](const QString& last) {
             ASSERT_TRUE(QFile::remove(last));
             ASSERT_TRUE(QDir().mkdir(last));
         },
         S_IFDIR},
        {"the folder copied out and back", [&](const QString&) { copyOutAndBack(); }, S_IFREG},
    };
    int sent = 0;
    forEachKindAndExchange(2, [&](bool withoutExchange, int lastRename, [[maybe_unused]] int syncAfterAll) {
        const QString last = path(kind.files.last());
        for (const Change& change : changes) {
            const auto prepare = [&] {
                QFile::remove(last);
                QDir(last).removeRecursively();
                for (const QString& name : QDir(folder.path()).entryList({"*.old", "*.old-*"}, QDir::Files))
                    QFile::remove(path(name));
                ASSERT_TRUE(killRun("rename", lastRename)) << "the signal was not sent";
                change.make(last);
            };
            // Whether the start left what it should, each failure said.
            const auto expectDone = [&](const CliRun& r) {
                bool done = true;
                const auto expect = [&](bool holds, const std::string& what) {
                    EXPECT_TRUE(holds) << what << "\n" << r.rawOutput.constData();
                    done = done && holds;
                };
                expect(r.exitCode == 0, "exit code");
                for (const QString& name : kind.files) {
                    if (path(name) != last)
                        expect(readWhole(path(name)) == old[name], name.toStdString() + " is not put back");
                }
                struct stat info {};
                const mode_t type = ::lstat(QFile::encodeName(last).constData(), &info) == 0
                    ? info.st_mode & S_IFMT
                    : 0;
                expect(type == change.type, "the last file is not as the user left it");
                if (type == S_IFREG)
                    expect(readWhole(last) == old[kind.files.last()], "the last file changed");
                expect(hiddenEntries(folder.path()).isEmpty(),
                       "hidden: " + hiddenEntries(folder.path()).join(' ').toStdString());
                expect(QDir(records()).entryList(QDir::Files).isEmpty(), "a record is left");
                return done;
            };
            // An undisturbed start: its renames and syncs.
            SCOPED_TRACE(::testing::Message() << kind.name << (withoutExchange ? " without" : " with")
                                              << " the exchange, " << change.name);
            prepare();
            if (HasFatalFailure())
                return;
            QFile::remove(log());
            // Killing a start that does not end as it should shows nothing more.
            if (!expectDone(run({"-h"}, preloaded("none", 0, 0))))
                continue;
            const int startRenames = int(calls("rename").size());
            const int startSyncs = int(calls("fsync").size());
            for (const char* call : {"rename", "fsync"}) {
                const int count = QLatin1String(call) == QLatin1String("rename") ? startRenames : startSyncs;
                for (int at = 1; at <= count; ++at) {
                    SCOPED_TRACE(::testing::Message() << "the start killed at its " << call << " " << at);
                    prepare();
                    if (HasFatalFailure())
                        return;
                    QFile::remove(mark());
                    const CliRun killed = run({"-h"}, preloaded(call, at, SIGKILL));
                    ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent to the start";
                    ASSERT_FALSE(killed.finished);
                    ++sent;
                    expectDone(run({"-h"}));
                }
            }
        }
    });
    std::cout << "starts killed at their renames and syncs: " << sent << std::endl;
}

// A start that puts back the set of a run killed before its last file took
// its place, held before each rename it makes, and the file of the set that
// this rename moves saved by the user: in place, or as editors do (a new
// file renamed over it); for a ZVL, an ORX and a signed set, where the file
// system can exchange two files and where it cannot.
// - Let go: the save stays in its target and the start's line names it, the
//   target's old file comes into view under a name the line says, and every
//   other file of the set is still put back.
// - Killed there, or at its next rename: after the next start the save is
//   in its target or in view under a name that start's line says, the old
//   file as well, and every other file is its old or the run's new one.
// - Saved again before the next rename of the same step: both saves stay,
//   each in the target or in view under a name the line says, and the old
//   file as well.
// Nothing hidden is left, nor a record.
TEST_F(StoppedRecovery, SaveDuringThePutBackStopsNothingElse)
{
    const QByteArray saves[] = {"saved while the start put the set back\n", "saved again in the same step\n"};
    struct Scenario {
        const char* name;
        int holds;  // at the rename, or at it and the next one
        int saves;  // saves made, one at each hold
        bool kill;  // the start killed at its last hold
    };
    const Scenario scenarios[] = {{"let go", 1, 1, false},
                                  {"killed there", 1, 1, true},
                                  {"killed at its next rename", 2, 1, true},
                                  {"saved twice in one step", 2, 2, false}};
    int tried[4] = {};
    forEachKindAndExchange(3, [&](bool withoutExchange, int lastRename, [[maybe_unused]] int syncAfterAll) {
        const int renames = startRenames("rename", lastRename);
        ASSERT_GT(renames, 0) << "the signal was not sent";
        for (int at = 1; at <= renames; ++at) {
            for (const bool byRename : {false, true}) {
                for (std::size_t s = 0; s < std::size(scenarios); ++s) {
                    const Scenario& scenario = scenarios[s];
                    SCOPED_TRACE(::testing::Message()
                                 << kind.name << (withoutExchange ? " without" : " with") << " the exchange, held at "
                                 << "rename " << at << ", saved " << (byRename ? "by a rename" : "in place") << ", "
                                 << scenario.name);
                    for (const QString& name : QDir(folder.path()).entryList({"*.old", "*.old-*"}, QDir::Files))
                        QFile::remove(path(name));
                    ASSERT_TRUE(killRun("rename", lastRename)) << "the signal was not sent";
                    const QMap<QString, QByteArray> afterKill = files();
                    QString target;
                    int made = 0;
                    int reached = 0;
                    const QString output = heldStart(
                        scenario.holds == 1 ? QList<int>{at} : QList<int>{at, at + 1},
                        [&](int hold, const QByteArray& call) {
                            if (hold == 0)
                                target = targetOf(call);
                            if (!target.isEmpty() && hold < scenario.saves && targetOf(call) == target) {
                                const QString file = path(target);
                                const QString saving = byRename ? file + QStringLiteral(".saving") : file;
                                EXPECT_TRUE(writeWhole(saving, saves[hold]));
                                if (byRename) {
                                    EXPECT_EQ(::rename(QFile::encodeName(saving).constData(),
                                                       QFile::encodeName(file).constData()),
                                              0);
                                }
                                ++made;
                            }
                            return scenario.kill && hold == scenario.holds - 1;
                        },
                        reached);
                    // A rename that moves none of the set's files, a
                    // start that ended before the second hold, or a
                    // second hold in another step: nothing to try.
                    if (target.isEmpty() || reached < scenario.holds || made < scenario.saves)
                        continue;
                    ++tried[s];
                    QStringList lines = output.split(QLatin1Char('\n'));
                    if (scenario.kill) {
                        const CliRun r = run({"-h"});
                        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                        lines = r.lines;
                    }
                    const QString said = lines.join(QLatin1Char('\n'));
                    for (int i = 0; i < made; ++i)
                        EXPECT_TRUE(inTargetOrSaid(saves[i], target, lines)) << "save " << i << ": " << said.toStdString();
                    // The old file, which no save of the user's replaced,
                    // however many came.
                    EXPECT_TRUE(inTargetOrSaid(old[target], target, lines)) << said.toStdString();
                    if (!scenario.kill) {
                        if (made == 1) {
                            EXPECT_EQ(readWhole(path(target)), saves[0]);
                        }
                        EXPECT_TRUE(said.contains(path(target))) << said.toStdString();
                    }
                    for (const QString& name : kind.files) {
                        if (name == target)
                            continue;
                        const QByteArray now = readWhole(path(name));
                        if (scenario.kill)
                            EXPECT_TRUE(now == old[name] || now == afterKill[name]) << name.toStdString();
                        else
                            EXPECT_EQ(now, old[name]) << name.toStdString() << ": " << said.toStdString();
                    }
                    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty())
                        << hiddenEntries(folder.path()).join(' ').toStdString() << "\n" << said.toStdString();
                    EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty());
                }
            }
        }
    });
    for (std::size_t s = 0; s < std::size(scenarios); ++s) {
        std::cout << scenarios[s].name << ": " << tried[s] << " cases" << std::endl;
        EXPECT_GT(tried[s], 0) << scenarios[s].name;
    }
}

// A stop request (SIGTERM, SIGINT) at each rename of a start that puts a
// set back (a ZVL, an ORX and a signed set, with and without the exchange)
// ends the start at once; its line says that the set may be part put back
// and that the next start goes on with it, and never that each set is whole
// where it left the set neither old nor new. The next start puts the old
// set back whole, saying so, nothing hidden left.
TEST_F(StoppedRecovery, StopRequestDuringThePutBackSaysWhatIsTrue)
{
    const QString whole = QStringLiteral("each set of files is whole, as it was before the run or as the run wrote it");
    int mixed = 0;
    forEachKindAndExchange(3, [&](bool withoutExchange, int lastRename, [[maybe_unused]] int syncAfterAll) {
        const int renames = startRenames("rename", lastRename);
        ASSERT_GT(renames, 0) << "the signal was not sent";
        for (const int signal : {SIGTERM, SIGINT}) {
            for (int at = 1; at <= renames; ++at) {
                SCOPED_TRACE(::testing::Message() << kind.name << (withoutExchange ? " without" : " with")
                                                  << " the exchange, signal " << signal << " at rename " << at);
                ASSERT_TRUE(killRun("rename", lastRename)) << "the signal was not sent";
                QFile::remove(mark());
                CliRun r = run({"-h"}, preloaded("rename", at, signal));
                ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent to the start";
                EXPECT_EQ(r.exitCode, 128 + signal) << r.rawOutput.constData();
                EXPECT_EQ(r.lines.filter(QRegularExpression(QStringLiteral("^Error: "))),
                          QStringList{QStringLiteral("Error: Stopped by %1: no file is left half written; a set of "
                                                     "files of a stopped run that this start was putting back may "
                                                     "be part put back, and the next start goes on with it")
                                          .arg(signal == SIGTERM ? "SIGTERM" : "SIGINT")})
                    << r.rawOutput.constData();
                QMap<QString, QByteArray> now;
                for (const QString& name : kind.files)
                    now[name] = readWhole(path(name));
                QMap<QString, QByteArray> oldSet;
                for (const QString& name : kind.files)
                    oldSet[name] = old[name];
                if (now != oldSet) {
                    ++mixed;
                    EXPECT_FALSE(r.rawOutput.contains(whole.toUtf8())) << r.rawOutput.constData();
                }
                r = run({"-h"});
                EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                EXPECT_EQ(files(), old);
                EXPECT_TRUE(r.hasLine(line(true))) << r.rawOutput.constData();
                EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty())
                    << hiddenEntries(folder.path()).join(' ').toStdString();
                EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty());
            }
        }
    });
    std::cout << "starts stopped with the set mixed: " << mixed << std::endl;
}

// A record cut short inside its first place line, after a kill among the
// renames: the old file of the place that took the run's file is under a
// hidden name that no well-formed line shows. No target is touched, no
// file is lost, and every hidden file left is named with its size.
TEST_F(StoppedRecovery, RecordCutInItsFirstPlaceNamesEveryHiddenFile)
{
    forEachKindAndExchange(3, [&](bool withoutExchange, int lastRename, [[maybe_unused]] int syncAfterAll) {
        SCOPED_TRACE(::testing::Message() << kind.name << (withoutExchange ? " without" : " with")
                                          << " the exchange");
        for (const QString& name : QDir(folder.path()).entryList({"*.old", "*.old-*"}, QDir::Files))
            QFile::remove(path(name));
        ASSERT_TRUE(killRun("rename", lastRename)) << "the signal was not sent";
        const QStringList journals = QDir(records()).entryList({"*.journal"}, QDir::Files);
        ASSERT_EQ(journals.size(), 1);
        const QString journal = records() + QLatin1Char('/') + journals[0];
        const QByteArray text = readWhole(journal);
        const int place = text.indexOf("\nP ");
        ASSERT_GT(place, 0) << text.constData();
        ASSERT_TRUE(writeWhole(journal, text.left(place + 6)));
        const QMap<QString, QByteArray> afterKill = files();
        const CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        for (const QString& name : kind.files)
            EXPECT_EQ(readWhole(path(name)), afterKill[name]) << name.toStdString();
        // Every old file still there: in its target, or under a name, in
        // view or hidden, that the start's line says.
        for (const QString& name : kind.files) {
            bool found = false;
            for (const QString& entry : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden)) {
                found = found
                    || (readWhole(path(entry)) == old[name]
                        && (entry == name || !r.lines.filter(path(entry)).isEmpty()));
            }
            EXPECT_TRUE(found) << name.toStdString() << "\n" << r.rawOutput.constData();
        }
        EXPECT_TRUE(unnamedLeft(r.lines).isEmpty())
            << unnamedLeft(r.lines).join(' ').toStdString() << "\n" << r.rawOutput.constData();
        for (const QString& name : hiddenEntries(folder.path()))
            QFile::remove(path(name));
        QDir(records()).removeRecursively();
    });
}

// A put-back stopped half-way by a target that cannot be replaced (an
// immutable file): the record stays, and once the obstacle is gone the
// next start goes on from where the first stopped.
TEST_F(StoppedRecovery, PutBackStoppedByATargetGoesOnOnceItCanBeMoved)
{
    int lastRename = 0;
    int syncAfterAll = 0;
    killPoints(lastRename, syncAfterAll);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(killRun("rename", lastRename)) << "the signal was not sent";
    const QString first = path(kind.files[0]);
    if (QProcess::execute("chattr", {"+i", first}) != 0)
        GTEST_SKIP() << "an immutable file: chattr +i is refused here";
    CliRun r = run({"-h"});
    QProcess::execute("chattr", {"-i", first});
    // The line says which are back, which is not and why, and that the
    // next start goes on.
    EXPECT_TRUE(r.rawOutput.contains(QStringLiteral("Warning: The files of a run that was stopped while they took "
                                                    "their places in %1 are part put back: %2 is as it was before it; "
                                                    "not yet put back: %3: ")
                                         .arg(folder.path(), path(kind.files[1]), first)
                                         .toUtf8()))
        << r.rawOutput.constData();
    // It names the earlier file still kept aside, and the record.
    const QStringList journals = QDir(records()).entryList(QDir::Files);
    ASSERT_EQ(journals.size(), 1);
    EXPECT_TRUE(r.rawOutput.contains("; the record is left for the next start, which goes on with the rest; each "
                                     "earlier file is where this start found it: "))
        << r.rawOutput.constData();
    EXPECT_TRUE(r.rawOutput.contains(QStringLiteral("; its record is %1/%2: removing it ends the wait, and no later "
                                                    "start then puts back or removes the run's files\n")
                                         .arg(records(), journals[0])
                                         .toUtf8()))
        << r.rawOutput.constData();
    // The second module is back already, the first not.
    EXPECT_EQ(readWhole(path(kind.files[1])), old[kind.files[1]]);
    EXPECT_NE(readWhole(first), old[kind.files[0]]);
    EXPECT_EQ(QDir(records()).entryList(QDir::Files).size(), 1);
    expectWhole(true);
}

// What keeps every byte but moves the change time, done to every file of
// the folder between the kill and the next start: a hard-link snapshot of
// the folder (cp -al), a chmod to the same mode, a chown to the same
// owner, an extended attribute, chattr +i then -i. The start leaves the
// whole old (or new) set with no ".old" file.
TEST_F(StoppedRecovery, MetadataChangedAfterTheKillKeepsTheRunsFiles)
{
    int lastRename = 0;
    int syncAfterAll = 0;
    killPoints(lastRename, syncAfterAll);
    if (HasFatalFailure())
        return;
    QTemporaryDir snapshots(QFileInfo(folder.path()).absolutePath() + QStringLiteral("/quillon-snapshot-XXXXXX"));
    ASSERT_TRUE(snapshots.isValid());
    int snapshot = 0;
    struct Change {
        const char* name;
        std::function<QString(const QString& file)> make;  // why it cannot be done here, empty when done
    };
    const Change changes[] = {
        {"a hard-link snapshot of the folder",
         [&](const QString&) {
             const QString into = snapshots.filePath(QString::number(++snapshot));
             return QProcess::execute("cp", {"-al", folder.path(), into}) == 0 ? QString() : QString("cp -al failed");
         }},
        {"a chmod to the same mode",
         [](const QString& file) {
             struct stat info {};
             return ::lstat(QFile::encodeName(file).constData(), &info) == 0
                     && ::chmod(QFile::encodeName(file).constData(), info.st_mode & 07777) == 0
                 ? QString()
                 : QString("chmod failed");
         }},
        {"a chown to the same owner",
         [](const QString& file) {
             struct stat info {};
             return ::lstat(QFile::encodeName(file).constData(), &info) == 0
                     && ::chown(QFile::encodeName(file).constData(), info.st_uid, info.st_gid) == 0
                 ? QString()
                 : QString("chown failed");
         }},
        {"an extended attribute",
         [](const QString& file) {
             return ::setxattr(QFile::encodeName(file).constData(), "user.backup", "1", 1, 0) == 0
                 ? QString()
                 : QStringLiteral("no extended attribute: ") + QString::fromLocal8Bit(std::strerror(errno));
         }},
        {"chattr +i then -i",
         [](const QString& file) {
             const bool done = QProcess::execute("chattr", {"+i", file}) == 0;
             QProcess::execute("chattr", {"-i", file});
             return done ? QString() : QString("chattr +i is refused here");
         }},
    };
    for (const bool backToOld : {true, false}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(::testing::Message() << (backToOld ? "killed among its renames" : "killed after them")
                                              << ", then " << change.name);
            ASSERT_TRUE(backToOld ? killRun("rename", lastRename) : killRun("fsync", syncAfterAll))
                << "the signal was not sent";
            QString skipped;
            for (const QString& name : files().keys()) {
                skipped = change.make(path(name));
                if (!skipped.isEmpty() || QByteArray(change.name).startsWith("a hard-link"))
                    break;
            }
            if (!skipped.isEmpty()) {
                std::cout << "[  SKIPPED ] " << change.name << ": " << skipped.toStdString() << std::endl;
                continue;
            }
            expectWhole(backToOld);
        }
    }
}

// A hand-edited record whose old and new identities of a place are swapped:
// the bytes tell which file is the run's, and the start puts the old set
// back whole, saying so. Damaged records set aside among the user's own
// files of like names: only the program's own set-aside records are ever
// removed, and none is shortened.
TEST_F(StoppedRecovery, SwappedIdentitiesAndSetAsideRecordsLoseNoFile)
{
    int lastRename = 0;
    int syncAfterAll = 0;
    killPoints(lastRename, syncAfterAll);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(killRun("rename", lastRename)) << "the signal was not sent";
    const QStringList journals = QDir(records()).entryList({"*.journal"}, QDir::Files);
    ASSERT_EQ(journals.size(), 1);
    const QString journal = records() + QLatin1Char('/') + journals[0];
    QList<QByteArray> lines = readWhole(journal).split('\n');
    bool swapped = false;
    QByteArray body;
    for (QByteArray& text : lines) {
        QList<QByteArray> f = text.split(' ');
        // The identities of the old and the new file (device, inode, size,
        // mtime), each digest left where it is.
        if (!swapped && f[0] == "P" && f.size() == 18 && f[1] != "0") {
            for (int i = 1; i <= 4; ++i)
                std::swap(f[i], f[i + 5]);
            text = f.join(' ');
            swapped = true;
        }
        if (!text.startsWith("end ") && !text.isEmpty())
            body += text + '\n';
    }
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(writeWhole(journal, body + RecordText::endMark(RecordText::checksum(RecordText::kChecksumStart, body))));
    expectWhole(true);

    // Set-aside records beside the user's own files of like names.
    QDir(records()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(records()));
    ASSERT_EQ(::chmod(QFile::encodeName(records()).constData(), 0700), 0);
    QMap<QString, QByteArray> users;
    for (const char* name : {"run-x.journal-old.damaged", "run-notes.journal.txt.damaged",
                             "run-my notes.journal.damaged", "run-diary.journal"})
        users[name] = "quillon-run 3\nthe user's own " + QByteArray(name);
    users["run-1-Linked00.journal"] = "quillon-run 3\n" + QByteArray(3 << 20, 'u');
    for (auto user = users.cbegin(); user != users.cend(); ++user)
        ASSERT_TRUE(writeWhole(state.path() + QLatin1Char('/') + user.key(), user.value()));
    for (auto user = users.cbegin(); user != users.cend(); ++user) {
        ASSERT_EQ(::link(QFile::encodeName(state.path() + QLatin1Char('/') + user.key()).constData(),
                         QFile::encodeName(records() + QLatin1Char('/') + user.key()).constData()),
                  0);
    }
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(writeWhole(records() + QStringLiteral("/run-%1-Damaged0.journal").arg(i), "quillon-run 4\nX\n"));
        const CliRun start = run({"-h"});
        EXPECT_TRUE(start.rawOutput.contains("set aside as")) << start.rawOutput.constData();
        ::usleep(20000);
    }
    QStringList expected = users.keys();
    expected << "run-1-Linked00.journal.damaged";
    expected.removeAll("run-1-Linked00.journal");
    for (int i = 3; i <= 6; ++i)
        expected << QStringLiteral("run-%1-Damaged0.journal.damaged").arg(i);
    expected.sort();
    QStringList left = QDir(records()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, expected);
    for (auto user = users.cbegin(); user != users.cend(); ++user)
        EXPECT_EQ(readWhole(state.path() + QLatin1Char('/') + user.key()), user.value()) << user.key().toStdString();
}

} // namespace
