// Personalization data: the secret that the engine derives from its
// settings equals the one the receiving side derives with its own key pair
// (worked out by the openssl tool), and data encrypted under it opens with
// OpenSSL. Settings that are missing or malformed give no secret and never
// show a key.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "AgreementKeys.h"
#include "CapturedMessages.h"
#include "CryptoReference.h"
#include "Preparation.h"

namespace {

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class PersoData : public MessageCaptureTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The engine's scalar and the receiver's point go into the settings file. The receiver
        // side derives the expected secret from the opposite halves.
        engineKeys = makeP256KeyPair(folder.path(), "engine");
        receiverKeys = makeP256KeyPair(folder.path(), "receiver");
        ASSERT_TRUE(engineKeys.valid() && receiverKeys.valid());
        settingsPath = folder.filePath("agreement.ini");
        // The variable points the engine to the settings file in the temporary folder. `TearDown`
        // removes it, so it does not reach other tests.
        ASSERT_TRUE(qputenv(Preparation::kPersoKeysVariable, settingsPath.toLocal8Bit()));
    }
    void TearDown() override { qunsetenv(Preparation::kPersoKeysVariable); }

    // Derives into a fresh buffer; the secret, or empty on failure.
    QByteArray derive()
    {
        // `SignECDH_KDF2` writes 32 bytes through the pointer it is given; on failure the helper
        // returns an empty array.
        unsigned char buffer[32] = {};
        unsigned char* secret = buffer;
        if (!engine.SignECDH_KDF2(&secret))
            return {};
        return QByteArray(reinterpret_cast<const char*>(buffer), 32);
    }

    QTemporaryDir folder;
    P256KeyPair engineKeys;
    P256KeyPair receiverKeys;
    QString settingsPath;
    Preparation engine;
};

TEST_F(PersoData, SecretMatchesTheReceivingSideOnEveryRun)
{
    ASSERT_TRUE(writeAll(settingsPath, agreementSettings(engineKeys, receiverKeys)));
    const QByteArray expected = receiverSecret(folder.path(), receiverKeys, engineKeys);
    ASSERT_EQ(expected.size(), 32);
    EXPECT_EQ(derive(), expected);
    // A second call gives the same bytes, so nothing kept from the first call changes the
    // derivation.
    EXPECT_EQ(derive(), expected);
    // A successful derivation emits no message.
    EXPECT_TRUE(captured.messages().empty());
}

TEST_F(PersoData, EncryptedDataOpensWithTheReceiversKeyAndIv)
{
    ASSERT_TRUE(writeAll(settingsPath, agreementSettings(engineKeys, receiverKeys)));
    const QByteArray secret = receiverSecret(folder.path(), receiverKeys, engineKeys);
    ASSERT_EQ(secret.size(), 32);
    QByteArray derived = derive();
    ASSERT_EQ(derived, secret);

    QByteArray data(100, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i ^ 0x5A);
    // The first 16 secret bytes serve as the AES key and the following ones as the IV; the
    // reference open uses 12 of them.
    unsigned char* key = reinterpret_cast<unsigned char*>(derived.data());
    unsigned char* iv = key + 16;
    QByteArray ciphertext(data.size(), '\0');
    unsigned char tag[16];
    ASSERT_EQ(engine.encryptPersoData(reinterpret_cast<unsigned char*>(data.data()), data.size(), key, iv,
                                      reinterpret_cast<unsigned char*>(ciphertext.data()), tag),
              100);
    const QByteArray tagBytes(reinterpret_cast<const char*>(tag), 16);
    EXPECT_EQ(gcmOpen(secret.left(16), secret.mid(16, 12), {}, ciphertext, tagBytes).value_or("x"), data);

    // One changed input byte changes that ciphertext byte and the tag only.
    QByteArray changed = data;
    // GCM encrypts in counter mode, so flipping one plaintext bit changes only the ciphertext byte
    // at the same index, plus the tag.
    changed[40] = static_cast<char>(changed[40] ^ 0x01);
    QByteArray changedCipher(data.size(), '\0');
    unsigned char changedTag[16];
    ASSERT_EQ(engine.encryptPersoData(reinterpret_cast<unsigned char*>(changed.data()), changed.size(), key, iv,
                                      reinterpret_cast<unsigned char*>(changedCipher.data()), changedTag),
              100);
    for (int i = 0; i < data.size(); ++i)
        EXPECT_EQ(changedCipher[i] == ciphertext[i], i != 40) << i;
    EXPECT_NE(QByteArray(reinterpret_cast<const char*>(changedTag), 16), tagBytes);

    // Empty data: only the tag.
    unsigned char emptyTag[16];
    // A null input and a null output with length 0 give 0 bytes and still write a tag, which
    // equals the GCM tag of empty data.
    EXPECT_EQ(engine.encryptPersoData(nullptr, 0, key, iv, nullptr, emptyTag), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(emptyTag), 16), gcmSeal(secret.left(16), secret.mid(16, 12), {}, {}).tag);
}

struct BadSettings {
    const char* name;
    // Written as the settings file unless null; the scalar and point texts
    // "$S" and "$P" stand for the test's valid ones.
    const char* content;
};

class PersoDataBadSettings : public PersoData, public ::testing::WithParamInterface<BadSettings> {};

TEST_P(PersoDataBadSettings, NoSecretAndNoKeyShown)
{
    const QString scalar = QString::fromLatin1(engineKeys.scalar.toHex());
    const QString point = QString::fromLatin1(receiverKeys.point.toHex());
    if (GetParam().content) {
        QString content = QString::fromLatin1(GetParam().content);
        // "$S" and "$P" are replaced with the hex scalar and point, so each case differs from
        // valid settings in one way.
        content.replace("$S", scalar).replace("$P", point);
        ASSERT_TRUE(writeAll(settingsPath, content.toLatin1()));
    }
    EXPECT_TRUE(derive().isEmpty());
    ASSERT_FALSE(captured.messages().empty());
    // The failure's final message is this fixed text, spelling included.
    EXPECT_EQ(captured.messages().back(), (CapturedMessage{Error, L"Error: fail to generete the secret"}));
    for (const CapturedMessage& m : captured.messages()) {
        const QString text = QString::fromStdWString(m.text).toLower();
        // No message may hold the first 16 hex characters of the scalar or the point, in either
        // case.
        EXPECT_FALSE(text.contains(scalar.toLower().left(16))) << m.text;
        EXPECT_FALSE(text.contains(point.toLower().left(16))) << m.text;
    }
}

// The cases: no file; an empty file; keys without the [Agreement] group; no PeerPoint; a scalar
// with "00" in front, one byte longer than the valid one; a point with non-hex characters; a point
// the case name marks as off the curve; a scalar of zeros.
INSTANTIATE_TEST_SUITE_P(
    Files, PersoDataBadSettings,
    ::testing::Values(BadSettings{"Missing", nullptr}, BadSettings{"Empty", ""},
                      BadSettings{"NoGroup", "PrivateScalar=$S\nPeerPoint=$P\n"},
                      BadSettings{"NoPoint", "[Agreement]\nPrivateScalar=$S\n"},
                      BadSettings{"ShortScalar", "[Agreement]\nPrivateScalar=00$S\nPeerPoint=$P\n"},
                      BadSettings{"NotHex", "[Agreement]\nPrivateScalar=$S\nPeerPoint=zz$P\n"},
                      BadSettings{"PointOffTheCurve",
                                  "[Agreement]\nPrivateScalar=$S\nPeerPoint=0000000000000000000000000000000000000000"
                                  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                  "0001\n"},
                      BadSettings{"ZeroScalar",
                                  "[Agreement]\nPrivateScalar=0000000000000000000000000000000000000000000000000000000"
                                  "000000000\nPeerPoint=$P\n"}),
    [](const ::testing::TestParamInfo<BadSettings>& info) { return std::string(info.param.name); });

TEST_F(PersoData, SettingsBesideTheProgramWhenNoVariableIsSet)
{
    // With the variable removed, the engine looks for its settings beside the program.
    qunsetenv(Preparation::kPersoKeysVariable);
    // The test binary has no settings file beside it.
    EXPECT_TRUE(derive().isEmpty());
    EXPECT_TRUE(captured.logged(Error, L"Error: fail to generete the secret"));
}

} // namespace
