// The fixed layout of the package and module formats: magic strings, header
// and tag sizes and field offsets, shared by the builders, the read-back and
// the command-line program so that both sides of a format agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PackageFormat {

// AES-128-GCM as every package uses it.
constexpr std::size_t kKeySize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The truncated SHA-256 digest carried by hashed areas and modules.
constexpr std::size_t kHashSize = 16;

// KPV and KPVx packages: magic, protocol (1 plain, 2 hashed), area count,
// header tag; then the areas, each a 14-byte header, the hash (protocol 2),
// the tag and the ciphertext.
constexpr char kKpvMagic[] = "KPVMAGIC";
constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kKpvProtocolOffset = 8;
constexpr std::size_t kKpvAreaCountOffset = 10;
constexpr std::size_t kKpvHeaderTagOffset = 12;
constexpr std::size_t kKpvHeaderSize = 28;
constexpr std::size_t kKpvAreaHeaderSize = 14;
constexpr std::size_t kKpvAreaSizeOffset = 4;
constexpr std::size_t kKpvAreaAddressOffset = 8;
constexpr std::size_t kKpvAreaCountFieldOffset = 12;

// An external-flash (E) area's data begins with a 16-byte information block
// (region, mode, key address) that occupies no flash.
constexpr std::size_t kExternalInfoBlockSize = 16;

// ZVL modules: magic, load address (0 for a relocatable module), payload
// size, tag; then the security version, the hash and the ciphertext.
constexpr char kZvlMagic[] = "ZVLMAGIC";
constexpr std::size_t kZvlAddressOffset = 8;
constexpr std::size_t kZvlSizeOffset = 12;
constexpr std::size_t kZvlHeaderSize = 12;
// A section is cut into modules of at most this many bytes each.
constexpr std::uint32_t kZvlChunkSize = 0x3FFD0;

// ORX update images: a 64-byte header (magic, format version, nonce,
// firmware version, image size, image tag, reserved bytes, header tag)
// kept in a file of its own, and the encrypted image.
constexpr char kOrxMagic[] = "ORXM";
constexpr std::size_t kOrxMagicSize = 4;
constexpr std::uint16_t kOrxFormatVersion = 1;
constexpr std::size_t kOrxNonceOffset = 6;
constexpr std::size_t kOrxFirmwareVersionOffset = 18;
constexpr std::size_t kOrxImageSizeOffset = 20;
constexpr std::size_t kOrxImageTagOffset = 24;
constexpr std::size_t kOrxReservedSize = 8;
constexpr std::size_t kOrxHeaderTagOffset = 48;
constexpr std::size_t kOrxHeaderSize = 64;

// YQT payloads: magic, key type, the owner's key, payload size, tag, then
// the encrypted secrets. Key type 1 carries a raw prime256v1 public key,
// type 2 a 32-byte key-table digest.
constexpr char kYqtMagic[] = "YQTP";
constexpr std::size_t kYqtMagicSize = 4;
constexpr std::uint32_t kYqtKeyTypePem = 1;
constexpr std::uint32_t kYqtKeyTypeBinary = 2;
constexpr std::size_t kYqtPemKeySize = 64;
constexpr std::size_t kYqtBinaryKeySize = 32;
// The secrets as the front ends build them: the RMA word, then the 148
// bytes of the secrets file.
constexpr std::size_t kYqtSecretsFileSize = 148;
constexpr std::size_t kYqtPlaintextSize = 4 + kYqtSecretsFileSize;

// ULK key files: destination address, payload size, encryption flag.
constexpr std::size_t kUlkHeaderSize = 12;

} // namespace PackageFormat
