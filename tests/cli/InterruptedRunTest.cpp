// Runs stopped while a set of files takes its place: a preloaded library
// sends SIGTERM, SIGINT or SIGKILL at the N-th rename or fsync of a run that
// writes a new set over an old one, for every N the run reaches, over each
// kind of set (ZVL modules and clear copy, ORX header and image, signed
// image and PublicKey.bin, ULK key file and password file). Afterwards, and
// after a start of the program that follows a killed run, the visible files
// are the whole old set or the whole new set and no hidden file remains; a
// request that came while the files took their places waited until the new
// set was whole. Also the image tool's run ended with the program, and a
// run that waits for another run's folder lock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "OpensslTool.h"
#include "ProgramRun.h"

namespace {

QByteArray ulkTemplate(const QByteArray& value, const QByteArray& password)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<Obdata>\n"
           "\t\t<Info><ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>"
           "<GlobalAlign>1</GlobalAlign></Info>\n"
           "\t\t<Data><Name>A</Name><Width>4</Width><Default>"
        + value
        + "</Default></Data>\n"
          "\t\t<Text><Name>P</Name><Width>16</Width><MinWidth>4</MinWidth><Default>"
        + password + "</Default></Text>\n\t\t<Output><Name>Out</Name><Default>a.ulk</Default></Output>\n"
        + "\t</Obdata>\n</Root>\n";
}

// One kind of set: how its inputs are made, the command lines of the run
// that wrote the old set and of the run that writes the new one, and its
// files (relative to the test folder); `random` files differ at every run
// (a signature), so only their change is checked.
struct SetKind {
    const char* name;
    std::function<void(const QString& folder)> inputs;
    QStringList oldLine;
    QStringList newLine;
    QStringList files;
    QStringList random;
    bool ownProgram = false;  // the program copied into "app", where it writes the password file
};

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(writeWhole(path, bytes)) << path.toStdString();
}

const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");

std::vector<SetKind> setKinds()
{
    return {
        {"zvl",
         [](const QString& folder) {
             ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/zvl-limit.elf"), folder + "/zvl-limit.elf"));
             write(folder + "/old.key", bytePattern(16, 1));
             write(folder + "/new.key", bytePattern(16, 2));
             write(folder + "/nonce.bin", kNonce);
             write(folder + "/sv.bin", bytePattern(16, 3));
         },
         {"-zvl", "-elf", "zvl-limit.elf", "-s", ".zvl_over", "-k", "old.key", "-n", "nonce.bin", "-sv", "sv.bin",
          "-o", "out.zvl", "-c", "clear.elf"},
         {"-zvl", "-elf", "zvl-limit.elf", "-s", ".zvl_over", "-k", "new.key", "-n", "nonce.bin", "-sv", "sv.bin",
          "-o", "out.zvl", "-c", "clear.elf"},
         {"out0.zvl", "out1.zvl", "clear.elf"},
         {}},
        {"orx",
         [](const QString& folder) {
             write(folder + "/fw.hex", intelHex(0x08000000, bytePattern(0x400, 4)));
             write(folder + "/old.key", bytePattern(16, 1));
             write(folder + "/new.key", bytePattern(16, 2));
             write(folder + "/nonce.bin", kNonce);
         },
         {"-orx", "-fir", "fw.hex", "-k", "old.key", "-n", "nonce.bin", "-v", "7", "-oh", "out.orxh", "-os", "out.orx"},
         {"-orx", "-fir", "fw.hex", "-k", "new.key", "-n", "nonce.bin", "-v", "8", "-oh", "out.orxh", "-os", "out.orx"},
         {"out.orxh", "out.orx"},
         {}},
        {"signed image",
         [](const QString& folder) {
             const QStringList p256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
             ASSERT_FALSE(makePrivateKey(folder, "old.pem", p256).isEmpty());
             ASSERT_FALSE(makePrivateKey(folder, "new.pem", p256).isEmpty());
             QByteArray image = bytePattern(1000, 5);
             image.replace(100, 4, QByteArray::fromHex("91293723"));
             write(folder + "/image.bin", image);
         },
         {"-sign", "-bin", "image.bin", "-prvk", "old.pem", "-v", "3", "-o", "out.bin"},
         {"-sign", "-bin", "image.bin", "-prvk", "new.pem", "-v", "4", "-o", "out.bin"},
         {"out.bin", "PublicKey.bin"},
         {"out.bin"}},
        {"ulk key file",
         [](const QString& folder) {
             write(folder + "/old.xml", ulkTemplate("0x1234", "pass"));
             write(folder + "/new.xml", ulkTemplate("0x5678", "word"));
         },
         {"-ulk", "old.xml"},
         {"-ulk", "new.xml"},
         {"a.ulk", "app/password.bin"},
         {},
         true},
    };
}

class InterruptedRun : public ::testing::TestWithParam<SetKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
        // LD_PRELOAD takes a list split at blanks: the library is loaded
        // from a copy in a folder of its own whose path has none.
        char preloadFolder[] = "/tmp/quillon-preload-XXXXXX";
        ASSERT_NE(::mkdtemp(preloadFolder), nullptr);
        preloadDir = QString::fromLatin1(preloadFolder);
        preload = preloadDir + QStringLiteral("/signal-at-call.so");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_SIGNAL_AT_CALL), preload));
        if (GetParam().ownProgram) {
            program = copyInstalledProgramInto(path("app"));
            ASSERT_FALSE(program.isEmpty());
        }
        GetParam().inputs(folder.path());
    }
    void TearDown() override { QDir(preloadDir).removeRecursively(); }

    QString path(const QString& name) const { return folder.filePath(name); }

    // A run with the journals in a state folder of the test's own, so that
    // no other run's journal is recovered here, nor this one's elsewhere.
    CliRun run(const QStringList& arguments, QStringList set = {})
    {
        CliOptions options;
        options.program = program;
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        set << QStringLiteral("XDG_STATE_HOME=") + state.path();
        options.set = set;
        return runCli(arguments, folder.path(), options);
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

    QTemporaryDir folder;
    QTemporaryDir state;
    QString preloadDir;
    QString preload;
    QString program;
};

TEST_P(InterruptedRun, LeavesOneWholeSetAndNothingHidden)
{
    const SetKind& kind = GetParam();
    // The new set as an undisturbed run writes it, then the old set.
    CliRun r = run(kind.newLine);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QMap<QString, QByteArray> fresh = setFiles();
    ASSERT_EQ(fresh.size(), kind.files.size());
    restore({});
    r = run(kind.oldLine);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QMap<QString, QByteArray> old = setFiles();
    ASSERT_EQ(old.size(), kind.files.size());

    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    const QString mark = path("signal-sent");
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        for (const char* call : {"rename", "fsync"}) {
            for (int at = 1;; ++at) {
                SCOPED_TRACE(::testing::Message() << "signal " << signal << " at " << call << " " << at);
                restore(old);
                QFile::remove(mark);
                r = run(kind.newLine,
                        {QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("QUILLON_SIGNAL_CALL=") + call,
                         QStringLiteral("QUILLON_SIGNAL_AT=%1").arg(at), QStringLiteral("QUILLON_SIGNAL=%1").arg(signal),
                         QStringLiteral("QUILLON_SIGNAL_MARK=") + mark,
                         // The preloaded library comes before the sanitizer's runtime.
                         QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                             + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan))});
                if (!QFile::exists(mark)) {
                    // The run made fewer such calls: it ran undisturbed.
                    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                    EXPECT_TRUE(isNewSet(setFiles(), old, fresh));
                    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
                    break;
                }
                if (signal == SIGKILL) {
                    EXPECT_FALSE(r.finished);
                    const bool recorded = !QDir(state.path() + QStringLiteral("/Quillon"))
                                               .entryList({QStringLiteral("*.journal")}, QDir::Files)
                                               .isEmpty();
                    // Any start of the program, whatever it is asked to do.
                    r = run({"-h"});
                    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
                    if (recorded) {
                        EXPECT_TRUE(r.rawOutput.contains("Warning: The ")) << r.rawOutput.constData();
                    }
                } else if (r.finished) {
                    // A signal the kernel handed to another thread of the
                    // program may be taken only after the files were written,
                    // and then ends the program at once (!r.finished): both
                    // leave a whole set, which is what is checked below.
                    EXPECT_EQ(r.exitCode, 128 + signal) << r.rawOutput.constData();
                    EXPECT_TRUE(r.hasLine(QStringLiteral("Error: Stopped by %1: no file is left half written; each set of "
                                                         "files is whole, as it was before the run or as the run "
                                                         "wrote it")
                                              .arg(signal == SIGTERM ? "SIGTERM" : "SIGINT")))
                        << r.rawOutput.constData();
                }
                const QMap<QString, QByteArray> now = setFiles();
                const bool wasOld = now == old;
                const bool isNew = isNewSet(now, old, fresh);
                EXPECT_TRUE(wasOld || isNew) << "a mix of the old and the new set";
                // A request among the renames waits until the set is whole.
                if (signal != SIGKILL && QLatin1String(call) == QLatin1String("rename")) {
                    EXPECT_TRUE(isNew);
                }
                EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
                if (::testing::Test::HasFailure() || at > 64)
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachKindOfSet, InterruptedRun, ::testing::ValuesIn(setKinds()),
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
    const QByteArray templ =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<McubootFormat>\n\t\t<GlobalParam><Command>sign</Command>"
        "</GlobalParam>\n\t\t<Param>\n\t\t\t<Name>Key</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Command>-k</Command>\n"
        "\t\t\t<Default>key.pem</Default>\n\t\t</Param>\n\t\t<Param>\n\t\t\t<Name>Image</Name>\n\t\t\t<Type>File</Type>\n"
        "\t\t\t<Default>image.bin</Default>\n\t\t</Param>\n\t\t<Output>\n\t\t\t<Name>Out</Name>\n"
        "\t\t\t<Default>out.bin</Default>\n\t\t</Output>\n\t</McubootFormat>\n</Root>\n";
    ASSERT_TRUE(writeWhole(path("t.xml"), templ));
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
    }
    // The folder the killed run left goes with the next run for the image.
    QProcess next;
    start(next, {"-pb", path("t.xml")}, {"USER=tester"});
    ASSERT_TRUE(next.waitForFinished(120000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardOutput().constData();
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
    EXPECT_NE(readWhole(path("out.bin")), QByteArray("earlier image"));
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

} // namespace
