// The device database shipped beside the programs: every description loads
// and describes option-byte registers, and the K9 series carries the
// TrustZone option byte that the package builder looks up.
#include "DataGateWay.h"
#include "DeviceIds.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ShippedDevice {
    unsigned short id;
    int coreType;
};

// The last option-byte peripheral of configuration 1 on the debug port, as
// the option-byte editor takes it; null when there is none.
const CPeripheral* lastOptionBytes(const DeviceConfiguration& view)
{
    const CPeripheral* found = nullptr;
    for (const CPeripheral& p : view.peripherals)
        if (p.storageType == StorageType::OptionBytes)
            found = &p;
    return found;
}

// The option-byte registers in the order the editor lists them: by first
// appearance of their address.
std::vector<const CSector*> registers(const CPeripheral& ob)
{
    std::vector<const CSector*> regs;
    for (const CBank& bank : ob.banks)
        for (const CCategory& category : bank.categories)
            for (const CSector& sector : category.sectors) {
                bool known = false;
                for (const CSector* r : regs)
                    known = known || r->address == sector.address;
                if (!known)
                    regs.push_back(&sector);
            }
    return regs;
}

class ShippedDatabase : public ::testing::TestWithParam<ShippedDevice> {};

TEST_P(ShippedDatabase, LoadsWithOptionByteRegisters)
{
    const ShippedDevice& d = GetParam();
    DataGateWay gateway(d.id, d.coreType);
    ASSERT_EQ(gateway.CheckDataState(), DataGateWay::StateLoaded)
        << DataGateWay::databasePath(DataGateWay::programFolder(), d.id, d.coreType);

    std::unique_ptr<DeviceConfiguration> view = gateway.GetPConfigeDevice(1, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->generalInformation.deviceType, DeviceType::MCU);
    EXPECT_NE(view->generalInformation.cpuType, CPUType::OtherCpu);
    EXPECT_FALSE(view->generalInformation.name.empty());
    const CPeripheral* ob = lastOptionBytes(*view);
    ASSERT_NE(ob, nullptr);
    const std::vector<const CSector*> regs = registers(*ob);
    ASSERT_FALSE(regs.empty());
    for (const CSector* reg : regs) {
        EXPECT_FALSE(reg->bits.empty()) << reg->name;
        std::uint64_t used = 0;
        for (const bit* b : reg->bits) {
            // Fields lie inside their 32-bit register without overlapping,
            // and their defaults fit them.
            ASSERT_GE(b->bitWidth, 1u) << b->name;
            ASSERT_LE(b->bitOffset + b->bitWidth, 32u) << b->name;
            const std::uint64_t mask = ((std::uint64_t(1) << b->bitWidth) - 1) << b->bitOffset;
            EXPECT_EQ(used & mask, 0u) << reg->name << " " << b->name;
            used |= mask;
            EXPECT_LE(b->defaultValue, (std::uint64_t(1) << b->bitWidth) - 1) << b->name;
            EXPECT_FALSE(b->description.empty()) << b->name;
            // Every field is tied to the option-byte unlock condition of the
            // debug port.
            ASSERT_NE(b->condition, nullptr) << b->name;
            EXPECT_EQ(b->condition->name, "OptionUnlock");
        }
    }

    // The memories: flash, SRAM and system memory at least, each with a
    // configuration for configuration 1.
    ASSERT_GE(view->storages.size(), 3u);
    for (const StorageP& s : view->storages) {
        ASSERT_NE(s.configuration, nullptr);
        EXPECT_FALSE(s.configuration->banks.empty());
    }
    EXPECT_EQ(view->storages[0].storageType, StorageType::EmbeddedFlash);
    EXPECT_NE(view->storages[0].configuration->flashSizeAddress, 0xFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ShippedDatabase,
    ::testing::Values(ShippedDevice{DeviceIdR3, 1}, ShippedDevice{DeviceIdR3, 2},
                      ShippedDevice{DeviceIdR3MN, 0}, ShippedDevice{DeviceIdR3C, 0},
                      ShippedDevice{DeviceIdP6Q, 0}, ShippedDevice{DeviceIdP8, 0},
                      ShippedDevice{DeviceIdJ5, 0}, ShippedDevice{DeviceIdJ8, 0},
                      ShippedDevice{DeviceIdT4AB, 0}, ShippedDevice{DeviceIdT4Gx, 0},
                      ShippedDevice{DeviceIdK9, 0}));

TEST(ShippedDatabase, DualCoreDescriptionHasASecondDebugConfiguration)
{
    DataGateWay gateway(DeviceIdR3, 2);
    ASSERT_EQ(gateway.CheckDataState(), DataGateWay::StateLoaded);
    EXPECT_EQ(gateway.GetConfigurations(InterfaceType::JTAG_SWD).configurations.size(), 2u);
    EXPECT_EQ(gateway.GetConfigeDevice(1, 0).generalInformation.cpuType, CPUType::CortexM7M4);
    DataGateWay single(DeviceIdR3, 1);
    EXPECT_EQ(single.GetConfigeDevice(1, 0).generalInformation.cpuType, CPUType::CortexM7);
}

// The package builder asks with core type 1, the option-byte editor with 0.
TEST(ShippedDatabase, K9TrustZoneOptionByte)
{
    for (int coreType : {1, 0}) {
        DataGateWay gateway(DeviceIdK9 & 0xFFFF, coreType);
        ASSERT_EQ(gateway.CheckDataState(), DataGateWay::StateLoaded) << coreType;
        const unsigned long long tz = gateway.GetKpvTzenInfo();
        EXPECT_EQ(tz >> 32 & 0xFFFF, 0xB4u) << coreType;
        EXPECT_EQ(tz >> 48 & 0xFFFF, 0xC3u) << coreType;
        EXPECT_EQ(tz & 0xFFFF, 3u) << coreType;
        EXPECT_EQ(tz >> 16 & 0xFFFF, 8u) << coreType;
    }

    // The described byte is the TrustZone field of the option-byte data the
    // editor writes: one little-endian word per register, in register order.
    DataGateWay gateway(DeviceIdK9, 0);
    const unsigned long long tz = gateway.GetKpvTzenInfo();
    const unsigned offset = tz & 0xFFFF;
    std::unique_ptr<DeviceConfiguration> view = gateway.GetPConfigeDevice(1, 0);
    ASSERT_NE(view, nullptr);
    const CPeripheral* ob = lastOptionBytes(*view);
    ASSERT_NE(ob, nullptr);
    const std::vector<const CSector*> regs = registers(*ob);
    ASSERT_LT(offset / 4, regs.size());
    const CSector* reg = regs[offset / 4];
    const bit* field = nullptr;
    for (const bit* b : reg->bits)
        if (b->bitOffset == (offset % 4) * 8)
            field = b;
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name, "TZEN");
    EXPECT_EQ(field->bitWidth, tz >> 16 & 0xFFFF);
    EXPECT_EQ(field->defaultValue, 0xC3u);
    ASSERT_EQ(field->values.size(), 2u);
    EXPECT_EQ(field->values[0].value, 0xB4u);
    EXPECT_EQ(field->values[1].value, 0xC3u);
}

TEST(ShippedDatabase, OnlyK9DescribesATrustZoneOptionByte)
{
    for (unsigned short id : {DeviceIdR3MN, DeviceIdR3C, DeviceIdP6Q, DeviceIdP8, DeviceIdJ5, DeviceIdJ8,
                              DeviceIdT4AB, DeviceIdT4Gx}) {
        DataGateWay gateway(id, 1);
        EXPECT_EQ(gateway.CheckDataState(), DataGateWay::StateLoaded) << id;
        EXPECT_EQ(gateway.GetKpvTzenInfo(), 0u) << id;
    }
}

} // namespace
