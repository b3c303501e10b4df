/*
 * Takes ZVL modules and YQT payloads apart and opens them with AES-GCM through gcmOpen. A ZVL
 * module has a 64-byte header: magic, address, size, tag at 16, then 32 bytes of additional data
 * holding the security version and the truncated SHA-256.
 */
#include "ModuleDecoders.h"

#include "CryptoReference.h"
#include "LittleEndianFields.h"

OpenedZvlModule openZvlModule(const QByteArray& module, const QByteArray& key, const QByteArray& nonce,
                              const QByteArray& securityVersion)
{
    OpenedZvlModule m;
    if (module.size() < 64 || module.left(8) != "ZVLMAGIC")
        return m;
    m.address = le32(module, 8);
    const int size = static_cast<int>(le32(module, 12));
    const QByteArray aad = module.mid(32, 32);
    const std::optional<QByteArray> opened = gcmOpen(key, nonce, aad, module.mid(64), module.mid(16, 16));
    // Any mismatch leaves the default result, with empty plaintext and not authentic.
    if (module.size() != 64 + size || !opened || module.mid(32, 16) != securityVersion)
        return m;
    m.plaintext = *opened;
    m.authentic = module.mid(48, 16) == sha256(*opened).left(16);
    return m;
}

std::optional<QByteArray> openYqtPayload(const QByteArray& payload, const QByteArray& key, const QByteArray& nonce)
{
    if (payload.size() < 8 || payload.left(4) != "YQTP")
        return std::nullopt;
    const std::uint32_t keyType = le32(payload, 4);
    if (keyType != 1 && keyType != 2)
        return std::nullopt;
    // Key type 1 gives a 76-byte header and type 2 a 44-byte one. Its last four bytes hold the
    // ciphertext length, and the 16-byte tag follows the header.
    const int header = 12 + (keyType == 1 ? 64 : 32);
    if (payload.size() < header + 16 || le32(payload, header - 4) != static_cast<std::uint32_t>(payload.size() - header - 16))
        return std::nullopt;
    return gcmOpen(key, nonce.left(12), payload.left(header), payload.mid(header + 16), payload.mid(header, 16));
}
