// The reader of one device-database XML file.
//
// The constructor loads the file and checks its top level; GetDevice then
// finds one device description and turns it into a Device record. The reader
// reports nothing: its state and the absence of a device are its signals.
#pragma once

#include "Device.h"

#include <QDomDocument>
#include <QDomNode>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DomParser {
public:
    // Reader states.
    enum : std::uint32_t {
        StateNoDocument = 0, // missing, unreadable or not well-formed XML
        StateUnusable = 1,   // a number of the selected device did not parse
        StateNoRoot = 2,     // no second top-level node
        StateWrongRoot = 3,  // the second top-level node is not "Root"
        StateUsable = 4,
    };

    // `path` is UTF-8.
    explicit DomParser(const std::string& path);
    ~DomParser();
    DomParser(const DomParser&) = delete;
    DomParser& operator=(const DomParser&) = delete;

    std::uint32_t CheckDataState() const { return state; }

    // The description of `deviceId`, read afresh from the document on every
    // call; null in any state but StateUsable, when the file holds no such
    // device, or when a number of it is malformed (the state then becomes
    // StateUnusable).
    std::unique_ptr<Device> GetDevice(std::uint16_t deviceId);

private:
    struct Peripherals {
        std::vector<StoragePeriph> storage;
        std::vector<ConfigPeriph> config;
    };
    struct Interfaces {
        InterfaceConfiguration jtagSwd;
        InterfaceConfiguration bootloader;
    };

    static std::unique_ptr<QDomDocument> init_QDom_doc(const std::string& path);
    void check_DB();

    static std::string get_txt(const QDomNode& node);
    QDomNode GetDeviceNode(std::uint16_t deviceId) const;
    static GenInformations GetGenInformations(const QDomNode& device);
    static std::uint64_t GetTzInformations(const QDomNode& device);
    static Peripherals GetPeriphs(const QDomNode& peripherals);
    static int CheckPeriphType(const QDomNode& peripheral);
    static StoragePeriph GetStoragePeriph(const QDomNode& peripheral);
    static StorageConfig GetStorageConfig(const QDomNode& configuration);
    static StorageBank GetStorageBank(const QDomNode& bank);
    static void GetStorageSector(const QDomNode& field, std::vector<StorageSector>& sectors);
    static void GetParmList(const QDomNode& parameters, std::string& name, std::uint32_t& size,
                            std::uint32_t& address, std::uint64_t* occurrence);
    static std::vector<std::uint8_t> GetCfgList(const QDomNode& element);
    static ConfigPeriph GetConfigPeriph(const QDomNode& peripheral);
    static ConfigConfPeriph GetConfigconfiguration(const QDomNode& configuration);
    static ConfigBank GetConfigBank(const QDomNode& bank);
    static ConfigCategory GetConfigCategory(const QDomNode& category);
    static ConfigSector GetConfigSector(const QDomNode& field);
    static std::vector<Bit> GetConfigAssignedBits(const QDomNode& assignedBits);
    static void GetConfigBit(const QDomNode& bitNode, std::vector<Bit>& bits);
    static BitsValue GetConfigVal(const QDomNode& val);
    static void GetConfigEqu(const QDomNode& equation, std::uint32_t& multiplier,
                             std::uint32_t& offset);
    static Interfaces GetConfigurations(const QDomNode& configurations);
    static InterfaceConfiguration GetInterface(const QDomNode& interfaceNode);
    static Configuration GetConfiguration(const QDomNode& configuration);
    static ConfigCondition GetConfigCondition(const QDomNode& condition);
    static void GetConfigWCondition(const QDomNode& write, ConfigCondition& condition);
    static void GetConfigRCondition(const QDomNode& read, ConfigCondition& condition);

    std::unique_ptr<QDomDocument> document;
    QDomNode root;
    std::uint32_t state = StateNoDocument;
};
