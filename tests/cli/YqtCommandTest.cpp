// The YQT command run as a black box: payloads of both protocols opened and
// authenticated with OpenSSL, the RMA word they carry, and the refusals of
// its option table.
#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "CryptoReference.h"
#include "LittleEndianFields.h"
#include "ModuleDecoders.h"
#include "OpensslTool.h"
#include "UserLocale.h"

namespace {

// The AES key is 16 bytes, and so is the nonce. The Z23 refusal NonceOf12Bytes shows that a
// 16-byte nonce is required.
const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray kNonce = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
// The blob of 148 secret bytes. The tool checks its size exactly, and BlobSize feeds it one byte
// short.
const QByteArray kSecrets = bytePattern(148, 6);
// The refusal messages for a missing mandatory option name the protocol, so a tester can see which
// option table was checked.
const QString kMissingZ23 = "One or more mandatory options are missing for Z23 YQT";
const QString kMissingZ21 = "One or more mandatory options are missing for Z21 YQT";

// The Z23 line uses short options, an unlock of 0x1, a relock of 0x2 and the PEM public key. The
// refusal cases derive their arguments from it with replaced and without.
const QStringList kZ23 = {"-yqt", "-ru", "0x1", "-rr", "0x2", "-b", "blob.bin", "-pk", "owner.PEM",
                          "-k", "key.bin", "-n", "nonce.bin", "-o", "out.yqt"};
// The Z21 line uses long options, a single unlock word and a 32-byte table file in place of a PEM
// key. It has no relock option.
const QStringList kZ21 = {"-yqt", "--rma_unlock", "0x12345678", "--blob", "blob.bin", "--pubk", "table.bin",
                          "--key", "key.bin", "--nonce", "nonce.bin", "--out", "out.yqt"};

class YqtCommand : public CommandTest {
protected:
    // Each test gets a fresh P-256 owner key, its PEM and DER public keys, and the input files,
    // including wrong-sized copies for the refusals.
    void SetUp() override
    {
        CommandTest::SetUp();
        const QString privateKey =
            makePrivateKey(folder.path(), "owner.key", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        ASSERT_FALSE(makePublicKey(folder.path(), privateKey, "owner.PEM").isEmpty());
        ASSERT_FALSE(makePublicKey(folder.path(), privateKey, "owner.der", true).isEmpty());
        // A P-256 public key in PEM is 178 bytes here. The tool's exact size check relies on this,
        // as PemOfTheWrongSizeIsRefused shows with 179.
        ASSERT_EQ(readWhole(path("owner.PEM")).size(), 178);
        // The 32-byte table stands in the payload as given, so a byte pattern is enough to
        // compare.
        write("table.bin", bytePattern(32, 9));
        write("blob.bin", kSecrets);
        write("blob147.bin", kSecrets.left(147));
        write("key.bin", kKey);
        write("nonce.bin", kNonce);
        write("n12.bin", kNonce.left(12));
        // The owner's private key named as a PEM key file.
        write("private.pem", readWhole(privateKey));
    }

    // The secrets of the payload `out.yqt` with an owner key of `keySize`
    // bytes, opened with OpenSSL; empty when they do not authenticate.
    QByteArray openPayload(int keySize)
    {
        const QByteArray payload = readWhole(path("out.yqt"));
        // The expected size is a 12-byte header, the key or table hash, a 16-byte tag and 152
        // bytes of ciphertext (a 4-byte word plus the 148 secrets). For Z23 that gives
        // 12+64+16+152 = 244, and for Z21 it gives 212.
        EXPECT_EQ(payload.size(), 12 + keySize + 16 + 152);
        // An empty result on a failed authentication makes the caller's comparison fail, instead
        // of ending the test.
        return openYqtPayload(payload, kKey, kNonce).value_or(QByteArray());
    }
};

// Encodes the value least significant byte first, for example 0x00010001 as 01 00 01 00.
QByteArray le32Bytes(std::uint32_t value)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>(value >> (8 * i)));
    return b;
}

TEST_F(YqtCommand, Z23PayloadCarriesTheRawPublicKeyAndBothPasswords)
{
    const CliRun r = run(kZ23);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    // The protocol notice must come before the key check, so the version is chosen before the
    // inputs are validated.
    EXPECT_LT(r.lineIndex("YQT protocol version 1 is requested !"), r.lineIndex("OEM public key checking..."));
    EXPECT_TRUE(r.hasLine("YQT Payload generation success"));
    EXPECT_TRUE(r.hasLine("    Path: out.yqt"));
    EXPECT_TRUE(r.hasLine("    Size: 244 Bytes"));
    const QByteArray payload = readWhole(path("out.yqt"));
    // The 32-bit field at offset 4 holds the protocol version.
    EXPECT_EQ(le32(payload, 4), 1u);
    // The last 64 bytes of a P-256 DER public key are the raw X and Y coordinates, which the
    // payload carries at offset 8.
    EXPECT_EQ(payload.mid(8, 64), readWhole(path("owner.der")).right(64));
    // The Z23 word packs unlock | relock << 15: 0x1 | 0x2 << 15 = 0x00010001.
    EXPECT_EQ(openPayload(64), le32Bytes(0x00010001) + kSecrets);
}

TEST_F(YqtCommand, Z21PayloadCarriesTheTableHashAndTheWholeUnlockWord)
{
    // Adding -rr and -frob to Z21 only draws warnings, and the run still succeeds.
    const CliRun r = run(kZ21 + QStringList{"-rr", "0x7FFF", "-frob"});
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("YQT protocol version 2 is requested !"));
    EXPECT_TRUE(r.hasLine("OEM Root public key table hash checking..."));
    EXPECT_TRUE(r.hasLine("Warning: No need to RMA Relock option [-rr or --rma_relock] for Z21 YQT"));
    EXPECT_TRUE(r.hasLine("Warning: There is no -frob option with the yqt command, it will be ignored"));
    EXPECT_TRUE(r.hasLine("    Size: 212 Bytes"));
    const QByteArray payload = readWhole(path("out.yqt"));
    EXPECT_EQ(le32(payload, 4), 2u);
    EXPECT_EQ(payload.mid(8, 32), bytePattern(32, 9));
    // Z21 puts the unlock value into the word unchanged.
    EXPECT_EQ(openPayload(32), le32Bytes(0x12345678) + kSecrets);
}

TEST_F(YqtCommand, LargestPasswordsAndRepeatedOptions)
{
    QStringList arguments = replaced(replaced(kZ23, "0x1", "0x7FFF"), "0x2", "0x7FFF");
    // A stray parameter right after -yqt is ignored with a warning.
    arguments.insert(1, "x");
    // A second -ru draws the "only needed once" warning. Both values are 0x7FFF, so the word is
    // the same whichever one is used.
    arguments << "-ru" << "0x7FFF" << "-l" << "run.log";
    const CliRun r = run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: Parameters of the yqt option are ignored"));
    EXPECT_TRUE(r.hasLine("Warning: The RMA unlock password option is only needed once, the first one is ignored"));
    // 0x7FFF | 0x7FFF << 15 = 0x3FFFFFFF, the largest word the Z23 passwords can give.
    EXPECT_EQ(openPayload(64), le32Bytes(0x3FFFFFFF) + kSecrets);
}

class YqtRefusals : public YqtCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(YqtRefusals, ExitOneAndNoOutput)
{
    // Checks that the run is refused with this error, and the test name states that the exit code
    // is 1.
    expectRefused(run(GetParam().arguments), GetParam().error);
    // No refusal may leave a payload behind.
    EXPECT_FALSE(QFile::exists(path("out.yqt")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, YqtRefusals,
    ::testing::Values(
        // The ORX command comes before the YQT command in the lookup and
        // runs instead, so the YQT command's own refusal of it never shows.
        Refusal{"OrxRunsFirst", kZ23 + QStringList{"-orx"}, "One or more mandatory options are missing"},
        Refusal{"NoOption", {"-yqt"}, kMissingZ23},
        Refusal{"Z23WithoutRelock", without(kZ23, "-rr"), kMissingZ23},
        Refusal{"Z21WithoutBlob", without(kZ21, "--blob"), kMissingZ21},
        Refusal{"Z21ZeroUnlock", replaced(kZ21, "0x12345678", "0x0"), "Invalid RMA unlock value, zero value not allowed"},
        Refusal{"Z21UnlockOver32Bits", replaced(kZ21, "0x12345678", "0x123456789"),
                "Invalid RMA unlock value, zero value not allowed"},
        Refusal{"Z23UnlockOver7FFF", replaced(kZ23, "0x1", "0x8000"), "Invalid RMA unlock password, value should be < 0x7FFF"},
        Refusal{"UnlockWithoutPrefix", replaced(kZ21, "0x12345678", "12"), "Invalid RMA unlock value, it must start with \"0x\" "},
        Refusal{"RelockWithoutPrefix", replaced(kZ23, "0x2", "2"), "Invalid RMA relock value, it must start with \"0x\" "},
        Refusal{"RelockOver7FFF", replaced(kZ23, "0x2", "0x8000"), "Invalid RMA relock password, value should be < 0x7FFF"},
        Refusal{"RelockNotHex", replaced(kZ23, "0x2", "0xZZ"), "Invalid RMA relock password, value should be < 0x7FFF"},
        Refusal{"UnlockWithoutValue", kZ23 + QStringList{"-ru"}, "You need to specify a value with RMA unlock password option"},
        Refusal{"RelockWithoutValue", kZ23 + QStringList{"-rr"}, "You need to specify a value with RMA relock password option"},
        Refusal{"BlobSize", replaced(kZ23, "blob.bin", "blob147.bin"), "Size of blob147.bin is expected to be 148 (found 147)"},
        Refusal{"BlobWithoutFile", kZ23 + QStringList{"-b"}, "You need to specify a file with the blob option"},
        Refusal{"MissingPem", replaced(kZ23, "owner.PEM", "table.pem"), "The file table.pem does not exist, please check the file's path"},
        Refusal{"TableHashSize", replaced(kZ21, "table.bin", "blob.bin"), "Size of blob.bin is expected to be 32 (found 148)"},
        Refusal{"PubkWithoutFile", kZ23 + QStringList{"-pk"}, "You need to specify a file with the pubk option"},
        // The private key is said as such, whatever its size or name.
        Refusal{"PrivateKeyForThePublicKey", replaced(kZ23, "owner.PEM", "private.pem"),
                "The file private.pem holds a private key, where a public key is expected: give the public key that "
                "belongs to it"},
        Refusal{"PrivateKeyForTheTableHash", replaced(kZ21, "table.bin", "owner.key"),
                "The file owner.key holds a private key, where a public key is expected: give the public key that "
                "belongs to it"},
        Refusal{"NonceOf12Bytes", replaced(kZ23, "nonce.bin", "n12.bin"), "Size of n12.bin is expected to be 16 (found 12)"},
        Refusal{"OutputExtension", replaced(kZ23, "out.yqt", "out.YQT"), "YQT file must have the .yqt extension"},
        Refusal{"OutputWithoutFile", kZ23 + QStringList{"-o"}, "You need to specify a file with the output file option"},
        Refusal{"OutputFolderMissing", replaced(kZ21, "out.yqt", "missing/out.yqt"),
                "Failed to create output file missing/out.yqt: " + UserLocale::reason(ENOENT) + "; nothing was written"}),
    refusalName);

TEST_F(YqtCommand, PemOfTheWrongSizeIsRefused)
{
    // A single extra newline gives 179 bytes. The size check is exact, so even a well-formed PEM
    // is refused.
    write("big.pem", readWhole(path("owner.PEM")) + "\n");
    expectRefused(run(replaced(kZ23, "owner.PEM", "big.pem")), "Size of big.pem is expected to be 178 (found 179)");
    EXPECT_FALSE(QFile::exists(path("out.yqt")));
}

} // namespace
