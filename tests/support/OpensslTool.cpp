/*
 * Builds test keys and checks signatures with the `openssl` command-line tool, and converts raw
 * ECDSA values into the DER forms that tool reads. Every key and verify helper goes through
 * runOpenssl, which starts the tool, waits for it to end and reports success only on a normal exit
 * with status 0. The key makers each return the new file's path, or an empty string when the tool
 * fails. derSignatureOfRaw and p256PublicKeyDerOfRaw build DER in memory, so a raw r || s
 * signature and a raw X || Y key can be handed to opensslVerifies.
 */
#include "OpensslTool.h"

#include <memory>

#include <QFile>
#include <QProcess>

#include <openssl/bn.h>
#include <openssl/ec.h>

bool runOpenssl(const QStringList& arguments, const QString& folder, QByteArray* output)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    // Waits at most 120 seconds; on a time-out the process is killed and reaped before returning,
    // so the QProcess is not destroyed while it still runs.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // A crash counts as failure even when the exit code reads 0.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString makePrivateKey(const QString& folder, const QString& name, const QStringList& algorithm)
{
    // The output path is folder/name; the caller picks a name that does not clash, since genpkey
    // writes over an existing file.
    const QString path = folder + QStringLiteral("/") + name;
    QStringList arguments{QStringLiteral("genpkey")};
    arguments << algorithm << QStringLiteral("-out") << path;
    return runOpenssl(arguments, folder) ? path : QString();
}

QString makePublicKey(const QString& folder, const QString& privateKey, const QString& name, bool der)
{
    const QString path = folder + QStringLiteral("/") + name;
    QStringList arguments{QStringLiteral("pkey"), QStringLiteral("-in"), privateKey, QStringLiteral("-pubout"),
                          QStringLiteral("-out"), path};
    if (der)
        arguments << QStringLiteral("-outform") << QStringLiteral("DER");
    return runOpenssl(arguments, folder) ? path : QString();
}

QString makeEncryptedKey(const QString& folder, const QString& privateKey, const QString& name, const QString& cipher,
                         const QString& passPhrase)
{
    const QString path = folder + QStringLiteral("/") + name;
    // The pass phrase goes on the command line as "pass:" followed by the phrase.
    return runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), privateKey, cipher, QStringLiteral("-passout"),
                       QStringLiteral("pass:") + passPhrase, QStringLiteral("-out"), path},
                      folder)
               ? path
               : QString();
}

QByteArray derSignatureOfRaw(const QByteArray& raw)
{
    // Only a 64-byte input is accepted (r in bytes 0-31, s in bytes 32-63, both big-endian); any
    // other size gives an empty result.
    if (raw.size() != 64)
        return {};
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> pair(ECDSA_SIG_new(), &ECDSA_SIG_free);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // On success ECDSA_SIG_set0 takes ownership of r and s, and the signature frees them. On any
    // failure they are freed here, and BN_free does nothing with a null pointer.
    if (!pair || !r || !s || ECDSA_SIG_set0(pair.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    unsigned char* der = nullptr;
    // With a null buffer i2d_ECDSA_SIG allocates one; it is copied into the QByteArray and then
    // freed. A negative length yields an empty result.
    const int length = i2d_ECDSA_SIG(pair.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

QByteArray p256PublicKeyDerOfRaw(const QByteArray& raw)
{
    // id-ecPublicKey with the prime256v1 parameters, then the bit string
    // that holds the uncompressed point.
    static const char header[] = "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d"
                                 "\x03\x01\x07\x03\x42\x00\x04";
    // sizeof counts the literal's closing NUL, so one is dropped before appending the 64-byte
    // point.
    return QByteArray(header, sizeof header - 1) + raw;
}

bool opensslVerifies(const QString& publicKeyPath, const QString& dataPath, const QByteArray& derSignature,
                     bool derKey)
{
    // The signature is written next to the data as dataPath + ".sig", replacing any earlier one.
    const QString signaturePath = dataPath + QStringLiteral(".sig");
    QFile file(signaturePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(derSignature) != derSignature.size())
        return false;
    file.close();
    QStringList arguments{QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), publicKeyPath};
    if (derKey)
        arguments << QStringLiteral("-keyform") << QStringLiteral("DER");
    arguments << QStringLiteral("-signature") << signaturePath << dataPath;
    // An empty folder leaves the working directory unchanged, so relative paths resolve against
    // the test's own current folder.
    return runOpenssl(arguments, QString());
}
