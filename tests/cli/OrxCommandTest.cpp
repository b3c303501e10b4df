// The ORX command run as a black box: header and image opened and
// authenticated with OpenSSL, its option table's refusals, and outputs that
// are all kept or none.
#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

#include "CommandTestSupport.h"
#include "OtherUser.h"
#include "CryptoReference.h"
#include "IntelHexRecord.h"
#include "LittleEndianFields.h"
#include "UserLocale.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308");
const QByteArray kNonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
const QByteArray kImage = bytePattern(0x64, 4);
const QString kMissing = "One or more mandatory options are missing";
const QString kWhich = "You need to specify which of kpv, zvl or orx you want to create";

const QStringList kLine = {"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7",
                           "-oh", "out.orxh", "-os", "out.orx"};

class OrxCommand : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        write("fw.hex", intelHex(0x08000000, kImage));
        write("fw.bin", kImage);
        write("two.hex", intelHex(0x08000000, kImage) .replace(":00000001FF\n", "")
                             + intelHex(0x08100000, bytePattern(16, 1)));
        // A relocatable object has no loadable segment.
        ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/object.o"), path("object.o")));
        write("ob.csv", "A,1\n");
        write("key.bin", kKey);
        write("nonce.bin", kNonce);
        write("n16.bin", kNonce + "abcd");
    }

    // Header and image of the last run, checked against each other.
    void expectImage(std::uint8_t version)
    {
        const QByteArray header = readWhole(path("out.orxh"));
        const QByteArray image = readWhole(path("out.orx"));
        ASSERT_EQ(header.size(), 64);
        EXPECT_EQ(header.left(4), QByteArray("ORXM"));
        EXPECT_EQ(le16(header, 4), 1);
        EXPECT_EQ(header.mid(6, 12), kNonce);
        EXPECT_EQ(le16(header, 18), version);
        EXPECT_EQ(le32(header, 20), static_cast<std::uint32_t>(kImage.size()));
        EXPECT_EQ(header.mid(40, 8), QByteArray(8, '\0'));
        EXPECT_EQ(gcmOpen(kKey, kNonce, {}, image, header.mid(24, 16)).value_or("x"), kImage);
        EXPECT_TRUE(gcmOpen(kKey, kNonce, header.left(48), {}, header.mid(48, 16)).has_value());
    }
};

class OrxInputs : public OrxCommand, public ::testing::WithParamInterface<const char*> {};

TEST_P(OrxInputs, HeaderAndImageOpenWithTheKeyAndNonce)
{
    const CliRun r = run(replaced(kLine, "fw.hex", GetParam()));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("ORX generation SUCCES"));
    expectImage(7);
}

// A raw binary needs no address: the image is encrypted as it is.
INSTANTIATE_TEST_SUITE_P(Formats, OrxInputs, ::testing::Values("fw.hex", "fw.bin"));

// What stands after the firmware file, an address or anything else, is
// said ignored, and the image is the same as without it.
TEST_F(OrxCommand, ValuesAfterTheFirmwareAreSaidIgnored)
{
    for (const QStringList& extra : {QStringList{"0x08000000"}, QStringList{"garbage", "more"}}) {
        QStringList arguments = replaced(kLine, "fw.hex", "fw.bin");
        for (int i = 0; i < extra.size(); ++i)
            arguments.insert(3 + i, extra[i]);
        const CliRun r = run(arguments);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine("Warning: The address " + extra.join(' ')
                              + " given after the firmware file fw.bin is ignored: the ORX command takes no address, "
                                "a binary file stays at address 0"))
            << r.rawOutput.constData();
        expectImage(7);
    }
    const CliRun plain = run(replaced(kLine, "fw.hex", "fw.bin"));
    EXPECT_TRUE(plain.lines.filter("is ignored").isEmpty()) << plain.rawOutput.constData();
}

TEST_F(OrxCommand, ExistingFilesGetTwoNotesHeaderFirst)
{
    write("out.orxh", "old header");
    write("out.orx", "old image");
    QStringList arguments = replaced(kLine, "7", "0xFF");
    arguments.insert(1, "x");
    arguments << "-hsm" << "-v" << "255" << "-l" << "run.log";
    const CliRun r = run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const int header = r.lineIndex("Warning: The file out.orxh already exists, it will be overwritten");
    const int image = r.lineIndex("Warning: The file out.orx already exists, it will be overwritten");
    ASSERT_GE(header, 0);
    EXPECT_GT(image, header);
    EXPECT_TRUE(r.hasLine("Warning: Parameters of the orx option are ignored"));
    EXPECT_TRUE(r.hasLine("Warning: There is no -hsm option with the orx command, it will be ignored"));
    EXPECT_TRUE(r.hasLine("Warning: The image version option is only needed once, the first one is ignored"));
    expectImage(255);
}

TEST_F(OrxCommand, ImageThatCannotBeWrittenKeepsTheEarlierHeader)
{
    write("out.orxh", "old header");
    const CliRun r = run(replaced(kLine, "out.orx", "missing/out.orx"));
    expectRefused(r, "Failed to create output file missing/out.orx: " + UserLocale::reason(ENOENT)
                         + "; the earlier file out.orxh is kept");
    EXPECT_EQ(readWhole(path("out.orxh")), QByteArray("old header"));
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

// The command-line rule, as an unprivileged user (root passes file modes):
// a header its user may not write is refused and kept, and so is the image
// of the earlier run, written with it as one set.
TEST_F(OrxCommand, ReadOnlyHeaderIsRefusedAndTheEarlierPairKept)
{
    const QString nobodyCannot = nobodyCannotRun(folder.path());
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    write("out.orxh", "read-only header");
    write("out.orx", "earlier image");
    for (const char* name : {"fw.hex", "key.bin", "nonce.bin", "out.orxh", "out.orx"})
        ASSERT_TRUE(OtherUser::give(path(name)));
    ASSERT_EQ(::chmod(QFile::encodeName(path("out.orxh")).constData(), 0444), 0);

    const CliRun r = runCliAsNobody(kLine, folder.path());
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    expectRefused(r, "Failed to create output file out.orxh: " + UserLocale::reason(EACCES) + "; the earlier files are kept");
    EXPECT_EQ(readWhole(path("out.orxh")), QByteArray("read-only header"));
    EXPECT_EQ(readWhole(path("out.orx")), QByteArray("earlier image"));
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

class OrxRefusals : public OrxCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OrxRefusals, ExitOneAndNoOutput)
{
    expectRefused(run(GetParam().arguments), GetParam().error);
    EXPECT_FALSE(QFile::exists(path("out.orxh")));
    EXPECT_FALSE(QFile::exists(path("out.orx")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, OrxRefusals,
    ::testing::Values(
        Refusal{"WithKpv", kLine + QStringList{"-kpv"}, kWhich},
        Refusal{"WithZvl", QStringList{"-zvl"} + kLine, kWhich},
        Refusal{"NoOption", {"--orx"}, kMissing},
        Refusal{"NoImageFile", without(kLine, "-os"), kMissing},
        Refusal{"TwoSegments", replaced(kLine, "fw.hex", "two.hex"), "The firmware file contains more than one segment"},
        Refusal{"NoSegment", replaced(kLine, "fw.hex", "object.o"), "The firmware holds no segment to encrypt"},
        Refusal{"CsvFirmware", replaced(kLine, "fw.hex", "ob.csv"),
                "Unable to create an ORX image from this file's format : ob.csv"},
        Refusal{"MissingFirmware", replaced(kLine, "fw.hex", "none.hex"),
                "The file none.hex does not exist, please check the file's path"},
        Refusal{"FirmwareWithoutFile", {"-orx", "-fir", "-k", "key.bin"}, "You need to specify a file with the firmware option"},
        Refusal{"NonceOf16Bytes", replaced(kLine, "nonce.bin", "n16.bin"), "Size of n16.bin is expected to be 12 (found 16)"},
        Refusal{"KeyWithoutFile", kLine + QStringList{"-k"}, "You need to specify a file with the key option"},
        Refusal{"VersionOver255", replaced(kLine, "7", "256"), "Image version must be between 0 and 255"},
        Refusal{"VersionNotANumber", replaced(kLine, "7", "seven"), "Invalid Image version"},
        Refusal{"VersionWithoutValue", kLine + QStringList{"-v"}, "You need to specify a value with the image version option"},
        Refusal{"HeaderNamedOrx", replaced(kLine, "out.orxh", "out2.orx"), "An ORX header file must have the .orxh extension"},
        Refusal{"ImageNamedOrxh", replaced(kLine, "out.orx", "out2.orxh"), "An ORX file must have the .orx extension"},
        Refusal{"HeaderWithoutFile", kLine + QStringList{"--outheader"},
                "You need to specify a file with the output header file option"},
        Refusal{"ImageWithoutFile", kLine + QStringList{"--outorx"},
                "You need to specify a file with the output orx file option"}),
    refusalName);

} // namespace
