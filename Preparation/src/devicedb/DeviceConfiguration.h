// Per-configuration views of a device: the option-byte registers and
// memories that apply to one configuration number and one debug interface.
//
// A view copies names and numbers but points into its gateway's model (the
// bit records of the registers, the selected storage configurations): it is
// used only while the gateway that built it lives.
#pragma once

#include "GenericDevice.h"

#include <cstdint>
#include <string>
#include <vector>

struct CSector {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::vector<bit*> bits; // not owned: records of the gateway's model
};

struct CCategory {
    std::string name;
    std::vector<CSector> sectors;
};

struct CBank {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    AccessType accessMode = AccessType::W;
    std::vector<CCategory> categories;
};

struct CPeripheral {
    std::string name;
    StorageType storageType = StorageType::OtherStorage;
    std::string description;
    AccessType accessType = AccessType::OtherAccess;
    std::vector<CBank> banks;
};

struct StorageP {
    StorageType storageType = StorageType::OtherStorage;
    // Not owned: the model's configuration for the requested number, or null.
    StorageConfiguration* configuration = nullptr;
};

struct DeviceConfiguration {
    GeneralInformation generalInformation;
    std::vector<CPeripheral> peripherals;
    std::vector<StorageP> storages;
};
