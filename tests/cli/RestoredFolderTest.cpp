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
    QString onDisk() const { return root.filePath(QStringLiteral("set")); }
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
    // into "set/app" where it has its own.
    void useKind(const SetKind& other)
    {
        kind = other;
        QDir(set()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(set()));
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
    // records, its inputs written again, and the old set written: `old`.
    void writeOldSet()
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
        const CliRun written = run(kind.oldLine, {}, true);
        ASSERT_EQ(written.exitCode, 0) << written.rawOutput.constData();
        old = setFiles();
        ASSERT_EQ(old.size(), kind.files.size());
    }

    // The rename of an undisturbed run of the new set over the old one that
    // puts the last file of the set in its place, counted from its first
    // rename.
    int lastRename()
    {
        writeOldSet();
        QFile::remove(log());
        const CliRun r = run(kind.newLine, signalAt("none", 0, 0), true);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        int renames = 0;
        int last = 0;
        for (const QByteArray& call : readWhole(log()).split('\n')) {
            if (!call.startsWith("rename "))
                continue;
            ++renames;
            for (const QString& name : kind.files) {
                if (call.endsWith('/' + QFile::encodeName(name)))
                    last = renames;
            }
        }
        return last;
    }

    // The old set written, then a run of the new set killed at its `at`-th
    // rename, as its last file was to take its place: the others new, that
    // one old.
    void killBetweenRenames(int at)
    {
        writeOldSet();
        if (HasFatalFailure())
            return;
        QFile::remove(mark());
        const CliRun killed = run(kind.newLine, signalAt("rename", at, SIGKILL), true);
        ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
        ASSERT_FALSE(killed.finished);
        ASSERT_NE(setFiles(), old) << "no file of the set took its place";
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
                ? QStringLiteral(" are left for a later start: the folder %1 holds none of the run's files "
                                 "(another disk, or a folder moved or linked in its place); each earlier file "
                                 "it kept aside is under one of these hidden names in the run's folder: ")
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

// A disk mounted at a folder's path for a test: an empty tmpfs, in a mount
// namespace of its own so that nothing of it outlives the test (and in a
// user namespace too where the test may not mount in its own: a user who is
// not root, or root without the right to). A shell in that namespace holds
// it: it mounts the disk, copies a folder's files onto it when asked, and
// ends, taking the namespace and the disk with it, when its input closes.
// The test sees the disk through the shell's root in /proc, and a program
// runs on it through nsenter.
class MountedDisk {
public:
    ~MountedDisk() { unmount(); }

    // Mounts the disk at `mountPoint`, to be filled later from `copyFrom`;
    // empty, or why no disk can be mounted here.
    QString mount(const QString& mountPoint, const QString& copyFrom)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty())
            return QStringLiteral("unshare or nsenter (util-linux) is not installed");
        const QString script = QStringLiteral(
            "mount -t tmpfs -o mode=0755 quillon-disk \"$1\" || exit 1\n"
            "echo mounted\n"
            "read step || exit 0\n"
            "cp -a \"$2\"/. \"$1\"/ && rm -rf \"$2\" || exit 1\n"
            "echo restored\n"
            "exec cat >/dev/null\n");
        QString reasons;
        // Root mounts in a mount namespace of its own; a user who is not
        // root (or root without the right to mount) in a user namespace of
        // his own too, as its root.
        for (const bool ownUsers : {false, true}) {
            if (!ownUsers && ::geteuid() != 0)
                continue;
            QStringList arguments;
            if (ownUsers)
                arguments << QStringLiteral("-r");
            arguments << QStringLiteral("-m") << QStringLiteral("--propagation") << QStringLiteral("private")
                      << QStringLiteral("sh") << QStringLiteral("-c") << script << QStringLiteral("sh") << mountPoint
                      << copyFrom;
            holder.start(QStringLiteral("unshare"), arguments);
            if (said("mounted")) {
                enter = QStringList{QStringLiteral("-t"), QString::number(holder.processId()), QStringLiteral("-m")};
                if (ownUsers)
                    enter << QStringLiteral("-U") << QStringLiteral("--preserve-credentials");
                return QString();
            }
            holder.waitForFinished(120000);
            reasons += (reasons.isEmpty() ? QString() : QStringLiteral("; "))
                + QString::fromLocal8Bit(holder.readAllStandardError()).trimmed();
        }
        return QStringLiteral("a tmpfs cannot be mounted here, in a mount namespace or a user namespace: ") + reasons;
    }
    // Copies the folder's files onto the disk and removes the folder.
    bool restore()
    {
        holder.write("restore\n");
        return said("restored");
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
        return enter + QStringList{QStringLiteral("--wd=") + workingFolder};
    }

private:
    bool said(const QByteArray& word)
    {
        while (!holder.canReadLine()) {
            if (!holder.waitForReadyRead(120000))
                return false;
        }
        return holder.readLine().trimmed() == word;
    }

    QProcess holder;
    QStringList enter;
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
        EXPECT_TRUE(said[0].contains(QStringLiteral(" are left for a later start: the folder %1 holds none of the "
                                                    "run's files")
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
    QString nameOf(const RecordText::Place& place) const { return place.target.mid(set().size() + 1); }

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
    // How a line that leaves a record waiting ends.
    static QString recordPart(const QString& record)
    {
        return QStringLiteral("; its record is %1: removing it ends the wait, and no later start then puts back or "
                              "removes the run's files")
            .arg(record);
    }
    static QString notFoundPart(const QStringList& notFound)
    {
        return QStringLiteral("; the earlier files it kept aside are not found: look for them where the run's folder "
                              "went, each under one of these hidden names (or its own name, where the run had not "
                              "replaced it yet): ")
            + notFound.join(QStringLiteral(", "));
    }

    // The lines of a start about the set's folder.
    QStringList about(const CliRun& r) const
    {
        return warnings(r).filter(
            QRegularExpression(QStringLiteral(" (?:into|in) ") + QRegularExpression::escape(set())));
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
                const QString line =
                    placesIn(record)
                    + QStringLiteral(" are gone: nothing of the run is left in the %1 %2 it wrote into, none of its "
                                     "files and nothing under its hidden names; no file is touched, and its record is "
                                     "removed; the run's files were %3; the earlier files, each kept aside under one "
                                     "of these hidden names (or its own name, where the run had not replaced it "
                                     "yet), were %4")
                          .arg(folders.size() == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
                               folders.join(QStringLiteral(", ")), gone.join(QStringLiteral(", ")),
                               earlierFiles.join(QStringLiteral(", ")));
                CliRun r = run({"-h"});
                EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                EXPECT_EQ(about(r), QStringList{line}) << r.rawOutput.constData();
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
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        const QString probe = root.filePath(QStringLiteral("probe"));
        ASSERT_TRUE(QDir().mkpath(probe));
        const bool immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), probe}) == 0;
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), probe});
        QDir().rmdir(probe);
        if (!immutable)
            GTEST_SKIP() << "as root, whom modes do not stop, a folder is made read-only by chattr +i, which is "
                            "refused here";
    }
    // Each folder of the set closed to writes, or opened again.
    const auto close = [&](bool closed) {
        for (const QString& folder : setFolders()) {
            if (asRoot)
                ASSERT_EQ(QProcess::execute(QStringLiteral("chattr"), {QLatin1String(closed ? "+i" : "-i"), folder}),
                          0);
            else
                ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), closed ? 0555 : 0755), 0);
        }
    };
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
        close(true);
        const CliRun r = run({"-h"});
        close(false);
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

} // namespace
