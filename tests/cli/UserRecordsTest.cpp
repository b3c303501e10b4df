// The suites run by a user who stopped runs of the programs before: the
// user's state folder holds the record of a run killed in its renames whose
// folder is away (a record that waits, its line at every start) and the
// record of a run killed while it wrote, beside its unfinished hidden files
// in the user's output folder (a record that the next start acts on).
// Real suites, started as the user starts them (HOME the user's, the state
// folder at its default place or named by XDG_STATE_HOME), pass, and leave
// the records, the files they name and everything else below the user's
// folders as they were, byte for byte.
#include <map>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "KilledRunRecord.h"
#include "SignalAtCallRun.h"
#include "SuiteUserFolders.h"

namespace {

// Everything below `root` by relative path: the bytes of each file,
// "<folder>" for a folder, the target of a symbolic link.
std::map<QString, QByteArray> everythingBelow(const QString& root)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info(entry);
        QByteArray& value = entries[QDir(root).relativeFilePath(entry)];
        if (info.isSymLink())
            value = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            value = "<folder>";
        else
            value = readWhole(entry);
    }
    return entries;
}

// The paths of `before` and `after` whose entries differ, each with what
// became of it.
QStringList changes(const std::map<QString, QByteArray>& before, const std::map<QString, QByteArray>& after)
{
    QStringList changed;
    for (const auto& entry : before) {
        const auto now = after.find(entry.first);
        if (now == after.end())
            changed << entry.first + QStringLiteral(" (gone)");
        else if (now->second != entry.second)
            changed << entry.first + QStringLiteral(" (changed)");
    }
    for (const auto& entry : after) {
        if (!before.count(entry.first))
            changed << entry.first + QStringLiteral(" (new)");
    }
    return changed;
}

class UserRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(user.isValid());
        ASSERT_TRUE(QDir(user.path()).mkpath(QStringLiteral("home")));
        ASSERT_TRUE(QDir(user.path()).mkpath(QStringLiteral("runtime")));
        ASSERT_TRUE(QFile::setPermissions(runtime(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    QString home() const { return user.filePath(QStringLiteral("home")); }
    QString runtime() const { return user.filePath(QStringLiteral("runtime")); }
    QString stateFolder() const { return home() + QStringLiteral("/.local/state"); }

    // The environment of the user's shell: HOME and the runtime folder the
    // user's, no suite's folder named.
    QProcessEnvironment usersEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QLatin1String(SuiteUserFolders::kVariable));
        environment.remove(QStringLiteral("XDG_STATE_HOME"));
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        return environment;
    }

    // A program run as the user, from `folder`.
    CliRun runAsUser(const QStringList& arguments, const QString& folder, const QStringList& set = {}) const
    {
        CliOptions options;
        options.unset = QStringList{QStringLiteral("XDG_STATE_HOME"), QLatin1String(SuiteUserFolders::kVariable)};
        options.set = QStringList{QStringLiteral("HOME=") + home(), QStringLiteral("XDG_RUNTIME_DIR=") + runtime()}
            + set;
        return runCli(arguments, folder, options);
    }

    // An ORX pair written over an earlier one by a run killed as it puts
    // its second file in place, whose folder the user then moved away: the
    // next start leaves its record for a later start and says so. The
    // record's path.
    QString killInRenamesAndMoveAway() const
    {
        const QString folder = user.filePath(QStringLiteral("firmware"));
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(writeWhole(folder + QStringLiteral("/fw.hex"), intelHex(0x08000000, bytePattern(0x400, 4))));
        EXPECT_TRUE(writeWhole(folder + QStringLiteral("/key.bin"), bytePattern(16, 1)));
        EXPECT_TRUE(writeWhole(folder + QStringLiteral("/nonce.bin"),
                               QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac")));
        const auto line = [](int version) {
            return QStringList{"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v",
                               QString::number(version), "-oh", "out.orxh", "-os", "out.orx"};
        };
        QString preloadFolder;
        const QString preload = SignalAtCallRun::copyLibrary(QStringLiteral(QUILLON_SIGNAL_AT_CALL), preloadFolder);
        EXPECT_FALSE(preload.isEmpty());
        const QString mark = preloadFolder + QStringLiteral("/sent");
        const QString log = preloadFolder + QStringLiteral("/calls.log");

        // The renames of an undisturbed run over an earlier pair, counted.
        CliRun r = runAsUser(line(7), folder);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        r = runAsUser(line(8), folder, SignalAtCallRun::environment(preload, QStringLiteral("none"), 0, 0, mark, log));
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        const int second = SignalAtCallRun::renameOf(readWhole(log), {"/out.orxh", "/out.orx"}, 2);
        EXPECT_GT(second, 0) << readWhole(log).constData();

        r = runAsUser(line(7), folder);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        r = runAsUser(line(8), folder,
                      SignalAtCallRun::environment(preload, QStringLiteral("rename"), second, SIGKILL, mark, log));
        EXPECT_FALSE(r.finished);
        EXPECT_TRUE(QFile::exists(mark)) << "the signal was not sent";
        QDir(preloadFolder).removeRecursively();
        const QStringList records =
            QDir(stateFolder() + QStringLiteral("/Quillon")).entryList({QStringLiteral("*.journal")}, QDir::Files);
        EXPECT_EQ(records.size(), 1);
        if (records.size() != 1)
            return QString();
        const QString record = stateFolder() + QStringLiteral("/Quillon/") + records[0];

        EXPECT_TRUE(QDir().rename(folder, folder + QStringLiteral(" moved")));
        r = runAsUser({"-h"}, user.path());
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_TRUE(r.rawOutput.contains(record.toUtf8()))
            << "the start does not say that the record waits:\n" << r.rawOutput.constData();
        EXPECT_TRUE(QFile::exists(record)) << "the record does not wait";
        return record;
    }

    // A run killed while it wrote a KPV package and two images beside the
    // user's earlier files: its unfinished hidden files and its record,
    // which the next start removes. The record's path.
    QString plantWrittenHalf() const
    {
        const QString folder = user.filePath(QStringLiteral("output"));
        EXPECT_TRUE(QDir().mkpath(folder));
        std::vector<std::pair<QString, QString>> files;
        int n = 0;
        for (const char* name : {"out.kpv", "image0.zvl", "image1.zvl"}) {
            const QString target = folder + QLatin1Char('/') + QLatin1String(name);
            const QString unfinished = folder + QStringLiteral("/.%1.~Unfinis%2").arg(QLatin1String(name)).arg(++n);
            EXPECT_TRUE(writeWhole(target, QByteArray("the user's ") + name));
            EXPECT_TRUE(writeWhole(unfinished, "half written"));
            files.emplace_back(target, unfinished);
        }
        const QString record = plantKilledRun(stateFolder(), QStringLiteral("userRecd"), files);
        EXPECT_FALSE(record.isEmpty());
        return record;
    }

    QTemporaryDir user;
};

struct Suite {
    const char* program;
    const char* filter;
};

// The cases that a record's warning at the head of every run's lines once
// failed, and cases that write sets over earlier ones (each run keeping a
// record of its own while it writes, each start reading the records).
const Suite kSuites[] = {
    {QUILLON_SUITES "/test_cli", "CliDriver.NoColourSequencesInAPipeOrAFile:Options/KpvRefusals.*/NoOptionBytes*:"
                                 "Options/KpvRefusals.*/NonceMissingOptionBytesGiven"},
    {QUILLON_SUITES "/test_cli_zvl_orx", "OrxCommand.*"},
};

TEST_F(UserRecords, SuitesPassAndLeaveThemAsTheyWere)
{
    const QString waiting = killInRenamesAndMoveAway();
    ASSERT_FALSE(waiting.isEmpty());
    const QString pending = plantWrittenHalf();
    ASSERT_FALSE(pending.isEmpty());
    const std::map<QString, QByteArray> before = everythingBelow(user.path());
    ASSERT_EQ(before.count(QDir(user.path()).relativeFilePath(waiting)), 1u);
    ASSERT_EQ(before.count(QDir(user.path()).relativeFilePath(pending)), 1u);

    // The state folder at its default place below HOME, and named.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "XDG_STATE_HOME names the state folder" : "the state folder below HOME");
        for (const Suite& suite : kSuites) {
            SCOPED_TRACE(suite.program);
            QProcessEnvironment environment = usersEnvironment();
            if (named)
                environment.insert(QStringLiteral("XDG_STATE_HOME"), stateFolder());
            QProcess run;
            run.setProcessEnvironment(environment);
            run.setProcessChannelMode(QProcess::MergedChannels);
            run.setWorkingDirectory(QFileInfo(QString::fromUtf8(suite.program)).absolutePath());
            run.start(QString::fromUtf8(suite.program),
                      {QStringLiteral("--gtest_filter=") + QString::fromUtf8(suite.filter)});
            ASSERT_TRUE(run.waitForStarted());
            ASSERT_TRUE(run.waitForFinished(600000)) << "the suite did not end within 10 minutes";
            const QByteArray output = run.readAll();
            EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.exitCode(), 0) << output.right(20000).constData();
            // A filter that matches no case would pass without trying anything.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n\\[  PASSED  \\] [1-9][0-9]* tests?\\."))
                            .match(QString::fromUtf8(output))
                            .hasMatch())
                << output.right(20000).constData();
            const QStringList changed = changes(before, everythingBelow(user.path()));
            EXPECT_TRUE(changed.isEmpty()) << changed.join(QStringLiteral(", ")).toStdString();
        }
    }
}

} // namespace
