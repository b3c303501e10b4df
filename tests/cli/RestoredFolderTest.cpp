// A run killed between the renames of its set (some files new, the others
// old, the old files of the first ones under hidden names), and then its
// folder restored whole from a copy the ways users do: moved away, copied
// back with cp -a and the copy removed; rsync -a into a folder made again;
// tar out and back. Every hidden file comes back with its bytes, the
// folder as another one, which may or may not get the old inode number. The
// next start of the command-line program knows the run's folder by the
// files it holds and leaves one whole set, nothing hidden and no record,
// with one line; for an ORX, a ZVL and a ULK set (whose password file lies
// in a folder inside the restored one), where the file system can exchange
// two files and where it cannot. A folder that holds none of the run's files
// (another folder in its place) keeps the record waiting, its line naming
// the hidden files that hold the old files' bytes, with their sizes; once
// the run's folder is back, the set is put back whole. The private folders
// of the MCUboot and certificate runs, restored with the folder, are named
// in the start's lines and at the next run beside them, and left as they
// are; restored onto another disk mounted at the folder's path, they are
// named once, in the line of the start that puts the set back, and no
// record of them stays.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <iostream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <cstring>

#include "CliHarness.h"
#include "HeldFolder.h"
#include "RecordText.h"
#include "SetKinds.h"
#include "SignalAtCallRun.h"

namespace {

// A way to restore the folder "set" from a copy, as a shell command run in
// the folder that holds it. tar's status 1 on "file changed as we read it"
// is taken as success: the program in a set's "app" folder is a hard link of
// the build's, whose change time moves while other suites link and unlink
// it; its bytes, which the archive holds, never change.
struct Way {
    const char* name;
    const char* command;
    const char* tool;  // a program the way needs beside the shell's own
};

const Way kWays[] = {
    {"cp", "mv set away && cp -a away set && rm -rf away", "cp"},
    {"rsync", "mv set away && mkdir set && rsync -a away/ set/ && rm -rf away", "rsync"},
    {"tar", "{ tar -cf set.tar set || [ $? -eq 1 ]; } && rm -rf set && tar -xf set.tar && rm set.tar", "tar"},
};

void PrintTo(const Way& way, std::ostream* os)
{
    *os << way.name;
}

class RestoredFolderBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(state.isValid());
        preload = SignalAtCallRun::copyLibrary(QStringLiteral(QUILLON_SIGNAL_AT_CALL), preloadDir);
        ASSERT_FALSE(preload.isEmpty());
    }
    void TearDown() override
    {
        if (!preloadDir.isEmpty())
            QDir(preloadDir).removeRecursively();
    }

    // The folder "set" as the test sees it: through the root of the process
    // that holds a disk mounted at its path where there is one (`seenFrom`).
    QString set() const { return seenFrom + onDisk(); }
    // The same as the program's lines name it.
    QString onDisk() const { return root.filePath(setFolder); }
    QString path(const QString& name) const { return set() + QLatin1Char('/') + name; }
    QString mark() const { return preloadDir + QStringLiteral("/sent"); }
    QString log() const { return preloadDir + QStringLiteral("/calls.log"); }
    QStringList records() const
    {
        const QDir folder(state.path() + QStringLiteral("/Quillon"));
        QStringList found;
        for (const QString& name : folder.entryList({QStringLiteral("*.journal")}, QDir::Files))
            found << folder.filePath(name);
        return found;
    }
    // The records of the run's files in `folder`: the set's, and those of
    // its tools' folders.
    QStringList recordsNaming(const QString& folder) const
    {
        QStringList found;
        for (const QString& record : records()) {
            if (readWhole(record).contains(QFile::encodeName(folder).toPercentEncoding("/")))
                found << record;
        }
        return found;
    }

    // A new folder "set" with the inputs of `other`, its program copied
    // into "set/app" where it has its own; or (`inPlace`) the folder as it
    // is, the inputs written into it.
    void useKind(const SetKind& other, bool inPlace = false)
    {
        kind = other;
        if (!inPlace) {
            QDir(set()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(set()));
        }
        kind.inputs(set());
        inputs.clear();
        for (const QString& name : QDir(set()).entryList(QDir::Files))
            inputs[name] = readWhole(path(name));
        program = kind.ownProgram ? copyInstalledProgramInto(path(QStringLiteral("app")))
                                  : kind.program ? QString::fromUtf8(kind.program) : QString();
        if (kind.ownProgram) {
            ASSERT_FALSE(program.isEmpty());
        }
    }

    // A run in "set", with the records in the test's state folder and the
    // home folder there too (imgtool's command log, the certificate
    // configuration); through `program` for the set's own command lines,
    // the command-line program for a start. Where `noExchange` is set,
    // every run goes through the preloaded library, which takes the
    // exchange away. Where a disk is mounted at the set's path, the run
    // enters its namespaces first (`through`).
    CliRun run(const QStringList& arguments, const QStringList& preloaded = {}, bool setsProgram = false)
    {
        CliOptions options;
        options.program = setsProgram ? program : QString();
        if (!through.isEmpty()) {
            const QString inside = options.program.isEmpty() ? cliProgramPath() : options.program;
            options.program = QStringLiteral("nsenter");
            return runWith(through + QStringList{QStringLiteral("--"), inside} + arguments, preloaded, options);
        }
        return runWith(arguments, preloaded, options);
    }
    CliRun runWith(const QStringList& arguments, const QStringList& preloaded, CliOptions options)
    {
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.set = preloaded
            + QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path(), QStringLiteral("HOME=") + state.path(),
                          QStringLiteral("USER=tester")};
        if (noExchange) {
            if (preloaded.isEmpty())
                options.set << signalAt("none", 0, 0);
            options.set << QStringLiteral("QUILLON_NO_EXCHANGE=1");
        }
        return runCli(arguments, set(), options);
    }
    QStringList signalAt(const char* call, int at, int signal) const
    {
        return SignalAtCallRun::environment(preload, QLatin1String(call), at, signal, mark(), log());
    }

    // The folders of the set's files.
    QStringList setFolders() const
    {
        QStringList folders;
        for (const QString& name : kind.files)
            folders << QFileInfo(path(name)).absolutePath();
        folders.removeDuplicates();
        return folders;
    }

    // The set's files and every hidden file beside them, with their bytes;
    // a hidden folder with the names and bytes of what it holds.
    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> all = setFiles();
        for (const QString& hidden : hiddenPaths()) {
            const QString name = hidden.mid(set().size() + 1);
            if (QFileInfo(hidden).isDir()) {
                QByteArray listing = "(folder:";
                const QDir inside(hidden);
                for (const QString& file : inside.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                    listing += ' ' + QFile::encodeName(file) + '=' + readWhole(inside.filePath(file));
                all[name] = listing + ')';
            } else {
                all[name] = readWhole(hidden);
            }
        }
        return all;
    }
    QStringList hiddenPaths() const
    {
        QStringList found;
        for (const QString& folder : setFolders()) {
            for (const QString& entry : hiddenEntries(folder))
                found << folder + QLatin1Char('/') + entry;
        }
        return found;
    }
    QMap<QString, QByteArray> setFiles() const
    {
        QMap<QString, QByteArray> visible;
        for (const QString& name : kind.files) {
            if (QFileInfo(path(name)).isFile())
                visible[name] = readWhole(path(name));
        }
        return visible;
    }

    // The folder cleared of the set's files, its hidden files and the
    // records, its inputs written again, and the old set written: `old`;
    // or, `none`, no old set: its targets hold nothing.
    void writeOldSet(bool none = false)
    {
        for (const QString& name : kind.files)
            QFile::remove(path(name));
        for (const QString& hidden : hiddenPaths()) {
            QFile::remove(hidden);
            QDir(hidden).removeRecursively();
        }
        QDir(state.path() + QStringLiteral("/Quillon")).removeRecursively();
        for (auto input = inputs.cbegin(); input != inputs.cend(); ++input)
            ASSERT_TRUE(writeWhole(path(input.key()), input.value()));
        old.clear();
        if (none)
            return;
        const CliRun written = run(kind.oldLine, {}, true);
        ASSERT_EQ(written.exitCode, 0) << written.rawOutput.constData() << written.errorOutput.constData();
        old = setFiles();
        ASSERT_EQ(old.size(), kind.files.size());
    }

    // The calls an undisturbed run of the new set makes over the old one
    // (or, `none`, into targets that hold nothing), as the preloaded
    // library logs them.
    QList<QByteArray> undisturbedCalls(bool none = false)
    {
        writeOldSet(none);
        QFile::remove(log());
        const CliRun r = run(kind.newLine, signalAt("none", 0, 0), true);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        return readWhole(log()).split('\n');
    }

    // The renames of an undisturbed run of the new set over the old one
    // (or, `none`, into targets that hold nothing) that put a file of the
    // set in its place, counted from its first rename, in order.
    QList<int> setRenames(bool none = false)
    {
        int renames = 0;
        QList<int> placing;
        for (const QByteArray& call : undisturbedCalls(none)) {
            if (!call.startsWith("rename "))
                continue;
            ++renames;
            for (const QString& name : kind.files) {
                if (call.endsWith('/' + QFile::encodeName(name)) && !placing.contains(renames))
                    placing << renames;
            }
        }
        return placing;
    }
    // The one of them that puts the last file of the set in its place.
    int lastRename(bool none = false)
    {
        const QList<int> placing = setRenames(none);
        return placing.isEmpty() ? 0 : placing.last();
    }

    // The old set written (none, `none`), `ready` done where given, then a
    // run of the new set killed at its `at`-th rename, as its last file was
    // to take its place: the others new, that one old.
    void killBetweenRenames(int at, bool none = false, const std::function<void()>& ready = {})
    {
        killAt("rename", at, none, ready);
        if (HasFatalFailure())
            return;
        ASSERT_NE(setFiles(), old) << "no file of the set took its place";
    }
    // The old set written, then a run of the new set killed at its `at`-th
    // rename.
    void killAtRename(int at) { killAt("rename", at); }
    // The same, the run killed at its `at`-th `call` ("rename", "fsync").
    void killAt(const char* call, int at, bool none = false, const std::function<void()>& ready = {})
    {
        writeOldSet(none);
        if (HasFatalFailure())
            return;
        if (ready)
            ready();
        if (HasFatalFailure())
            return;
        QFile::remove(mark());
        const CliRun killed = run(kind.newLine, signalAt(call, at, SIGKILL), true);
        ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
        ASSERT_FALSE(killed.finished);
        ASSERT_FALSE(records().isEmpty());
    }

    // The tools' private folders beside the set's files.
    QStringList toolFolders() const
    {
        QStringList tools;
        for (const QString& hidden : hiddenPaths()) {
            if (QFileInfo(hidden).isDir())
                tools << hidden;
        }
        return tools;
    }

    // How the lines name a tool's folder: "<folder> (a folder of <bytes>
    // bytes)", the bytes of what it holds.
    static QString named(const QString& folder)
    {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            bytes += file.size();
        return QStringLiteral("%1 (a folder of %2 bytes)").arg(folder).arg(bytes);
    }

    // For each of `kinds`, with the exchange and without: the run killed
    // between its renames as its last file was to take its place, then
    // `check`.
    // `ready`, where given, readies the folder with the kind's inputs before
    // the runs.
    void forEachKilled(const std::vector<SetKind>& kinds, const std::function<void()>& check,
                       const std::function<void()>& ready = {})
    {
        for (const SetKind& each : kinds) {
            for (const bool withoutExchange : {false, true}) {
                SCOPED_TRACE(::testing::Message() << each.name << (withoutExchange ? " without" : " with")
                                                  << " the exchange");
                noExchange = withoutExchange;
                useKind(each);
                if (HasFatalFailure())
                    return;
                if (ready)
                    ready();
                if (HasFatalFailure())
                    return;
                const int at = lastRename();
                ASSERT_GT(at, 0);
                killBetweenRenames(at);
                if (HasFatalFailure())
                    return;
                check();
                if (HasFatalFailure())
                    return;
            }
        }
    }

    // Runs `command` with the shell in the folder that holds "set".
    void shell(const QString& command) const
    {
        QProcess process;
        process.setWorkingDirectory(root.path());
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(process.waitForFinished(120000));
        ASSERT_EQ(process.exitCode(), 0) << command.toStdString() << ": "
                                         << process.readAllStandardError().constData();
    }

    // The lines a run says of what it found, "Warning: ..." each.
    static QStringList warnings(const CliRun& r)
    {
        return r.lines.filter(QRegularExpression(QStringLiteral("^Warning: ")));
    }

    QTemporaryDir root;
    QTemporaryDir state;
    QString preloadDir;
    QString preload;
    SetKind kind = setKinds()[0];
    QString program;
    QMap<QString, QByteArray> inputs;  // the inputs of the kind, as first written
    QMap<QString, QByteArray> old;
    bool noExchange = false;  // as on a file system that cannot exchange two files
    QString seenFrom;         // "/proc/<pid>/root" of the process that holds a disk mounted at "set"
    QStringList through;      // nsenter's arguments into that process's namespaces
    QString setFolder = QStringLiteral("set");  // the set's folder in the test's folder
};

class RestoredFolder : public RestoredFolderBase, public ::testing::WithParamInterface<Way> {
protected:
    // A folder's device and inode, empty where there is none.
    static QString identityOf(const QString& folder)
    {
        struct stat info {};
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
            return QString();
        return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
    }
    // The tools' folders of the killed run with their device and inode,
    // before the folder was restored.
    QMap<QString, QString> toolFoldersBefore;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QLatin1String(GetParam().tool)).isEmpty())
            GTEST_SKIP() << GetParam().tool << " is not installed (scripts/install-deps.sh installs it)";
        RestoredFolderBase::SetUp();
    }

    // For each of `kinds`, with the exchange and without: the run killed
    // between its renames, the folder restored, then `check`.
    void forEachKilledAndRestored(const std::vector<SetKind>& kinds, const std::function<void()>& check)
    {
        forEachKilled(kinds, [&] {
            SCOPED_TRACE(::testing::Message() << "restored by " << GetParam().name);
            const QMap<QString, QByteArray> before = files();
            toolFoldersBefore.clear();
            for (const QString& folder : toolFolders())
                toolFoldersBefore[folder] = identityOf(folder);
            shell(QLatin1String(GetParam().command));
            if (HasFatalFailure())
                return;
            ASSERT_EQ(files(), before) << "the copy is not the folder";
            check();
        });
    }
};

// The folder restored is the run's: one start leaves the old set whole,
// nothing hidden, no record, and says so in one line.
TEST_P(RestoredFolder, IsTheSameSetAndIsPutBackWhole)
{
    forEachKilledAndRestored(kindsNamed(setKinds(), {"orx", "zvl", "ulk key file"}), [&] {
        const CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(files(), old);
        EXPECT_TRUE(hiddenPaths().isEmpty()) << hiddenPaths().join(' ').toStdString();
        EXPECT_TRUE(records().isEmpty());
        const QStringList said = warnings(r);
        ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
        EXPECT_TRUE(said[0].startsWith(
            QStringLiteral("Warning: The files of a run that was stopped while they took their places in %1").arg(set())))
            << said[0].toStdString();
        EXPECT_TRUE(said[0].endsWith(QLatin1String(" are put back as they were before it"))) << said[0].toStdString();
        // A start after it finds nothing to do.
        EXPECT_TRUE(warnings(run({"-h"})).isEmpty());
    });
}

// The private folders of the MCUboot and certificate runs come back with
// the folder as copies, which the start cannot tell as the run's (their
// records note the folder's device and inode alone): the set is put back,
// and each of them is named with its size, now and at the next run beside
// it, and left as it is. A copy that took the folder's very inode (tar into
// a folder made anew often gives it) is the run's by all its record can
// tell, and goes with the run's other files, unnamed.
TEST_P(RestoredFolder, ToolFoldersAreNamedAndLeft)
{
    forEachKilledAndRestored(kindsNamed(setKindsWithTemplates(), {"mcuboot image", "certificate"}), [&] {
        const QStringList tools = toolFolders();
        ASSERT_FALSE(tools.isEmpty()) << "the run was killed without a tool's folder";
        ASSERT_EQ(toolFoldersBefore.keys(), tools);
        QStringList copies;
        for (const QString& folder : tools) {
            if (identityOf(folder) != toolFoldersBefore.value(folder))
                copies << folder;
        }
        const QMap<QString, QByteArray> restored = files();
        QMap<QString, QString> names;
        for (const QString& folder : tools)
            names[folder] = named(folder);
        CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(setFiles(), old);
        EXPECT_EQ(hiddenPaths(), copies);
        EXPECT_TRUE(records().isEmpty());
        QString said = warnings(r).join('\n');
        EXPECT_TRUE(said.contains(QLatin1String(" are put back as they were before it"))) << said.toStdString();
        for (const QString& folder : tools) {
            SCOPED_TRACE(folder.toStdString());
            EXPECT_EQ(said.contains(names[folder]), copies.contains(folder)) << said.toStdString();
            if (!copies.contains(folder))
                continue;
            const QString name = folder.mid(set().size() + 1);
            EXPECT_EQ(files()[name], restored[name]);
        }
        // The next run of the set names the copies again, as hidden files
        // that no record shows as the run's.
        r = run(kind.newLine, {}, true);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        said = QString::fromUtf8(r.rawOutput);
        for (const QString& folder : copies)
            EXPECT_TRUE(said.contains(named(folder))) << said.toStdString();
        EXPECT_EQ(hiddenPaths(), copies);
    });
}

INSTANTIATE_TEST_SUITE_P(EachWay, RestoredFolder, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// Another folder in the run's folder's place (the run's folder taken away
// as a tar archive, a new one made at its path, which may get the old inode
// number): it holds none of the run's files, so the record waits, and its
// line names the hidden names that hold the old files, with their sizes, as
// the run's folder holds them, and the tools' private folders of the run.
// Once the run's folder is back from the archive, one start puts the set
// back whole. For an ORX, a ZVL, a ULK, an MCUboot and a certificate set,
// with the exchange and without.
class FolderInItsPlace : public RestoredFolderBase {};

TEST_F(FolderInItsPlace, KeepsTheRecordWaitingAndNamesTheHiddenFiles)
{
    std::vector<SetKind> kinds = kindsNamed(setKinds(), {"orx", "zvl", "ulk key file"});
    for (const SetKind& each : kindsNamed(setKindsWithTemplates(), {"mcuboot image", "certificate"}))
        kinds.push_back(each);
    forEachKilled(kinds, [&] {
        // The hidden files that hold an old file's bytes, with its size.
        QMap<QString, qint64> keptAside;
        for (const QString& hidden : hiddenPaths()) {
            const QByteArray bytes = readWhole(hidden);
            for (auto file = old.cbegin(); file != old.cend(); ++file) {
                if (QFileInfo(hidden).isFile() && bytes == file.value() && bytes != readWhole(path(file.key())))
                    keptAside[hidden] = bytes.size();
            }
        }
        ASSERT_FALSE(keptAside.isEmpty());
        const QStringList tools = toolFolders();
        const QMap<QString, QByteArray> before = files();
        const auto recordsOfTheSet = [&] { return recordsNaming(set()); };
        const QStringList journals = recordsOfTheSet();
        struct stat was {};
        ASSERT_EQ(::stat(QFile::encodeName(set()).constData(), &was), 0);
        // tar's status 1: as in kWays.
        shell(QStringLiteral("{ tar -cf set.tar set || [ $? -eq 1 ]; } && rm -rf set && mkdir set && echo notes > set/notes.txt"));
        ASSERT_FALSE(HasFatalFailure());
        struct stat now {};
        ASSERT_EQ(::stat(QFile::encodeName(set()).constData(), &now), 0);
        if (now.st_ino == was.st_ino)
            std::cout << "the new folder got the inode number of the run's" << std::endl;

        // The lines of a start about the run's folder.
        const QRegularExpression ofTheSet(QStringLiteral(" (?:into|in) ") + QRegularExpression::escape(set()));
        const auto about = [&](const CliRun& r) { return warnings(r).filter(ofTheSet); };
        CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(QDir(set()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("notes.txt")});
        EXPECT_EQ(recordsOfTheSet(), journals);
        const QStringList said = about(r);
        ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
        const QString line = said[0];
        EXPECT_TRUE(line.startsWith(QStringLiteral("Warning: The files of a run that was stopped while writing "
                                                   "into %1")
                                        .arg(set())))
            << line.toStdString();
        // Where the set has one folder, it is the one named; a ULK set's
        // other folder, inside it, is not there.
        EXPECT_TRUE(line.contains(
            setFolders().size() == 1
                ? QStringLiteral(" are left for a later start: the folder %1 is not the run's folder (the run's "
                                 "was removed, moved away, or is on a disk not mounted there); what the run kept "
                                 "aside is where the run's folder is, if anywhere; each earlier file is under one of "
                                 "these hidden names (or its own name, where the run had not replaced it yet): ")
                      .arg(set())
                : QStringLiteral(" are left for a later start: the folder ")))
            << line.toStdString();
        for (auto hidden = keptAside.cbegin(); hidden != keptAside.cend(); ++hidden) {
            const QRegularExpression item(QRegularExpression::escape(hidden.key())
                                          + QStringLiteral("(?: or [^;,]*)? \\(%1 bytes\\)").arg(hidden.value()));
            EXPECT_TRUE(item.match(line).hasMatch()) << hidden.key().toStdString() << " in " << line.toStdString();
        }
        for (const QString& folder : tools)
            EXPECT_TRUE(line.contains(folder)) << folder.toStdString() << " in " << line.toStdString();
        // Said again at the next start, until the run's folder is back.
        EXPECT_EQ(about(run({"-h"})), said);

        shell(QStringLiteral("rm -rf set && tar -xf set.tar && rm set.tar"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(files(), before);
        r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(setFiles(), old);
        EXPECT_TRUE(records().isEmpty());
        const QString done = about(r).join('\n');
        EXPECT_TRUE(done.contains(QLatin1String(" are put back as they were before it"))) << done.toStdString();
        // A tool's folder that the archive gave its old inode number is
        // the one its record noted, and goes; any other is named.
        for (const QString& folder : tools) {
            if (QFileInfo::exists(folder)) {
                EXPECT_TRUE(done.contains(named(folder))) << done.toStdString();
            }
        }
        for (const QString& hidden : hiddenPaths())
            EXPECT_TRUE(tools.contains(hidden)) << hidden.toStdString();
    });
}

// Disks mounted at a folder's path for a test, in a mount namespace of its
// own so that nothing of them outlives the test (and in a user namespace
// too where the test may not mount in its own: a user who is not root, or
// root without the right to). A shell in that namespace holds them: it runs
// the commands it is given, one at a time (`run`), and ends, taking the
// namespace and its disks with it, when its input closes, after the
// command it was given for that (`atEnd`). The test sees the disks through
// the shell's root in /proc, and a program runs on them through nsenter.
class MountedDisk {
public:
    ~MountedDisk() { unmount(); }

    // Starts the shell; empty, or why no namespace can be had here. Root
    // only (`rootOnly`): what a user namespace may not mount (a loop
    // device).
    QString enter(bool rootOnly = false)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty())
            return QStringLiteral("unshare or nsenter (util-linux) is not installed");
        // Each command's output, then its status, on lines of their own.
        const QString script = QStringLiteral(
            "trap 'eval \"$atEnd\"' EXIT\n"
            "echo entered\n"
            "while IFS= read -r command; do\n"
            "  eval \"$command\" >\"$1\" 2>&1 </dev/null\n"
            "  status=$?\n"
            "  sed 's/^/: /' \"$1\"\n"
            "  echo \"status $status\"\n"
            "done\n");
        QString reasons;
        // Root in a mount namespace of its own; a user who is not root (or
        // root without the right to mount) in a user namespace of his own
        // too, as its root.
        for (const bool ownUsers : {false, true}) {
            if ((!ownUsers && ::geteuid() != 0) || (ownUsers && rootOnly))
                continue;
            QStringList arguments;
            if (ownUsers)
                arguments << QStringLiteral("-r");
            arguments << QStringLiteral("-m") << QStringLiteral("--propagation") << QStringLiteral("private")
                      << QStringLiteral("sh") << QStringLiteral("-c") << script << QStringLiteral("sh")
                      << output.filePath(QStringLiteral("output"));
            holder.start(QStringLiteral("unshare"), arguments);
            if (output.isValid() && readLine() == "entered") {
                enter_ = QStringList{QStringLiteral("-t"), QString::number(holder.processId()), QStringLiteral("-m")};
                if (ownUsers)
                    enter_ << QStringLiteral("-U") << QStringLiteral("--preserve-credentials");
                return QString();
            }
            holder.waitForFinished(120000);
            reasons += (reasons.isEmpty() ? QString() : QStringLiteral("; "))
                + QString::fromLocal8Bit(holder.readAllStandardError()).trimmed();
        }
        return rootOnly && ::geteuid() != 0 ? QStringLiteral("the test does not run as root")
                                            : QStringLiteral("no mount namespace can be had here: ") + reasons;
    }
    // Runs the shell command `command` in the namespace; empty, or what it
    // said where it failed. `said` gets what it said.
    QString run(const QString& command, QString* said = nullptr)
    {
        holder.write(command.toLocal8Bit() + '\n');
        QString output;
        for (QByteArray line = readLine(); !line.isNull(); line = readLine()) {
            if (!line.startsWith("status ")) {
                output += (output.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromLocal8Bit(line.mid(2));
                continue;
            }
            if (said)
                *said = output;
            if (line == "status 0")
                return QString();
            return command + QStringLiteral(": ") + (output.isEmpty() ? QString::fromLatin1(line) : output);
        }
        return command + QStringLiteral(": the shell in the namespace ended");
    }
    // The command run as the shell ends.
    QString atEnd(const QString& command)
    {
        return run(QStringLiteral("atEnd=") + quoted(command));
    }
    // A path or word as one word of the shell.
    static QString quoted(const QString& word)
    {
        return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
            + QLatin1Char('\'');
    }

    // An empty tmpfs mounted at `mountPoint`, to be filled later from
    // `copyFrom`; empty, or why no disk can be mounted here.
    QString mount(const QString& mountPoint, const QString& copyFrom)
    {
        from = copyFrom;
        to = mountPoint;
        const QString refused = enter();
        if (!refused.isEmpty())
            return refused;
        const QString failed = run(QStringLiteral("mount -t tmpfs -o mode=0755 quillon-disk ") + quoted(mountPoint));
        return failed.isEmpty() ? QString() : QStringLiteral("a tmpfs cannot be mounted here: ") + failed;
    }
    // Copies the folder's files onto the disk and removes the folder.
    bool restore()
    {
        return run(QStringLiteral("cp -a %1/. %2/ && rm -rf %1").arg(quoted(from), quoted(to))).isEmpty();
    }
    void unmount()
    {
        if (holder.state() == QProcess::NotRunning)
            return;
        holder.closeWriteChannel();
        holder.waitForFinished(120000);
    }
    // Where the test sees the disk's files, and nsenter's arguments into
    // its namespaces.
    QString seenFrom() const { return QStringLiteral("/proc/%1/root").arg(holder.processId()); }
    QStringList nsenter(const QString& workingFolder) const
    {
        return enter_ + QStringList{QStringLiteral("--wd=") + workingFolder};
    }

private:
    // The shell's next line, without its line feed; null once it ended.
    QByteArray readLine()
    {
        while (!holder.canReadLine()) {
            if (!holder.waitForReadyRead(120000))
                return QByteArray();
        }
        QByteArray line = holder.readLine();
        line.chop(1);
        return line.isNull() ? QByteArray("") : line;
    }

    QTemporaryDir output;
    QProcess holder;
    QStringList enter_;
    QString from;
    QString to;
};

// The run's folder restored from a copy onto another disk mounted at its
// path (a tmpfs here; a USB disk or a network share for a user). The
// private folders of an MCUboot or a certificate run are then copies on
// another disk than their records noted: the start that puts the set back
// names each of them once, with its size, in its line and leaves it, and
// their records go with the set's; a later start says nothing and finds no
// record. Before that, while the disk at the path is empty, the set waits,
// and its tools' records with it. With the exchange and without.
class RestoredOntoAnotherDisk : public RestoredFolderBase {};

TEST_F(RestoredOntoAnotherDisk, PutsTheSetBackAndNamesItsToolsFoldersOnce)
{
    forEachKilled(kindsNamed(setKindsWithTemplates(), {"mcuboot image", "certificate"}), [&] {
        const QMap<QString, QByteArray> before = files();
        const auto recordsOfTheSet = [&] { return recordsNaming(onDisk()); };
        const QStringList journals = recordsOfTheSet();
        ASSERT_GT(journals.size(), 1) << "no record of a tool's folder beside the set's";
        // The tools' folders by their names in the set's folder, and as
        // the lines name them, with their sizes.
        QStringList tools;
        QStringList named;
        for (const QString& folder : toolFolders()) {
            tools << folder.mid(set().size() + 1);
            named << RestoredFolderBase::named(folder);
        }
        ASSERT_FALSE(tools.isEmpty()) << "the run was killed without a tool's folder";
        struct stat noted {};
        ASSERT_EQ(::stat(QFile::encodeName(set()).constData(), &noted), 0);

        shell(QStringLiteral("mv set away && mkdir set"));
        ASSERT_FALSE(HasFatalFailure());
        MountedDisk disk;
        const QString refused = disk.mount(set(), root.filePath(QStringLiteral("away")));
        if (!refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
        seenFrom = disk.seenFrom();
        through = disk.nsenter(set());
        struct stat mounted {};
        ASSERT_EQ(::stat(QFile::encodeName(set()).constData(), &mounted), 0);
        ASSERT_NE(mounted.st_dev, noted.st_dev) << "the disk is not mounted at the set's path";
        const QRegularExpression ofTheSet(QStringLiteral(" (?:into|in) ") + QRegularExpression::escape(onDisk()));

        // The empty disk: the set waits, naming its tools' folders, and
        // every record stays.
        CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        QStringList said = warnings(r).filter(ofTheSet);
        ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
        EXPECT_TRUE(said[0].contains(QStringLiteral(" are left for a later start: the folder %1 is not the run's "
                                                    "folder")
                                         .arg(onDisk())))
            << said[0].toStdString();
        for (const QString& tool : tools)
            EXPECT_TRUE(said[0].contains(onDisk() + QLatin1Char('/') + tool)) << said[0].toStdString();
        EXPECT_EQ(recordsOfTheSet(), journals);

        ASSERT_TRUE(disk.restore());
        ASSERT_EQ(files(), before) << "the copy on the disk is not the folder";
        r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(setFiles(), old);
        QStringList left;
        for (const QString& hidden : hiddenPaths())
            left << hidden.mid(set().size() + 1);
        EXPECT_EQ(left.join(' ').toStdString(), tools.join(' ').toStdString());
        EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
        said = warnings(r).filter(ofTheSet);
        ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
        const QString putBack = QStringLiteral("Warning: The files of a run that was stopped while they took their "
                                               "places in %1 are put back as they were before it; hidden files it "
                                               "does not show as the run's are left as they are: ")
                                    .arg(onDisk());
        ASSERT_TRUE(said[0].startsWith(putBack)) << said[0].toStdString();
        QStringList listed = said[0].mid(putBack.size()).split(QStringLiteral(", "));
        listed.sort();
        QStringList expected = named;
        expected.sort();
        EXPECT_EQ(listed.join('\n').toStdString(), expected.join('\n').toStdString());
        for (const QString& line : warnings(r)) {
            for (const QString& name : expected)
                EXPECT_EQ(line.count(name), line == said[0] ? 1 : 0) << line.toStdString();
        }

        // A later start finds nothing to do, and the copies stay.
        r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();
        EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
        left.clear();
        for (const QString& hidden : hiddenPaths())
            left << hidden.mid(set().size() + 1);
        EXPECT_EQ(left.join(' ').toStdString(), tools.join(' ').toStdString());

        through.clear();
        seenFrom.clear();
        disk.unmount();
    });
}

// The six kinds of sets: ORX, ZVL, signed image and ULK key file as a run
// writes them over an earlier set, the MCUboot image and the certificate
// with their templates and their tools' private folders.
std::vector<SetKind> sixKinds()
{
    std::vector<SetKind> kinds = kindsNamed(setKinds(), {"orx", "zvl", "signed image", "ulk key file"});
    for (const SetKind& each : kindsNamed(setKindsWithTemplates(), {"mcuboot image", "certificate"}))
        kinds.push_back(each);
    return kinds;
}

// A run killed between its renames whose folder then holds less than the
// run left: what the next start says of the earlier files the run kept
// aside, and whether the record waits or ends.
class KilledRunFolder : public RestoredFolderBase {
protected:
    // The killed run's record of its set (the records of its tools'
    // folders name no places), read, and its path.
    RecordText::Record setRecord(QString& at) const
    {
        for (const QString& path : records()) {
            RecordText::Record record;
            if (RecordText::parse(readWhole(path), record) == RecordText::Parsed::Whole && !record.places.empty()) {
                at = path;
                return record;
            }
        }
        ADD_FAILURE() << "no record of the set";
        return {};
    }

    // What the killed run's record waited for is back: the next start puts
    // the old set back whole, with its line, and the record goes.
    void expectPutBackWholeAtNextStart(const QString& record)
    {
        const CliRun r = run({"-h"});
        EXPECT_TRUE(about(r).join('\n').contains(QLatin1String(" are put back as they were before it")))
            << r.rawOutput.constData();
        EXPECT_EQ(setFiles(), old);
        EXPECT_FALSE(QFile::exists(record));
    }

    // What a file of the set held before the killed run: the old set's
    // file, or the input the run writes back into (a ULK run's template).
    QByteArray oldOf(const QString& name) const { return old.contains(name) ? old[name] : inputs.value(name); }

    // Each file of the set the record names as the killed run wrote it: in
    // its target where it took its place, else its file under a hidden name
    // beside the target (the old bytes where it wrote those).
    QMap<QString, QByteArray> newSet(const RecordText::Record& record) const
    {
        QMap<QString, QByteArray> written;
        for (const RecordText::Place& place : record.places) {
            const QString name = nameOf(place);
            const QByteArray now = readWhole(path(name));
            written[name] = now;
            if (now != oldOf(name))
                continue;
            const QFileInfo target(path(name));
            const QDir folder(target.absolutePath());
            for (const QString& hidden : hiddenEntries(folder.path())) {
                const QString file = folder.filePath(hidden);
                if (hidden.startsWith(QStringLiteral(".%1.~").arg(target.fileName())) && QFileInfo(file).isFile()
                    && readWhole(file) != oldOf(name))
                    written[name] = readWhole(file);
            }
        }
        return written;
    }

    // The set's name of a target the record gives.
    QString nameOf(const RecordText::Place& place) const { return place.target.mid(onDisk().size() + 1); }

    // How the lines name an earlier file kept aside: its two hidden names
    // and its size.
    static QString earlier(const RecordText::Place& place, qint64 size)
    {
        return QStringLiteral("%1 or %2 (%3 bytes)").arg(place.temporary, place.aside).arg(size);
    }

    // The record's folders, as its line names them.
    static QString where(const RecordText::Record& record)
    {
        QStringList folders;
        for (const RecordText::Hidden& hidden : record.hidden)
            folders << QFileInfo(hidden.target).path();
        for (const RecordText::Place& place : record.places)
            folders << QFileInfo(place.target).path();
        folders.removeDuplicates();
        return folders.join(QStringLiteral(", "));
    }
    static QString placesIn(const RecordText::Record& record)
    {
        return QStringLiteral("Warning: The files of a run that was stopped while they took their places in %1")
            .arg(where(record));
    }
    // The records the wait of the set's record `at` needs: it, then those
    // of its tools' folders, which wait with it.
    QStringList waitingRecords(const QString& at) const
    {
        QStringList others = recordsNaming(onDisk());
        others.removeAll(at);
        others.sort();
        return QStringList{at} + others;
    }
    // How a line that leaves the set's record `at` waiting ends: naming every
    // record the wait needs.
    QString recordPart(const QString& at) const
    {
        const QStringList all = waitingRecords(at);
        if (all.size() == 1)
            return QStringLiteral("; its record is %1: removing it ends the wait, and no later start then puts back "
                                  "or removes the run's files")
                .arg(at);
        return QStringLiteral("; its records are %1 and %2: removing them ends the wait, and no later start then "
                              "puts back or removes the run's files")
            .arg(all.mid(0, all.size() - 1).join(QStringLiteral(", ")), all.last());
    }
    static QString notFoundPart(const QStringList& notFound)
    {
        return QStringLiteral("; the earlier files it kept aside are not found: look for them where the run's folder "
                              "went, each under one of these hidden names (or its own name, where the run had not "
                              "replaced it yet): ")
            + notFound.join(QStringLiteral(", "));
    }

    // The line of a start that finds nothing of the run in the very folder
    // it wrote into: the run's files as it wrote them (`written`), the
    // earlier files it kept aside, and the private folders of its tools it
    // removes with the record, as the line names them (`removed`).
    QString goneLine(const RecordText::Record& record, const QMap<QString, QByteArray>& written,
                     const QStringList& removed = {}) const
    {
        QStringList gone;
        QStringList earlierFiles;
        QStringList folders;
        for (const RecordText::Place& place : record.places) {
            const QString name = nameOf(place);
            gone << QStringLiteral("%1 (%2 bytes)").arg(place.target).arg(written[name].size());
            if (place.old.present())
                earlierFiles << earlier(place, oldOf(name).size());
            folders << QFileInfo(place.target).path();
        }
        folders.removeDuplicates();
        const QString touched = removed.isEmpty()
            ? QStringLiteral("no file is touched, and its record is removed")
            : QStringLiteral("no file is touched but the private folders of its tools, which are removed with its "
                             "record: ")
                + removed.join(QStringLiteral(", "));
        return placesIn(record)
            + QStringLiteral(" are gone: nothing of the run is left in the %1 %2 it wrote into, none of its files and "
                             "nothing under its hidden names; %3; the run's files were %4; the earlier files, each "
                             "kept aside under one of these hidden names (or its own name, where the run had not "
                             "replaced it yet), were %5")
                  .arg(folders.size() == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
                       folders.join(QStringLiteral(", ")), touched, gone.join(QStringLiteral(", ")),
                       earlierFiles.join(QStringLiteral(", ")));
    }

    // Why the set's folders cannot be closed to the start's writes here,
    // empty where they can: as root, whom modes do not stop, a folder is
    // closed by chattr +i, which some file systems refuse.
    QString closingRefused() const
    {
        if (::geteuid() != 0)
            return QString();
        const QString probe = root.filePath(QStringLiteral("probe"));
        QDir().mkpath(probe);
        const bool immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), probe}) == 0;
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), probe});
        QDir().rmdir(probe);
        return immutable ? QString()
                         : QStringLiteral("as root, whom modes do not stop, a folder is made read-only by chattr +i, "
                                          "which is refused here");
    }
    // Each folder of the set closed to writes, or opened again.
    void closeFolders(bool closed) const
    {
        for (const QString& folder : setFolders()) {
            if (::geteuid() == 0) {
                ASSERT_EQ(QProcess::execute(QStringLiteral("chattr"), {QLatin1String(closed ? "+i" : "-i"), folder}),
                          0);
            } else {
                ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), closed ? 0555 : 0755), 0);
            }
        }
    }

    // The lines of a start about the set's folder.
    QStringList about(const CliRun& r) const
    {
        return warnings(r).filter(
            QRegularExpression(QStringLiteral(" (?:into|in) ") + QRegularExpression::escape(onDisk())));
    }

    // The program of a set that has its own, with what is installed beside
    // it, as the set's folder "app" holds them before any run (as a kind is
    // used).
    QStringList programEntries() const
    {
        return kind.ownProgram
            ? QDir(path(QStringLiteral("app")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            : QStringList();
    }

    // Every entry of the set's folders goes, hidden ones too, as `find set
    // -mindepth 1 -delete` does: but a folder of the set's files, and the
    // program installed in "app" for a set that has its own (`keep`).
    void clearFolders(const QStringList& keep) const
    {
        const QStringList folders = setFolders();
        for (const QString& folder : folders) {
            for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                     | QDir::NoDotAndDotDot)) {
                if (folders.contains(entry.filePath())
                    || (folder == path(QStringLiteral("app")) && keep.contains(entry.fileName())))
                    continue;
                if (entry.isDir() && !entry.isSymLink())
                    ASSERT_TRUE(QDir(entry.filePath()).removeRecursively()) << entry.filePath().toStdString();
                else
                    ASSERT_TRUE(QFile::remove(entry.filePath())) << entry.filePath().toStdString();
            }
        }
    }

    // Copies the entries of `from` whose names begin with no dot into the
    // new folder `to`, the folders among them alike, links as links: a
    // backup that skips hidden files.
    static void copyVisible(const QString& from, const QString& to)
    {
        ASSERT_TRUE(QDir().mkdir(to)) << to.toStdString();
        const QDir folder(from);
        for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString into = to + QLatin1Char('/') + entry.fileName();
            if (entry.isSymLink()) {
                ASSERT_TRUE(QFile::link(entry.symLinkTarget(), into)) << into.toStdString();
            } else if (entry.isDir()) {
                copyVisible(entry.filePath(), into);
                if (::testing::Test::HasFatalFailure())
                    return;
            } else {
                ASSERT_TRUE(QFile::copy(entry.filePath(), into)) << into.toStdString();
            }
        }
    }

    // The hidden files that hold an earlier file's bytes while its target
    // holds others (the earlier files the run kept aside), with their sizes.
    QMap<QString, qint64> keptAside(const RecordText::Record& record) const
    {
        QMap<QString, qint64> kept;
        for (const RecordText::Place& place : record.places) {
            const QString name = nameOf(place);
            for (const QString& hidden : {place.temporary, place.aside}) {
                const QByteArray bytes = readWhole(hidden);
                if (QFileInfo(hidden).isFile() && bytes == oldOf(name) && bytes != readWhole(place.target))
                    kept[hidden] = bytes.size();
            }
        }
        return kept;
    }

    // The inputs of the kind written again, and a run of its new set: the
    // set it writes, whole.
    void writeNewSet(QMap<QString, QByteArray>& written)
    {
        for (auto input = inputs.cbegin(); input != inputs.cend(); ++input)
            ASSERT_TRUE(writeWhole(path(input.key()), input.value()));
        const CliRun r = run(kind.newLine, {}, true);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        written = setFiles();
        ASSERT_EQ(written.size(), kind.files.size());
    }
};

// The run's very folder cleared by the user, hidden files too (as `find set
// -mindepth 1 -delete`, `git clean -xdf` or a file manager that shows
// hidden files do), and then left empty or given other files in the run's
// targets (another program's): nothing of the run is left to come back.
// One start ends the record, touching nothing, in one line that names the
// run's files with their sizes and the earlier files it kept aside by their
// hidden names and sizes; a second start says nothing; a set a later run
// writes into the folder stands, and no start disturbs it. The six kinds of
// sets, with the exchange and without.
TEST_F(KilledRunFolder, ClearedByTheUserEndsTheRecordInOneStartNamingWhatIsGone)
{
    QStringList installed;
    forEachKilled(
        sixKinds(),
        [&] {
            for (const bool otherFiles : {false, true}) {
                SCOPED_TRACE(otherFiles ? "other files in its targets" : "left empty");
                if (otherFiles) {
                    // The killed run's folder once more.
                    killBetweenRenames(lastRename());
                    ASSERT_FALSE(HasFatalFailure());
                }
                QString at;
                const RecordText::Record record = setRecord(at);
                ASSERT_FALSE(record.places.empty());
                const QMap<QString, QByteArray> written = newSet(record);
                clearFolders(installed);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(hiddenPaths().isEmpty());
                QMap<QString, QByteArray> others;
                if (otherFiles) {
                    for (const QString& name : kind.files) {
                        others[name] = "another program's " + QFile::encodeName(name);
                        ASSERT_TRUE(writeWhole(path(name), others[name]));
                    }
                }
                ASSERT_EQ(setFiles(), others);

                CliRun r = run({"-h"});
                EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                EXPECT_EQ(about(r), QStringList{goneLine(record, written)}) << r.rawOutput.constData();
                EXPECT_TRUE(records().isEmpty());
                EXPECT_EQ(setFiles(), others);
                EXPECT_TRUE(hiddenPaths().isEmpty());
                r = run({"-h"});
                EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();

                QMap<QString, QByteArray> later;
                writeNewSet(later);
                ASSERT_FALSE(HasFatalFailure());
                r = run({"-h"});
                EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();
                EXPECT_EQ(setFiles(), later);
                EXPECT_TRUE(hiddenPaths().isEmpty());
            }
        },
        [&] { installed = programEntries(); });
}

// What looks like a cleared folder and is not: an empty folder made at the
// path while the run's folder is moved away (another inode) keeps the
// record waiting, its line naming the earlier files' hidden names with
// their sizes and the record, whose removal ends the wait; once the run's
// folder is moved back, one start puts the set back whole.
TEST_F(KilledRunFolder, EmptyFolderInItsPlaceWaitsUntilTheRunsFolderIsBack)
{
    forEachKilled(sixKinds(), [&] {
        QString at;
        const RecordText::Record record = setRecord(at);
        ASSERT_FALSE(record.places.empty());
        shell(QStringLiteral("mv set away && mkdir set"));
        ASSERT_FALSE(HasFatalFailure());
        QStringList said;
        for (int start = 0; start < 2; ++start) {
            const CliRun r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            said = about(r);
            ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
            EXPECT_TRUE(said[0].startsWith(QStringLiteral("Warning: The files of a run that was stopped while writing "
                                                          "into %1 are left for a later start: the folder ")
                                               .arg(where(record))))
                << said[0].toStdString();
            for (const RecordText::Place& place : record.places) {
                if (place.old.present()) {
                    EXPECT_TRUE(said[0].contains(earlier(place, oldOf(nameOf(place)).size())))
                        << said[0].toStdString();
                }
            }
            EXPECT_TRUE(said[0].endsWith(recordPart(at))) << said[0].toStdString();
            EXPECT_TRUE(QFile::exists(at));
        }
        shell(QStringLiteral("rmdir set && mv away set"));
        ASSERT_FALSE(HasFatalFailure());
        expectPutBackWholeAtNextStart(at);
    });
}

// The run's folder on a disk mounted at its path (a tmpfs, bound there):
// with the disk taken away, the empty mount point (another disk and inode)
// keeps the record waiting, and once the disk is mounted again one start
// puts the set back whole. Root only, where a tmpfs can be mounted.
TEST_F(KilledRunFolder, EmptyMountPointWaitsAndTheSetIsPutBackOnceTheDiskIsMounted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test does not run as root, so it cannot mount a disk at the run's folder";
    const QByteArray disk = QFile::encodeName(root.filePath(QStringLiteral("disk")));
    const QByteArray at = QFile::encodeName(set());
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("disk"))));
    if (::mount("quillon-disk", disk.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    // Whatever the test's end, nothing stays mounted.
    struct Mounted {
        const QByteArray& set;
        const QByteArray& disk;
        ~Mounted()
        {
            ::umount2(set.constData(), MNT_DETACH);
            ::umount2(disk.constData(), MNT_DETACH);
        }
    } mounted{at, disk};
    const auto mountDisk = [&] {
        ASSERT_EQ(::mount((disk + "/set").constData(), at.constData(), nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
    };
    forEachKilled(
        sixKinds(),
        [&] {
            QString record;
            const RecordText::Record noted = setRecord(record);
            ASSERT_FALSE(noted.places.empty());
            ASSERT_EQ(::umount2(at.constData(), 0), 0) << std::strerror(errno);
            CliRun r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            const QStringList said = about(r);
            ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
            EXPECT_TRUE(said[0].contains(QLatin1String(" are left for a later start: the folder ")))
                << said[0].toStdString();
            EXPECT_TRUE(said[0].endsWith(recordPart(record))) << said[0].toStdString();
            EXPECT_TRUE(QFile::exists(record));
            mountDisk();
            ASSERT_FALSE(HasFatalFailure());
            expectPutBackWholeAtNextStart(record);
            ASSERT_EQ(::umount2(at.constData(), 0), 0) << std::strerror(errno);
        },
        [&] {
            // The folder with the kind's inputs moved onto the disk, which is
            // mounted at its path.
            shell(QStringLiteral("rm -rf disk/set && cp -a set disk/set && rm -rf set && mkdir set"));
            ASSERT_FALSE(HasFatalFailure());
            mountDisk();
        });
}

// A folder the start may not write into (made read-only; or restored for
// the user by root with cp -r): the record waits, and its line names each
// earlier file the run keeps aside by the hidden name that holds it, with
// its size, and the record; once the folder may be written, one start puts
// the set back whole. As root, whom modes do not stop, the folder is made
// immutable instead.
TEST_F(KilledRunFolder, FolderTheStartMayNotWriteWaitsNamingTheEarlierFilesAndTheRecord)
{
    const QString refused = closingRefused();
    if (!refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    forEachKilled(sixKinds(), [&] {
        QString at;
        const RecordText::Record record = setRecord(at);
        ASSERT_FALSE(record.places.empty());
        const QMap<QString, qint64> kept = keptAside(record);
        ASSERT_FALSE(kept.isEmpty());
        // The set's files and the hidden files and folders beside them: the
        // tools' private folders wait with the set.
        const auto held = [&] { return files(); };
        const QMap<QString, QByteArray> afterKill = held();
        const QStringList tools = toolFolders();
        closeFolders(true);
        const CliRun r = run({"-h"});
        closeFolders(false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        const QStringList said = about(r).filter(QStringLiteral(" took their places in "));
        ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
        EXPECT_TRUE(said[0].startsWith(placesIn(record) + QStringLiteral(" are left for a later start: ")))
            << said[0].toStdString();
        for (auto hidden = kept.cbegin(); hidden != kept.cend(); ++hidden)
            EXPECT_TRUE(said[0].contains(QStringLiteral("%1 (%2 bytes)").arg(hidden.key()).arg(hidden.value())))
                << hidden.key().toStdString() << " in " << said[0].toStdString();
        EXPECT_EQ(said[0].contains(QStringLiteral("; the private folders of its tools are ")), !tools.isEmpty())
            << said[0].toStdString();
        for (const QString& folder : tools)
            EXPECT_TRUE(said[0].contains(folder)) << folder.toStdString() << " in " << said[0].toStdString();
        EXPECT_TRUE(said[0].endsWith(recordPart(at))) << said[0].toStdString();
        EXPECT_EQ(held(), afterKill);
        EXPECT_TRUE(QFile::exists(at));

        expectPutBackWholeAtNextStart(at);
        // The tools' folders went with the set, and so did their records.
        for (const QString& folder : tools)
            EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
        EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
    });
}

// The earlier files the run kept aside, lost with the hidden files of its
// folder: a folder rebuilt from a copy of its visible files alone (a backup
// that skips hidden files), and a new folder of the same name holding the
// run's new files (copied, or written by a second run) while the run's
// folder was moved away. The record ends, touching nothing, and its line
// names each earlier file it kept aside by its hidden names and size as
// not found, so that the user can look for it where the folder went; not
// the earlier file of a target the run never reached, which is in view.
TEST_F(KilledRunFolder, EarlierFilesNotFoundAreNamedWhereTheRecordEnds)
{
    forEachKilled(sixKinds(), [&] {
        for (const bool visibleOnly : {true, false}) {
            SCOPED_TRACE(visibleOnly ? "rebuilt from its visible files" : "moved away, its new files in a new one");
            if (!visibleOnly) {
                // The killed run's folder once more.
                killBetweenRenames(lastRename());
                ASSERT_FALSE(HasFatalFailure());
            }
            QString at;
            const RecordText::Record record = setRecord(at);
            ASSERT_FALSE(record.places.empty());
            const QMap<QString, QByteArray> fresh = newSet(record);
            const auto held = [&] {
                QMap<QString, QByteArray> targets;
                for (const RecordText::Place& place : record.places)
                    targets[nameOf(place)] = readWhole(place.target);
                return targets;
            };
            // What each target holds once the folder is rebuilt: what it held
            // after the kill, or the run's new file.
            const QMap<QString, QByteArray> now = visibleOnly ? held() : fresh;
            if (visibleOnly) {
                copyVisible(set(), root.filePath(QStringLiteral("new")));
                ASSERT_FALSE(HasFatalFailure());
                shell(QStringLiteral("rm -rf set && mv new set"));
            } else {
                shell(QStringLiteral("mv set away && mkdir set"));
                for (auto file = now.cbegin(); file != now.cend(); ++file) {
                    ASSERT_TRUE(QDir().mkpath(QFileInfo(path(file.key())).path()));
                    ASSERT_TRUE(writeWhole(path(file.key()), file.value()));
                }
            }
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(held(), now);
            ASSERT_TRUE(hiddenPaths().isEmpty());

            // Not found: the earlier file of each target that holds the
            // run's bytes, where those are not the earlier file's too.
            QStringList notFound;
            bool whole = true;
            for (const RecordText::Place& place : record.places) {
                const QString name = nameOf(place);
                whole = whole && now[name] == fresh[name];
                if (place.old.present() && now[name] == fresh[name] && fresh[name] != oldOf(name))
                    notFound << earlier(place, oldOf(name).size());
            }
            ASSERT_FALSE(notFound.isEmpty());
            const QString line = placesIn(record)
                + (whole ? QStringLiteral(" are whole as it wrote them")
                         : QStringLiteral(" were changed after it: none of them is touched"))
                + notFoundPart(notFound);
            CliRun r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_EQ(about(r), QStringList{line}) << r.rawOutput.constData();
            EXPECT_EQ(held(), now);
            EXPECT_TRUE(records().isEmpty());
            r = run({"-h"});
            EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();
            QDir(root.filePath(QStringLiteral("away"))).removeRecursively();
        }
    });
}

// Two disks made alike, one after the other, in one slot (the same loop
// device, mounted at the same path): the second gives the folder the run
// wrote into the first one's device and inode numbers (a disk's root is
// inode 2 on every ext2 and ext4 disk, a folder made first on each gets the
// same inode), and a folder made on it before the run looks born before
// the run. An ORX run killed between its renames on disk A, over an earlier
// set or into targets that held nothing, writing into a folder "out" made
// first on each disk or into the disk's root. With disk B in the slot, each
// start keeps the record waiting, its line naming the record, touches
// nothing and says nothing was put back; with disk A back, one start
// leaves the set whole as the record tells (the earlier set, the earlier
// file that was only under a hidden name back in its place; or nothing
// where the targets held nothing). Images of ext4, and of ext2 with 128-byte
// inodes, which give no birth time (only the file system's identity tells
// the disks apart); root only, where a loop device can be had. Two tmpfs
// mounted one after the other (the same anonymous device number, the root
// inode 1) where a mount namespace can be had, also for a user who is not
// root: disk A is gone once unmounted, so only the wait is seen.
class DisksMadeAlike : public KilledRunFolder {
protected:
    void TearDown() override
    {
        through.clear();
        seenFrom.clear();
        slot.unmount();
        KilledRunFolder::TearDown();
    }

    QString mountPoint() const { return root.filePath(QStringLiteral("slot")); }
    static QString quoted(const QString& word) { return MountedDisk::quoted(word); }

    // The namespace that holds the slot, its programs run there (root's
    // own only, `loop`); empty, or why it cannot be had.
    QString enterSlot(bool loop)
    {
        if (!QDir().mkpath(mountPoint()))
            return mountPoint() + QStringLiteral(" cannot be made");
        const QString refused = slot.enter(loop);
        if (refused.isEmpty())
            seenFrom = slot.seenFrom();
        return refused;
    }

    // Images of one file system made one after the other by `make` (a
    // mkfs command line, the image's path added), each with a folder "out"
    // made first, in the slot in turn; disk A left there. Empty, or why
    // they cannot be had.
    QString makeImages(const QStringList& make)
    {
        if (::geteuid() != 0)
            return QStringLiteral("the test does not run as root, so it cannot attach a loop device");
        const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
        const auto find = [&](const QString& name) {
            const QString there = QStandardPaths::findExecutable(name);
            return there.isEmpty() ? QStandardPaths::findExecutable(name, sbin) : there;
        };
        const QString mkfs = find(make.first());
        if (mkfs.isEmpty() || find(QStringLiteral("losetup")).isEmpty())
            return make.first() + QStringLiteral(" or losetup is not installed");
        for (const char* name : {"b.img", "a.img"}) {
            QFile image(root.filePath(QLatin1String(name)));
            if (!image.open(QIODevice::WriteOnly) || !image.resize(32 << 20))
                return image.fileName() + QStringLiteral(": ") + image.errorString();
            image.close();
            QProcess process;
            process.start(mkfs, make.mid(1) + QStringList{image.fileName()});
            if (!process.waitForFinished(120000) || process.exitCode() != 0)
                return make.join(' ') + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError());
        }
        QString refused = enterSlot(true);
        if (!refused.isEmpty())
            return refused;
        QString device;
        refused = slot.run(QStringLiteral("losetup -f --show ") + quoted(root.filePath(QStringLiteral("b.img"))), &device);
        if (!refused.isEmpty())
            return QStringLiteral("no loop device can be had: ") + refused;
        loop = device.trimmed();
        const QString at = quoted(mountPoint());
        for (const QString& failed :
             {slot.atEnd(QStringLiteral("umount %1; losetup -d %2").arg(at, loop)),
              slot.run(QStringLiteral("mount %1 %2 && mkdir %2/out && umount %2").arg(loop, at)),
              slot.run(QStringLiteral("losetup -d %1 && losetup %1 %2 && mount %1 %3 && mkdir %3/out")
                           .arg(loop, quoted(root.filePath(QStringLiteral("a.img"))), at))}) {
            if (!failed.isEmpty())
                return failed;
        }
        return QString();
    }

    // The image `name` in the slot instead of the one there; empty, or why
    // not.
    QString insert(const char* name)
    {
        return slot.run(QStringLiteral("umount %3 && losetup -d %1 && losetup %1 %2 && mount %1 %3")
                            .arg(loop, quoted(root.filePath(QLatin1String(name))), quoted(mountPoint())));
    }

    // A new tmpfs in the slot, with a folder "out" made first, instead of
    // the one there (which is gone with it).
    QString newTmpfs(const char* name)
    {
        return slot.run(QStringLiteral("{ ! mountpoint -q %1 || umount %1; } && mount -t tmpfs -o mode=0755 %2 %1 "
                                       "&& mkdir %1/out")
                            .arg(quoted(mountPoint()), QLatin1String(name)));
    }

    // The run's folder on disk A ("out", or the disk's root: `intoRoot`),
    // with the inputs of an ORX set.
    void useFolder(bool intoRoot)
    {
        setFolder = intoRoot ? QStringLiteral("slot") : QStringLiteral("slot/out");
        // nsenter opens its working folder before it enters the namespace.
        through = slot.nsenter(set());
        useKind(kindsNamed(setKinds(), {"orx"}).front(), true);
    }

    // A run killed between its renames on disk A in the slot, over an
    // earlier set or into targets that held nothing (`none`), then disk B
    // put in the slot (`toB`): `record` gets the record's path. Empty, or
    // how disk B's folder is not made alike (its device and inode numbers
    // are not those the record noted). With disk B there, each of two
    // starts keeps the record waiting, its line naming it, touches nothing,
    // and says nothing was put back or is gone.
    QString killedThenDiskB(bool none, const std::function<QString()>& toB, QString& record)
    {
        const int at = lastRename(none);
        EXPECT_GT(at, 0);
        killBetweenRenames(at, none);
        if (HasFatalFailure())
            return QString();
        const RecordText::Record written = setRecord(record);
        if (written.places.empty())
            return QString();
        const FileIdentity& noted = written.places.front().folder;
        const QString refused = toB();
        EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
        struct stat seen {};
        EXPECT_EQ(::stat(QFile::encodeName(set()).constData(), &seen), 0);
        if (seen.st_dev != noted.device || seen.st_ino != noted.inode)
            return QStringLiteral("disk B's folder has the device and inode numbers %1 and %2, disk A's %3 and %4")
                .arg(seen.st_dev)
                .arg(seen.st_ino)
                .arg(noted.device)
                .arg(noted.inode);
        const QMap<QString, QByteArray> onB = files();
        const QByteArray bytes = readWhole(record);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(::testing::Message() << "start " << start << " with disk B in the slot");
            const CliRun r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            const QStringList said = about(r);
            EXPECT_EQ(said.size(), 1) << r.rawOutput.constData();
            const QString line = said.value(0);
            EXPECT_TRUE(line.contains(QLatin1String(" are left for a later start"))) << line.toStdString();
            EXPECT_TRUE(line.contains(record)) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String("put back")) || line.contains(QLatin1String(" are gone")))
                << line.toStdString();
            EXPECT_EQ(readWhole(record), bytes);
            EXPECT_EQ(files(), onB);
        }
        return QString();
    }

    // For each folder of disk A and each set: killed on disk A, waiting
    // with disk B in the slot, whole with disk A back, as the record tells
    // (the earlier file that only a hidden name held back in place). Where
    // the file system gives folders a birth time (`born`), the record notes
    // it.
    void forEachKilledOnImageA(const QStringList& make, bool born)
    {
        const QString refused = makeImages(make);
        if (!refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
        for (const bool intoRoot : {false, true}) {
            useFolder(intoRoot);
            ASSERT_FALSE(HasFatalFailure());
            for (const bool none : {false, true}) {
                SCOPED_TRACE(::testing::Message() << (intoRoot ? "into the disk's root" : "into a folder on it")
                                                  << (none ? ", targets that held nothing" : ", over an earlier set"));
                QString record;
                const QString notAlike = killedThenDiskB(none, [&] { return insert("b.img"); }, record);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(notAlike.isEmpty()) << notAlike.toStdString();
                RecordText::Record written;
                ASSERT_EQ(RecordText::parse(readWhole(record), written), RecordText::Parsed::Whole);
                EXPECT_EQ(written.places.front().folder.bornNs != 0, born);
                const QString back = insert("a.img");
                ASSERT_TRUE(back.isEmpty()) << back.toStdString();
                expectPutBackWholeAtNextStart(record);
                EXPECT_TRUE(hiddenPaths().isEmpty()) << hiddenPaths().join(' ').toStdString();
                EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }

    MountedDisk slot;
    QString loop;  // the slot's loop device
};

TEST_F(DisksMadeAlike, Ext4ImagesOnOneLoopDevice)
{
    forEachKilledOnImageA({QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F")}, true);
}

// ext2 with 128-byte inodes keeps no birth time: the file system's identity
// alone tells the disks apart.
TEST_F(DisksMadeAlike, Ext2ImagesWithoutBirthTimesOnOneLoopDevice)
{
    forEachKilledOnImageA({QStringLiteral("mkfs.ext2"), QStringLiteral("-q"), QStringLiteral("-F"),
                           QStringLiteral("-I"), QStringLiteral("128")},
                          false);
}

TEST_F(DisksMadeAlike, TwoTmpfsOneAfterTheOther)
{
    const QString refused = enterSlot(false);
    if (!refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    for (const bool intoRoot : {false, true}) {
        for (const bool none : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (intoRoot ? "into the disk's root" : "into a folder on it")
                                              << (none ? ", targets that held nothing" : ", over an earlier set"));
            const QString mounted = newTmpfs("quillon-disk-a");
            ASSERT_TRUE(mounted.isEmpty()) << mounted.toStdString();
            useFolder(intoRoot);
            ASSERT_FALSE(HasFatalFailure());
            QString record;
            const QString notAlike = killedThenDiskB(none, [&] { return newTmpfs("quillon-disk-b"); }, record);
            ASSERT_FALSE(HasFatalFailure());
            if (!notAlike.isEmpty())
                GTEST_SKIP() << notAlike.toStdString() << " (another mount took the device number meanwhile)";
        }
    }
}
// Sets whose run wrote some files with the very bytes they held (a ULK key
// file's template, saved back, and its password file, written again with
// the same password; a ZVL set's clear copy; an MCUboot image's template,
// saved back), killed after its last rename, their earlier files still kept
// aside, in a folder that git keeps; the folder is then restored by git as
// users do, with `git checkout -- . && git clean -fdx` or `git stash -u`:
// each target holds its earlier bytes again (those written alike in the
// run's own file), and the copies kept aside are gone. One start leaves
// the set as it is, whole and old, nothing hidden and no record, and does
// not say it was changed; a second start says nothing.
class RestoredByGit : public KilledRunFolder {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
            GTEST_SKIP() << "git is not installed";
        KilledRunFolder::SetUp();
    }

    // The fsync of an undisturbed run of the new set over the old one that
    // comes first after its last rename, counted from its first fsync: the
    // whole new set in its place, the earlier files still kept aside.
    int firstSyncAfterTheRenames()
    {
        int syncs = 0;
        int after = 0;
        for (const QByteArray& call : undisturbedCalls()) {
            if (call.startsWith("fsync ")) {
                ++syncs;
                if (after == 0)
                    after = syncs;
            }
            for (const QString& name : kind.files) {
                if (call.startsWith("rename ") && call.endsWith('/' + QFile::encodeName(name)))
                    after = 0;
            }
        }
        return after;
    }

    // Runs `command` with git on a repository of the test's own, outside
    // the set's folder, whose work tree is the set's folder.
    void git(const QString& command)
    {
        shell(QStringLiteral("export GIT_DIR=%1 GIT_WORK_TREE=%2 HOME=%3 GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=tester "
                             "GIT_AUTHOR_EMAIL=tester@example.org GIT_COMMITTER_NAME=tester "
                             "GIT_COMMITTER_EMAIL=tester@example.org && cd %2 && ")
                  .arg(MountedDisk::quoted(root.filePath(QStringLiteral("set.git"))), MountedDisk::quoted(set()),
                       MountedDisk::quoted(root.path()))
              + command);
    }
};

TEST_F(RestoredByGit, SetWrittenPartlyAlikeIsWholeAndOld)
{
    // A ULK run into another value with the same password.
    SetKind ulk = kindsNamed(setKinds(), {"ulk key file"}).front();
    ulk.inputs = [](const QString& folder) {
        write(folder + "/old.xml", ulkTemplate("0x1234", "pass"));
        write(folder + "/new.xml", ulkTemplate("0x5678", "pass"));
    };
    ulk.files << QStringLiteral("new.xml");
    std::vector<SetKind> kinds{ulk};
    for (const SetKind& each : kindsNamed(setKindsWithTemplates(), {"zvl", "mcuboot image"}))
        kinds.push_back(each);
    for (const SetKind& each : kinds) {
        SCOPED_TRACE(each.name);
        useKind(each);
        ASSERT_FALSE(HasFatalFailure());
        const int at = firstSyncAfterTheRenames();
        ASSERT_GT(at, 0);
        for (const char* restore : {"git checkout -- . && git clean -fdx", "git stash -u"}) {
            SCOPED_TRACE(restore);
            killAt("fsync", at, false, [&] {
                QDir(root.filePath(QStringLiteral("set.git"))).removeRecursively();
                git(QStringLiteral("git init -q && git add -A && git commit -q -m old"));
            });
            ASSERT_FALSE(HasFatalFailure());
            QString record;
            const RecordText::Record written = setRecord(record);
            ASSERT_FALSE(written.places.empty());
            // Some of the run's files hold the bytes their targets held.
            bool alike = false;
            for (const RecordText::Place& place : written.places)
                alike = alike || (!place.oldDigest.isEmpty() && place.oldDigest == place.digest);
            ASSERT_TRUE(alike) << "no file of the set was written with the bytes it held";
            ASSERT_FALSE(hiddenPaths().isEmpty()) << "the earlier files are not kept aside";
            git(QLatin1String(restore));
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(setFiles(), old);
            ASSERT_TRUE(hiddenPaths().isEmpty()) << hiddenPaths().join(' ').toStdString();

            CliRun r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            const QStringList said = about(r);
            EXPECT_EQ(said.size(), 1) << r.rawOutput.constData();
            EXPECT_FALSE(said.value(0).contains(QLatin1String("changed after it"))) << said.value(0).toStdString();
            EXPECT_EQ(setFiles(), old);
            EXPECT_TRUE(hiddenPaths().isEmpty()) << hiddenPaths().join(' ').toStdString();
            EXPECT_FALSE(QFile::exists(record));
            r = run({"-h"});
            EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();
        }
    }
}

// The private folders of an MCUboot or a certificate run's tools, left in
// the very folder the run wrote into after the user cleared it of files,
// hidden ones too, but not of folders: the start that ends the record
// removes them with it, and its line says so, naming each with its size,
// instead of saying that no file is touched. A second start says nothing.
TEST_F(KilledRunFolder, ClearedOfFilesButNotOfFoldersNamesTheToolsFoldersItRemoves)
{
    forEachKilled(kindsNamed(setKindsWithTemplates(), {"mcuboot image", "certificate"}), [&] {
        QString at;
        const RecordText::Record record = setRecord(at);
        ASSERT_FALSE(record.places.empty());
        const QMap<QString, QByteArray> written = newSet(record);
        const QStringList tools = toolFolders();
        ASSERT_FALSE(tools.isEmpty()) << "the run was killed without a tool's folder";
        // As the line names them: by the set's files they were made beside.
        QStringList removed;
        for (const RecordText::Place& place : record.places) {
            for (const QString& folder : tools) {
                if (folder.startsWith(QStringLiteral("%1/.%2.~").arg(set(), nameOf(place))))
                    removed << named(folder);
            }
        }
        ASSERT_EQ(removed.size(), tools.size());
        shell(QStringLiteral("find set -maxdepth 1 -type f -delete"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(toolFolders(), tools);
        ASSERT_TRUE(setFiles().isEmpty());

        CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(about(r).join('\n').toStdString(), goneLine(record, written, removed).toStdString());
        EXPECT_TRUE(toolFolders().isEmpty()) << toolFolders().join(' ').toStdString();
        EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
        r = run({"-h"});
        EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();
    });
}

// The run's folder taken away and an empty one made at its path: the line
// of the set that waits names every record its wait needs, the set's and
// those of its tools' folders (an MCUboot or a certificate run), and says
// that removing them ends the wait. Removed as the line says, no record is
// left; once the run's folder is back, no start says anything of it or
// touches any of its files. An ORX set, whose run has no tool, has one
// record to name.
TEST_F(KilledRunFolder, RemovingTheRecordsTheLineNamesEndsTheWait)
{
    std::vector<SetKind> kinds = kindsNamed(setKinds(), {"orx"});
    for (const SetKind& each : kindsNamed(setKindsWithTemplates(), {"mcuboot image", "certificate"}))
        kinds.push_back(each);
    forEachKilled(kinds, [&] {
        QString at;
        ASSERT_FALSE(setRecord(at).places.empty());
        // The set's record, and one for each of its tools' folders.
        const QStringList journals = recordsNaming(onDisk());
        ASSERT_EQ(journals.size(), QByteArray(kind.name) == "orx" ? 1 : int(toolFolders().size()) + 1)
            << journals.join(' ').toStdString();
        shell(QStringLiteral("mv set away && mkdir set"));
        ASSERT_FALSE(HasFatalFailure());

        CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        const QStringList said = about(r);
        ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
        // The line names every record of the run, the set's first; each is
        // removed as it says.
        ASSERT_TRUE(said[0].endsWith(recordPart(at))) << said[0].toStdString();
        for (const QString& record : waitingRecords(at))
            ASSERT_TRUE(QFile::remove(record)) << record.toStdString();
        EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();

        shell(QStringLiteral("rmdir set && mv away set"));
        ASSERT_FALSE(HasFatalFailure());
        const QMap<QString, QByteArray> back = files();
        for (int start = 0; start < 2; ++start) {
            r = run({"-h"});
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();
            EXPECT_EQ(files(), back);
            EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
        }
    });
}

// Where a start looks at the run's folder and the record waits (its folders
// closed to writes), its line names each earlier file where the start found
// it: under the hidden name that keeps it, or under its own name where the
// run had not replaced it yet, never a hidden name that holds the run's new
// file; where it cannot look (another run holds the folder), the line says
// that each is under one of two hidden names or its own name. Each named
// file holds its earlier file's bytes. An ORX, a ZVL and a ULK set, killed
// at the rename of each of its files (before the first it replaced none:
// the run's new files, all hidden, cannot be removed from a closed folder,
// and the record waits for that); once the folder is open again or let go,
// the next start leaves the old set whole.
TEST_F(KilledRunFolder, EarlierFilesAreNamedWhereTheStartFindsThem)
{
    const QString refused = closingRefused();
    if (!refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    // The place of `record` whose target or hidden name is `file`.
    const auto placeOf = [](const RecordText::Record& record, const QString& file) -> const RecordText::Place* {
        for (const RecordText::Place& place : record.places) {
            if (file == place.target || file == place.temporary || file == place.aside)
                return &place;
        }
        return nullptr;
    };
    // The items of the list that follows `lead` in `line`: "<names>
    // (<size> bytes[, ...])", each up to the next ", " outside brackets.
    const auto itemsAfter = [](const QString& line, const QString& lead) {
        const int from = line.indexOf(lead);
        if (from < 0)
            return QStringList();
        QString list = line.mid(from + lead.size());
        list = list.left(list.indexOf(QStringLiteral("; ")));
        return list.split(QRegularExpression(QStringLiteral("(?<=\\)), ")));
    };
    const QRegularExpression item(QStringLiteral("^(.*) \\((\\d+) bytes(, its own name, which the run had not "
                                                 "replaced yet)?\\)$"));
    const QString looked = QStringLiteral("; each earlier file is where this start found it: ");
    const QString unlooked = QStringLiteral("; each earlier file is under one of these hidden names (or its own name, "
                                            "where the run had not replaced it yet): ");
    for (const SetKind& each : kindsNamed(setKinds(), {"orx", "zvl", "ulk key file"})) {
        for (const bool withoutExchange : {false, true}) {
            noExchange = withoutExchange;
            useKind(each);
            ASSERT_FALSE(HasFatalFailure());
            const QList<int> renames = setRenames();
            ASSERT_EQ(renames.size(), kind.files.size());
            for (const int at : renames) {
                for (const bool held : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << each.name << (withoutExchange ? " without" : " with")
                                                      << " the exchange, killed at rename " << at
                                                      << (held ? ", its folder held by another run" : ", closed"));
                    killAtRename(at);
                    ASSERT_FALSE(HasFatalFailure());
                    QString journal;
                    const RecordText::Record record = setRecord(journal);
                    ASSERT_FALSE(record.places.empty());
                    const QMap<QString, QByteArray> afterKill = files();
                    CliRun r;
                    if (held) {
                        HeldFolder folder(setFolders().first());
                        ASSERT_TRUE(folder.held());
                        r = run({"-h"});
                    } else {
                        closeFolders(true);
                        r = run({"-h"});
                        closeFolders(false);
                        ASSERT_FALSE(HasFatalFailure());
                    }
                    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                    EXPECT_EQ(files(), afterKill);
                    const QStringList said = about(r);
                    ASSERT_EQ(said.size(), 1) << r.rawOutput.constData();
                    const QString line = said[0];
                    EXPECT_TRUE(line.contains(QLatin1String(" left for a later start"))) << line.toStdString();
                    EXPECT_TRUE(line.endsWith(recordPart(journal))) << line.toStdString();
                    EXPECT_EQ(line.contains(looked), !held) << line.toStdString();
                    EXPECT_EQ(line.contains(unlooked), held) << line.toStdString();
                    // Each earlier file named once, where the line says it is.
                    QSet<QString> targets;
                    for (const QString& text : itemsAfter(line, held ? unlooked : looked)) {
                        const QRegularExpressionMatch match = item.match(text);
                        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
                        const QStringList names = match.captured(1).split(QStringLiteral(" or "));
                        const RecordText::Place* place = placeOf(record, names[0]);
                        ASSERT_NE(place, nullptr) << text.toStdString();
                        const QByteArray earlier = oldOf(nameOf(*place));
                        EXPECT_EQ(match.captured(2).toLongLong(), earlier.size()) << text.toStdString();
                        EXPECT_FALSE(targets.contains(place->target)) << text.toStdString();
                        targets.insert(place->target);
                        if (held) {
                            // One of its two hidden names holds it, or its own.
                            ASSERT_EQ(names, (QStringList{place->temporary, place->aside})) << text.toStdString();
                            EXPECT_TRUE(readWhole(place->temporary) == earlier || readWhole(place->aside) == earlier
                                        || readWhole(place->target) == earlier)
                                << text.toStdString();
                        } else {
                            // The very name given holds it.
                            ASSERT_EQ(names.size(), 1) << text.toStdString();
                            EXPECT_EQ(readWhole(names[0]), earlier) << text.toStdString();
                            EXPECT_EQ(match.captured(3).isEmpty(), names[0] != place->target) << text.toStdString();
                        }
                    }
                    for (const RecordText::Place& place : record.places) {
                        if (place.old.present()) {
                            EXPECT_TRUE(targets.contains(place.target)) << place.target.toStdString();
                        }
                    }
                    // Open again or let go: the next start leaves the old set
                    // whole.
                    r = run({"-h"});
                    EXPECT_TRUE(about(r).join('\n').contains(QLatin1String(" as they were before it")))
                        << r.rawOutput.constData();
                    EXPECT_EQ(setFiles(), old);
                    EXPECT_TRUE(hiddenPaths().isEmpty()) << hiddenPaths().join(' ').toStdString();
                    EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// The hidden files of the very folder the run wrote into removed by the
// user, the set's other files left (find -name '.*' -delete): the record
// ends, and its line says the earlier files the run kept aside are no
// longer in the folder it wrote into, without sending the user to look for
// them where the folder went, which it never did. An ORX, a ZVL and a ULK
// set, with the exchange and without.
TEST_F(KilledRunFolder, HiddenFilesRemovedFromTheVeryFolderAreNotLookedForElsewhere)
{
    forEachKilled(kindsNamed(setKinds(), {"orx", "zvl", "ulk key file"}), [&] {
        QString at;
        const RecordText::Record record = setRecord(at);
        ASSERT_FALSE(record.places.empty());
        const QMap<QString, QByteArray> fresh = newSet(record);
        QStringList removed;
        bool whole = true;
        for (const RecordText::Place& place : record.places) {
            const QString name = nameOf(place);
            whole = whole && readWhole(place.target) == fresh[name];
            if (place.old.present() && readWhole(place.target) == fresh[name] && fresh[name] != oldOf(name))
                removed << earlier(place, oldOf(name).size());
        }
        ASSERT_FALSE(removed.isEmpty());
        shell(QStringLiteral("find set -name '.*' -type f -delete"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(hiddenPaths().isEmpty());
        const QMap<QString, QByteArray> left = setFiles();

        CliRun r = run({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        // The new set stands where the target the run never reached holds
        // the run's bytes too (a ZVL set's clear copy).
        EXPECT_EQ(about(r).join('\n').toStdString(),
                  (placesIn(record)
                   + (whole ? QStringLiteral(" are whole as it wrote them")
                            : QStringLiteral(" were changed after it: none of them is touched"))
                   + QStringLiteral("; the earlier files it kept aside are no longer in the folder it wrote into, "
                                    "where each was under one of these hidden names (or its own name, where the run "
                                    "had not replaced it yet): ")
                   + removed.join(QStringLiteral(", ")))
                      .toStdString());
        EXPECT_EQ(setFiles(), left);
        EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
        r = run({"-h"});
        EXPECT_TRUE(warnings(r).isEmpty()) << r.rawOutput.constData();
    });
}

} // namespace
