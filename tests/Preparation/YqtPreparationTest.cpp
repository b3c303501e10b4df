// YQT payloads checked with OpenSSL directly, the RMA word, and the key and
// nonce files (text and random) with their form, permissions and spread.
#include <gtest/gtest.h>

#include <array>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AgreementKeys.h"
#include "CapturedMessages.h"
#include "Crypto.h"
#include "CryptoReference.h"
#include "LittleEndianFields.h"
#include "OpensslTool.h"
#include "Preparation.h"
#include "UserLocale.h"

namespace {

// The 16-byte key every YQT payload here is sealed with unless a case overrides it; open()
// decrypts with this same key and the first 12 bytes of kNonce, so build() and open() must keep
// the same defaults.
const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
// The front ends pass 16-byte nonces; only the first 12 bytes count.
const QByteArray kNonce = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");

// Fills the 152-byte secret block with byte i = (i * 3 + 1) & 0xFF: 1, 4, 7 and so on, byte 100
// being 301 & 0xFF = 45. Since 3 is odd, all 152 values differ, so decrypting from a wrong offset
// cannot give the same block.
QByteArray secrets152()
{
    QByteArray bytes(152, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 3 + 1);
    return bytes;
}

// Gives an empty array when the file cannot be opened, so a missing file fails a size or content
// comparison instead of stopping the test.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opens and every byte is written; an empty array counts as written once
// the file opens, which is how EmptyBinaryKeyFile gets a zero-length key file.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds YQT payloads through one Preparation while the captured messages collect its reports, so
// each test can check the bytes and the wording together.
class YqtPayload : public MessageCaptureTest {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString path(const QString& name) const { return folder.filePath(name); }
    // Hands the key file path over as UTF-8 bytes and always asks for a 152-byte secret block; the
    // defaults let most tests change only the key file.
    QByteArray build(const QString& keyFile, const QByteArray& secrets = secrets152(), const QByteArray& key = kKey,
                     const QByteArray& nonce = kNonce)
    {
        QByteArray utf8 = keyFile.toUtf8();
        return engine.YQTPayloadPreparation(secrets, key, nonce, reinterpret_cast<unsigned char*>(utf8.data()),
                                            152);
    }
    // Header, tag and ciphertext of a payload whose key field has `keySize`
    // bytes, opened with OpenSSL.
    static std::optional<QByteArray> open(const QByteArray& payload, int keySize)
    {
        // The authenticated header is the 4-byte magic, the 4-byte type, the key field and the
        // 4-byte length: 76 bytes for a 64-byte key, 44 for a 32-byte one. The 16-byte tag follows
        // it and the ciphertext runs to the end.
        const int headerSize = 12 + keySize;
        return gcmOpen(kKey, kNonce.left(12), payload.left(headerSize), payload.mid(headerSize + 16),
                       payload.mid(headerSize, 16));
    }

    QTemporaryDir folder;
    Preparation engine;
};

// A .PEM name in capitals still takes the PEM path: type 1, and the 64-byte key field equals the
// last 64 bytes of the DER public key, which for a P-256 key are the X and Y coordinates after the
// uncompressed-point byte.
TEST_F(YqtPayload, PemKeyInCapitalsGivesTypeOneWithTheRawPublicKey)
{
    const QString privateKey =
        makePrivateKey(folder.path(), "owner.key", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    ASSERT_FALSE(privateKey.isEmpty());
    const QString pem = makePublicKey(folder.path(), privateKey, "owner.PEM");
    // The DER copy of the same public key is made only to compare the key field against.
    const QString der = makePublicKey(folder.path(), privateKey, "owner.der", true);
    ASSERT_FALSE(pem.isEmpty());

    const QByteArray payload = build(pem);
    // 4 magic + 4 type + 64 key + 4 length + 16 tag + 152 ciphertext = 244 bytes; GCM leaves the
    // ciphertext as long as the secrets.
    ASSERT_EQ(payload.size(), 4 + 4 + 64 + 4 + 16 + 152);
    EXPECT_EQ(payload.left(4), QByteArray("YQTP"));
    EXPECT_EQ(le32(payload, 4), 1u);
    EXPECT_EQ(payload.mid(8, 64), readAll(der).right(64));
    EXPECT_EQ(le32(payload, 72), 152u);
    // value_or("x") turns a tag that fails into a value that can never equal the secrets, so the
    // comparison fails rather than reading an empty optional.
    EXPECT_EQ(open(payload, 64).value_or("x"), secrets152());
    EXPECT_TRUE(captured.logged(Plain, L"Payload preparation started"));
    EXPECT_TRUE(captured.logged(Plain, L"Payload preparation finished"));
}

// A key file not named as PEM is read as binary: type 2, only the first 32 of its 40 bytes enter
// the key field, and the length field moves to offset 40 = 4 + 4 + 32.
TEST_F(YqtPayload, BinaryKeyFileGivesTypeTwoWithItsFirst32Bytes)
{
    // Bytes 0xC0 to 0xE7, all different, so a key field taken from the wrong offset would not
    // match.
    QByteArray table(40, '\0');
    for (int i = 0; i < table.size(); ++i)
        table[i] = static_cast<char>(0xC0 + i);
    ASSERT_TRUE(writeAll(path("table.bin"), table));
    const QByteArray payload = build(path("table.bin"));
    ASSERT_EQ(payload.size(), 44 + 16 + 152);
    EXPECT_EQ(le32(payload, 4), 2u);
    EXPECT_EQ(payload.mid(8, 32), table.left(32));
    EXPECT_EQ(le32(payload, 40), 152u);
    EXPECT_EQ(open(payload, 32).value_or("x"), secrets152());
    // Every header byte is authenticated.
    QByteArray changed = payload;
    // Byte 41 lies in the length field, outside both the key and the ciphertext, so only its place
    // in the additional data can make the tag fail.
    changed[41] = static_cast<char>(changed[41] ^ 1);
    EXPECT_FALSE(open(changed, 32).has_value());
}

// An owner key file that reads as a public key but is not the one the
// payload needs is refused with its reason, never with a bare failure; a
// brainpool key's PEM file has the very size (178 bytes) the pages check.
struct OwnerKeyCase {
    const char* name;
    QStringList algorithm;
    const wchar_t* message;  // %1 the path
};

class OwnerKeyRefusals : public YqtPayload, public ::testing::WithParamInterface<OwnerKeyCase> {};

TEST_P(OwnerKeyRefusals, NameTheReason)
{
    const OwnerKeyCase& c = GetParam();
    const QString privateKey = makePrivateKey(folder.path(), "owner.key", c.algorithm);
    ASSERT_FALSE(privateKey.isEmpty());
    const QString pem = makePublicKey(folder.path(), privateKey, "owner.pem");
    ASSERT_FALSE(pem.isEmpty());
    EXPECT_TRUE(build(pem).isEmpty());
    const std::vector<CapturedMessage> reports = captured.reports();
    ASSERT_FALSE(reports.empty());
    // The reason has to be the last report, so a generic failure reported after it would fail this
    // check.
    EXPECT_EQ(reports.back().level, Error);
    EXPECT_EQ(reports.back().text, L"Error: " + QString::fromWCharArray(c.message).arg(pem).toStdWString());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OwnerKeyRefusals,
    ::testing::Values(
        OwnerKeyCase{"Brainpool", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP256t1"},
                     L"The OEM public key %1 is on the brainpoolP256t1 curve, a prime256v1 key is needed"},
        OwnerKeyCase{"Secp256k1", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"},
                     L"The OEM public key %1 is on the secp256k1 curve, a prime256v1 key is needed"},
        OwnerKeyCase{"Rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"},
                     L"The OEM public key %1 is not an elliptic-curve key on a named curve, a prime256v1 key is "
                     L"needed"}),
    [](const ::testing::TestParamInfo<OwnerKeyCase>& info) { return std::string(info.param.name); });

TEST_F(YqtPayload, BrainpoolPemFileHasTheSizeOfAPrime256v1One)
{
    const QString privateKey = makePrivateKey(folder.path(), "bp.key",
                                              {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP256t1"});
    EXPECT_EQ(QFileInfo(makePublicKey(folder.path(), privateKey, "bp.pem")).size(), 178);
}

struct YqtRefusal {
    const char* name;
    const char* keyFile;      // in the test folder
    // QByteArray() is null and leaves the file unwritten, giving a missing file; QByteArray("") is
    // empty but not null, so an empty file is written.
    QByteArray keyFileBytes;  // written unless null
    QByteArray key;
    QByteArray nonce;
    const wchar_t* message;   // the last message, level 5; null for "any"
};

class YqtRefusals : public YqtPayload, public ::testing::WithParamInterface<YqtRefusal> {};

// Every refused input must give an empty payload, end with an Error report and never log the
// finished line; cases with a null message check the level only.
TEST_P(YqtRefusals, EmptyPayloadAfterAnError)
{
    const YqtRefusal& c = GetParam();
    if (!c.keyFileBytes.isNull()) {
        ASSERT_TRUE(writeAll(path(c.keyFile), c.keyFileBytes));
    }
    EXPECT_TRUE(build(path(c.keyFile), secrets152(), c.key, c.nonce).isEmpty());
    const std::vector<CapturedMessage> reports = captured.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().level, Error);
    if (c.message) {
        const std::wstring expected = QString::fromWCharArray(c.message).arg(path(c.keyFile)).toStdWString();
        EXPECT_EQ(reports.back().text, L"Error: " + expected);
    }
    EXPECT_FALSE(captured.logged(Plain, L"Payload preparation finished"));
}

// The binary key cases fix their wording, while the PEM cases accept whatever error the PEM
// reading reports. The key and nonce cases use a valid 32-byte table, so only the key or nonce
// size can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Inputs, YqtRefusals,
    ::testing::Values(
        YqtRefusal{"MissingBinaryKeyFile", "none.bin", QByteArray(), kKey, kNonce, L"Unable to open the file %1"},
        // Never read past the end of a short key-table digest.
        YqtRefusal{"BinaryKeyFileOf31Bytes", "short.bin", QByteArray(31, 'h'), kKey, kNonce,
                   L"The key file %1 must hold at least 32 bytes"},
        YqtRefusal{"EmptyBinaryKeyFile", "empty.bin", QByteArray(""), kKey, kNonce,
                   L"The key file %1 must hold at least 32 bytes"},
        YqtRefusal{"MissingPemFile", "none.pem", QByteArray(), kKey, kNonce, nullptr},
        YqtRefusal{"PemWithoutPublicKey", "junk.pem", QByteArray("-----BEGIN NOTHING-----\n"), kKey, kNonce,
                   nullptr},
        YqtRefusal{"ShortKey", "table.bin", QByteArray(32, 't'), kKey.left(15), kNonce,
                   L"The key must be 16 bytes and the nonce at least 12 bytes"},
        YqtRefusal{"ShortNonce", "table.bin", QByteArray(32, 't'), kKey, kNonce.left(11),
                   L"The key must be 16 bytes and the nonce at least 12 bytes"}),
    [](const ::testing::TestParamInfo<YqtRefusal>& info) { return std::string(info.param.name); });

struct RmaCase {
    const char* unlock;
    const char* relock;
    unsigned int word;
};

class RmaWord : public ::testing::TestWithParam<RmaCase> {};

// The word starts at 0xDEADBEEF so that a call which left it alone, or only set bits in it, fails
// every case.
TEST_P(RmaWord, PacksBothPasswords)
{
    Preparation engine;
    unsigned int word = 0xDEADBEEF;
    engine.rmaPasswordAdjustment(GetParam().unlock, GetParam().relock, &word);
    EXPECT_EQ(word, GetParam().word) << GetParam().unlock << " " << GetParam().relock;
}

// Each expected word is unlock & 0x7FFF in bits 0 to 14 and relock & 0x7FFF in bits 15 to 29:
// "0x1" and "0x2" give 1 | 2 << 15 = 0x00010001, and "1f" is read as hex without its prefix,
// giving 0x1F | 1 << 15 = 0x0000801F. An empty relock counts as 0.
INSTANTIATE_TEST_SUITE_P(Passwords, RmaWord,
                         ::testing::Values(RmaCase{"0x1", "0x2", 0x00010001u}, RmaCase{"0x7FFF", "0x7FFF", 0x3FFFFFFFu},
                                           RmaCase{"0", "0", 0u}, RmaCase{"1f", "0X1", 0x0000801Fu},
                                           // Not a number counts as 0.
                                           RmaCase{"zz", "0x3", 0x00018000u}, RmaCase{"0x5", "", 5u},
                                           // Bits 30 and 31 stay clear whatever the callers pass.
                                           RmaCase{"0xFFFFFFFF", "0xFFFFFFFF", 0x3FFFFFFFu}));

class KeyNonceFiles : public MessageCaptureTest {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString path(const QString& name) const { return folder.filePath(name); }
    QTemporaryDir folder;
    Preparation engine;
};

// Passes only when the owner can read and write and no group or other bit, execute included, is
// set.
void expectOwnerOnly(const QString& file)
{
    const QFileDevice::Permissions permissions = QFileInfo(file).permissions();
    EXPECT_TRUE(permissions.testFlag(QFileDevice::ReadOwner) && permissions.testFlag(QFileDevice::WriteOwner));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(permissions & others, 0) << file.toStdString();
}

// The 36 characters a text key or nonce file may hold, digits then capitals; indexOf on it maps
// each character to 0..35.
const QByteArray kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Each file is count characters from the alphabet followed by one newline, count + 1 bytes, for
// counts 15 and 11.
TEST_F(KeyNonceFiles, TextFilesHaveTheirExactForm)
{
    for (const int count : {15, 11}) {
        QString file = path(QString("text%1.txt").arg(count));
        ASSERT_TRUE(engine.AesKeyNonceGeneration(file, count));
        const QByteArray content = readAll(file);
        ASSERT_EQ(content.size(), count + 1);
        EXPECT_EQ(content.back(), '\n');
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(kAlphabet.contains(content[i])) << content.constData();
        // Key material is readable by its owner only.
        expectOwnerOnly(file);
    }
}

// The file must be truncated on opening: without that, 16 new bytes over 100 would leave 84 stale
// 'x' bytes after them.
TEST_F(KeyNonceFiles, AnExistingLongerFileIsReplacedWhole)
{
    QString file = path("key.txt");
    ASSERT_TRUE(writeAll(file, QByteArray(100, 'x')));
    ASSERT_TRUE(engine.AesKeyNonceGeneration(file, 15));
    EXPECT_EQ(readAll(file).size(), 16);
}

// A path whose folder does not exist gives false and leaves no file behind.
TEST_F(KeyNonceFiles, UnwritablePathGivesFalseAndNoFile)
{
    QString file = path("missing/key.txt");
    EXPECT_FALSE(engine.AesKeyNonceGeneration(file, 15));
    EXPECT_FALSE(QFile::exists(file));
}

// Over many files every character position takes every character of the
// alphabet, and no character is favoured: a plain byte modulo 36 would give
// the first four characters 8/256 instead of 7/256 each.
TEST_F(KeyNonceFiles, EveryPositionUsesTheWholeAlphabetUniformly)
{
    // 800 files of 15 characters give 12000 draws; each position gets 800, about 22 per character,
    // so the chance that a character never appears at a position is near e^-22.
    constexpr int kFiles = 800;
    constexpr int kCount = 15;
    std::array<std::array<int, 36>, kCount> perPosition{};
    std::array<int, 36> overall{};
    QString file = path("spread.txt");
    for (int n = 0; n < kFiles; ++n) {
        ASSERT_TRUE(engine.AesKeyNonceGeneration(file, kCount));
        const QByteArray content = readAll(file);
        ASSERT_EQ(content.size(), kCount + 1);
        for (int i = 0; i < kCount; ++i) {
            const int index = kAlphabet.indexOf(content[i]);
            ASSERT_GE(index, 0);
            ++perPosition[i][index];
            ++overall[index];
        }
    }
    for (int i = 0; i < kCount; ++i)
        for (int c = 0; c < 36; ++c)
            EXPECT_GT(perPosition[i][c], 0) << "position " << i << " never took " << kAlphabet[c];
    // 12000 draws: 1333 expected for four characters, standard deviation
    // about 36; a modulo bias would give about 1500.
    const int firstFour = overall[0] + overall[1] + overall[2] + overall[3];
    // Four standard deviations each way gives 1189 to 1477, which leaves out the biased 1500.
    EXPECT_GT(firstFour, 1333 - 4 * 36);
    EXPECT_LT(firstFour, 1333 + 4 * 36);
}

// Two calls must give two different 16-byte files and no report at all, so the overwrite warning
// below belongs to an existing file only.
TEST_F(KeyNonceFiles, RandomKeyFileHoldsSixteenFreshBytes)
{
    Crypto crypto;
    const QByteArray first = path("a.key").toUtf8();
    const QByteArray second = path("b.key").toUtf8();
    // generateYqtKey takes the path as UTF-8 bytes through an unsigned char pointer and returns 0
    // on success.
    ASSERT_EQ(crypto.generateYqtKey(reinterpret_cast<const unsigned char*>(first.constData())), 0);
    ASSERT_EQ(crypto.generateYqtKey(reinterpret_cast<const unsigned char*>(second.constData())), 0);
    EXPECT_EQ(readAll(path("a.key")).size(), 16);
    EXPECT_NE(readAll(path("a.key")), readAll(path("b.key")));
    EXPECT_TRUE(captured.reports().empty());
    expectOwnerOnly(path("a.key"));

    // Over an existing longer file: the note, then exactly 16 bytes.
    ASSERT_TRUE(writeAll(path("a.key"), QByteArray(64, 'z')));
    ASSERT_EQ(crypto.generateYqtKey(reinterpret_cast<const unsigned char*>(first.constData())), 0);
    EXPECT_EQ(readAll(path("a.key")).size(), 16);
    EXPECT_TRUE(captured.logged(Warning, L"Warning: The file " + path("a.key").toStdWString()
                                             + L" already exists, it will be overwritten"));
}

// A missing folder gives -1 and an Error naming the path, the system's reason for ENOENT as
// UserLocale words it, and that nothing was written.
TEST_F(KeyNonceFiles, RandomKeyFileInAMissingFolderIsRefused)
{
    Crypto crypto;
    const QByteArray file = path("missing/a.key").toUtf8();
    EXPECT_EQ(crypto.generateYqtKey(reinterpret_cast<const unsigned char*>(file.constData())), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: Failed to create output file : " + path("missing/a.key").toStdWString()
                                           + L": " + UserLocale::reason(ENOENT).toStdWString()
                                           + L"; nothing was written"));
}

} // namespace
