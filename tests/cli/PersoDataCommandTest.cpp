// The personalization-data command run as a black box: the output opens
// with the key and IV that the receiving side derives with its own key pair
// (worked out by the openssl tool); settings beside the program or named by
// the environment; refusals.
#include <gtest/gtest.h>

#include <QDir>

#include "AgreementKeys.h"
#include "CommandTestSupport.h"
#include "CryptoReference.h"
#include "IntelHexRecord.h"
#include "Preparation.h"

namespace {

const QByteArray kData = bytePattern(100, 2);
const QString kSettingsVariable = QString::fromLatin1(Preparation::kPersoKeysVariable);

class PersoDataCommand : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        engineKeys = makeP256KeyPair(folder.path(), "engine");
        receiverKeys = makeP256KeyPair(folder.path(), "receiver");
        ASSERT_TRUE(engineKeys.valid() && receiverKeys.valid());
        secret = receiverSecret(folder.path(), receiverKeys, engineKeys);
        ASSERT_EQ(secret.size(), 32);
        write("agreement.ini", agreementSettings(engineKeys, receiverKeys));
        write("data.bin", kData);
        write("data.hex", intelHex(0x1000, kData));
        write("ob.csv", "A,1\n");
    }
    CliOptions withSettings() const { return CliOptions{{}, {}, {kSettingsVariable + "=" + path("agreement.ini")}}; }
    // The output file opened with the receiving side's key and IV.
    std::optional<QByteArray> openOutput(const QString& name)
    {
        const QByteArray bytes = readWhole(path(name));
        return gcmOpen(secret.left(16), secret.mid(16, 12), {}, bytes.mid(16), bytes.left(16));
    }

    P256KeyPair engineKeys;
    P256KeyPair receiverKeys;
    QByteArray secret;
};

TEST_F(PersoDataCommand, OutputOpensWithTheReceiversKeyAndIv)
{
    const CliRun r = run({"-gpdata", "data.bin", "out.bin"}, withSettings());
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_LT(r.lineIndex("Encryption of Personalization Data Process started ... "),
              r.lineIndex("Encrypted Nrv personalization data file generated successfully : out.bin"));
    EXPECT_EQ(readWhole(path("out.bin")).size(), 116);
    EXPECT_EQ(openOutput("out.bin").value_or("x"), kData);
    // Nothing of the agreement keys reaches the console.
    for (const QByteArray& key : {engineKeys.scalar.toHex(), receiverKeys.point.toHex(), secret.toHex()})
        EXPECT_FALSE(r.rawOutput.toLower().contains(key.left(12)));
}

// The last of several entries gives the input and the output; any firmware
// format is read, its first segment encrypted.
TEST_F(PersoDataCommand, LastEntryWinsAndHexIsRead)
{
    const CliRun r = run({"-gpdata", "data.bin", "first.bin", "--gpdata", "data.hex", "second.bin"}, withSettings());
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_FALSE(QFile::exists(path("first.bin")));
    EXPECT_EQ(openOutput("second.bin").value_or("x"), kData);
}

TEST_F(PersoDataCommand, SettingsBesideTheProgram)
{
    QTemporaryDir programFolder;
    const QString program = copyProgramInto(programFolder.path());
    ASSERT_TRUE(writeWhole(programFolder.filePath(Preparation::kPersoKeysFileName), readWhole(path("agreement.ini"))));
    const CliRun r = run({"-gpdata", "data.bin", "out.bin"}, CliOptions{{kSettingsVariable}, program, {}});
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(openOutput("out.bin").value_or("x"), kData);
}

TEST_F(PersoDataCommand, NoSettingsNoSecretNoOutput)
{
    write("out.bin", "earlier");
    const CliRun r = run({"-gpdata", "data.bin", "out.bin"}, CliOptions{{}, {}, {kSettingsVariable + "=" + path("none.ini")}});
    expectRefused(r, "fail to generete the secret");
    EXPECT_EQ(readWhole(path("out.bin")), QByteArray("earlier"));
}

class PersoDataRefusals : public PersoDataCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PersoDataRefusals, ExitOneAndNoOutput)
{
    const CliRun r = run(GetParam().arguments, withSettings());
    expectRefused(r, GetParam().error);
    EXPECT_FALSE(r.hasLine("Encryption of Personalization Data Process started ... "));
    EXPECT_FALSE(QFile::exists(path("out.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PersoDataRefusals,
    ::testing::Values(
        // Refused before anything is loaded.
        Refusal{"OneValue", {"-gpdata", "none.bin"}, "You need to specify the input perso data file and the output file"},
        Refusal{"SecondEntryWithOneValue", {"-gpdata", "data.bin", "out.bin", "--gpdata", "data.bin"},
                "You need to specify the input perso data file and the output file"},
        Refusal{"CsvInput", {"-gpdata", "ob.csv", "out.bin"},
                "Unable to create a personalization data file from this file's format : ob.csv"},
        Refusal{"MissingInput", {"-gpdata", "none.bin", "out.bin"},
                "The file none.bin does not exist, please check the file's path"}),
    refusalName);

} // namespace
