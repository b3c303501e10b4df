// Key and signature classes against independent parties: keys made by the
// openssl tool, signatures checked by it, NIST CAVP vectors for ECDSA
// verification, ECDH and the X9.63 (KDF2) derivation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "CapturedMessages.h"
#include "FileSizeLimit.h"
#include "CryptoReference.h"
#include "EC_Crypto.h"
#include "KeyFile.h"
#include "OpensslTool.h"

namespace {

// Debian's python3-cryptography-vectors (installed by scripts/install-deps.sh).
const std::string kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/";

const QStringList kP256{QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:P-256")};
const QStringList kBrainpool{QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:brainpoolP256t1")};
const QStringList kP384{QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:P-384")};
const QStringList kRsa{QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("rsa_keygen_bits:2048")};

QByteArray bytesOf(const OpenSslBytes& buffer, unsigned long length)
{
    return QByteArray(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(length));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray utf8(const QString& path)
{
    return path.toUtf8();
}

unsigned modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(path.toUtf8().constData(), &status) == 0 ? (status.st_mode & 0777) : 0xFFFF;
}

// One record of a NIST response file: its "key = value" lines and the
// bracketed headers of the group it stands in.
struct VectorRecord {
    std::vector<std::string> headers;
    std::map<std::string, std::string> values;

    bool in(const std::string& header) const
    {
        for (const std::string& h : headers)
            if (h == header)
                return true;
        return false;
    }
    QByteArray hex(const std::string& key) const
    {
        auto it = values.find(key);
        return it == values.end() ? QByteArray() : QByteArray::fromHex(QByteArray::fromStdString(it->second));
    }
};

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A record ends where one of its keys comes again.
std::vector<VectorRecord> readVectorFile(const std::string& path)
{
    std::vector<VectorRecord> records;
    std::ifstream in(path);
    std::vector<std::string> headers;
    bool lastWasHeader = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (!lastWasHeader)
                headers.clear();
            headers.push_back(line);
            lastWasHeader = true;
            continue;
        }
        lastWasHeader = false;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (records.empty() || records.back().values.count(key) || records.back().headers != headers)
            records.push_back({headers, {}});
        records.back().values[key] = value;
    }
    return records;
}

class CryptoTest : public MessageCaptureTest {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString key(const QString& name, const QStringList& algorithm)
    {
        const QString path = makePrivateKey(folder.path(), name, algorithm);
        EXPECT_FALSE(path.isEmpty()) << "openssl could not make " << name.toStdString();
        return path;
    }
    QString path(const QString& name) const { return folder.path() + QStringLiteral("/") + name; }
    static bool writeFile(const QString& file, const QByteArray& bytes)
    {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    }

    QTemporaryDir folder;
};

// ---- Public key forms ----

TEST_F(CryptoTest, RawPublicKeyIsTheTailOfTheDerFormOfEachSupportedCurve)
{
    struct Case {
        const char* name;
        QStringList algorithm;
        int curve;
        int derSize;
    };
    const Case cases[] = {
        {"p256", kP256, kNidPrime256v1, 91},
        {"p256-no-curve", kP256, 0, 91},
        {"brainpool", kBrainpool, kNidBrainpoolP256t1, 92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString privateKey = key(QString::fromLatin1(c.name) + ".pem", c.algorithm);
        const QString publicPem = makePublicKey(folder.path(), privateKey, QString::fromLatin1(c.name) + ".pub");
        const QString publicDer = makePublicKey(folder.path(), privateKey, QString::fromLatin1(c.name) + ".der", true);
        const QByteArray der = fileBytes(publicDer);
        ASSERT_EQ(der.size(), c.derSize);

        EC_Crypto crypto(c.curve);
        OpenSslBytes raw;
        unsigned long length = 0;
        ASSERT_EQ(crypto.GetPubKeyBin(utf8(publicPem).constData(), raw, &length), 1);
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(bytesOf(raw, length), der.right(64));

        OpenSslBytes whole;
        ASSERT_EQ(crypto.GetPubKeyBinDer(utf8(publicPem).constData(), whole, &length), 1);
        EXPECT_EQ(bytesOf(whole, length), der);

        // The key form: the private key read back gives the same raw key.
        EvpPkeyPtr pair;
        ASSERT_EQ(crypto.ReadPrvKey(utf8(privateKey).constData(), pair, nullptr), 1);
        OpenSslBytes fromPair;
        ASSERT_EQ(crypto.EC_Crypto::GetPubKeyBin(pair.get(), fromPair, &length), 1);
        EXPECT_EQ(bytesOf(fromPair, length), der.right(64));
    }
}

TEST_F(CryptoTest, RawPublicKeyRefusesKeysThatAreNotOnTheObjectsCurve)
{
    struct Case {
        const char* name;
        QStringList algorithm;
        int curve;
    };
    const Case cases[] = {
        {"p384", kP384, kNidPrime256v1},
        {"rsa", kRsa, kNidPrime256v1},
        {"brainpool-as-p256", kBrainpool, 0},
        {"p256-as-brainpool", kP256, kNidBrainpoolP256t1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString privateKey = key(QString::fromLatin1(c.name) + ".pem", c.algorithm);
        const QString publicPem = makePublicKey(folder.path(), privateKey, QString::fromLatin1(c.name) + ".pub");
        EC_Crypto crypto(c.curve);
        OpenSslBytes raw;
        unsigned long length = 0;
        EXPECT_EQ(crypto.GetPubKeyBin(utf8(publicPem).constData(), raw, &length), -1);
        EXPECT_FALSE(raw);
    }
}

TEST_F(CryptoTest, BaseClassHasNoRawPublicKey)
{
    const QString privateKey = key(QStringLiteral("k.pem"), kP256);
    Crypto crypto;
    EvpPkeyPtr pair;
    ASSERT_EQ(crypto.ReadPrvKey(utf8(privateKey).constData(), pair, nullptr), 1);
    OpenSslBytes raw;
    unsigned long length = 0;
    EXPECT_EQ(crypto.GetPubKeyBin(pair.get(), raw, &length), 0);
    EXPECT_TRUE(captured.logged(Error, L"Error: Not supported operation\n"));
}

// ---- Reading key files ----

// Which files hold a private key: every PEM private key header, also after
// EC parameters, and nothing else; a FIFO is not read (no wait), and only
// the first 4 KiB count.
TEST_F(CryptoTest, PrivateKeyFilesAreRecognised)
{
    struct Case {
        const char* name;
        QByteArray content;
        bool isPrivate;
    };
    const QByteArray body = "\nMHcCAQEEIB\n-----END ";
    const Case cases[] = {
        {"pkcs8", "-----BEGIN PRIVATE KEY-----" + body + "PRIVATE KEY-----\n", true},
        {"sec1 after parameters",
         "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n-----BEGIN EC PRIVATE KEY-----"
             + body + "EC PRIVATE KEY-----\n",
         true},
        {"encrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----" + body + "ENCRYPTED PRIVATE KEY-----\n", true},
        {"rsa", "-----BEGIN RSA PRIVATE KEY-----" + body + "RSA PRIVATE KEY-----\n", true},
        {"public", "-----BEGIN PUBLIC KEY-----" + body + "PUBLIC KEY-----\n", false},
        {"certificate", "-----BEGIN CERTIFICATE-----" + body + "CERTIFICATE-----\n", false},
        {"words only", "a PRIVATE KEY is named here\n", false},
        {"empty", "", false},
        {"header past 4 KiB", QByteArray(4096, '#') + "-----BEGIN PRIVATE KEY-----" + body + "PRIVATE KEY-----\n",
         false},
    };
    for (const Case& c : cases) {
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(file, c.content));
        EXPECT_EQ(holdsPrivateKey(file), c.isPrivate) << c.name;
    }
    // A key made by the openssl tool.
    EXPECT_TRUE(holdsPrivateKey(key(QStringLiteral("made.pem"), kP256)));
    EXPECT_FALSE(holdsPrivateKey(path(QStringLiteral("missing.pem"))));
    const QString fifo = path(QStringLiteral("fifo.pem"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(holdsPrivateKey(fifo));
}

TEST_F(CryptoTest, KeyReadersReportEachKindOfUnreadableFile)
{
    const QString privateKey = key(QStringLiteral("k.pem"), kP256);
    const QString missing = path(QStringLiteral("missing.pem"));
    Crypto crypto;
    EvpPkeyPtr read;

    // The private key given for its public key is said as such.
    EXPECT_EQ(crypto.ReadPubKey(utf8(privateKey).constData(), read), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: The file " + privateKey.toStdWString()
                                           + L" holds a private key, where a public key is expected: give the "
                                             L"public key that belongs to it"));
    const QString noKey = path(QStringLiteral("no-key.pem"));
    ASSERT_TRUE(writeFile(noKey, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
    EXPECT_EQ(crypto.ReadPubKey(utf8(noKey).constData(), read), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: reading public key file fails\n"));
    EXPECT_EQ(crypto.ReadPubKey(utf8(missing).constData(), read), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: reading device key file fails\n"));
    EXPECT_EQ(crypto.ReadPrvKey(utf8(missing).constData(), read, nullptr), -1);
    const QString publicPem = makePublicKey(folder.path(), privateKey, QStringLiteral("k.pub"));
    EXPECT_EQ(crypto.ReadPrvKey(utf8(publicPem).constData(), read, nullptr), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: reading Private key fails\n"));
    EXPECT_FALSE(read);
}

TEST_F(CryptoTest, EncryptedPrivateKeyNeedsItsPassPhraseAndNeverPrompts)
{
    const QString plain = key(QStringLiteral("k.pem"), kP256);
    const QString encrypted = makeEncryptedKey(folder.path(), plain, "enc.pem", "-aes-128-cbc", "s3cret");
    ASSERT_FALSE(encrypted.isEmpty());
    Crypto crypto;
    EvpPkeyPtr read;
    EXPECT_EQ(crypto.ReadPrvKey(utf8(encrypted).constData(), read, nullptr), -1);
    EXPECT_EQ(crypto.ReadPrvKey(utf8(encrypted).constData(), read, "wrong"), -1);
    EXPECT_EQ(crypto.ReadEncPrvKey(utf8(encrypted).constData(), read, nullptr), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: reading encrypted private key file fails\n"));
    EXPECT_FALSE(read);
    EXPECT_EQ(crypto.ReadPrvKey(utf8(encrypted).constData(), read, "s3cret"), 1);
    EXPECT_TRUE(read);
}

TEST_F(CryptoTest, ShortenedPrivateKeyIsAWellFormedKeyWithTheSameScalar)
{
    const QString privateKey = key(QStringLiteral("k.pem"), kP256);
    Crypto crypto;
    EvpPkeyPtr read;
    ASSERT_EQ(crypto.GetPrvKeyBin(utf8(privateKey).constData(), read), 1);
    ASSERT_TRUE(read);
    ASSERT_EQ(crypto.derKeyLength, 68u);

    const unsigned char* cursor = crypto.derKey.get();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(crypto.derKeyLength)), &PKCS8_PRIV_KEY_INFO_free);
    ASSERT_TRUE(info);
    EXPECT_EQ(cursor, crypto.derKey.get() + crypto.derKeyLength);
    EvpPkeyPtr shortened(EVP_PKCS82PKEY(info.get()));
    ASSERT_TRUE(shortened);
    BIGNUM* original = nullptr;
    BIGNUM* copy = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(read.get(), "priv", &original), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(shortened.get(), "priv", &copy), 1);
    EXPECT_EQ(BN_cmp(original, copy), 0);
    BN_free(original);
    BN_free(copy);
}

TEST_F(CryptoTest, ShortenedPrivateKeyRefusesOtherLayouts)
{
    Crypto crypto;
    EvpPkeyPtr read;
    for (const QStringList& algorithm : {kP384, kRsa, kBrainpool}) {
        const QString privateKey = key(QStringLiteral("other.pem"), algorithm);
        captured.clear();
        EXPECT_EQ(crypto.GetPrvKeyBin(utf8(privateKey).constData(), read), 0);
        EXPECT_EQ(captured.reports().size(), 1u);
        QFile::remove(privateKey);
    }
    EXPECT_EQ(crypto.GetPrvKeyBin(utf8(path(QStringLiteral("none.pem"))).constData(), read), 0);
    EXPECT_TRUE(captured.logged(Error, L"Error: reading device key file fails\n"));
    EXPECT_FALSE(crypto.derKey);
}

// ---- Digests and signatures ----

TEST_F(CryptoTest, DigestIsSha256)
{
    Crypto crypto;
    unsigned char digest[32];
    unsigned char* buffer = digest;
    unsigned long length = 0;
    ASSERT_EQ(crypto.CalculateDigest(reinterpret_cast<const unsigned char*>("abc"), 3, &buffer, &length), 1);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(digest), 32).toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(CryptoTest, EcdsaSignatureVerifiesWithTheOpensslTool)
{
    const QString privateKey = key(QStringLiteral("k.pem"), kP256);
    const QString publicPem = makePublicKey(folder.path(), privateKey, QStringLiteral("k.pub"));
    const QString data = path(QStringLiteral("data.bin"));
    const QByteArray message("firmware bytes to be signed");
    QFile out(data);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(message) == message.size());
    out.close();
    const QByteArray digest = sha256(message);

    EC_Crypto crypto(kNidPrime256v1);
    EvpPkeyPtr pair;
    ASSERT_EQ(crypto.ReadPrvKey(utf8(privateKey).constData(), pair, nullptr), 1);
    OpenSslBytes signature;
    unsigned long length = 0;
    ASSERT_EQ(crypto.sign(reinterpret_cast<const unsigned char*>(digest.constData()), 32, signature, &length,
                          pair.get()),
              1);
    ASSERT_EQ(length, 64u);
    const QByteArray raw = bytesOf(signature, length);
    EXPECT_TRUE(opensslVerifies(publicPem, data, derSignatureOfRaw(raw)));
    EXPECT_EQ(EC_Crypto::verifyRawSignature(pair.get(), reinterpret_cast<const unsigned char*>(digest.constData()),
                                            32, signature.get()),
              1);
    EXPECT_TRUE(captured.logged(Detail, L"ECDSA signature generated.\n"));
    EXPECT_TRUE(captured.logged(Success, L"SUCCESS \n"));

    // A changed message no longer verifies.
    QByteArray other = message;
    other[0] = 'F';
    const QByteArray otherDigest = sha256(other);
    EXPECT_EQ(EC_Crypto::verifyRawSignature(pair.get(),
                                            reinterpret_cast<const unsigned char*>(otherDigest.constData()), 32,
                                            signature.get()),
              0);
}

TEST_F(CryptoTest, EcdsaSigningRefusesAMissingDigestAndANonEcKey)
{
    const QString rsaKey = key(QStringLiteral("rsa.pem"), kRsa);
    EC_Crypto crypto(kNidPrime256v1);
    EvpPkeyPtr pair;
    ASSERT_EQ(crypto.ReadPrvKey(utf8(rsaKey).constData(), pair, nullptr), 1);
    OpenSslBytes signature;
    unsigned long length = 0;
    EXPECT_EQ(crypto.sign(nullptr, 32, signature, &length, pair.get()), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: unvalid hash pointer \n"));
    const unsigned char digest[32] = {1};
    EXPECT_EQ(crypto.sign(digest, 32, signature, &length, pair.get()), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: Creating ECDSA signature fails!\n"));
    EXPECT_FALSE(signature);
}

TEST_F(CryptoTest, RsaSignatureOfAnEncryptedKeyVerifiesWithTheOpensslTool)
{
    const QString plain = key(QStringLiteral("rsa.pem"), kRsa);
    const QString encrypted = makeEncryptedKey(folder.path(), plain, "rsa-enc.pem", "-aes-256-cbc", "pw");
    ASSERT_FALSE(encrypted.isEmpty());
    const QString publicPem = makePublicKey(folder.path(), plain, QStringLiteral("rsa.pub"));
    const QByteArray message(300, 'x');
    const QString data = path(QStringLiteral("data.bin"));
    QFile out(data);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(message) == message.size());
    out.close();

    Crypto crypto;
    OpenSslBytes signature;
    unsigned long length = 0;
    testing::internal::CaptureStdout();
    const int result = crypto.GenerateSignature(reinterpret_cast<const unsigned char*>(message.constData()),
                                                static_cast<unsigned long>(message.size()),
                                                utf8(encrypted).constData(), "pw", signature, &length, true);
    const std::string shown = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 1);
    EXPECT_EQ(length, 256u);
    EXPECT_TRUE(opensslVerifies(publicPem, data, bytesOf(signature, length)));
    EXPECT_TRUE(captured.logged(Detail, L"signature generated\n"));
    // The key's public parameters are shown, never its private ones.
    EXPECT_NE(shown.find("n = 0x"), std::string::npos);
    EXPECT_NE(shown.find("e = 0x010001\n"), std::string::npos);
    EXPECT_EQ(shown.find("d = "), std::string::npos);

    EXPECT_EQ(crypto.GenerateSignature(reinterpret_cast<const unsigned char*>(message.constData()), 10,
                                       utf8(encrypted).constData(), nullptr, signature, &length, false),
              -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: reading private key file fails\n"));
}

TEST_F(CryptoTest, RsaParametersAreTwoLinesAndNothingForOtherKeys)
{
    const QString rsaKey = key(QStringLiteral("rsa.pem"), kRsa);
    const QString ecKey = key(QStringLiteral("ec.pem"), kP256);
    QByteArray modulus;
    ASSERT_TRUE(runOpenssl({"pkey", "-in", rsaKey, "-noout", "-text"}, folder.path(), &modulus));
    Crypto crypto;
    EvpPkeyPtr rsa, ec;
    ASSERT_EQ(crypto.ReadPrvKey(utf8(rsaKey).constData(), rsa, nullptr), 1);
    ASSERT_EQ(crypto.ReadPrvKey(utf8(ecKey).constData(), ec, nullptr), 1);

    testing::internal::CaptureStdout();
    crypto.DisplayRSAKeyParams(rsa.get());
    const std::string shown = testing::internal::GetCapturedStdout();
    const auto lines = QString::fromStdString(shown).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("n = 0x")));
    EXPECT_EQ(lines[0].size(), 6 + 512);
    EXPECT_EQ(lines[1], QStringLiteral("e = 0x010001"));

    testing::internal::CaptureStdout();
    crypto.DisplayRSAKeyParams(ec.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CryptoTest, EcdsaVerificationFollowsNistCavpP256Sha256Vectors)
{
    const auto records = readVectorFile(kVectors + "asymmetric/ECDSA/FIPS_186-3/SigVer.rsp");
    int checked = 0;
    for (const VectorRecord& record : records) {
        if (!record.in("[P-256,SHA-256]"))
            continue;
        SCOPED_TRACE(record.values.at("Msg").substr(0, 16));
        const QByteArray digest = sha256(record.hex("Msg"));
        const QByteArray point = QByteArray(1, '\x04') + record.hex("Qx") + record.hex("Qy");
        const QByteArray raw = record.hex("R") + record.hex("S");
        ASSERT_EQ(raw.size(), 64);
        const bool expected = record.values.at("Result")[0] == 'P';
        EvpPkeyPtr publicKey = EC_Crypto::publicKeyFromPoint(
            kNidPrime256v1, reinterpret_cast<const unsigned char*>(point.constData()), 65);
        const int result = publicKey ? EC_Crypto::verifyRawSignature(
                                           publicKey.get(), reinterpret_cast<const unsigned char*>(digest.constData()),
                                           32, reinterpret_cast<const unsigned char*>(raw.constData()))
                                     : 0;
        EXPECT_EQ(result == 1, expected);
        ++checked;
    }
    EXPECT_EQ(checked, 15);
}

// ---- Key derivation and ECDH ----

TEST_F(CryptoTest, KeyDerivationMatchesAnsiX963Sha256Vectors)
{
    const auto records = readVectorFile(kVectors + "KDF/ansx963_2001.txt");
    int checked = 0;
    for (const VectorRecord& record : records) {
        if (!record.in("[SHA-256]") || !record.in("[SharedInfo length = 0]") || !record.values.count("key_data"))
            continue;
        const QByteArray z = record.hex("Z");
        const QByteArray expected = record.hex("key_data");
        QByteArray output(expected.size(), '\0');
        unsigned long length = static_cast<unsigned long>(output.size());
        ASSERT_EQ(KeyDerivationFunction(z.constData(), static_cast<unsigned long>(z.size()), output.data(), &length),
                  output.data());
        EXPECT_EQ(output.toHex(), expected.toHex());
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

TEST_F(CryptoTest, KeyDerivationAppendsOneBlockPerCounter)
{
    const QByteArray input("shared secret");
    QByteArray output(96, '\0');
    unsigned long length = 96;
    ASSERT_NE(KeyDerivationFunction(input.constData(), static_cast<unsigned long>(input.size()), output.data(), &length),
              nullptr);
    for (char counter = 1; counter <= 3; ++counter)
        EXPECT_EQ(output.mid((counter - 1) * 32, 32),
                  sha256(input + QByteArray("\0\0\0", 3) + QByteArray(1, counter)));
}

TEST_F(CryptoTest, EcdhMatchesNistCavpP256SharedSecrets)
{
    const auto records =
        readVectorFile(kVectors + "asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_resp.fax");
    Crypto crypto;
    int agreed = 0, refused = 0;
    for (const VectorRecord& record : records) {
        if (!record.in("[EC - SHA256]") || !record.values.count("Z"))
            continue;
        SCOPED_TRACE(record.values.at("COUNT"));
        const QByteArray privateKey = record.hex("dsIUT");
        const QByteArray peer = QByteArray(1, '\x04') + record.hex("QsCAVSx") + record.hex("QsCAVSy");
        const QByteArray expected = sha256(record.hex("Z") + QByteArray("\0\0\0\x01", 4));
        unsigned char secret[32] = {};
        unsigned char* buffer = secret;
        const int length = crypto.EC_DH(&buffer, reinterpret_cast<const unsigned char*>(privateKey.constData()),
                                        reinterpret_cast<const unsigned char*>(peer.constData()), 32);
        const bool matches = length == 32 && QByteArray(reinterpret_cast<char*>(secret), 32) == expected;
        if (record.values.at("Result")[0] == 'P') {
            EXPECT_TRUE(matches);
            ++agreed;
        } else {
            EXPECT_FALSE(matches);
            ++refused;
        }
    }
    EXPECT_GT(agreed, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(CryptoTest, EcdhRefusesAMissingSecretBufferAndPassesItsSelfTest)
{
    Crypto crypto;
    const QByteArray privateKey = QByteArray::fromHex("d18944fa9c790c73f9ae0e1bf60d43c455566956b5129ab46d81717a79f4ac41");
    const QByteArray peer = QByteArray::fromHex(
        "04202d3ce22f0820187aed2487e53f4130e5cd079ed17af81660a3fb98989368a9"
        "3908e29a553d01231b6039582fda6360cf1da617bfe51ba4c228d3951f8c6027");
    unsigned char* none = nullptr;
    EXPECT_LE(crypto.EC_DH(&none, reinterpret_cast<const unsigned char*>(privateKey.constData()),
                           reinterpret_cast<const unsigned char*>(peer.constData()), 32),
              0);
    EXPECT_TRUE(captured.logged(Error, L"Error: Failed to allocate memory for secret.\n"));

    EXPECT_EQ(crypto.TestEC_DH(), 1);
    EXPECT_TRUE(captured.logged(Success, L"ECDH Work correctly yeaaah\n"));
}

// ---- Key generation and key files ----

TEST_F(CryptoTest, GeneratedEcKeyFilesAreReadableByOpensslWithFinalPermissions)
{
    for (int curve : {kNidPrime256v1, kNidBrainpoolP256t1}) {
        SCOPED_TRACE(curve);
        const QString prefix = QString::number(curve);
        const QString privateKey = path(prefix + ".pem"), publicKey = path(prefix + ".pub"),
                      hash = path(prefix + ".hash");
        // A world-readable file left at the private key's place.
        QFile stale(privateKey);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();
        ::chmod(utf8(privateKey).constData(), 0644);

        EC_Crypto crypto(curve);
        testing::internal::CaptureStdout();
        const int result = crypto.GenerateKeys(utf8(privateKey).constData(), utf8(publicKey).constData(),
                                               utf8(hash).constData(), "pass", AES_256_CBC);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 1);
        EXPECT_EQ(modeOf(privateKey), 0400u);
        EXPECT_EQ(modeOf(publicKey), 0444u);
        EXPECT_EQ(modeOf(hash), 0444u);
        EXPECT_TRUE(fileBytes(privateKey).startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        EXPECT_TRUE(runOpenssl({"pkey", "-in", privateKey, "-passin", "pass:pass", "-noout"}, folder.path()));
        QByteArray publicDer;
        ASSERT_TRUE(runOpenssl({"pkey", "-pubin", "-in", publicKey, "-outform", "DER"}, folder.path(), &publicDer));
        EXPECT_EQ(fileBytes(hash), sha256(publicDer.right(64)));
        EXPECT_TRUE(captured.logged(Detail, L"public key hash file created \n"));
    }
}

TEST_F(CryptoTest, KeyGenerationRefusesBadChoicesWithoutWritingKeys)
{
    struct Case {
        const char* name;
        int curve;
        int cipher;
        const char* passPhrase;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"cipher", kNidPrime256v1, 2, "p", L"Unsupported algorithm selected for private key encription\n"},
        {"curve", 0, 0, "p", L"Error: Unsupported curve NID!\n"},
        {"no pass phrase", kNidPrime256v1, 0, nullptr, L"Error: Error occured while creating PEM file!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        const QString privateKey = path(QStringLiteral("k.pem"));
        EC_Crypto crypto(c.curve);
        EXPECT_EQ(crypto.GenerateKeys(utf8(privateKey).constData(), utf8(path(QStringLiteral("k.pub"))).constData(),
                                      utf8(path(QStringLiteral("k.hash"))).constData(), c.passPhrase,
                                      static_cast<CIHERTYPE>(c.cipher)),
                  -1);
        EXPECT_TRUE(captured.logged(c.cipher == 2 ? Detail : Error, c.message));
        EXPECT_TRUE(fileBytes(privateKey).isEmpty());
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("k.pub"))));
    }
}

TEST_F(CryptoTest, UnencryptedPrivateKeyFileIsOwnerOnly)
{
    const QString source = key(QStringLiteral("k.pem"), kP256);
    const QString target = path(QStringLiteral("copy.pem"));
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ::chmod(utf8(target).constData(), 0666);
    Crypto crypto;
    EvpPkeyPtr pair;
    ASSERT_EQ(crypto.ReadPrvKey(utf8(source).constData(), pair, nullptr), 1);
    ASSERT_EQ(crypto.SavePrvKey(utf8(target).constData(), pair.get()), 1);
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_TRUE(runOpenssl({"pkey", "-in", target, "-noout"}, folder.path()));
    EXPECT_EQ(crypto.SavePrvKey(utf8(path(QStringLiteral("no/such/folder.pem"))).constData(), pair.get()), -1);
    EXPECT_TRUE(captured.logged(Error, L"Error: creating Key File fails\n"));
}

// A key file is written whole or not at all: a write cut short (the
// file-size limit) leaves the earlier file byte for byte and nothing hidden
// beside it, also one the program left read-only, which the next write
// replaces.
TEST_F(CryptoTest, KeyFileCutShortLeavesTheEarlierFile)
{
    Crypto crypto;
    EvpPkeyPtr pair;
    ASSERT_EQ(crypto.ReadPrvKey(utf8(key(QStringLiteral("k.pem"), kP256)).constData(), pair, nullptr), 1);
    struct Writer {
        const char* name;
        std::function<int(const char*)> save;
        unsigned mode;
    };
    const Writer writers[] = {
        {"private", [&](const char* at) { return crypto.SavePrvKey(at, pair.get()); }, 0600u},
        {"encrypted", [&](const char* at) { return crypto.SaveEncPrvKey(at, pair.get(), "pw", EVP_aes_128_cbc()); },
         0600u},
        {"public", [&](const char* at) { return crypto.SavePubKey(at, pair.get()); }, 0400u},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        const QString target = path(QStringLiteral("earlier-") + writer.name + ".pem");
        QFile earlier(target);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        ASSERT_EQ(earlier.write("earlier key"), 11);
        earlier.close();
        ::chmod(utf8(target).constData(), 0400);
        int result = 0;
        ASSERT_TRUE(underFileSizeLimit(64, [&] { result = writer.save(utf8(target).constData()); }));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(fileBytes(target), QByteArray("earlier key"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\.")),
                  QStringList());
        EXPECT_EQ(writer.save(utf8(target).constData()), 1);
        EXPECT_TRUE(fileBytes(target).startsWith("-----BEGIN "));
        EXPECT_EQ(modeOf(target), writer.mode);
    }
}

TEST_F(CryptoTest, RsaKeyGenerationIsReportedAsInformation)
{
    const QString privateKey = path(QStringLiteral("rsa.pem")), publicKey = path(QStringLiteral("rsa.pub"));
    Crypto crypto;
    testing::internal::CaptureStdout();
    const int result = crypto.GenerateKeys(utf8(privateKey).constData(), utf8(publicKey).constData(),
                                           utf8(path(QStringLiteral("rsa.hash"))).constData(), "pw", AES_128_CBC);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 1);
    EXPECT_TRUE(captured.logged(Detail, L"Generating RSA private key... \n"));
    EXPECT_TRUE(captured.logged(Detail, L"RSA key ok \n"));
    EXPECT_EQ(modeOf(privateKey), 0400u);
    EXPECT_EQ(modeOf(publicKey), 0444u);
    QByteArray text;
    ASSERT_TRUE(runOpenssl({"pkey", "-pubin", "-in", publicKey, "-noout", "-text"}, folder.path(), &text));
    EXPECT_TRUE(text.contains("4096 bit"));
}

TEST_F(CryptoTest, CurveChoiceAndSmallHelpers)
{
    EC_Crypto crypto;
    EXPECT_EQ(crypto.SetCurveNID(kNidPrime256v1), 1);
    EXPECT_EQ(crypto.SetCurveNID(kNidBrainpoolP256t1), 1);
    EXPECT_EQ(crypto.SetCurveNID(715), -1);
    EXPECT_EQ(crypto.curveNid, 715);
    EXPECT_TRUE(captured.logged(Detail, L"Prime256v1 curve is selected. \n"));
    EXPECT_TRUE(captured.logged(Error, L"Error: Unsupported curve NID!\n"));

    const unsigned char source[4] = {1, 2, 3, 4};
    unsigned char reversed[4] = {};
    EC_Crypto::bn_Copy(reversed, source, 4);
    EXPECT_EQ(std::memcmp(reversed, "\x04\x03\x02\x01", 4), 0);

    Crypto base;
    EXPECT_EQ(base.Buffer_Cleanup(nullptr), 0);
    EXPECT_EQ(base.Buffer_Cleanup(static_cast<unsigned char*>(OPENSSL_malloc(4))), 1);

    std::vector<int> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(randomByte());
    for (int v : values) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
    }
    EXPECT_GT(std::set<int>(values.begin(), values.end()).size(), 16u);

    testing::internal::CaptureStdout();
    const unsigned char data[17] = {0xAB};
    printHex(L"Title", data, 17);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Title:\n0000 ab 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n0010 00\n");
}

} // namespace
