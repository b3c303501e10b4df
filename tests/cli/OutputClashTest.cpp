// Outputs that name an input, refused before anything is written: the log
// file of "-l" naming any input or output of any command (opening the log
// empties it), and every output of every command naming one of the run's
// inputs or another of its outputs, however the name is spelled (as it is,
// through "..", a symbolic link or a hard link). Each refusal names both
// roles, ends with exit code 1, leaves every file of the run byte-identical
// and writes no log and no output. Also the signing command's image cut
// short while it is mapped.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "OpensslTool.h"

namespace {

const QStringList kP256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};

// The files that the command lines below name, with their contents.
const char* const kInputs[] = {"fw.hex",   "fw.bin",  "ext.bin", "key.bin", "nonce.bin", "nonce16.bin", "ob.csv",
                               "kx.csv",   "mod.zvl", "k.ulk", "k2.ulk", "skpv.bin", "app.elf", "sv.bin",     "blob.bin",
                               "owner.pem", "perso.bin", "data.bin", "image.bin", "t.xml", "u1.xml", "u2.xml"};

class CommandFiles : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        int seed = 1;
        for (const char* name : kInputs)
            write(name, bytePattern(64, seed++));
        ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", kP256).isEmpty());
        // Earlier outputs, which must survive too.
        for (const char* name : {"out.kpv", "out.zvl", "out3.zvl", "clear.elf", "out.orxh", "out.orx", "out.yqt",
                                 "out.gp", "out.bin", "PublicKey.bin", "img.bin"})
            write(name, bytePattern(32, seed++));
        // An MCUboot template whose parameters name a key, an image and an
        // output of their own.
        write("mcu.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<McubootFormat>\n\t\t<GlobalParam>"
              "<Command>sign</Command></GlobalParam>\n"
              "\t\t<Param>\n\t\t\t<Name>Key</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Command>-k</Command>\n"
              "\t\t\t<Default>key.pem</Default>\n\t\t</Param>\n"
              "\t\t<Param>\n\t\t\t<Name>Image</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Default>image.bin</Default>\n"
              "\t\t</Param>\n"
              "\t\t<Output>\n\t\t\t<Name>Out</Name>\n\t\t\t<Default>img.bin</Default>\n\t\t</Output>\n"
              "\t</McubootFormat>\n</Root>\n");
    }

    // Every file in the folder with its bytes.
    std::map<QString, QByteArray> snapshot() const
    {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            files[name] = readWhole(path(name));
        return files;
    }
};

struct ClashCase {
    const char* name;
    QStringList line; // the command line, without the log option
    const char* logFile;
    const char* role;
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class LogFileNamesRunFile : public CommandFiles, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(LogFileNamesRunFile, IsRefusedBeforeAnythingIsOpened)
{
    const ClashCase& c = GetParam();
    const auto before = snapshot();
    QStringList arguments = c.line;
    arguments << "-l" << c.logFile;
    const CliRun r = run(arguments);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
    const QString expected = QStringLiteral("Error: The log file %1 names the same file as %2")
                                 .arg(QLatin1String(c.logFile), QLatin1String(c.role));
    EXPECT_TRUE(r.hasLine(expected)) << "missing: " << expected.toStdString() << "\n" << r.rawOutput.constData();
    // The refusal is the last word: no command ran.
    EXPECT_EQ(r.lines.filter(QStringLiteral("Error: ")).size(), 1) << r.rawOutput.constData();
    EXPECT_EQ(snapshot(), before);
}

const QStringList kKpv{"-kpv", "-fir", "fw.hex", "-fir", "fw.bin", "0x08000000", "-firx", "ext.bin", "0x90000000",
                       "0", "0", "0x20000000", "-k", "key.bin", "-n", "nonce.bin", "-v", "1", "-ob", "ob.csv",
                       "-kx", "kx.csv", "-m", "mod.zvl", "-ulk", "k.ulk", "k2.ulk", "-skpv", "skpv.bin",
                       "-o", "out.kpv", "-hsm", "-k", "key.bin", "-pd", "perso.bin"};
const QStringList kSign{"-sign", "-bin", "image.bin", "-prvk", "key.pem", "-v", "1", "-o", "out.bin"};
const QStringList kZvl{"-zvl", "-elf", "app.elf", "-s", ".text", "-k", "key.bin", "-n", "nonce.bin", "-sv",
                       "sv.bin", "-o", "out.zvl", "-c", "clear.elf"};
const QStringList kOrx{"-orx", "-fir", "fw.bin", "-k", "key.bin", "-n", "nonce.bin", "-v", "1",
                       "-oh", "out.orxh", "-os", "out.orx"};
const QStringList kYqt{"-yqt", "-b", "blob.bin", "-pk", "owner.pem", "-k", "key.bin", "-n", "nonce16.bin",
                       "-ru", "0x1", "-rr", "0x2", "-o", "out.yqt"};
const QStringList kHsm{"-hsm", "-k", "key.bin", "-n", "nonce.bin", "-pd", "perso.bin", "-mc", "1", "-id", "x"};
const QStringList kGpdata{"-gpdata", "data.bin", "out.gp"};
const QStringList kMcuBoot{"-pb", "mcu.xml"};
const QStringList kUlk{"-ulk", "u1.xml", "-x", "u2.xml"};

INSTANTIATE_TEST_SUITE_P(
    Commands, LogFileNamesRunFile,
    ::testing::Values(
        ClashCase{"KpvFirmware", kKpv, "fw.hex", "the firmware file of the kpv command"},
        ClashCase{"KpvRawFirmware", kKpv, "fw.bin", "the firmware file of the kpv command"},
        ClashCase{"KpvExternalFirmware", kKpv, "ext.bin", "the external firmware file of the kpv command"},
        ClashCase{"KpvKey", kKpv, "key.bin", "the key file of the kpv command"},
        ClashCase{"KpvNonce", kKpv, "nonce.bin", "the nonce file of the kpv command"},
        ClashCase{"KpvOptionBytes", kKpv, "ob.csv", "the option bytes file of the kpv command"},
        ClashCase{"KpvKeyAreas", kKpv, "kx.csv", "the key area file of the kpv command"},
        ClashCase{"KpvModule", kKpv, "mod.zvl", "the ZVL module file of the kpv command"},
        ClashCase{"KpvUlkKeyFile", kKpv, "k.ulk", "the ULK key file of the kpv command"},
        ClashCase{"KpvSecondUlkKeyFile", kKpv, "k2.ulk", "the ULK key file of the kpv command"},
        ClashCase{"KpvSkpv", kKpv, "skpv.bin", "the SKPV file of the kpv command"},
        ClashCase{"KpvOutput", kKpv, "out.kpv", "the output file of the kpv command"},
        ClashCase{"HsmAfterKpv", kKpv, "perso.bin", "the perso data file of the hsm command"},
        ClashCase{"SignImage", kSign, "image.bin", "the input image file of the sign command"},
        ClashCase{"SignKey", kSign, "key.pem", "the private key file of the sign command"},
        ClashCase{"SignPublicKey", kSign, "PublicKey.bin", "the public key file of the sign command"},
        ClashCase{"SignOutput", kSign, "out.bin", "the output file of the sign command"},
        ClashCase{"ZvlElf", kZvl, "app.elf", "the ELF file of the zvl command"},
        ClashCase{"ZvlKey", kZvl, "key.bin", "the key file of the zvl command"},
        ClashCase{"ZvlNonce", kZvl, "nonce.bin", "the nonce file of the zvl command"},
        ClashCase{"ZvlSecurityVersion", kZvl, "sv.bin", "the security version file of the zvl command"},
        ClashCase{"ZvlOutput", kZvl, "out.zvl", "the output file of the zvl command"},
        ClashCase{"ZvlNumberedModule", kZvl, "out3.zvl",
                  "a module numbered after the output file of the zvl command"},
        ClashCase{"ZvlClearCopy", kZvl, "clear.elf", "the clear ELF file of the zvl command"},
        ClashCase{"OrxFirmware", kOrx, "fw.bin", "the firmware file of the orx command"},
        ClashCase{"OrxHeader", kOrx, "out.orxh", "the output header file of the orx command"},
        ClashCase{"OrxImage", kOrx, "out.orx", "the output orx file of the orx command"},
        ClashCase{"YqtBlob", kYqt, "blob.bin", "the blob file of the yqt command"},
        ClashCase{"YqtOwnerKey", kYqt, "owner.pem", "the public key file of the yqt command"},
        ClashCase{"YqtNonce", kYqt, "nonce16.bin", "the nonce file of the yqt command"},
        ClashCase{"YqtOutput", kYqt, "out.yqt", "the output file of the yqt command"},
        ClashCase{"HsmKey", kHsm, "key.bin", "the key file of the hsm command"},
        ClashCase{"HsmPersoData", kHsm, "perso.bin", "the perso data file of the hsm command"},
        ClashCase{"GpdataInput", kGpdata, "data.bin", "the input file of the gpdata command"},
        ClashCase{"GpdataOutput", kGpdata, "out.gp", "the output file of the gpdata command"},
        ClashCase{"McuBootTemplate", kMcuBoot, "mcu.xml", "the template file of the pb command"},
        ClashCase{"McuBootKey", kMcuBoot, "key.pem", "the file of the Key parameter of the pb command"},
        ClashCase{"McuBootImage", kMcuBoot, "image.bin", "the file of the Image parameter of the pb command"},
        ClashCase{"McuBootOutput", kMcuBoot, "img.bin", "the output image of the pb command"},
        ClashCase{"UlkTemplate", kUlk, "u1.xml", "the template file of the ulk command"},
        ClashCase{"UlkLaterTemplate", kUlk, "u2.xml", "the template file of the ulk command"}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

// Other spellings of one file: a path through another folder, a symbolic
// link to the key, a hard link to it, and the default log name beside the
// program when the program's folder holds the input.
TEST_F(CommandFiles, OtherSpellingsOfAnInputAreRefusedToo)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(path("key.bin"), path("link.log")));
    ASSERT_EQ(::link(QFile::encodeName(path("key.bin")).constData(), QFile::encodeName(path("hard.log")).constData()),
              0);
    const auto before = snapshot();
    for (const char* log : {"sub/../key.bin", "link.log", "hard.log"}) {
        SCOPED_TRACE(log);
        QStringList arguments = kOrx;
        arguments << "-l" << QString::fromLatin1(log);
        const CliRun r = run(arguments);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Error: The log file %1 names the same file as the key file of the orx "
                                             "command")
                                  .arg(QLatin1String(log))))
            << r.rawOutput.constData();
        EXPECT_EQ(snapshot(), before);
    }

    // The log goes to "trace.log" beside the program when no name is given.
    ASSERT_TRUE(QDir(folder.path()).mkdir("prog"));
    const QString program = copyProgramInto(path("prog"));
    ASSERT_FALSE(program.isEmpty());
    ASSERT_TRUE(writeWhole(path("prog/trace.log"), "the firmware"));
    CliOptions options;
    options.program = program;
    const CliRun r = run({"-orx", "-fir", path("prog/trace.log"), "-k", "key.bin", "-l"}, options);
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Error: The log file %1 names the same file as the firmware file of the orx "
                                         "command")
                              .arg(QFileInfo(program).absolutePath() + QStringLiteral("/trace.log"))))
        << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("prog/trace.log")), QByteArray("the firmware"));
}

// The KPV command's key-file option "-ulk" is no ULK command: the entries
// after it name no ULK template, so a log named like one of their values is
// the KPV run's own log.
TEST_F(CommandFiles, KpvKeyFileOptionNamesNoUlkTemplate)
{
    const CliRun r = run({"-kpv", "-fir", "fw.hex", "-ulk", "k.ulk", "-v", "1", "-l", "1"});
    ASSERT_TRUE(r.finished);
    for (const QString& line : r.lines)
        EXPECT_FALSE(line.contains(QLatin1String("template file of the ulk command"))) << r.rawOutput.constData();
    EXPECT_TRUE(QFile::exists(path("1")));
}

// A log file of its own still gets every line of the run.
TEST_F(CommandFiles, ALogOfItsOwnIsWritten)
{
    const CliRun r = run({"-gpdata", "data.bin", "-l", "run.log"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(readWhole(path("run.log")).contains("You need to specify the input perso data file and the output file"));
}

// The signed image may not take the private key's place, whatever the key
// is called: a key named "*.bin" or an output that links to the key.
TEST_F(CommandFiles, SignedImageNamingThePrivateKeyIsRefused)
{
    ASSERT_TRUE(QFile::copy(path("key.pem"), path("key-copy.bin")));
    ASSERT_TRUE(QFile::link(path("key.pem"), path("linked.bin")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
    struct Case {
        const char* key;
        const char* output;
    };
    for (const Case& c : {Case{"key-copy.bin", "key-copy.bin"}, Case{"key-copy.bin", "sub/../key-copy.bin"},
                          Case{"key.pem", "linked.bin"}}) {
        SCOPED_TRACE(c.output);
        QFile::remove(path("PublicKey.bin"));
        const auto before = snapshot();
        const CliRun r = run({"-sign", "-bin", "image.bin", "-prvk", c.key, "-v", "1", "-o", c.output});
        expectRefused(r, QStringLiteral("The output file %1 names the same file as the private key file")
                             .arg(QLatin1String(c.output)));
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(QFile::exists(path("PublicKey.bin")));
    }
}

// The signing command's image cut short by another program right after the
// command mapped it (a preloaded library cuts it): a clear error naming the
// file instead of the end of the process by SIGBUS, and nothing written.
TEST_F(CommandFiles, ImageCutShortWhileMappedIsAnError)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    // The marker near the end: the search and the hash read every page.
    QByteArray image(static_cast<int>(3 * page), '\x07');
    image.replace(image.size() - 8, 4, QByteArray::fromHex("91293723"));
    write("image.bin", image);
    QFile::remove(path("PublicKey.bin"));
    const auto before = snapshot();

    CliOptions options;
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // The loader splits LD_PRELOAD at blanks, which the build path may hold:
    // the library goes by its bare name, found in its folder through
    // LD_LIBRARY_PATH, which is split at colons only (the folder holds no
    // other library).
    const QFileInfo cutter(QStringLiteral(QUILLON_CUT_AFTER_MAP));
    options.set = QStringList{QStringLiteral("LD_PRELOAD=") + cutter.fileName(),
                              QStringLiteral("LD_LIBRARY_PATH=") + cutter.absolutePath(),
                              QStringLiteral("QUILLON_CUT_FILE=") + QFileInfo(path("image.bin")).canonicalFilePath(),
                              QStringLiteral("QUILLON_CUT_SIZE=%1").arg(page),
                              // The preloaded library comes before the sanitizer's runtime.
                              QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                                  + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan))};
    const CliRun r = run({"-sign", "-bin", "image.bin", "-prvk", "key.pem", "-v", "1", "-o", "out.bin"}, options);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData() << r.errorOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Error: The file image.bin was cut short by another program while it was "
                                         "read: nothing is signed or written")))
        << r.rawOutput.constData();
    // Only the image changed (cut short); no signature, no public key.
    auto after = snapshot();
    EXPECT_EQ(after["image.bin"], image.left(static_cast<int>(page)));
    after["image.bin"] = image;
    EXPECT_EQ(after, before);
}

// A ULK template with a key file, a password and its output "@".
QByteArray ulkTemplate(const QString& output)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<Obdata>\n"
           "\t\t<Info><ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>"
           "<GlobalAlign>1</GlobalAlign></Info>\n"
           "\t\t<File><Name>K</Name><Default>k.bin</Default></File>\n"
           "\t\t<Text><Name>P</Name><Width>16</Width><MinWidth>4</MinWidth><Default>pass</Default></Text>\n"
           "\t\t<Output><Name>Out</Name><Default>"
        + output.toUtf8() + "</Default></Output>\n\t</Obdata>\n</Root>\n";
}

// An MCUboot template like mcu.xml with the output "@".
QByteArray mcubootTemplate(const QString& output)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<McubootFormat>\n\t\t<GlobalParam>"
           "<Command>sign</Command></GlobalParam>\n"
           "\t\t<Param>\n\t\t\t<Name>Key</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Command>-k</Command>\n"
           "\t\t\t<Default>key.pem</Default>\n\t\t</Param>\n"
           "\t\t<Param>\n\t\t\t<Name>Image</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Default>image.bin</Default>\n"
           "\t\t</Param>\n"
           "\t\t<Output>\n\t\t\t<Name>Out</Name>\n\t\t\t<Default>"
        + output.toUtf8() + "</Default>\n\t\t</Output>\n\t</McubootFormat>\n</Root>\n";
}

// One output (or log) named like one input of its run. "@" in the line or
// in the template stands for the spelled name, "#name" in the line for the
// file's path in the run's folder; in the message, "%1" stands for the
// spelled name and "%2" for the run's folder.
struct OutputCase {
    const char* name;
    QStringList line;
    const char* input;
    const char* message;
    enum Template { None, McuBoot, Ulk } templateKind = None;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// The ways one file is named: as it is, through "..", through a symbolic
// link and through a hard link.
const char* const kSpellings[] = {"plain", "dotdot", "symlink", "hardlink"};

class SpelledFiles : public CommandFiles {
protected:
    // `input` spelled the way `spelling` says; the link is made here.
    QString spelled(const QString& input, const QString& spelling)
    {
        if (spelling == QLatin1String("dotdot")) {
            QDir(folder.path()).mkdir("sub");
            return QStringLiteral("sub/../") + input;
        }
        if (spelling == QLatin1String("symlink")) {
            const QString link = QStringLiteral("sym-") + QString(input).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (!QFileInfo(path(link)).isSymLink()) {
                EXPECT_TRUE(QFile::link(path(input), path(link)));
            }
            return link;
        }
        if (spelling == QLatin1String("hardlink")) {
            const QString link = QStringLiteral("hard-") + QString(input).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (!QFileInfo::exists(path(link))) {
                EXPECT_EQ(::link(QFile::encodeName(path(input)).constData(), QFile::encodeName(path(link)).constData()),
                          0);
            }
            return link;
        }
        return input;
    }
};

class OutputNamesInput : public SpelledFiles, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputNamesInput, IsRefusedWithBothRolesAndNothingChanges)
{
    const OutputCase& c = GetParam();
    CliOptions options;
    if (c.templateKind == OutputCase::Ulk) {
        // The program in a folder of its own, where the ULK command writes
        // its password file.
        ASSERT_TRUE(QDir(folder.path()).mkdir("app"));
        options.program = copyProgramInto(path("app"));
        ASSERT_FALSE(options.program.isEmpty());
        const QString bin = QFileInfo(cliProgramPath()).absolutePath();
        for (const char* data : {"Template", "Utilities"})
            ASSERT_TRUE(QFile::link(bin + QLatin1Char('/') + QLatin1String(data), path("app/") + QLatin1String(data)));
        write("k.bin", bytePattern(48, 99));
        write("app/password.bin", "old password");
        write("a.ulk", "old key file");
    }
    for (const char* spelling : kSpellings) {
        SCOPED_TRACE(spelling);
        const QString name = spelled(QLatin1String(c.input), QLatin1String(spelling));
        if (c.templateKind == OutputCase::McuBoot)
            write("mcu.xml", mcubootTemplate(name));
        else if (c.templateKind == OutputCase::Ulk)
            write("u.xml", ulkTemplate(QStringList(c.line).contains("-l") ? QStringLiteral("a.ulk") : name));
        QStringList arguments;
        for (const QString& argument : c.line) {
            if (argument == QLatin1String("@"))
                arguments << name;
            else
                arguments << (argument.startsWith(QLatin1Char('#')) ? path(argument.mid(1)) : argument);
        }
        const auto before = snapshot();
        const CliRun r = run(arguments, options);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        const QString expected = QStringLiteral("Error: ")
                                 + QString::fromUtf8(c.message)
                                       .replace(QLatin1String("%1"), name)
                                       .replace(QLatin1String("%2"), folder.path());
        EXPECT_TRUE(r.hasLine(expected)) << "missing: " << expected.toStdString() << "\n" << r.rawOutput.constData();
        EXPECT_EQ(r.lines.filter(QStringLiteral("Error: ")).size(), 1) << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("success")) << r.rawOutput.constData();
        EXPECT_EQ(snapshot(), before);
        if (c.templateKind == OutputCase::Ulk) {
            EXPECT_EQ(readWhole(path("app/password.bin")), QByteArray("old password"));
        }
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    }
}

const QStringList kMcuBootInFolder{"-pb", "#mcu.xml"};

QStringList withOutput(QStringList line, const QString& option)
{
    line[line.indexOf(option) + 1] = QStringLiteral("@");
    return line;
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, OutputNamesInput,
    ::testing::Values(
        OutputCase{"KpvOverFirmware", withOutput(kKpv, "-o"), "fw.hex",
                   "The output file %1 names the same file as the firmware file"},
        OutputCase{"KpvOverKey", withOutput(kKpv, "-o"), "key.bin",
                   "The output file %1 names the same file as the key file"},
        OutputCase{"KpvOverUlkKeyFile", withOutput(kKpv, "-o"), "k2.ulk",
                   "The output file %1 names the same file as the ULK key file"},
        OutputCase{"SignOverImage", withOutput(kSign, "-o"), "image.bin",
                   "The output file %1 names the same file as the input image file"},
        OutputCase{"SignOverPrivateKey", withOutput(kSign, "-o"), "key.pem",
                   "The output file %1 names the same file as the private key file"},
        OutputCase{"SignOverPublicKey", withOutput(kSign, "-o"), "PublicKey.bin",
                   "The output file %1 names the same file as the public key file"},
        OutputCase{"ZvlOverElf", withOutput(kZvl, "-o"), "app.elf",
                   "The output file %1 names the same file as the ELF file"},
        OutputCase{"ZvlOverSecurityVersion", withOutput(kZvl, "-o"), "sv.bin",
                   "The output file %1 names the same file as the security version file"},
        OutputCase{"ZvlClearCopyOverNonce", withOutput(kZvl, "-c"), "nonce.bin",
                   "The clear ELF file %1 names the same file as the nonce file"},
        OutputCase{"OrxHeaderOverFirmware", withOutput(kOrx, "-oh"), "fw.bin",
                   "The output header file %1 names the same file as the firmware file"},
        OutputCase{"OrxImageOverKey", withOutput(kOrx, "-os"), "key.bin",
                   "The output orx file %1 names the same file as the key file"},
        OutputCase{"OrxImageOverHeader", withOutput(kOrx, "-os"), "out.orxh",
                   "The output orx file %1 names the same file as the output header file"},
        OutputCase{"YqtOverBlob", withOutput(kYqt, "-o"), "blob.bin",
                   "The output file %1 names the same file as the blob file"},
        OutputCase{"YqtOverOwnerKey", withOutput(kYqt, "-o"), "owner.pem",
                   "The output file %1 names the same file as the public key file"},
        OutputCase{"GpdataOverInput", QStringList{"-gpdata", "data.bin", "@"}, "data.bin",
                   "The output file %1 names the same file as the input file"},
        OutputCase{"McuBootOverTemplate", kMcuBootInFolder, "mcu.xml",
                   "The output image %2/%1 names the same file as the template file %2/mcu.xml; nothing was written ",
                   OutputCase::McuBoot},
        OutputCase{"McuBootOverKey", kMcuBootInFolder, "key.pem",
                   "The output image %2/%1 names the same file as the file of the Key parameter %2/key.pem; nothing "
                   "was written ",
                   OutputCase::McuBoot},
        OutputCase{"McuBootOverImage", kMcuBootInFolder, "image.bin",
                   "The output image %2/%1 names the same file as the file of the Image parameter %2/image.bin; "
                   "nothing was written ",
                   OutputCase::McuBoot},
        OutputCase{"UlkOverTemplate", QStringList{"-ulk", "#u.xml"}, "u.xml",
                   "The output file %2/%1 names the same file as the template %2/u.xml; nothing was written ",
                   OutputCase::Ulk},
        OutputCase{"UlkOverKeyFile", QStringList{"-ulk", "#u.xml"}, "k.bin",
                   "The output file %2/%1 names the same file as the key file of K %2/k.bin; nothing was written ",
                   OutputCase::Ulk},
        OutputCase{"UlkLogOverKeyFile", QStringList{"-ulk", "#u.xml", "-l", "@"}, "k.bin",
                   "The log file %1 names the same file as the key file of K of the ulk command", OutputCase::Ulk},
        OutputCase{"UlkLogOverOutput", QStringList{"-ulk", "#u.xml", "-l", "@"}, "a.ulk",
                   "The log file %1 names the same file as the output file of the ulk command", OutputCase::Ulk},
        OutputCase{"UlkLogOverPasswordFile", QStringList{"-ulk", "#u.xml", "-l", "@"}, "app/password.bin",
                   "The log file %1 names the same file as the password file of the ulk command",
                   OutputCase::Ulk}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// Every file that a command writes, named as each file it reads, in each
// spelling. A file the command names itself (an output option's value) is
// spelled in its option; a file it derives from another (PublicKey.bin
// beside the key, the numbered ZVL modules) is the input spelled in the
// input's option (as it is, through "..") or a link to the input in the
// derived file's place (symbolic, hard).
struct WrittenFile {
    const char* role;
    const char* option;   // the option whose value names it, or nullptr
    const char* derived;  // else the file's path in the run's folder
};

struct ReadFile {
    const char* file;  // the value in the command line
    const char* role;
};

struct CommandTable {
    const char* name;
    QStringList line;
    std::vector<ReadFile> inputs;
    std::vector<WrittenFile> written;
};

struct WrittenAsInput {
    std::string name;
    QStringList line;
    ReadFile input;
    WrittenFile written;
};

void PrintTo(const WrittenAsInput& c, std::ostream* os) { *os << c.name; }

// The ZVL command with inputs that it reads whole before it knows its
// modules, and a section of two modules (zout0.zvl, zout1.zvl).
const QStringList kZvlTwoModules{"-zvl", "-elf", "limit.elf", "-s", ".zvl_over", "-k", "zkey.bin", "-n",
                                 "znonce.bin", "-sv", "zsv.bin", "-o", "zout.zvl", "-c", "clear.elf"};

std::vector<CommandTable> commandTables()
{
    const WrittenFile output{"output file", "-o", nullptr};
    return {
        {"Kpv",
         QStringList(kKpv.mid(0, kKpv.indexOf("-hsm"))),
         {{"fw.hex", "firmware file"}, {"fw.bin", "firmware file"}, {"ext.bin", "external firmware file"},
          {"key.bin", "key file"}, {"nonce.bin", "nonce file"}, {"ob.csv", "option bytes file"},
          {"kx.csv", "key area file"}, {"mod.zvl", "ZVL module file"}, {"k.ulk", "ULK key file"},
          {"k2.ulk", "ULK key file"}, {"skpv.bin", "SKPV file"}},
         {output}},
        {"Sign",
         kSign,
         {{"image.bin", "input image file"}, {"key.pem", "private key file"}},
         {output, {"public key file", nullptr, "PublicKey.bin"}}},
        {"Zvl",
         kZvl,
         {{"app.elf", "ELF file"}, {"key.bin", "key file"}, {"nonce.bin", "nonce file"},
          {"sv.bin", "security version file"}},
         {output, {"clear ELF file", "-c", nullptr}}},
        {"ZvlModules",
         kZvlTwoModules,
         {{"limit.elf", "" /* under a module's name no ELF file to the loader */}, {"zkey.bin", "key file"}, {"znonce.bin", "nonce file"},
          {"zsv.bin", "security version file"}},
         {{"ZVL module file", nullptr, "zout0.zvl"}, {"ZVL module file", nullptr, "zout1.zvl"}}},
        {"Orx",
         kOrx,
         {{"fw.bin", "firmware file"}, {"key.bin", "key file"}, {"nonce.bin", "nonce file"}},
         {{"output header file", "-oh", nullptr}, {"output orx file", "-os", nullptr}}},
        {"Yqt",
         kYqt,
         {{"blob.bin", "blob file"}, {"owner.pem", "public key file"}, {"key.bin", "key file"},
          {"nonce16.bin", "nonce file"}},
         {output}},
        {"Gpdata", kGpdata, {{"data.bin", "input file"}}, {{"output file", "out.gp", nullptr}}},
    };
}

std::vector<WrittenAsInput> writtenAsInputCases()
{
    std::vector<WrittenAsInput> cases;
    for (const CommandTable& command : commandTables()) {
        for (const WrittenFile& written : command.written) {
            for (const ReadFile& input : command.inputs) {
                std::string name = std::string(command.name) + "_" + (written.option ? written.option : written.derived)
                                   + "_as_" + input.file;
                for (char& c : name) {
                    if (!std::isalnum(static_cast<unsigned char>(c)))
                        c = '_';
                }
                cases.push_back({name, command.line, input, written});
            }
        }
    }
    return cases;
}

class WrittenFileNamesInput : public SpelledFiles, public ::testing::WithParamInterface<WrittenAsInput> {
protected:
    void SetUp() override
    {
        SpelledFiles::SetUp();
        ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/zvl-limit.elf"), path("limit.elf")));
        write("zkey.bin", bytePattern(16, 41));
        write("znonce.bin", bytePattern(12, 42));
        write("zsv.bin", bytePattern(16, 43));
        // Earlier modules, which must survive.
        write("zout0.zvl", bytePattern(20, 44));
        write("zout1.zvl", bytePattern(20, 45));
    }
};

TEST_P(WrittenFileNamesInput, IsRefusedBeforeAnythingIsWritten)
{
    const WrittenAsInput& c = GetParam();
    const QString input = QLatin1String(c.input.file);
    const QByteArray inputBytes = readWhole(path(input));
    for (const char* spelling : kSpellings) {
        SCOPED_TRACE(spelling);
        const bool plain = std::strcmp(spelling, "plain") == 0;
        const bool dotdot = std::strcmp(spelling, "dotdot") == 0;
        QStringList arguments = c.line;
        QString shown;
        if (c.written.option) {
            // The option's value spells the input.
            shown = spelled(input, QLatin1String(spelling));
            // An option's value follows it; a value without an option is
            // replaced itself.
            const QString option = QLatin1String(c.written.option);
            const int at = arguments.indexOf(option);
            arguments[option.startsWith(QLatin1Char('-')) ? at + 1 : at] = shown;
        } else {
            // The derived file is the input: the input's option names it,
            // or it links to the input.
            const QString derived = QLatin1String(c.written.derived);
            QFile::remove(path(derived));
            if (plain || dotdot) {
                write(derived, inputBytes);
                arguments[arguments.indexOf(input)] = plain ? derived : QStringLiteral("sub/../") + derived;
                QDir(folder.path()).mkdir("sub");
            } else if (std::strcmp(spelling, "symlink") == 0) {
                ASSERT_TRUE(QFile::link(path(input), path(derived)));
            } else {
                ASSERT_EQ(::link(QFile::encodeName(path(input)).constData(),
                                 QFile::encodeName(path(derived)).constData()),
                          0);
            }
        }
        const auto before = snapshot();
        const CliRun r = run(arguments);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        const QStringList errors = r.lines.filter(QStringLiteral("Error: "));
        ASSERT_EQ(errors.size(), 1) << r.rawOutput.constData();
        // An ELF file under a module's name is no ELF file to the loader,
        // which chooses the format by the name: that refusal comes first.
        if (*c.input.role || !(plain || dotdot)) {
            EXPECT_TRUE(errors.first().contains(QLatin1String(" names the same file as "))) << r.rawOutput.constData();
        }
        if (*c.input.role) {
            const QString expected = QStringLiteral("Error: The %1 ").arg(QLatin1String(c.written.role));
            EXPECT_TRUE(errors.first().startsWith(expected)) << r.rawOutput.constData();
            EXPECT_TRUE(errors.first().endsWith(QStringLiteral(" names the same file as the ")
                                                + QLatin1String(c.input.role)))
                << r.rawOutput.constData();
            if (!shown.isEmpty()) {
                EXPECT_EQ(errors.first(), expected + shown + QStringLiteral(" names the same file as the ")
                                              + QLatin1String(c.input.role));
            }
        }
        EXPECT_FALSE(r.rawOutput.contains("SUCCES")) << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("success")) << r.rawOutput.constData();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(readWhole(path(input)), inputBytes);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
        // The next spelling starts from the fixture's files.
        if (!c.written.option) {
            QFile::remove(path(QLatin1String(c.written.derived)));
            write(QLatin1String(c.written.derived), bytePattern(20, 7));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, WrittenFileNamesInput, ::testing::ValuesIn(writtenAsInputCases()),
                         [](const ::testing::TestParamInfo<WrittenAsInput>& info) { return info.param.name; });

// The log, which opening empties, named as a numbered ZVL module through
// every spelling: refused before it is opened, whether the module is
// there from an earlier run or not yet.
TEST_F(CommandFiles, LogNamingAModuleIsRefusedInEverySpelling)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/zvl-limit.elf"), path("limit.elf")));
    write("zkey.bin", bytePattern(16, 41));
    write("znonce.bin", bytePattern(12, 42));
    write("zsv.bin", bytePattern(16, 43));
    write("zout1.zvl", "an earlier module");
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(path("zout1.zvl"), path("sym.log")));
    ASSERT_TRUE(QFile::link(path("zout0.zvl"), path("ahead.log")));
    ASSERT_EQ(::link(QFile::encodeName(path("zout1.zvl")).constData(), QFile::encodeName(path("hard.log")).constData()),
              0);
    const auto before = snapshot();
    for (const char* log : {"zout1.zvl", "sub/../zout1.zvl", "sym.log", "hard.log", "ahead.log"}) {
        SCOPED_TRACE(log);
        QStringList arguments = kZvlTwoModules;
        arguments << "-l" << QString::fromLatin1(log);
        const CliRun r = run(arguments);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Error: The log file %1 names the same file as a module numbered after "
                                             "the output file of the zvl command")
                                  .arg(QLatin1String(log))))
            << r.rawOutput.constData();
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(QFile::exists(path("zout0.zvl")));
    }
}

// Inputs named like the numbered modules of a section that gives several
// (two here: z/m0.zvl and z/m1.zvl): the key file or the security version
// file as module 1 is refused once the section tells the number of
// modules, before anything is written.
TEST_F(CommandFiles, InputsNamedLikeModulesOfALargeSectionAreRefused)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/zvl-limit.elf"), path("limit.elf")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("z"));
    write("z/m1.zvl", bytePattern(16, 51));
    write("z/m2.zvl", bytePattern(16, 52));
    write("z/n.bin", bytePattern(12, 53));
    const struct {
        const char* name;
        QStringList line;
        const char* error;
    } cases[] = {
        {"key file as module 1",
         {"-zvl", "-elf", "limit.elf", "-s", ".zvl_over", "-k", "z/m1.zvl", "-n", "z/n.bin", "-sv", "z/m2.zvl", "-o",
          "z/m.zvl", "-c", "z/clear.elf"},
         "The ZVL module file %1/z/m1.zvl names the same file as the key file"},
        {"security version file as module 1",
         {"-zvl", "-elf", "limit.elf", "-s", ".zvl_over", "-k", "z/m2.zvl", "-n", "z/n.bin", "-sv", "z/m1.zvl", "-o",
          "z/m.zvl", "-c", "z/clear.elf"},
         "The ZVL module file %1/z/m1.zvl names the same file as the security version file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot();
        const QStringList beforeZ = QDir(path("z")).entryList(QDir::Files | QDir::Hidden);
        const QByteArray key = readWhole(path("z/m1.zvl"));
        const CliRun r = run(c.line);
        expectRefused(r, QString::fromLatin1(c.error).arg(QFileInfo(folder.path()).canonicalFilePath()));
        EXPECT_FALSE(r.rawOutput.contains("will be overwritten")) << r.rawOutput.constData();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(QDir(path("z")).entryList(QDir::Files | QDir::Hidden), beforeZ);
        EXPECT_EQ(readWhole(path("z/m1.zvl")), key);
        EXPECT_TRUE(hiddenEntries(path("z")).isEmpty());
    }
}

// A file the ULK and MCUboot runs write beside what they are given, named
// as each file they read, in each spelling: the ULK command's password
// file beside the program, and the command log that the MCUboot run writes
// before imgtool runs (under the user's folder, here the run's folder as
// HOME and USER name it). "@" in a template stands for the spelled name.
class DerivedFileNamesInput : public CommandFiles {
protected:
    // The name by which the run is given `input` when `derived` is to name
    // it in `spelling`: `derived` itself, through "..", or, for the links,
    // the input's own name.
    static QString nameFor(const QString& derived, const QString& input, const char* spelling)
    {
        if (std::strcmp(spelling, "plain") == 0)
            return derived;
        return std::strcmp(spelling, "dotdot") == 0 ? QStringLiteral("sub/../") + derived : input;
    }
    // Makes `derived` name `input` in `spelling`: a copy of the input that
    // the run is given by that name, or a link to the input.
    void makeDerived(const QString& derived, const QString& input, const char* spelling)
    {
        QFile::remove(path(derived));
        ASSERT_TRUE(QDir(folder.path()).mkpath(QFileInfo(path(derived)).absolutePath()));
        QDir(folder.path()).mkdir("sub");
        if (std::strcmp(spelling, "symlink") == 0)
            ASSERT_TRUE(QFile::link(path(input), path(derived)));
        else if (std::strcmp(spelling, "hardlink") == 0)
            ASSERT_EQ(::link(QFile::encodeName(path(input)).constData(), QFile::encodeName(path(derived)).constData()),
                      0);
        else
            write(derived, readWhole(path(input)));
    }
};

TEST_F(DerivedFileNamesInput, UlkPasswordFileAndMcuBootCommandLog)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("app"));
    CliOptions ulkOptions;
    ulkOptions.program = copyProgramInto(path("app"));
    ASSERT_FALSE(ulkOptions.program.isEmpty());
    const QString bin = QFileInfo(cliProgramPath()).absolutePath();
    for (const char* data : {"Template", "Utilities"})
        ASSERT_TRUE(QFile::link(bin + QLatin1Char('/') + QLatin1String(data), path("app/") + QLatin1String(data)));
    write("k.bin", bytePattern(48, 99));
    CliOptions pbOptions;
    pbOptions.set = QStringList{QStringLiteral("USER=tester"),
                                QStringLiteral("HOME=") + path(QStringLiteral("home"))};
    const char* const commandLog = "home/Norvane/Flintmark/imgtool-command.log";

    struct Case {
        const char* name;
        const char* derived;
        const char* input;
        const char* message;  // the start of the refusal
        const char* role;     // the role of the input in it
    };
    const Case cases[] = {
        {"password file as the template", "app/password.bin", "u.xml", "The password file ", "template"},
        {"password file as the key file", "app/password.bin", "k.bin", "The password file ", "key file of K"},
        {"command log as the template", commandLog, "mcu.xml", "The imgtool command log ", "template file"},
        {"command log as the key", commandLog, "key.pem", "The imgtool command log ", "file of the Key parameter"},
        {"command log as the image", commandLog, "image.bin", "The imgtool command log ",
         "file of the Image parameter"},
    };
    for (const Case& c : cases) {
        for (const char* spelling : kSpellings) {
            SCOPED_TRACE(std::string(c.name) + ", " + spelling);
            const bool ulk = std::strcmp(c.derived, "app/password.bin") == 0;
            const QString input = QLatin1String(c.input);
            const QString derived = QLatin1String(c.derived);
            const QString name = nameFor(derived, input, spelling);
            // The files a template names are given whole, so that a
            // template read from another folder still finds them.
            QStringList arguments;
            if (ulk) {
                const bool key = input == QLatin1String("k.bin");
                write("u.xml", ulkTemplate(QStringLiteral("a.ulk")).replace("k.bin", path(key ? name : input).toUtf8()));
                arguments = QStringList{"-ulk", path(key ? QStringLiteral("u.xml") : name)};
            } else {
                const bool templateInput = input == QLatin1String("mcu.xml");
                QByteArray xml = mcubootTemplate(QStringLiteral("img.bin"));
                for (const char* file : {"key.pem", "image.bin"}) {
                    const QString given = QLatin1String(file) == input ? name : QLatin1String(file);
                    xml.replace(QByteArray("<Default>") + file, QByteArray("<Default>") + path(given).toUtf8());
                }
                write("mcu.xml", xml);
                arguments = QStringList{"-pb", path(templateInput ? name : QStringLiteral("mcu.xml"))};
            }
            makeDerived(derived, input, spelling);
            const auto before = snapshot();
            const QByteArray derivedBefore = readWhole(path(derived));
            const CliRun r = run(arguments, ulk ? ulkOptions : pbOptions);
            ASSERT_TRUE(r.finished) << r.errorOutput.constData();
            EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
            const QStringList errors = r.lines.filter(QStringLiteral("Error: "));
            ASSERT_EQ(errors.size(), 1) << r.rawOutput.constData();
            EXPECT_TRUE(errors.first().startsWith(QStringLiteral("Error: ") + QLatin1String(c.message)))
                << r.rawOutput.constData();
            EXPECT_TRUE(errors.first().contains(QStringLiteral(" names the same file as the ") + QLatin1String(c.role)))
                << r.rawOutput.constData();
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(readWhole(path(derived)), derivedBefore);
            EXPECT_FALSE(QFile::exists(path("a.ulk")));
            EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
            EXPECT_TRUE(hiddenEntries(path("app")).isEmpty());
            QFile::remove(path(derived));
        }
    }
}

} // namespace
