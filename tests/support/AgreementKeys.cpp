/*
 * Makes prime256v1 key pairs with the openssl tool, builds the agreement settings text, and
 * computes the receiving side's secret from openssl's ECDH output. A failure gives an empty result
 * instead of failing the test, so callers check valid() or emptiness.
 */
#include "AgreementKeys.h"

#include <QFile>

#include "CryptoReference.h"
#include "OpensslTool.h"

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which the size checks then reject.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

P256KeyPair makeP256KeyPair(const QString& folder, const QString& name)
{
    P256KeyPair pair;
    const QString der = folder + "/" + name + ".der";
    const QString pub = folder + "/" + name + ".pub.pem";
    if (!runOpenssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-outform", "DER", "-out", der}, folder)
        || !runOpenssl({"ec", "-inform", "DER", "-in", der, "-pubout", "-out", pub}, folder))
        return pair;
    // SEC1 ECPrivateKey of prime256v1: the scalar is the octet string at
    // offset 7; the uncompressed public point closes the structure.
    const QByteArray bytes = readAll(der);
    // Bytes 5 and 6 must be the DER octet string tag and the length 32. The byte before the last
    // 64 must be the uncompressed point marker 0x04, which right(64) then leaves out.
    if (bytes.size() != 121 || bytes.at(5) != 0x04 || bytes.at(6) != 0x20 || bytes.at(bytes.size() - 65) != 0x04)
        return pair;
    pair.scalar = bytes.mid(7, 32);
    pair.point = bytes.right(64);
    pair.privateDer = der;
    pair.publicPem = pub;
    return pair;
}

QByteArray agreementSettings(const QString& scalarHex, const QString& pointHex)
{
    return "[Agreement]\nPrivateScalar=" + scalarHex.toLatin1() + "\nPeerPoint=" + pointHex.toLatin1() + "\n";
}

QByteArray agreementSettings(const P256KeyPair& engine, const P256KeyPair& receiver)
{
    return agreementSettings(QString::fromLatin1(engine.scalar.toHex()), QString::fromLatin1(receiver.point.toHex()));
}

QByteArray receiverSecret(const QString& folder, const P256KeyPair& receiver, const P256KeyPair& engine)
{
    // Each call overwrites shared.bin in the folder.
    const QString shared = folder + "/shared.bin";
    if (!runOpenssl({"pkeyutl", "-derive", "-keyform", "DER", "-inkey", receiver.privateDer, "-peerkey",
                     engine.publicPem, "-out", shared},
                    folder))
        return {};
    const QByteArray x = readAll(shared);
    if (x.size() != 32)
        return {};
    return sha256(x + QByteArray::fromHex("00000001"));
}
