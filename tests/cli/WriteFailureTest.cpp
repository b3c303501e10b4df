// Every write of every command made to fail, one at a time, as a table of
// commands by writes. A target is made unwritable in ways that stop root as
// well: a non-empty folder in its place, which no file may replace, or, for
// a file the run writes larger than the others (a template it reads and
// writes back, a package), a file-size limit (ulimit -f) that only that
// file's new bytes exceed; and every command writing into a folder its
// user may not write (root, whom modes do not stop, runs the program as
// the user nobody). Each failed write ends the run with a non-zero exit
// code and without a success line; every earlier file stays byte-identical
// and no temporary file is left; the last line that names the failed file
// says that the earlier files are kept, or that nothing was written, so
// that a warning that the file "will be overwritten" is never the last
// word on it. Also outputs whose read-back fails (every read of the
// written file fails, as a disk that cannot give back what it was given):
// the earlier files stay.
#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include "AgreementKeys.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "UserLocale.h"
#include "OpensslTool.h"
#include "Preparation.h"

namespace {

const QStringList kP256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
const QString kSettingsVariable = QString::fromLatin1(Preparation::kPersoKeysVariable);

// A template padded with a comment of this many bytes, over a limit of
// kLimitKib KiB that every other file of its run stays well under.
constexpr int kTemplatePadding = 24 * 1024;
constexpr int kLimitKib = 16;

QByteArray padding()
{
    return "<!-- " + QByteArray(kTemplatePadding, 'p') + " -->\n";
}

// A ULK template with a value, a key file, a password (so a password file
// beside the program) and the key file "out.ulk".
QByteArray ulkTemplate()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + padding()
        + "<Root>\n\t<Obdata>\n"
          "\t\t<Info><ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>"
          "<GlobalAlign>1</GlobalAlign></Info>\n"
          "\t\t<Data><Name>A</Name><Width>4</Width><Default>0x1234</Default></Data>\n"
          "\t\t<File><Name>K</Name><Default>k.bin</Default></File>\n"
          "\t\t<Text><Name>P</Name><Width>16</Width><MinWidth>4</MinWidth><Default>pass</Default></Text>\n"
          "\t\t<Output><Name>Out</Name><Default>out.ulk</Default></Output>\n\t</Obdata>\n</Root>\n";
}

// An MCUboot template that signs "image.bin" with "key.pem" into "img.bin".
QByteArray mcubootTemplate()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + padding()
        + "<Root>\n\t<McubootFormat>\n\t\t<GlobalParam><Command>sign</Command></GlobalParam>\n"
          "\t\t<Param>\n\t\t\t<Name>Key</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Command>-k</Command>\n"
          "\t\t\t<Default>key.pem</Default>\n\t\t</Param>\n"
          "\t\t<Param>\n\t\t\t<Name>Version</Name>\n\t\t\t<Command>-v</Command>\n\t\t\t<Enable>1</Enable>\n"
          "\t\t\t<Default>1.2.3</Default>\n\t\t</Param>\n"
          "\t\t<Param>\n\t\t\t<Name>Image</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Default>image.bin</Default>\n"
          "\t\t</Param>\n"
          "\t\t<Output>\n\t\t\t<Name>Out</Name>\n\t\t\t<Default>img.bin</Default>\n\t\t</Output>\n"
          "\t</McubootFormat>\n</Root>\n";
}

const QStringList kKpv{"-kpv", "-fir", "fw.bin", "0x08000000", "-k", "key.bin", "-n", "nonce.bin", "-v", "3",
                       "-ob", "ob.csv", "-o", "out.kpv"};
const QStringList kKpvx{"-kpv", "-fir", "fw.hex", "-firx", "ext.hex", "1", "0", "0x0BF00000", "-k", "key.bin", "-n", "nonce.bin", "-v", "3",
                        "-ob", "ob.csv", "-o", "out.kpvx"};
const QStringList kSign{"-sign", "-bin", "image.bin", "-prvk", "key.pem", "-v", "1", "-o", "out.bin"};
const QStringList kZvl{"-zvl", "-elf", "firmware.elf", "-s", ".isr_vector", "-k", "key.bin", "-n", "nonce.bin",
                       "-sv", "sv.bin", "-o", "out.zvl", "-c", "clear.elf"};
const QStringList kOrx{"-orx", "-fir", "orx.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7",
                       "-oh", "out.orxh", "-os", "out.orx"};
const QStringList kYqt{"-yqt", "-ru", "0x1", "-rr", "0x2", "-b", "blob.bin", "-pk", "owner.pem", "-k", "key.bin",
                       "-n", "nonce16.bin", "-o", "out.yqt"};
const QStringList kGpdata{"-gpdata", "data.bin", "out.gp"};
const QStringList kUlk{"-ulk", "u.xml"};
const QStringList kPb{"-pb", "mcu.xml"};

// Every file the commands above write, as an earlier run left them;
// "app/password.bin" lies beside the program.
const char* const kEarlierOutputs[] = {"out.kpv", "out.kpvx", "out.bin",  "PublicKey.bin", "out.zvl", "clear.elf",
                                       "out.orxh", "out.orx", "out.yqt", "out.gp",        "out.ulk", "img.bin",
                                       "app/password.bin"};

class WriteFailures : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        program = copyInstalledProgramInto(path("app"));
        ASSERT_FALSE(program.isEmpty());
        ASSERT_TRUE(QDir(folder.path()).mkdir("home"));
        write("fw.bin", bytePattern(48 * 1024, 1));
        write("fw.hex", intelHex(0x08000000, bytePattern(0x40, 2)));
        write("ext.hex", intelHex(0x90000000, bytePattern(0x40, 3)));
        write("orx.hex", intelHex(0x08000000, bytePattern(0x64, 4)));
        write("key.bin", bytePattern(16, 5));
        write("nonce.bin", bytePattern(12, 6));
        write("nonce16.bin", bytePattern(16, 7));
        write("sv.bin", bytePattern(16, 8));
        write("ob.csv", "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\nOPT_SEC,0\n"
                        "OPT_WM1,0x7F00\nOPT_WM2,0x0\nOPT_WRPA,0x7F\nOPT_WRPB,0x7F\nOPT_WM3,0x7F00\n");
        ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("firmware.elf")));
        QByteArray image = bytePattern(2000, 9);
        image.replace(1500, 4, QByteArray::fromHex("91293723"));
        write("image.bin", image);
        const QString privateKey = makePrivateKey(folder.path(), "key.pem", kP256);
        ASSERT_FALSE(privateKey.isEmpty());
        ASSERT_FALSE(makePublicKey(folder.path(), privateKey, "owner.pem").isEmpty());
        write("blob.bin", bytePattern(148, 10));
        const P256KeyPair engine = makeP256KeyPair(folder.path(), "engine");
        const P256KeyPair receiver = makeP256KeyPair(folder.path(), "receiver");
        ASSERT_TRUE(engine.valid() && receiver.valid());
        write("agreement.ini", agreementSettings(engine, receiver));
        write("data.bin", bytePattern(100, 11));
        write("k.bin", bytePattern(32, 12));
        write("u.xml", ulkTemplate());
        write("mcu.xml", mcubootTemplate());
        int seed = 20;
        for (const char* name : kEarlierOutputs)
            write(name, "earlier " + QByteArray(name) + bytePattern(8, seed++));
    }

    CliOptions options() const
    {
        CliOptions o;
        o.program = program;
        o.set = QStringList{kSettingsVariable + "=" + path("agreement.ini"), "HOME=" + path("home"), "USER=tester"};
        o.unset = QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_STDERR", "IMGTOOL_STANDIN_EXIT",
                              "IMGTOOL_STANDIN_CRASH", "IMGTOOL_STANDIN_PROMPT", "IMGTOOL_STANDIN_IMAGE",
                              "IMGTOOL_STANDIN_SILENT"};
        return o;
    }

    // Every file of the run's folder with its bytes, a folder in a
    // target's place included; of the program's folder only the password
    // file, and nothing of the home folder (imgtool's command log).
    std::map<QString, QByteArray> snapshot() const
    {
        std::map<QString, QByteArray> files;
        const QDir root(folder.path());
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = root.relativeFilePath(it.next());
            if ((!name.startsWith("app/") || name == "app/password.bin") && !name.startsWith("home/"))
                files[name] = readWhole(path(name));
        }
        return files;
    }

    // The names of the files that differ between two snapshots, appeared
    // or vanished.
    static QStringList changedFiles(const std::map<QString, QByteArray>& before,
                                    const std::map<QString, QByteArray>& after)
    {
        QStringList changed;
        for (const auto& [name, bytes] : after) {
            const auto earlier = before.find(name);
            if (earlier == before.end() || earlier->second != bytes)
                changed << name;
        }
        for (const auto& entry : before) {
            if (!after.count(entry.first))
                changed << entry.first;
        }
        return changed;
    }

    // A line that tells of a success; the signature step's own "SUCCESS "
    // comes before anything is written.
    static QStringList successLines(const CliRun& r)
    {
        static const QRegularExpression success(QStringLiteral("succes"), QRegularExpression::CaseInsensitiveOption);
        QStringList found = r.lines.filter(success);
        found.removeAll(QStringLiteral("SUCCESS "));
        return found;
    }

    // The last line that names the file `target` (by its name, not as the
    // start or end of a longer one); empty when none does.
    static QString lastLineNaming(const CliRun& r, const QString& target)
    {
        const QRegularExpression naming(QStringLiteral("(^|[^\\w.-])") + QRegularExpression::escape(target)
                                        + QStringLiteral("($|[^\\w.-])"));
        for (int i = r.lines.size(); i-- > 0;) {
            if (naming.match(r.lines[i]).hasMatch())
                return r.lines[i];
        }
        return QString();
    }

    // Why the folder `closed` cannot be made one that the run may not
    // write into; empty when it can. Root runs the program as nobody, to whom the
    // whole run folder is given; the folder of the target stays closed to
    // writes.
    QString closeFolder(const QString& closed)
    {
        if (::geteuid() == 0) {
            const QString missing = nobodyCannotRun(folder.path());
            if (!missing.isEmpty())
                return missing;
            // The program beside the password file, as nobody can run it:
            // taken from the copy of the program's folder that the runs as
            // nobody use when the built folder is closed to other users.
            const QDir app(path("app"));
            const QStringList programFiles = app.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            for (const QString& name : programFiles) {
                if (name != QLatin1String("password.bin") && !QFile::remove(app.filePath(name)))
                    return QStringLiteral("%1 cannot be replaced").arg(app.filePath(name));
            }
            if (copyInstalledProgramInto(app.path(), nobodyProgram()) != program)
                return QStringLiteral("the program cannot be copied into %1").arg(app.path());
            // Every file and folder of the run is given to nobody but the
            // program's own files, links to the copy nobody runs (giving a
            // hard link would give the copy itself).
            QDirIterator it(folder.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            QStringList entries{folder.path()};
            while (it.hasNext()) {
                const QString entry = it.next();
                const QFileInfo info(entry);
                if (info.absolutePath() == app.absolutePath() && entry != app.filePath(QStringLiteral("password.bin")))
                    continue;
                entries << entry;
            }
            for (const QString& entry : entries) {
                if (!OtherUser::giveLink(entry))
                    return QStringLiteral("%1 cannot be given to the user nobody").arg(entry);
            }
            for (const char* data : {"Template", "Utilities", "Quillon_CLI"}) {
                const QString used = path("app/") + QLatin1String(data);
                if (QFileInfo::exists(used) && !OtherUser::reaches(used, R_OK | X_OK))
                    return QStringLiteral("the user nobody cannot reach %1").arg(used);
            }
            asNobody = true;
        }
        // Open to all but for writes, whoever runs.
        closedFolder = QFile::encodeName(closed);
        return ::chmod(closedFolder.constData(), 0555) == 0 ? QString()
                                                            : QStringLiteral("%1 cannot be made read-only").arg(closed);
    }

    void TearDown() override
    {
        // Writable again, so that the scratch folder can go.
        if (!closedFolder.isEmpty())
            ::chmod(closedFolder.constData(), 0755);
        CommandTest::TearDown();
    }

    CliRun runClosed(const QStringList& line)
    {
        return asNobody ? runCliAsNobody(line, folder.path(), options()) : runCli(line, folder.path(), options());
    }

    QString program;
    QByteArray closedFolder;
    bool asNobody = false;
};

// What became of the earlier files, as the last line naming the failed file
// says it.
const QRegularExpression kEarlierFilesSaid(
    QStringLiteral("(the earlier (file|image)( .+)? is kept|the earlier files are kept|nothing was written)"));
// The warning before a file that exists is replaced.
const QRegularExpression kOverwriteWarning(QStringLiteral("The file (.+) already exists, it will be overwritten"));

// The new bytes of `target` cannot take its place.
struct WriteCase {
    const char* name;
    QStringList line;
    const char* target;
    // A folder in the target's place; a file-size limit that the target's
    // bytes exceed; the target's folder one that the user may not write.
    enum Method { FolderInPlace, SizeLimit, ReadOnlyFolder } method;
    // The file the failure names when it is not the target: a template in
    // the same read-only folder is refused before any work, since its values
    // could not be saved back beside the key file or image.
    const char* refused = nullptr;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class FailedWrite : public WriteFailures, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(FailedWrite, EndsTheRunWithoutSuccessAndKeepsEveryEarlierFile)
{
    const WriteCase& c = GetParam();
    if (c.method == WriteCase::FolderInPlace) {
        ASSERT_TRUE(QFile::remove(path(c.target)));
        ASSERT_TRUE(QDir(folder.path()).mkpath(QString::fromLatin1(c.target) + "/inside"));
        write(QString::fromLatin1(c.target) + "/inside/kept", "kept");
    }
    if (c.method == WriteCase::ReadOnlyFolder) {
        const QString missing = closeFolder(QFileInfo(path(c.target)).absolutePath());
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
    }
    const auto before = snapshot();
    const CliRun r = c.method == WriteCase::SizeLimit ? runCliUnderFileSizeLimit(kLimitKib, c.line, folder.path(),
                                                                                 options())
                     : c.method == WriteCase::ReadOnlyFolder ? runClosed(c.line)
                                                             : runCli(c.line, folder.path(), options());
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_NE(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(successLines(r), QStringList()) << r.rawOutput.constData();
    EXPECT_FALSE(r.lines.filter(QRegularExpression(QStringLiteral("^Error: "))).isEmpty()) << r.rawOutput.constData();
    // The failed file, and every file the run warned it would overwrite,
    // is last named with what became of the earlier files.
    QStringList named{QFileInfo(QString::fromLatin1(c.refused ? c.refused : c.target)).fileName()};
    for (const QString& line : r.lines) {
        const QRegularExpressionMatch warning = kOverwriteWarning.match(line);
        if (warning.hasMatch())
            named << QFileInfo(warning.captured(1)).fileName();
    }
    for (const QString& name : named) {
        const QString said = lastLineNaming(r, name);
        EXPECT_TRUE(kEarlierFilesSaid.match(said).hasMatch())
            << name.toStdString() << ": " << said.toStdString() << "\n" << r.rawOutput.constData();
    }
    EXPECT_EQ(changedFiles(before, snapshot()), QStringList()) << r.rawOutput.constData();
    EXPECT_EQ(hiddenEntries(folder.path()), QStringList());
    EXPECT_EQ(hiddenEntries(path("app")), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    CommandsByWrites, FailedWrite,
    ::testing::Values(WriteCase{"KpvPackage", kKpv, "out.kpv", WriteCase::FolderInPlace},
                      WriteCase{"KpvPackageOverTheSizeLimit", kKpv, "out.kpv", WriteCase::SizeLimit},
                      WriteCase{"KpvxPackage", kKpvx, "out.kpvx", WriteCase::FolderInPlace},
                      WriteCase{"SignedImage", kSign, "out.bin", WriteCase::FolderInPlace},
                      WriteCase{"SignPublicKey", kSign, "PublicKey.bin", WriteCase::FolderInPlace},
                      WriteCase{"ZvlModule", kZvl, "out.zvl", WriteCase::FolderInPlace},
                      WriteCase{"ZvlClearElf", kZvl, "clear.elf", WriteCase::FolderInPlace},
                      WriteCase{"OrxHeader", kOrx, "out.orxh", WriteCase::FolderInPlace},
                      WriteCase{"OrxImage", kOrx, "out.orx", WriteCase::FolderInPlace},
                      WriteCase{"YqtPayload", kYqt, "out.yqt", WriteCase::FolderInPlace},
                      WriteCase{"GpdataOutput", kGpdata, "out.gp", WriteCase::FolderInPlace},
                      WriteCase{"UlkKeyFile", kUlk, "out.ulk", WriteCase::FolderInPlace},
                      WriteCase{"UlkPasswordFile", kUlk, "app/password.bin", WriteCase::FolderInPlace},
                      WriteCase{"UlkTemplateWriteBack", kUlk, "u.xml", WriteCase::SizeLimit},
                      WriteCase{"McuBootImage", kPb, "img.bin", WriteCase::FolderInPlace},
                      WriteCase{"McuBootTemplateWriteBack", kPb, "mcu.xml", WriteCase::SizeLimit},
                      WriteCase{"KpvPackageInAReadOnlyFolder", kKpv, "out.kpv", WriteCase::ReadOnlyFolder},
                      WriteCase{"KpvxPackageInAReadOnlyFolder", kKpvx, "out.kpvx", WriteCase::ReadOnlyFolder},
                      WriteCase{"SignedImageInAReadOnlyFolder", kSign, "out.bin", WriteCase::ReadOnlyFolder},
                      WriteCase{"ZvlModuleInAReadOnlyFolder", kZvl, "out.zvl", WriteCase::ReadOnlyFolder},
                      WriteCase{"OrxHeaderInAReadOnlyFolder", kOrx, "out.orxh", WriteCase::ReadOnlyFolder},
                      WriteCase{"YqtPayloadInAReadOnlyFolder", kYqt, "out.yqt", WriteCase::ReadOnlyFolder},
                      WriteCase{"GpdataOutputInAReadOnlyFolder", kGpdata, "out.gp", WriteCase::ReadOnlyFolder},
                      WriteCase{"UlkKeyFileInAReadOnlyFolder", kUlk, "out.ulk", WriteCase::ReadOnlyFolder, "u.xml"},
                      WriteCase{"UlkPasswordFileInAReadOnlyFolder", kUlk, "app/password.bin",
                                WriteCase::ReadOnlyFolder},
                      WriteCase{"McuBootImageInAReadOnlyFolder", kPb, "img.bin", WriteCase::ReadOnlyFolder, "mcu.xml"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The same command lines with nothing in the way write every file and say
// so: the failures above are those of the writes alone.
TEST_F(WriteFailures, SoundRunsWriteEveryFileAndSaySo)
{
    for (const QStringList& line : {kKpv, kKpvx, kSign, kZvl, kOrx, kYqt, kGpdata, kUlk, kPb}) {
        SCOPED_TRACE(line.join(' ').toStdString());
        const CliRun r = runCliUnderFileSizeLimit(4 * kLimitKib, line, folder.path(), options());
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_FALSE(successLines(r).isEmpty()) << r.rawOutput.constData();
    }
    EXPECT_NE(readWhole(path("u.xml")), ulkTemplate());
    EXPECT_NE(readWhole(path("mcu.xml")), mcubootTemplate());
    for (const char* name : kEarlierOutputs)
        EXPECT_FALSE(readWhole(path(name)).startsWith("earlier ")) << name;
}

// Every read of the written file fails: the output does not take the
// earlier one's place, which stays with every other earlier file.
struct ReadBackCase {
    const char* name;
    QStringList line;
    const char* output;
    QString error;
    QStringList absent = {}; // earlier files removed before the run
};

void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class FailedReadBack : public WriteFailures, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(FailedReadBack, KeepsTheEarlierFiles)
{
    const ReadBackCase& c = GetParam();
    for (const QString& name : c.absent)
        ASSERT_TRUE(QFile::remove(path(name)));
    const auto before = snapshot();
    CliOptions o = options();
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // The loader splits LD_PRELOAD at blanks, which the build path may
    // hold: the library goes by its bare name, found through
    // LD_LIBRARY_PATH.
    const QFileInfo library(QStringLiteral(QUILLON_FAILING_READS));
    o.set << QStringLiteral("LD_PRELOAD=") + library.fileName()
          << QStringLiteral("LD_LIBRARY_PATH=") + library.absolutePath()
          // The written file bears the hidden name of the output's.
          << QStringLiteral("QUILLON_FAIL_READ_NAME=.%1.").arg(QLatin1String(c.output))
          << QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                 + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan));
    const CliRun r = runCli(c.line, folder.path(), o);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(c.error)) << r.rawOutput.constData();
    EXPECT_EQ(successLines(r), QStringList()) << r.rawOutput.constData();
    EXPECT_EQ(changedFiles(before, snapshot()), QStringList());
    EXPECT_EQ(hiddenEntries(folder.path()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailedReadBack,
    ::testing::Values(ReadBackCase{"SignedImage", kSign, "out.bin",
                                   "Error: The signed image out.bin does not read back as it was written ("
                                       + UserLocale::reason(EIO) + "); the earlier files are kept"},
                      ReadBackCase{"SignedImageWithoutEarlierFiles", kSign, "out.bin",
                                   "Error: The signed image out.bin does not read back as it was written ("
                                       + UserLocale::reason(EIO) + "); nothing was written",
                                   {"out.bin", "PublicKey.bin"}},
                      ReadBackCase{"KpvPackage", kKpv, "out.kpv", "Error: Error while verifying the KPV file"}),
    [](const ::testing::TestParamInfo<ReadBackCase>& info) { return std::string(info.param.name); });

} // namespace
