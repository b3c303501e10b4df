// The parsed layer of the device database: one device description as the XML
// reader finds it, before the gateway maps its texts to enumerations.
//
// Every record is a plain value: it owns its texts (UTF-8 bytes) and lists,
// copies deeply and keeps no reference to the document it came from. Lists
// keep document order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GenInformations {
    std::uint16_t deviceId = 0;
    std::string vendor;
    std::string type;
    std::string cpu;
    std::string name;
    std::string series;
    std::string description;
};

// One named register condition of a debug-interface configuration: what to
// write before, and what to read back after, an access.
struct ConfigCondition {
    std::string name;
    std::uint32_t writeAddress = 0;
    std::uint32_t writeValue = 0;
    std::uint32_t readAddress = 0;
    std::uint32_t readMask = 0;
    std::uint32_t readValue = 0;
    std::uint8_t reference = 255;
};

struct Configuration {
    std::uint8_t number = 0;
    std::uint8_t accessPort = 0;
    std::vector<ConfigCondition> conditions;
};

struct InterfaceConfiguration {
    std::string name;
    std::vector<Configuration> configurations;
};

struct StorageSector {
    std::string name;
    std::uint32_t index = 0;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
};

struct StorageBank {
    std::string name;
    std::vector<StorageSector> sectors;
};

struct StorageConfig {
    std::string name;
    std::vector<std::uint8_t> configs;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::string description;
    std::string organization;
    std::uint16_t alignment = 255;
    std::vector<StorageBank> banks;
};

struct StoragePeriph {
    std::string name;
    std::string type;
    std::string description;
    std::uint8_t erasedValue = 255;
    std::string access;
    std::uint32_t flashSizeAddress = 0xFFFF;
    std::uint32_t flashSizeDefault = 0xFFFF;
    std::uint32_t bootloaderVersionAddress = 0xFFFF;
    std::uint32_t dbgmcuCrAddress = 0;
    std::uint32_t dbgmcuCrMask = 0;
    std::uint32_t dbgmcuApb1FzAddress = 0;
    std::uint32_t dbgmcuApb1FzMask = 0;
    std::vector<StorageConfig> configurations;
};

struct BitsValue {
    std::uint32_t value = 0;
    std::string description;
};

// One bit field of an option-byte register.
struct Bit {
    std::vector<std::uint8_t> configs;
    std::string reference;
    std::string name;
    std::string description;
    std::uint32_t bitOffset = 0;
    std::uint32_t bitWidth = 0;
    std::string access;
    std::vector<BitsValue> values;
    std::uint32_t multiplier = 1;
    std::uint32_t offset = 0;
    std::uint32_t defaultValue = 0;
};

// One option-byte register.
struct ConfigSector {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::vector<Bit> bits;
};

struct ConfigCategory {
    std::string name;
    std::vector<ConfigSector> sectors;
};

struct ConfigBank {
    std::string name;
    std::string interface;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::vector<ConfigCategory> categories;
};

struct ConfigConfPeriph {
    std::vector<std::uint8_t> configs;
    std::vector<ConfigBank> banks;
};

struct ConfigPeriph {
    std::string name;
    std::string type;
    std::string description;
    std::string access;
    std::vector<ConfigConfPeriph> configurations;
    std::vector<ConfigBank> banks;
};

struct Device {
    GenInformations generalInformations;
    // TzOffset in bits 0-15, TzWidth 16-31, TzEnableValue 32-47,
    // TzDisableValue 48-63.
    std::uint64_t tzenInfo = 0;
    InterfaceConfiguration jtagSwdInterface;
    InterfaceConfiguration bootloaderInterface;
    std::vector<StoragePeriph> storagePeripherals;
    std::vector<ConfigPeriph> configPeripherals;
};
