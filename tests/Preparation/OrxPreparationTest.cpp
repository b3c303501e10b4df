// ORX images: header fields, the image and header tags checked with OpenSSL
// directly, and the refusals that come before any work.
#include <gtest/gtest.h>

#include <QByteArray>

#include "CapturedMessages.h"
#include "CryptoReference.h"
#include "LittleEndianFields.h"
#include "Preparation.h"

namespace {

// The key is 16 bytes and the nonce 12 bytes, the only lengths `ORXPreparation` accepts, as
// `OrxRefusals` shows.
const QByteArray kKey = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray kNonce = QByteArray::fromHex("cafebabefacedbaddecaf888");

// Deterministic bytes, (i*11 + seed) mod 256: seed 3 gives 3, 14, 25, …
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 11 + seed) & 0xFF);
    return bytes;
}

// The first segment goes at 0x08000000, and each further one 0x1000 higher.
FileData firmwareOf(std::initializer_list<QByteArray> segments)
{
    FileData firmware(FileTypeIntelHex);
    std::uint32_t address = 0x08000000;
    for (const QByteArray& bytes : segments) {
        firmware.segments.push_back(SegmentData::fromBytes(address, ByteBuffer(bytes.begin(), bytes.end())));
        address += 0x1000;
    }
    return firmware;
}

class OrxPreparation : public MessageCaptureTest {
protected:
    Preparation engine;
};

TEST_F(OrxPreparation, HeaderAndImageOpenWithTheSameKeyAndIv)
{
    const QByteArray image = pattern(100, 3);
    FileData firmware = firmwareOf({image});
    const QByteArray result = engine.ORXPreparation(&firmware, kKey, kNonce, 0x102);
    // The output is a 64-byte header followed by ciphertext as long as the image, since GCM adds
    // no padding.
    ASSERT_EQ(result.size(), 64 + 100);
    EXPECT_EQ(result.left(4), QByteArray("ORXM"));
    EXPECT_EQ(le16(result, 4), 1);
    // Header layout: bytes 0–3 magic, 4–5 a 16-bit value, 6–17 the nonce, 18–19 the version, 20–23
    // the image length, 24–39 the image tag, 40–47 zero, 48–63 the header tag.
    EXPECT_EQ(result.mid(6, 12), kNonce);
    // The firmware version 0x102 is stored little-endian.
    EXPECT_EQ(result.mid(18, 2), QByteArray::fromHex("0201"));
    EXPECT_EQ(le32(result, 20), 100u);
    EXPECT_EQ(result.mid(40, 8), QByteArray(8, '\0'));

    const QByteArray imageTag = result.mid(24, 16);
    // The ciphertext opens with no additional data and the same key and nonce.
    const std::optional<QByteArray> opened = gcmOpen(kKey, kNonce, {}, result.mid(64), imageTag);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, image);
    // The header tag authenticates the first 48 header bytes, nothing else.
    const std::optional<QByteArray> header = gcmOpen(kKey, kNonce, result.left(48), {}, result.mid(48, 16));
    ASSERT_TRUE(header.has_value());
    EXPECT_TRUE(header->isEmpty());
    EXPECT_EQ(result.mid(48, 16), gcmSeal(kKey, kNonce, result.left(48), {}).tag);

    // The second message keeps its trailing space, because the comparison is exact.
    EXPECT_EQ(captured.messages(),
              (std::vector<CapturedMessage>{{Verbose3, L"ORX preparation started"},
                                            {Verbose3, L"Encrypted image prepared with size 100 "},
                                            {Verbose3, L"ORX header prepared"},
                                            {Verbose3, L"ORX preparation finished"}}));
    // The record is read, not changed.
    EXPECT_EQ(firmware.segments.front().bytes(), ByteBuffer(image.begin(), image.end()));
}

TEST_F(OrxPreparation, FirmwareVersionChangesOnlyTheHeaderTag)
{
    FileData firmware = firmwareOf({pattern(48, 1)});
    const QByteArray first = engine.ORXPreparation(&firmware, kKey, kNonce, 1);
    const QByteArray second = engine.ORXPreparation(&firmware, kKey, kNonce, 2);
    ASSERT_EQ(first.size(), second.size());
    // The version sits at bytes 18–19, inside the 48 authenticated header bytes, so only the
    // header tag changes; the image tag and the ciphertext do not depend on it.
    EXPECT_NE(first.mid(48, 16), second.mid(48, 16));
    EXPECT_EQ(first.mid(24, 16), second.mid(24, 16));
    EXPECT_EQ(first.mid(64), second.mid(64));
}

TEST_F(OrxPreparation, OnlyTheFirstSegmentIsEncrypted)
{
    const QByteArray image = pattern(32, 5);
    FileData firmware = firmwareOf({image, pattern(500, 6)});
    const QByteArray result = engine.ORXPreparation(&firmware, kKey, kNonce, 7);
    ASSERT_EQ(result.size(), 64 + 32);
    // The second segment of 500 bytes is ignored, so the length field holds the first segment's
    // 32.
    EXPECT_EQ(le32(result, 20), 32u);
    // `value_or("x")` turns a failed open into a mismatch instead of dereferencing an empty
    // optional.
    EXPECT_EQ(gcmOpen(kKey, kNonce, {}, result.mid(64), result.mid(24, 16)).value_or("x"), image);
}

TEST_F(OrxPreparation, EmptySegmentGivesAHeaderAlone)
{
    FileData firmware = firmwareOf({QByteArray()});
    const QByteArray result = engine.ORXPreparation(&firmware, kKey, kNonce, 0);
    ASSERT_EQ(result.size(), 64);
    EXPECT_EQ(le32(result, 20), 0u);
    // With nothing to encrypt, the image tag is the GCM tag of empty data and empty additional
    // data.
    EXPECT_EQ(result.mid(24, 16), gcmSeal(kKey, kNonce, {}, {}).tag);
}

struct OrxRefusal {
    const char* name;
    int segments;
    QByteArray key;
    QByteArray nonce;
    const wchar_t* message;
};

class OrxRefusals : public OrxPreparation, public ::testing::WithParamInterface<OrxRefusal> {};

TEST_P(OrxRefusals, RefusedBeforeAnyWork)
{
    const OrxRefusal& c = GetParam();
    FileData firmware(FileTypeRaw);
    // Each segment is 16 bytes of 0xAB at address 0, so that only the count, the key and the nonce
    // decide the case.
    for (int i = 0; i < c.segments; ++i)
        firmware.segments.push_back(SegmentData::fromBytes(0, ByteBuffer(16, 0xAB)));
    EXPECT_TRUE(engine.ORXPreparation(&firmware, c.key, c.nonce, 1).isEmpty());
    // The error is the only message; no "started" message comes first, so these checks run before
    // any work.
    EXPECT_EQ(captured.messages(), (std::vector<CapturedMessage>{{Error, c.message}}));
}

const wchar_t* const kNoSegment = L"Error: The firmware holds no segment to encrypt";
const wchar_t* const kBadLengths = L"Error: The key must be 16 bytes and the nonce 12 bytes";

// NoSegment has a valid key and nonce. The other cases have one segment and a key of 15, 17 or 0
// bytes, or a nonce of 11 or 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Inputs, OrxRefusals,
    ::testing::Values(OrxRefusal{"NoSegment", 0, kKey, kNonce, kNoSegment},
                      OrxRefusal{"ShortKey", 1, kKey.left(15), kNonce, kBadLengths},
                      OrxRefusal{"LongKey", 1, kKey + "x", kNonce, kBadLengths},
                      OrxRefusal{"EmptyKey", 1, {}, kNonce, kBadLengths},
                      OrxRefusal{"ShortNonce", 1, kKey, kNonce.left(11), kBadLengths},
                      OrxRefusal{"SixteenByteNonce", 1, kKey, kNonce + "abcd", kBadLengths}),
    [](const ::testing::TestParamInfo<OrxRefusal>& info) { return std::string(info.param.name); });

TEST_F(OrxPreparation, NullFirmwareIsRefused)
{
    EXPECT_TRUE(engine.ORXPreparation(nullptr, kKey, kNonce, 1).isEmpty());
    // A null firmware gets the same message as a firmware without segments.
    EXPECT_TRUE(captured.logged(Error, kNoSegment));
}

} // namespace
