// The client model of one device: the parsed description with the
// database's texts mapped to enumerations. The gateway owns it; views point
// into it.
#pragma once

#include "Device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class StorageType : std::uint32_t {
    SystemMemory = 0,
    EmbeddedSram = 1,
    EmbeddedFlash = 2,
    DataEeprom = 3,
    OptionBytes = 4,
    Otp = 5,
    ItcmFlash = 6,
    MirrorOptionBytes = 7,
    OtherStorage = 8,
};

enum class AccessType : std::uint32_t { R = 0, W = 1, RW = 2, RWE = 3, OtherAccess = 4 };

enum class OrganizationType : std::uint32_t { Single = 0, Dual = 1, OtherOrganization = 2 };

enum class DeviceType : std::uint32_t { MCU = 0, OtherDevice = 1 };

enum class CPUType : std::uint32_t {
    CortexM0 = 0,
    CortexM0Plus = 1,
    CortexM3 = 2,
    CortexM4 = 3,
    CortexM7 = 4,
    CortexM7M4 = 5,
    CortexM33 = 6,
    CortexM0PlusM4 = 7,
    OtherCpu = 8,
};

// The debug interface a view is cut for: the debug port or the boot loader.
enum class InterfaceType : std::uint32_t { JTAG_SWD = 0, Bootloader = 1 };

struct GeneralInformation {
    std::string vendor;
    DeviceType deviceType = DeviceType::OtherDevice;
    CPUType cpuType = CPUType::OtherCpu;
    std::string name;
    std::string series;
    std::string description;
};

struct Sector {
    std::uint16_t index = 0;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
};

struct Bank {
    std::string name;
    std::vector<Sector> sectors;
};

// The banks of one storage configuration of the database, read-only and
// shared by the records of every configuration number it lists: a long
// number list costs one record each, not one copy of every sector each.
class SharedBanks {
public:
    using const_iterator = std::vector<Bank>::const_iterator;

    SharedBanks() = default;
    // Implicit, so that a list of banks can be assigned.
    SharedBanks(std::vector<Bank> banks)
        : banks_(std::make_shared<const std::vector<Bank>>(std::move(banks)))
    {
    }

    std::size_t size() const { return all().size(); }
    bool empty() const { return all().empty(); }
    const Bank& operator[](std::size_t i) const { return all()[i]; }
    const Bank& at(std::size_t i) const { return all().at(i); }
    const_iterator begin() const { return all().begin(); }
    const_iterator end() const { return all().end(); }

private:
    const std::vector<Bank>& all() const
    {
        static const std::vector<Bank> none;
        return banks_ ? *banks_ : none;
    }

    std::shared_ptr<const std::vector<Bank>> banks_;
};

// One storage configuration; configNumber 0xFF makes it valid for every
// configuration.
struct StorageConfiguration {
    std::uint8_t configNumber = 0xFF;
    StorageType storageType = StorageType::OtherStorage;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    AccessType accessType = AccessType::OtherAccess;
    OrganizationType organization = OrganizationType::OtherOrganization;
    std::uint8_t erasedValue = 255;
    std::uint16_t alignment = 255;
    std::uint32_t flashSizeAddress = 0xFFFF;
    std::uint32_t flashSizeDefault = 0xFFFF;
    std::uint32_t bootloaderVersionAddress = 0xFFFF;
    std::uint32_t dbgmcuCrAddress = 0;
    std::uint32_t dbgmcuCrMask = 0;
    std::uint32_t dbgmcuApb1FzAddress = 0;
    std::uint32_t dbgmcuApb1FzMask = 0;
    SharedBanks banks;
};

struct StoragePeripheral {
    StorageType storageType = StorageType::OtherStorage;
    std::vector<StorageConfiguration> configurations;
};

struct bitValue {
    std::uint32_t value = 0;
    std::string description;
};

// One bit field of an option-byte register.
struct bit {
    std::string name;
    std::string description;
    std::uint32_t bitOffset = 0;
    std::uint32_t bitWidth = 0;
    AccessType accessType = AccessType::OtherAccess;
    std::vector<bitValue> values;
    std::uint32_t multiplier = 1;
    std::uint32_t offset = 0;
    // The debug-port register condition the field refers to; set by the
    // views, null until one links it. Points into the gateway's model.
    const ConfigCondition* condition = nullptr;
    std::uint32_t defaultValue = 0;
};

// A bit field as it applies to one configuration number (0xFF: to every
// configuration).
struct bitConfiguartion {
    std::uint8_t configNumber = 0xFF;
    std::string reference;
    ::bit bit;
};

// One option-byte register.
struct ConfiguartionSector {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::vector<bitConfiguartion> bits;
};

struct ConfigurationCategory {
    std::string name;
    std::vector<ConfiguartionSector> sectors;
};

struct ConfigurationBank {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::vector<ConfigurationCategory> categories;
};

struct PeriphConfigurationConf {
    std::vector<std::uint8_t> configs;
    std::vector<ConfigurationBank> banks;
};

struct ConfigurationPeripheral {
    std::string name;
    StorageType storageType = StorageType::OtherStorage;
    std::string description;
    AccessType accessType = AccessType::OtherAccess;
    std::vector<PeriphConfigurationConf> configurations;
    std::vector<ConfigurationBank> jtagSwdBanks;
    std::vector<ConfigurationBank> bootloaderBanks;
};

struct GenericDevice {
    GeneralInformation generalInformation;
    // TzOffset in bits 0-15, TzWidth 16-31, TzEnableValue 32-47,
    // TzDisableValue 48-63; 0 when the device describes none.
    std::uint64_t kpvTzenInfo = 0;
    InterfaceConfiguration jtagSwdInterface;
    InterfaceConfiguration bootloaderInterface;
    std::vector<ConfigurationPeripheral> configurationPeripherals;
    std::vector<StoragePeripheral> storagePeripherals;
};
