// Personalization data: encrypted under a key that the engine and the
// receiving side both derive from one ECDH agreement on prime256v1 followed
// by KDF2 with SHA-256.
//
// The agreement keys (the engine's private scalar and the receiving side's
// public point) belong to a deployment, not to the program: they are read
// from a settings file at each derivation and never shown or logged.
#include <cctype>
#include <cstdint>

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <openssl/crypto.h>

#include "Crypto.h"
#include "Encryption.h"
#include "Preparation.h"

namespace {

DisplayMng* const display = DisplayMng::getInstance();

constexpr int kScalarSize = 32;
constexpr int kPointSize = 64;
constexpr int kSecretSize = 32;

// Wipes key material when it goes out of scope, whichever way.
struct WipedBytes {
    QByteArray bytes;
    ~WipedBytes()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
};

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// Exactly `size` bytes written as hexadecimal digits, else empty.
QByteArray hexBytes(const QString& text, int size)
{
    const QByteArray digits = text.trimmed().toLatin1();
    if (digits.size() != 2 * size)
        return {};
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return QByteArray::fromHex(digits);
}

// The 96-byte block scalar || X || Y of the settings file; false when the
// file is missing or either value is malformed.
bool readAgreementKeys(QByteArray& block)
{
    const QByteArray overridden = qgetenv(Preparation::kPersoKeysVariable);
    const QString path = overridden.isEmpty()
                             ? programFolder() + QLatin1Char('/') + QLatin1String(Preparation::kPersoKeysFileName)
                             : QString::fromLocal8Bit(overridden);
    if (!QFileInfo(path).isFile()) {
        const QByteArray shown = path.toUtf8();
        display->logMessage(Error, L"The personalization key settings file %s cannot be found", shown.constData());
        return false;
    }
    QSettings settings(path, QSettings::IniFormat);
    WipedBytes scalar{hexBytes(settings.value(QStringLiteral("Agreement/PrivateScalar")).toString(), kScalarSize)};
    WipedBytes point{hexBytes(settings.value(QStringLiteral("Agreement/PeerPoint")).toString(), kPointSize)};
    if (settings.status() != QSettings::NoError || scalar.bytes.isEmpty() || point.bytes.isEmpty()) {
        const QByteArray shown = path.toUtf8();
        display->logMessage(Error, L"The personalization key settings file %s is malformed", shown.constData());
        return false;
    }
    block = scalar.bytes + point.bytes;
    return true;
}

} // namespace

bool Preparation::SignECDH_KDF2(unsigned char** secret)
{
    WipedBytes block;
    bool derived = false;
    if (readAgreementKeys(block.bytes)) {
        WipedBytes scalar{block.bytes.left(kScalarSize)};
        WipedBytes point{QByteArray(1, '\x04') + block.bytes.mid(kScalarSize, kPointSize)};
        derived = signECDH(secret, reinterpret_cast<unsigned char*>(scalar.bytes.data()),
                           reinterpret_cast<unsigned char*>(point.bytes.data()), kScalarSize, kSecretSize);
    }
    if (!derived) {
        display->logMessage(Error, L"fail to generete the secret");
        return false;
    }
    return true;
}

bool Preparation::signECDH(unsigned char** secret, unsigned char* privateKey, unsigned char* peerPoint, int keyLength,
                           int)
{
    Crypto crypto;
    return crypto.EC_DH(secret, privateKey, peerPoint, keyLength) > 0;
}

int Preparation::encryptPersoData(unsigned char* data, int length, unsigned char* key, unsigned char* iv,
                                  unsigned char* ciphertext, unsigned char* tag)
{
    return SimpleEncrypt(data, length, key, iv, ciphertext, tag);
}
