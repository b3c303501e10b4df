/*
 * Tests how Preparation finds the TrustZone option byte through the shipped K9 device description,
 * and how the state it finds shapes the ULK areas of a KPV package. Each case builds its own
 * records and its own Preparation, so no lookup result carries over from one case to the next.
 * Successful packages are read back with the decoder from KpvTestSupport.h, and their area order,
 * addresses and plaintexts are compared. Cases that must fail expect an empty result and exactly
 * one captured error report.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "CapturedMessages.h"
#include "DataGateWay.h"
#include "DeviceIds.h"
#include "KpvTestSupport.h"
#include "Preparation.h"

using namespace kpvtest;

namespace {

// These are the two option-byte values the lookup test expects the engine to hold in tzEnableValue
// and tzDisableValue after it reads the K9 description.
constexpr std::uint8_t kEnabled = 0xB4;
constexpr std::uint8_t kDisabled = 0xC3;

// The same key and nonce go into KPVPreparation and readPackage, so the decoder can open the
// package the engine built.
const Bytes kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const Bytes kNonce = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xfe, 0xff, 0x00, 0x00};

// Where the shipped K9 description puts the TrustZone option byte.
std::uint16_t k9TrustZoneOffset()
{
    // The low 16 bits of GetKpvTzenInfo give the byte offset, taken from the same description the
    // engine reads; the ASSERT_GT below treats 0 as the description not being found.
    DataGateWay gateway(static_cast<unsigned short>(DeviceIdK9), 1);
    return static_cast<std::uint16_t>(gateway.GetKpvTzenInfo() & 0xFFFF);
}

// Option bytes long enough for the TrustZone byte, holding `value` there.
std::unique_ptr<FileData> optionBytesWith(std::uint8_t value, std::size_t length = 0)
{
    const std::uint16_t offset = k9TrustZoneOffset();
    // With length 0 the buffer is offset + 8 bytes, so for an offset of 100 it is 108 bytes and
    // byte 100 is set. A caller passing length == offset gets a buffer that ends just before that
    // byte, and the guard leaves the pattern as it is.
    Bytes bytes = pattern(length ? length : offset + 8u, 2);
    if (offset < bytes.size())
        bytes[offset] = value;
    return makeRecord({{0, bytes}}, FileTypeCsv);
}

class TrustZone : public MessageCaptureTest {};

struct LookupCase {
    const char* name;
    unsigned int deviceId;
    std::uint8_t value;
    bool shortOptionBytes;
    bool found;
};

TEST_F(TrustZone, LookUpInTheShippedDatabase)
{
    // The found flag is both the expected return value and the condition for state to change. The
    // 0x10000 case shows that only the low 16 bits of the identifier pick the device.
    const LookupCase cases[] = {
        {"enabled value", DeviceIdK9, kEnabled, false, true},
        {"disabled value", DeviceIdK9, kDisabled, false, true},
        {"neither value", DeviceIdK9, 0xAA, false, false},
        {"option bytes too short for the TrustZone byte", DeviceIdK9, kEnabled, true, false},
        {"identifier with higher bits set uses its low 16 bits", DeviceIdK9 | 0x10000, kEnabled, false, true},
        {"a device without TrustZone values", 0, kEnabled, false, false},
    };
    ASSERT_GT(k9TrustZoneOffset(), 0u) << "K9 description not found beside the test";
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        Preparation engine;
        auto optionBytes = optionBytesWith(c.value, c.shortOptionBytes ? k9TrustZoneOffset() : 0);
        // The sentinel shows that a failed lookup leaves the out-value untouched.
        unsigned int state = 0x1234;
        EXPECT_EQ(engine.getK9TzenFromDB(c.deviceId, optionBytes.get(), &state), c.found);
        EXPECT_EQ(state, c.found ? c.value : 0x1234u);
        // For K9 the description's values and offset are loaded even when the byte matches neither
        // value or lies out of reach; for device 0 both values stay 0.
        if (c.deviceId != 0) {
            EXPECT_EQ(engine.tzEnableValue, kEnabled);
            EXPECT_EQ(engine.tzDisableValue, kDisabled);
            EXPECT_EQ(engine.tzOffset, k9TrustZoneOffset());
        } else {
            EXPECT_EQ(engine.tzEnableValue, 0);
            EXPECT_EQ(engine.tzDisableValue, 0);
        }
    }
}

struct UlkCase {
    const char* name;
    unsigned int deviceId;
    std::uint8_t trustZone;
    std::uint32_t encryptionFlag;
    // Expected ULK block words; empty when the call must fail.
    Bytes block;
};

TEST_F(TrustZone, UlkAreas)
{
    // These are the four-byte words for a set and a clear flag. Each expected block is two words
    // followed by 8 zero bytes, 16 bytes in all. The first word follows a nonzero encryptionFlag
    // (0x80000000 counts) and the second follows the TrustZone byte being kEnabled.
    const Bytes set = {0xAA, 0xA0, 0xF5, 0xF5}, clear = {0xA0, 0x0A, 0xCA, 0xCA};
    const UlkCase cases[] = {
        {"not encrypted, TrustZone disabled", DeviceIdK9, kDisabled, 0, concat(concat(clear, clear), Bytes(8, 0))},
        {"encrypted, TrustZone enabled", DeviceIdK9, kEnabled, 1, concat(concat(set, set), Bytes(8, 0))},
        {"encrypted, TrustZone disabled", DeviceIdK9, kDisabled, 0x80000000, concat(concat(set, clear), Bytes(8, 0))},
        {"not encrypted, TrustZone enabled", DeviceIdK9, kEnabled, 0, concat(concat(clear, set), Bytes(8, 0))},
        {"option bytes with neither value", DeviceIdK9, 0x5A, 1, {}},
        {"device without TrustZone values", 0, kEnabled, 1, {}},
    };
    for (const UlkCase& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        auto firmware = makeRecord({{0x08000000, pattern(0x40)}});
        auto optionBytes = optionBytesWith(c.trustZone);
        // The two payload lengths differ (0x24 and 0x10), so a swapped or truncated payload shows
        // in the area comparison.
        const Bytes payload1 = pattern(0x24, 5), payload2 = pattern(0x10, 6);
        FileULK first, second;
        // Both ULK records take the case's flag, but each keeps its own payload and destination.
        for (auto [ulk, payload, destination] :
             {std::make_tuple(&first, &payload1, 0x0BF90000u), std::make_tuple(&second, &payload2, 0x0BF90100u)}) {
            ulk->segments.push_back(SegmentData::fromBytes(0, *payload));
            ulk->payloadSize = static_cast<std::uint32_t>(payload->size());
            ulk->destinationAddress = destination;
            ulk->encryptionFlag = c.encryptionFlag;
        }
        auto module = makeRecord({{0x08040000, pattern(0x40, 7)}}, FileTypeZvl);
        auto skpv = makeRecord({{0x0C000000, pattern(0x20, 8)}}, FileTypeRaw);

        Preparation engine;
        // The null entry between the two ULK records yields no area: only indexes 2 and 3 carry
        // ULK destinations.
        const QByteArray result = engine.KPVPreparation(
            firmware.get(), true, {&first, nullptr, &second}, optionBytes.get(), toQ(kKey), toQ(kNonce), 3, true,
            {module.get()}, 0, 0x20030000, skpv.get(), c.deviceId, nullptr, nullptr, {});

        if (c.block.empty()) {
            EXPECT_TRUE(result.isEmpty());
            ASSERT_EQ(captured.reports().size(), 1u);
            EXPECT_EQ(captured.reports()[0].level, Error);
            EXPECT_EQ(narrow(captured.reports()[0].text), "Error: Invalid TZEN OB value !");
            // Even a failed call leaves the first record's state at the disabled value.
            EXPECT_EQ(first.trustZoneState, kDisabled);
            continue;
        }
        EXPECT_TRUE(captured.reports().empty());
        const DecodedPackage p = readPackage(result, kKey, kNonce);
        // The package holds six areas in this order; indexes 2 and 3 are the two ULK areas checked
        // below.
        ASSERT_EQ(p.types(), "FMOOSC");
        EXPECT_EQ(p.protocol, 2);
        EXPECT_EQ(p.areas[2].address, 0x0BF90000u);
        // Each ULK area's plaintext is the 16-byte block followed by the record's own payload,
        // e.g. 16 + 0x24 = 52 bytes for the first.
        EXPECT_EQ(toBytes(p.areas[2].plaintext), concat(c.block, payload1));
        EXPECT_EQ(p.areas[3].address, 0x0BF90100u);
        EXPECT_EQ(toBytes(p.areas[3].plaintext), concat(c.block, payload2));
        EXPECT_EQ(first.trustZoneState, c.trustZone);
        EXPECT_EQ(second.trustZoneState, c.trustZone);
        // The rest of each ULK record is as it was.
        EXPECT_EQ(first.payloadSize, payload1.size());
        EXPECT_EQ(first.segments[0].bytes(), payload1);
    }
}

} // namespace
