// The device database's face to its clients.
//
// Given a device identifier the gateway reads the device's description from
// the database folder beside the running program, converts it into its
// client model and answers queries from that model: the TrustZone-enable
// option-byte description, the debug-interface configurations and the
// per-configuration views of the option-byte registers and memories.
//
// Views point into the gateway's model, so the gateway is neither copied nor
// moved, and every view is given up before the gateway is destroyed. Nothing
// is logged and nothing is thrown: failures end in a state.
#pragma once

#include "Device.h"
#include "DeviceConfiguration.h"
#include "GenericDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DomParser;

class DataGateWay {
public:
    enum : std::uint32_t {
        StateNotLoaded = 0, // only while the constructor runs
        StateUnusable = 1,  // file missing, unreadable, not a database, or a malformed number
        StateNotFound = 2,  // the file holds no device with this identifier
        StateLoaded = 3,
    };

    // Reads the description of `deviceId` from the database folder beside
    // the running program. `coreType` picks the single-core (1) or dual-core
    // (2) description of the one series that has both; other series ignore it.
    DataGateWay(unsigned short deviceId, int coreType);
    // The same, with the database folder looked for inside `programFolder`.
    DataGateWay(unsigned short deviceId, int coreType, const std::string& programFolder);
    ~DataGateWay();
    DataGateWay(const DataGateWay&) = delete;
    DataGateWay& operator=(const DataGateWay&) = delete;

    // The folder of the running program (UTF-8).
    static std::string programFolder();
    // A device identifier as the names of the data files carry it: "0x%03X".
    static std::string identifierText(unsigned short deviceId);
    // The database file of a device: programFolder + "/QLN_KPV_OB_Data_Base/"
    // + "Velmo_Prog_DB_" + the identifier's text + core suffix + ".xml".
    static std::string databasePath(const std::string& programFolder, unsigned short deviceId,
                                    int coreType);

    unsigned int CheckDataState() const { return state; }
    // Bits 0-15 option-byte offset, 16-31 width, 32-47 enable value, 48-63
    // disable value; 0 unless the device is loaded.
    unsigned long long GetKpvTzenInfo() const;
    // A copy of the debug-port or boot-loader configuration; empty unless
    // the device is loaded.
    InterfaceConfiguration GetConfigurations(InterfaceType type) const;
    // Loads another device through the reader; only possible while a reader
    // is held, which a constructed gateway no longer does.
    bool checkDevice(unsigned short deviceId);
    void deleteParser();

    // Views. `interfaceType` 0 selects the debug port, any other value the
    // boot loader. Building a view links the selected bit fields of the model
    // to their debug-port register conditions.
    DeviceConfiguration GetConfigeDevice(std::uint8_t configNumber, std::uint8_t interfaceType);
    DeviceConfiguration GetConfigeDevice(GenericDevice& device, std::uint8_t configNumber,
                                         std::uint8_t interfaceType);
    // The same view on the heap, owned by the caller; null when memory is
    // exhausted.
    std::unique_ptr<DeviceConfiguration> GetPConfigeDevice(std::uint8_t configNumber,
                                                           std::uint8_t interfaceType);
    std::unique_ptr<DeviceConfiguration> GetPConfigeDevice(GenericDevice& device,
                                                           std::uint8_t configNumber,
                                                           std::uint8_t interfaceType);
    // The view of the first option-byte peripheral; empty when there is none.
    CPeripheral GetOBConfig(std::uint8_t configNumber, std::uint8_t interfaceType);
    CPeripheral GetConfigeConfiguration(ConfigurationPeripheral& peripheral,
                                        std::uint8_t configNumber, std::uint8_t interfaceType);
    StorageP GetStorageConfiguration(StoragePeripheral& storage, std::uint8_t configNumber);

    // Conversion of the parsed records into the client model.
    static GenericDevice CloneGenericDevice(const Device& device);
    static GeneralInformation CloneGenralInformations(const Device& device);
    static std::uint64_t CloneKpvTzenInformations(const Device& device);
    static StoragePeripheral GetStorageConfig(const StoragePeriph& storage);
    static std::vector<Bank> CloneStorageBanks(const std::vector<StorageBank>& banks);
    static ConfigurationPeripheral GetConfigPeripheral(const ConfigPeriph& peripheral);
    static PeriphConfigurationConf GetConfigconf(const ConfigConfPeriph& configuration);
    static ConfigurationBank GetConfigBank(const ConfigBank& bank);
    static ConfigurationCategory GetConfigCategory(const ConfigCategory& category);
    static ConfiguartionSector GetConfigSector(const ConfigSector& sector);
    static std::vector<bitConfiguartion>& CloneConfigBit(const Bit& parsed,
                                                         std::vector<bitConfiguartion>& entries);
    static StorageType GetStorageType(const StoragePeriph& storage);
    static StorageType GetStorageType(const ConfigPeriph& peripheral);
    static AccessType GetAccessType(const StoragePeriph& storage);
    static AccessType GetAccessType(const ConfigPeriph& peripheral);
    static AccessType GetAccessType(const Bit& parsed);
    static OrganizationType GetOrganizationType(const StorageConfig& configuration);
    static DeviceType GetDeviceType(const GenInformations& info);
    static CPUType GetCPUType(const GenInformations& info);

private:
    CBank viewBank(ConfigurationBank& bank, std::uint8_t configNumber);
    const ConfigCondition* findCondition(const std::string& reference,
                                         std::uint8_t configNumber) const;

    std::unique_ptr<DomParser> parser;
    GenericDevice model;
    std::uint32_t state = StateNotLoaded;
    std::string deviceIdText;
};
