// The ZVL command run as a black box on ELF fixtures: modules opened and
// authenticated with OpenSSL, the clear copy compared with the input, the
// section warnings, and refusals that leave no output behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <QMap>
#include <QProcess>

#include <sys/stat.h>

#include "CommandTestSupport.h"
#include "OtherUser.h"
#include "ProgramRun.h"
#include "CryptoReference.h"
#include "LittleEndianFields.h"
#include "ModuleDecoders.h"
#include "UserLocale.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
const QByteArray kSecurityVersion = QByteArray::fromHex("0a000000000000000000000000000001");

const QString kMissing = "One or more mandatory options are missing";
const QString kStartWarning = "Warning: Address of the section is not aligned on a flash word (256 bits)";
const QString kSmallWarning = "Warning: The section spans on a single Flash word while HW can only protect areas "
                              "spanning on at least 2 Flash words (512 bits)";
const QString kEndWarning = "Warning: The section does not end on a Flash word boundary";

OpenedZvlModule openModule(const QByteArray& module)
{
    return openZvlModule(module, kKey, kNonce, kSecurityVersion);
}

class ZvlCommand : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        for (const char* elf : {"firmware.elf", "zvl-limit.elf"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/") + elf, path(elf)));
        write("fw.hex", readWhole(QStringLiteral(ELF_FIXTURES "/firmware.hex")));
        write("key.bin", kKey);
        write("nonce.bin", kNonce);
        write("sv.bin", kSecurityVersion);
        write("k15.bin", kKey.left(15));
    }
    static QStringList line(const QString& section, const QString& elf = "firmware.elf",
                            const QString& output = "out.zvl")
    {
        return {"-zvl", "-elf", elf, "-s", section, "-k", "key.bin", "-n", "nonce.bin", "-sv", "sv.bin",
                "-o", output, "-c", "clear.elf"};
    }
    // The clear copy must be the input with the section's bytes erased.
    void expectClearCopy(const QString& elf, const QByteArray& section)
    {
        const QByteArray original = readWhole(path(elf));
        const int at = original.indexOf(section);
        ASSERT_GE(at, 0);
        QByteArray expected = original;
        expected.replace(at, section.size(), QByteArray(section.size(), '\xFF'));
        EXPECT_EQ(readWhole(path("clear.elf")), expected);
    }
};

struct SectionCase {
    const char* section;
    std::uint32_t address;
    int size;
    QStringList warnings;
};

class ZvlSections : public ZvlCommand, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(ZvlSections, OneModuleAndTheClearCopy)
{
    const SectionCase& c = GetParam();
    const CliRun r = run(line(c.section));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("ZVL generation SUCCES"));
    for (const QString& warning : {kStartWarning, kSmallWarning, kEndWarning})
        EXPECT_EQ(r.hasLine(warning), c.warnings.contains(warning)) << warning.toStdString();
    const OpenedZvlModule m = openModule(readWhole(path("out.zvl")));
    EXPECT_TRUE(m.authentic);
    EXPECT_EQ(m.address, c.address);
    ASSERT_EQ(m.plaintext.size(), c.size);
    expectClearCopy("firmware.elf", m.plaintext);
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ZvlSections,
    ::testing::Values(SectionCase{".isr_vector", 0x08000000, 64, {}},
                      SectionCase{".table_a", 0x08006000, 24, {kSmallWarning, kEndWarning}}));

TEST_F(ZvlCommand, NextSectionInTheLastFlashWordWritesNothing)
{
    write("clear.elf", "old");
    const CliRun r = run(line(".protected"));
    expectRefused(r, "The section immediately following the TALVE area starts in the last Flash word of the TALVE "
                     "section");
    EXPECT_TRUE(r.hasLine(kStartWarning));
    EXPECT_FALSE(QFile::exists(path("out.zvl")));
    EXPECT_EQ(readWhole(path("clear.elf")), QByteArray("old"));
}

TEST_F(ZvlCommand, LargeSectionGivesNumberedModulesNamedUpToTheFirstDot)
{
    const CliRun r = run(line(".zvl_over", "zvl-limit.elf", "out.v1.zvl"));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_FALSE(QFile::exists(path("out.v1.zvl")));
    const OpenedZvlModule first = openModule(readWhole(path("out0.zvl")));
    const OpenedZvlModule second = openModule(readWhole(path("out1.zvl")));
    EXPECT_TRUE(first.authentic && second.authentic);
    EXPECT_EQ(first.address, 0x08060000u);
    EXPECT_EQ(first.plaintext.size(), 0x3FFD0);
    EXPECT_EQ(second.address, 0x08060000u + 0x3FFD0u);
    EXPECT_EQ(second.plaintext.size(), 1);
    expectClearCopy("zvl-limit.elf", first.plaintext + second.plaintext);
}

// A set smaller than an earlier one in the folder: the earlier set's
// further modules are not the run's files and stay byte for byte, which
// one warning line says before anything is written, naming the folder, how
// many and the first and last of them. Files of other names are not counted.
TEST_F(ZvlCommand, SmallerSetOverALargerOneSaysWhatStaysBesideIt)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("set"));
    for (int i = 0; i < 257; ++i)
        write("set/big" + QString::number(i) + ".zvl", "earlier " + QByteArray::number(i));
    for (const char* other : {"set/big02.zvl", "set/big3.zvl.old", "set/bigx.zvl"})
        write(other, "other");
    const CliRun r = run(line(".zvl_over", "zvl-limit.elf", "set/big.zvl"));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QString warning = "Warning: The folder " + path("set") + " holds 255 further files named like the modules "
                            "of this set, big2.zvl to big256.zvl, which this run does not write: they stay beside "
                            "the new set";
    EXPECT_EQ(r.lines.count(warning), 1) << r.rawOutput.constData();
    // Said before the first file is written (its "will be overwritten").
    const int said = r.lines.indexOf(warning);
    const int first = r.lines.indexOf(QRegularExpression("^Warning: The file .*big0.zvl already exists.*"));
    EXPECT_TRUE(said >= 0 && first > said) << r.rawOutput.constData();
    for (int i = 2; i < 257; ++i)
        ASSERT_EQ(readWhole(path("set/big" + QString::number(i) + ".zvl")), "earlier " + QByteArray::number(i)) << i;
    EXPECT_TRUE(openModule(readWhole(path("set/big0.zvl"))).authentic);
    EXPECT_TRUE(openModule(readWhole(path("set/big1.zvl"))).authentic);
    for (const char* other : {"set/big02.zvl", "set/big3.zvl.old", "set/bigx.zvl"})
        EXPECT_EQ(readWhole(path(other)), QByteArray("other"));

    // One module over the set: every numbered file is another set's.
    const CliRun one = run(line(".isr_vector", "firmware.elf", "set/big.zvl"));
    ASSERT_EQ(one.exitCode, 0) << one.rawOutput.constData();
    EXPECT_TRUE(one.hasLine("Warning: The folder " + path("set") + " holds 257 further files named like the modules "
                            "of this set, big0.zvl to big256.zvl, which this run does not write: they stay beside "
                            "the new set"))
        << one.rawOutput.constData();
    // Nothing to say where no further file lies.
    const CliRun none = run(line(".zvl_over", "zvl-limit.elf", "fresh.zvl"));
    ASSERT_EQ(none.exitCode, 0) << none.rawOutput.constData();
    EXPECT_TRUE(none.lines.filter("further file").isEmpty()) << none.rawOutput.constData();
}

TEST_F(ZvlCommand, NotesAndRepeatsThenTheLastValueWins)
{
    write("other.bin", QByteArray(16, 'o'));
    QStringList arguments = replaced(line(".isr_vector"), "key.bin", "other.bin");
    arguments.insert(1, "ignored");
    arguments << "-k" << "key.bin" << "-frob" << "-c" << "clear.elf" << "-l" << "run.log";
    const CliRun r = run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: Parameters of the zvl option are ignored"));
    EXPECT_TRUE(r.hasLine("Warning: The key option is only needed once, the first one is ignored"));
    EXPECT_TRUE(r.hasLine("Warning: The output file option is only needed once, the first one is ignored"));
    EXPECT_TRUE(r.hasLine("Warning: There is no -frob option with the zvl command, it will be ignored"));
    EXPECT_TRUE(openModule(readWhole(path("out.zvl"))).authentic);
}

// An HSM option ends the ZVL options: what follows it is not the ZVL
// command's, and the run goes on to the HSM command once the files are
// written.
TEST_F(ZvlCommand, HsmOptionEndsTheOptionsAfterTheFilesAreWritten)
{
    const CliRun r = run(line(".isr_vector") + QStringList{"-hsm", "-frob"});
    EXPECT_TRUE(r.hasLine("ZVL generation SUCCES")) << r.rawOutput.constData();
    EXPECT_FALSE(r.hasLine("Warning: There is no -frob option with the zvl command, it will be ignored"));
    EXPECT_TRUE(openModule(readWhole(path("out.zvl"))).authentic);
    EXPECT_TRUE(QFile::exists(path("clear.elf")));
}

// A later output that cannot be written leaves every earlier output as it
// was: none of this run's files stays behind.
TEST_F(ZvlCommand, FailedLaterOutputKeepsEveryEarlierFile)
{
    write("out.zvl", "earlier module");
    const CliRun r = run(line(".isr_vector").replaceInStrings(QRegularExpression("^clear.elf$"), "missing/clear.elf"));
    expectRefused(r, "Failed to create output file missing/clear.elf: " + UserLocale::reason(ENOENT)
                         + "; the earlier file out.zvl is kept");
    EXPECT_EQ(readWhole(path("out.zvl")), QByteArray("earlier module"));

    // The second of two modules cannot replace a folder of its name.
    ASSERT_TRUE(QDir(folder.path()).mkdir("out1.zvl"));
    const CliRun chunked = run(line(".zvl_over", "zvl-limit.elf"));
    expectRefused(chunked, "Error while writing in the output file " + path("out1.zvl") + ": " + UserLocale::reason(EISDIR)
                               + "; nothing was written");
    EXPECT_FALSE(QFile::exists(path("out0.zvl")));
    EXPECT_FALSE(QFile::exists(path("clear.elf")));
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

// The faults a real folder sees, against a run that writes two modules and
// the clear copy over the files of an earlier run: each failure names the
// file and the system's reason, exits 1, and leaves every earlier file
// byte-identical and no temporary or kept-aside file behind.
TEST_F(ZvlCommand, WriteFaultsKeepEveryEarlierFile)
{
    ASSERT_EQ(run(line(".zvl_over", "zvl-limit.elf")).exitCode, 0);
    const QStringList outputs{"out0.zvl", "out1.zvl", "clear.elf"};
    QMap<QString, QByteArray> earlier;
    for (const QString& name : outputs)
        earlier[name] = readWhole(path(name));
    write("other.bin", bytePattern(16, 3));
    const QStringList otherKey = replaced(line(".zvl_over", "zvl-limit.elf"), "key.bin", "other.bin");

    struct Case {
        const char* name;
        bool asNobody;
        int limitKib;
        QString error;
    };
    const Case cases[] = {
        // The first module (256 KiB) does not fit under the limit.
        {"file-size limit", false, 64,
         "Error while writing in the output file " + path("out0.zvl") + ": " + UserLocale::reason(EFBIG)
             + "; the earlier files are kept"},
        // The clear copy is root's, writable by all, in a sticky folder: it
        // cannot be replaced by another user once the modules are in place.
        {"another user's file in a sticky folder", true, 0,
         "Error while writing in the output file clear.elf: " + UserLocale::reason(EPERM) + "; the earlier files are kept"},
        // A module its user may not write.
        {"read-only module", true, 0,
         "Failure to create the file : " + path("out1.zvl") + ": " + UserLocale::reason(EACCES)
             + "; the earlier files are kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody) {
            const QString nobodyCannot = nobodyCannotRun(folder.path());
            if (!nobodyCannot.isEmpty())
                GTEST_SKIP() << nobodyCannot.toStdString();
            ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
            for (const QString& name : QStringList{"zvl-limit.elf", "other.bin", "nonce.bin", "sv.bin", "out0.zvl", "out1.zvl"})
                ASSERT_TRUE(OtherUser::give(path(name)));
            ASSERT_EQ(::chmod(QFile::encodeName(path("clear.elf")).constData(), 0666), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(path("out1.zvl")).constData(), QString(c.name) == "read-only module" ? 0444 : 0644), 0);
        }
        const CliRun r = c.asNobody ? runCliAsNobody(otherKey, folder.path())
                                    : runCliUnderFileSizeLimit(c.limitKib, otherKey, folder.path());
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        expectRefused(r, c.error);
        EXPECT_FALSE(r.hasLine("ZVL generation SUCCES"));
        for (const QString& name : outputs)
            EXPECT_EQ(readWhole(path(name)), earlier[name]) << name.toStdString();
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
    }
}

// Two runs at once with two keys into the same files: after each round the
// two modules open with one and the same key, the whole set of one run.
TEST_F(ZvlCommand, TwoRunsAtOnceEachLeaveAWholeSet)
{
    write("other.bin", bytePattern(16, 3));
    const QStringList first = line(".zvl_over", "zvl-limit.elf");
    const QStringList second = replaced(first, "key.bin", "other.bin");
    const QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        QProcess a;
        QProcess b;
        for (QProcess* p : {&a, &b}) {
            p->setProcessEnvironment(environment);
            p->setWorkingDirectory(folder.path());
        }
        a.start(cliProgramPath(), first);
        b.start(cliProgramPath(), second);
        ASSERT_TRUE(a.waitForFinished(120000) && b.waitForFinished(120000));
        EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardOutput().constData();
        EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardOutput().constData();
        const QByteArray module0 = readWhole(path("out0.zvl"));
        const QByteArray module1 = readWhole(path("out1.zvl"));
        const bool byFirst = openZvlModule(module0, kKey, kNonce, kSecurityVersion).authentic
                             && openZvlModule(module1, kKey, kNonce, kSecurityVersion).authentic;
        const QByteArray otherKey = bytePattern(16, 3);
        const bool bySecond = openZvlModule(module0, otherKey, kNonce, kSecurityVersion).authentic
                              && openZvlModule(module1, otherKey, kNonce, kSecurityVersion).authentic;
        EXPECT_TRUE(byFirst || bySecond);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    }
}

// A copy of the ELF32 file `elf` whose section `name` has the 32-bit field
// at `field` of its header (0 name, 12 address, 16 offset, 20 size) set to
// `value`.
QByteArray patchedSection(QByteArray elf, const QByteArray& name, int field, std::uint32_t value)
{
    const int headers = static_cast<int>(le32(elf, 32));
    const int count = le16(elf, 48);
    const int names = static_cast<int>(le32(elf, headers + le16(elf, 50) * 40 + 16));
    for (int i = 0; i < count; ++i) {
        const int header = headers + i * 40;
        const int at = names + static_cast<int>(le32(elf, header));
        if (elf.mid(at, name.size() + 1) == name + '\0') {
            const QByteArray word = le32Words({value});
            elf.replace(header + field, 4, word);
            return elf;
        }
    }
    ADD_FAILURE() << "no section " << name.constData();
    return elf;
}

// An empty section, or a section name that names nothing, is refused with
// a reason and nothing is written.
TEST_F(ZvlCommand, EmptySectionOrEmptyNameIsRefusedWithAReason)
{
    const QByteArray elf = readWhole(path("firmware.elf"));
    write("empty.elf", patchedSection(elf, ".table_a", 20, 0));
    expectRefused(run(line(".table_a", "empty.elf")), "The section .table_a has no content in this file");

    // An unnamed section besides the file's first entry: an empty name
    // still names nothing.
    write("unnamed.elf", patchedSection(elf, ".table_a", 0, 0));
    expectRefused(run(line("", "unnamed.elf")), "You need to specify a section name with the section name option");
    EXPECT_FALSE(QFile::exists(path("out.zvl")));
    EXPECT_FALSE(QFile::exists(path("clear.elf")));
    EXPECT_EQ(readWhole(path("unnamed.elf")), patchedSection(elf, ".table_a", 0, 0));
}

// Two of the run's files under one name (however it is written) are
// refused before any work: no output, and the input firmware untouched.
TEST_F(ZvlCommand, OutputsThatNameOneFileAreRefused)
{
    const QByteArray firmware = readWhole(path("firmware.elf"));
    const struct {
        const char* what;
        QStringList arguments;
        QString error;
    } cases[] = {
        {"clear copy over the module", replaced(line(".isr_vector"), "clear.elf", "out.zvl"),
         "The clear ELF file out.zvl names the same file as the output file"},
        {"other spelling", replaced(line(".isr_vector"), "clear.elf", "./out.zvl"),
         "The clear ELF file ./out.zvl names the same file as the output file"},
        {"clear copy over the input", replaced(line(".isr_vector"), "clear.elf", "firmware.elf"),
         "The clear ELF file firmware.elf names the same file as the ELF file"},
        // Only the section's size tells that there are numbered modules.
        {"clear copy over a numbered module", replaced(line(".zvl_over", "zvl-limit.elf"), "clear.elf", "out0.zvl"),
         "The clear ELF file out0.zvl names the same file as the ZVL module file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = run(c.arguments);
        expectRefused(r, c.error);
        EXPECT_FALSE(r.hasLine("ZVL generation SUCCES"));
        for (const char* output : {"out.zvl", "out0.zvl", "out1.zvl", "clear.elf"})
            EXPECT_FALSE(QFile::exists(path(output))) << output;
        EXPECT_EQ(readWhole(path("firmware.elf")), firmware);
    }
}

// With two ELF options the run uses the last file for everything: the
// section's bytes, its address and the clear copy, whichever option came
// first.
TEST_F(ZvlCommand, SectionAndClearCopyComeFromTheElfFileTheRunUses)
{
    const QByteArray code = bytePattern(0x40, 9);
    QByteArray other = patchedSection(readWhole(path("firmware.elf")), ".isr_vector", 12, 0x08000100);
    other.replace(0x100, code.size(), code);
    write("other.elf", other);

    QStringList arguments = line(".isr_vector");
    arguments.insert(5, "-elf");
    arguments.insert(6, "other.elf");
    const CliRun r = run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: The ELF file option is only needed once, the first one is ignored"));
    const OpenedZvlModule m = openModule(readWhole(path("out.zvl")));
    EXPECT_TRUE(m.authentic);
    EXPECT_EQ(m.address, 0x08000100u);
    EXPECT_EQ(m.plaintext, code);
    expectClearCopy("other.elf", code);
}

class ZvlRefusals : public ZvlCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ZvlRefusals, ExitOneAndNoOutput)
{
    expectRefused(run(GetParam().arguments), GetParam().error);
    EXPECT_FALSE(QFile::exists(path("out.zvl")));
    EXPECT_FALSE(QFile::exists(path("clear.elf")));
}

const QStringList kLine = {"-zvl", "-elf", "firmware.elf", "-s", ".isr_vector", "-k", "key.bin", "-n", "nonce.bin",
                           "-sv", "sv.bin", "-o", "out.zvl", "-c", "clear.elf"};

INSTANTIATE_TEST_SUITE_P(
    Options, ZvlRefusals,
    ::testing::Values(
        Refusal{"WithOrx", kLine + QStringList{"--orx"}, "You need to specify which of kpv, zvl or orx you want to create"},
        Refusal{"NoOption", {"-zvl", "x"}, kMissing},
        // The section is looked up in the ELF file named before it.
        Refusal{"SectionBeforeElf", QStringList{"-zvl", "-s", ".isr_vector", "-elf", "firmware.elf"}, " is not a valid ELF file"},
        Refusal{"UnknownSection", replaced(kLine, ".isr_vector", ".nothing"), ".nothing does not name a section in this file"},
        Refusal{"HexInput", replaced(kLine, "firmware.elf", "fw.hex"), "ZVL images can only be created from ELF format"},
        Refusal{"ElfWithoutFile", {"-zvl", "-elf", "-s", "x"}, "You need to specify a file with the ELF file option"},
        Refusal{"ClearWithoutFile", kLine + QStringList{"-c"}, "You need to specify a file with the clear ELF file option"},
        Refusal{"SecurityVersionSize", replaced(kLine, "sv.bin", "key.bin") + QStringList{"-sv", "nonce.bin"},
                "Size of nonce.bin is expected to be 16 (found 12)"},
        Refusal{"NonceSize", replaced(kLine, "nonce.bin", "sv.bin"), "Size of sv.bin is expected to be 12 (found 16)"},
        Refusal{"OutputExtension", replaced(kLine, "out.zvl", "out.ZVL"), "An ZVL file must have the .zvl extension"},
        Refusal{"NoClearFile", without(kLine, "-c"), kMissing}),
    refusalName);

} // namespace
