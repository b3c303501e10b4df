/*
 * Builds the gateway's model from one device's database file and derives client views from it. The
 * constructor opens the file with a reader, converts the found device record by record through the
 * Clone/Get converters, sets the state and then drops the reader. The converters map texts to
 * enumerations and expand configuration-number lists into one entry per listed number, with 0xFF
 * standing for all. Getters gated on the state answer with copies; the view builders ignore the
 * state and return views whose bank, bit and storage pointers lead into the model they were given.
 * Building a bank view also writes debug-port condition pointers into that model's bit fields, so
 * reading a view changes the model.
 */
#include "DataGateWay.h"

#include "DeviceIds.h"
#include "DomParser.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

namespace {

// Stored when the database lists no configuration numbers for a record; the view builders compare
// requested numbers against it.
constexpr std::uint8_t kEveryConfiguration = 0xFF;

// Compares the text with each entry in table order, exactly and case-sensitively; the first equal
// entry wins and no match yields `other`. Example: "rw" is not "RW", so accessOf gives
// OtherAccess.
template <typename Enum, std::size_t N>
Enum mapText(const std::string& text, const std::pair<const char*, Enum> (&table)[N], Enum other)
{
    for (const auto& entry : table)
        if (text == entry.first)
            return entry.second;
    return other;
}

// Only the four exact spellings are known; any other text, the empty one included, becomes
// OtherAccess, which viewBank counts as writable.
AccessType accessOf(const std::string& text)
{
    static const std::pair<const char*, AccessType> table[] = {
        {"R", AccessType::R}, {"W", AccessType::W}, {"RW", AccessType::RW}, {"RWE", AccessType::RWE}};
    return mapText(text, table, AccessType::OtherAccess);
}

bool contains(const std::vector<std::uint8_t>& list, std::uint8_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// Looks for the database beside the running program; see programFolder for how that folder is
// found.
DataGateWay::DataGateWay(unsigned short deviceId, int coreType)
    : DataGateWay(deviceId, coreType, programFolder())
{
}

DataGateWay::DataGateWay(unsigned short deviceId, int coreType, const std::string& folder)
    : deviceIdText(identifierText(deviceId))
{
    try {
        // The nothrow form turns a failed allocation of the reader itself into null, but a
        // bad_alloc thrown from inside the reader's constructor still reaches the handler below.
        parser.reset(new (std::nothrow) DomParser(databasePath(folder, deviceId, coreType)));
        if (!parser || parser->CheckDataState() != DomParser::StateUsable) {
            state = StateUnusable;
        } else if (std::unique_ptr<Device> device = parser->GetDevice(deviceId)) {
            model = CloneGenericDevice(*device);
            state = StateLoaded;
        } else {
            // Looking the device up can itself leave the reader unusable, so its state is read
            // again; only a lookup that fails on a still-usable file counts as not found.
            state = parser->CheckDataState() == DomParser::StateUnusable ? StateUnusable
                                                                          : StateNotFound;
        }
    } catch (const std::bad_alloc&) {
        // Drops anything already converted, so an unusable gateway holds an empty model like one
        // that never loaded.
        model = GenericDevice();
        state = StateUnusable;
    }
    // Runs on every outcome, so checkDevice on a constructed gateway always returns false.
    deleteParser();
}

DataGateWay::~DataGateWay() = default;

std::string DataGateWay::programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath().toStdString();
    // Without an application object the program's own file tells the folder.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // canonicalFilePath resolves the link in /proc/self/exe, so the folder is that of the program
    // file itself, not of a link to it.
    return QFileInfo(self.canonicalFilePath()).absolutePath().toStdString();
}

std::string DataGateWay::databasePath(const std::string& folder, unsigned short deviceId,
                                      int coreType)
{
    std::string suffix;
    // Only DeviceIdR3 with core type 1 or 2 gets a suffix; any other pairing uses the plain name.
    // Example: folder "/opt/app", identifier 0x1A, core type 0 gives
    // "/opt/app/QLN_KPV_OB_Data_Base/Velmo_Prog_DB_0x01A.xml".
    if (deviceId == DeviceIdR3 && coreType == 1)
        suffix = "_Single_Core";
    else if (deviceId == DeviceIdR3 && coreType == 2)
        suffix = "_Dual_Core";
    return folder + "/QLN_KPV_OB_Data_Base/Velmo_Prog_DB_" + identifierText(deviceId) + suffix + ".xml";
}

std::string DataGateWay::identifierText(unsigned short deviceId)
{
    char text[20];
    // At least three uppercase hexadecimal digits: 0x1A gives "0x01A" and 0xFFFF gives "0xFFFF",
    // well within the 20-byte buffer.
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(deviceId));
    return text;
}

unsigned long long DataGateWay::GetKpvTzenInfo() const
{
    return state == StateLoaded ? model.kpvTzenInfo : 0;
}

InterfaceConfiguration DataGateWay::GetConfigurations(InterfaceType type) const
{
    if (state != StateLoaded)
        return InterfaceConfiguration();
    // Returns a copy of the stored interface; any other InterfaceType value answers with an empty
    // configuration.
    if (type == InterfaceType::JTAG_SWD)
        return model.jtagSwdInterface;
    if (type == InterfaceType::Bootloader)
        return model.bootloaderInterface;
    return InterfaceConfiguration();
}

bool DataGateWay::checkDevice(unsigned short deviceId)
{
    // Identifier 0 is never looked up; without a reader, which the constructor has already
    // released, nothing can be loaded.
    if (deviceId == 0 || !parser || state == StateUnusable)
        return false;
    std::unique_ptr<Device> device = parser->GetDevice(deviceId);
    if (!device) {
        // The model keeps the earlier device: state-gated getters now answer empty, while the view
        // builders still read that model.
        state = StateNotFound;
        return false;
    }
    model = CloneGenericDevice(*device);
    state = StateLoaded;
    return true;
}

void DataGateWay::deleteParser()
{
    parser.reset();
}

// ---- conversion -----------------------------------------------------------

GenericDevice DataGateWay::CloneGenericDevice(const Device& device)
{
    GenericDevice d;
    d.generalInformation = CloneGenralInformations(device);
    d.kpvTzenInfo = CloneKpvTzenInformations(device);
    // The interface descriptions are copied whole, conditions included; findCondition later points
    // into the debug-port copy.
    d.jtagSwdInterface = device.jtagSwdInterface;
    d.bootloaderInterface = device.bootloaderInterface;
    for (const ConfigPeriph& p : device.configPeripherals)
        d.configurationPeripherals.push_back(GetConfigPeripheral(p));
    for (const StoragePeriph& s : device.storagePeripherals)
        d.storagePeripherals.push_back(GetStorageConfig(s));
    return d;
}

GeneralInformation DataGateWay::CloneGenralInformations(const Device& device)
{
    const GenInformations& in = device.generalInformations;
    GeneralInformation g;
    g.vendor = in.vendor;
    g.deviceType = GetDeviceType(in);
    g.cpuType = GetCPUType(in);
    g.name = in.name;
    g.series = in.series;
    g.description = in.description;
    return g;
}

std::uint64_t DataGateWay::CloneKpvTzenInformations(const Device& device)
{
    return device.tzenInfo;
}

StoragePeripheral DataGateWay::GetStorageConfig(const StoragePeriph& storage)
{
    StoragePeripheral s;
    s.storageType = GetStorageType(storage);
    for (const StorageConfig& in : storage.configurations) {
        StorageConfiguration c;
        // The storage type, access and the peripheral-level addresses below are repeated in every
        // record, so a looked-up record stands alone without its peripheral.
        c.storageType = s.storageType;
        c.size = in.size;
        c.address = in.address;
        c.accessType = GetAccessType(storage);
        c.organization = GetOrganizationType(in);
        c.erasedValue = storage.erasedValue;
        c.alignment = in.alignment;
        c.flashSizeAddress = storage.flashSizeAddress;
        c.flashSizeDefault = storage.flashSizeDefault;
        c.bootloaderVersionAddress = storage.bootloaderVersionAddress;
        c.dbgmcuCrAddress = storage.dbgmcuCrAddress;
        c.dbgmcuCrMask = storage.dbgmcuCrMask;
        c.dbgmcuApb1FzAddress = storage.dbgmcuApb1FzAddress;
        c.dbgmcuApb1FzMask = storage.dbgmcuApb1FzMask;
        c.banks = CloneStorageBanks(in.banks);
        // One record per listed configuration; none listed: valid for all.
        if (in.configs.empty()) {
            c.configNumber = kEveryConfiguration;
            s.configurations.push_back(std::move(c));
        } else {
            // Only the first record of a number is ever looked up: a number
            // listed again adds nothing.
            bool listed[256] = {};
            for (std::uint8_t number : in.configs) {
                if (listed[number])
                    continue;
                listed[number] = true;
                c.configNumber = number;
                // A copy, because `c` is reused for the next number.
                s.configurations.push_back(c);
            }
        }
    }
    return s;
}

std::vector<Bank> DataGateWay::CloneStorageBanks(const std::vector<StorageBank>& banks)
{
    std::vector<Bank> result;
    for (const StorageBank& in : banks) {
        Bank b;
        b.name = in.name;
        for (const StorageSector& sector : in.sectors)
            b.sectors.push_back(
                {static_cast<std::uint16_t>(sector.index), sector.size, sector.address});
        result.push_back(std::move(b));
    }
    return result;
}

ConfigurationPeripheral DataGateWay::GetConfigPeripheral(const ConfigPeriph& peripheral)
{
    ConfigurationPeripheral p;
    p.name = peripheral.name;
    p.storageType = GetStorageType(peripheral);
    p.description = peripheral.description;
    p.accessType = GetAccessType(peripheral);
    for (const ConfigConfPeriph& c : peripheral.configurations)
        p.configurations.push_back(GetConfigconf(c));
    // A bank with no interface goes to both lists as two independent copies, and a named one goes
    // to the list its name matches, ignoring case. Any other name goes to neither. Example:
    // "jtag_swd" reaches only the debug-port list; "SWD" is dropped.
    for (const ConfigBank& bank : peripheral.banks) {
        const QString itf = QString::fromStdString(bank.interface);
        const bool jtag = itf.isEmpty()
            || itf.compare(QLatin1String("JTAG_SWD"), Qt::CaseInsensitive) == 0;
        const bool bootloader = itf.isEmpty()
            || itf.compare(QLatin1String("Bootloader"), Qt::CaseInsensitive) == 0;
        if (jtag)
            p.jtagSwdBanks.push_back(GetConfigBank(bank));
        if (bootloader)
            p.bootloaderBanks.push_back(GetConfigBank(bank));
    }
    return p;
}

PeriphConfigurationConf DataGateWay::GetConfigconf(const ConfigConfPeriph& configuration)
{
    PeriphConfigurationConf c;
    c.configs = configuration.configs;
    for (const ConfigBank& bank : configuration.banks)
        c.banks.push_back(GetConfigBank(bank));
    return c;
}

ConfigurationBank DataGateWay::GetConfigBank(const ConfigBank& bank)
{
    ConfigurationBank b;
    b.name = bank.name;
    b.size = bank.size;
    b.address = bank.address;
    for (const ConfigCategory& category : bank.categories)
        b.categories.push_back(GetConfigCategory(category));
    return b;
}

ConfigurationCategory DataGateWay::GetConfigCategory(const ConfigCategory& category)
{
    ConfigurationCategory c;
    c.name = category.name;
    for (const ConfigSector& sector : category.sectors)
        c.sectors.push_back(GetConfigSector(sector));
    return c;
}

ConfiguartionSector DataGateWay::GetConfigSector(const ConfigSector& sector)
{
    ConfiguartionSector s;
    s.name = sector.name;
    s.size = sector.size;
    s.address = sector.address;
    for (const Bit& parsed : sector.bits)
        CloneConfigBit(parsed, s.bits);
    return s;
}

std::vector<bitConfiguartion>& DataGateWay::CloneConfigBit(const Bit& parsed,
                                                           std::vector<bitConfiguartion>& entries)
{
    bitConfiguartion entry;
    entry.reference = parsed.reference;
    entry.bit.name = parsed.name;
    entry.bit.description = parsed.description;
    entry.bit.bitOffset = parsed.bitOffset;
    entry.bit.bitWidth = parsed.bitWidth;
    entry.bit.accessType = GetAccessType(parsed);
    for (const BitsValue& v : parsed.values)
        entry.bit.values.push_back({v.value, v.description});
    entry.bit.multiplier = parsed.multiplier;
    entry.bit.offset = parsed.offset;
    entry.bit.defaultValue = parsed.defaultValue;
    // Unlike storage records, numbers are not merged: each listed number adds its own entry,
    // duplicates included, and an empty list adds one entry for all configurations.
    if (parsed.configs.empty()) {
        entry.configNumber = kEveryConfiguration;
        entries.push_back(std::move(entry));
    } else {
        for (std::uint8_t number : parsed.configs) {
            entry.configNumber = number;
            entries.push_back(entry);
        }
    }
    return entries;
}

StorageType DataGateWay::GetStorageType(const StoragePeriph& storage)
{
    static const std::pair<const char*, StorageType> table[] = {
        {"System memory", StorageType::SystemMemory},
        {"Embedded SRAM", StorageType::EmbeddedSram},
        {"Embedded Flash", StorageType::EmbeddedFlash},
        {"Data EEPROM", StorageType::DataEeprom},
        {"OTP", StorageType::Otp},
        {"ITCM Flash", StorageType::ItcmFlash},
        {"MirrorOptionBytes", StorageType::MirrorOptionBytes}};
    return mapText(storage.name, table, StorageType::OtherStorage);
}

StorageType DataGateWay::GetStorageType(const ConfigPeriph& peripheral)
{
    static const std::pair<const char*, StorageType> table[] = {
        {"Option Bytes", StorageType::OptionBytes}, {"OTP Memory", StorageType::Otp}};
    // "OTP Memory" here and "OTP" for storages both map to Otp; "Option Bytes" is the only name
    // GetOBConfig looks for.
    return mapText(peripheral.name, table, StorageType::OtherStorage);
}

AccessType DataGateWay::GetAccessType(const StoragePeriph& storage)
{
    return accessOf(storage.access);
}

AccessType DataGateWay::GetAccessType(const ConfigPeriph& peripheral)
{
    return accessOf(peripheral.access);
}

AccessType DataGateWay::GetAccessType(const Bit& parsed)
{
    return accessOf(parsed.access);
}

OrganizationType DataGateWay::GetOrganizationType(const StorageConfig& configuration)
{
    static const std::pair<const char*, OrganizationType> table[] = {
        {"Single", OrganizationType::Single}, {"Dual", OrganizationType::Dual}};
    return mapText(configuration.organization, table, OrganizationType::OtherOrganization);
}

DeviceType DataGateWay::GetDeviceType(const GenInformations& info)
{
    // Only the exact text "MCU" is recognised; any other text becomes OtherDevice.
    return info.type == "MCU" ? DeviceType::MCU : DeviceType::OtherDevice;
}

CPUType DataGateWay::GetCPUType(const GenInformations& info)
{
    static const std::pair<const char*, CPUType> table[] = {
        {"Cortex-M0", CPUType::CortexM0},       {"Cortex-M0+", CPUType::CortexM0Plus},
        {"Cortex-M3", CPUType::CortexM3},       {"Cortex-M4", CPUType::CortexM4},
        {"Cortex-M7", CPUType::CortexM7},       {"Cortex-M7/M4", CPUType::CortexM7M4},
        {"Cortex-M33", CPUType::CortexM33},     {"Cortex-M0+/M4", CPUType::CortexM0PlusM4}};
    return mapText(info.cpu, table, CPUType::OtherCpu);
}

// ---- views ----------------------------------------------------------------

DeviceConfiguration DataGateWay::GetConfigeDevice(std::uint8_t configNumber,
                                                  std::uint8_t interfaceType)
{
    // Works on the gateway's own model whatever its state, so the views it returns stay valid only
    // while the gateway lives.
    return GetConfigeDevice(model, configNumber, interfaceType);
}

DeviceConfiguration DataGateWay::GetConfigeDevice(GenericDevice& device, std::uint8_t configNumber,
                                                  std::uint8_t interfaceType)
{
    DeviceConfiguration view;
    // Bank, bit and storage pointers in the view lead into `device`, but bit conditions are still
    // taken from the gateway's own model.
    view.generalInformation = device.generalInformation;
    for (ConfigurationPeripheral& p : device.configurationPeripherals)
        view.peripherals.push_back(GetConfigeConfiguration(p, configNumber, interfaceType));
    for (StoragePeripheral& s : device.storagePeripherals)
        view.storages.push_back(GetStorageConfiguration(s, configNumber));
    return view;
}

std::unique_ptr<DeviceConfiguration> DataGateWay::GetPConfigeDevice(std::uint8_t configNumber,
                                                                    std::uint8_t interfaceType)
{
    return GetPConfigeDevice(model, configNumber, interfaceType);
}

std::unique_ptr<DeviceConfiguration> DataGateWay::GetPConfigeDevice(GenericDevice& device,
                                                                    std::uint8_t configNumber,
                                                                    std::uint8_t interfaceType)
{
    try {
        // Here an exhausted allocation while the view is built or copied becomes a null result.
        return std::make_unique<DeviceConfiguration>(
            GetConfigeDevice(device, configNumber, interfaceType));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CPeripheral DataGateWay::GetOBConfig(std::uint8_t configNumber, std::uint8_t interfaceType)
{
    // Picks the first peripheral whose name mapped to OptionBytes at conversion; later ones are
    // never seen.
    for (ConfigurationPeripheral& p : model.configurationPeripherals)
        if (p.storageType == StorageType::OptionBytes)
            return GetConfigeConfiguration(p, configNumber, interfaceType);
    return CPeripheral();
}

CPeripheral DataGateWay::GetConfigeConfiguration(ConfigurationPeripheral& peripheral,
                                                 std::uint8_t configNumber,
                                                 std::uint8_t interfaceType)
{
    CPeripheral view;
    view.name = peripheral.name;
    view.storageType = peripheral.storageType;
    view.description = peripheral.description;
    view.accessType = peripheral.accessType;
    // Per-configuration sections match their numbers exactly: 0xFF is no
    // wildcard here.
    for (PeriphConfigurationConf& section : peripheral.configurations)
        if (contains(section.configs, configNumber))
            for (ConfigurationBank& bank : section.banks)
                view.banks.push_back(viewBank(bank, configNumber));
    // Banks from the interface lists follow those from matching sections; 0 picks the debug-port
    // list, every other value the boot-loader list.
    std::vector<ConfigurationBank>& banks =
        interfaceType == 0 ? peripheral.jtagSwdBanks : peripheral.bootloaderBanks;
    for (ConfigurationBank& bank : banks)
        view.banks.push_back(viewBank(bank, configNumber));
    return view;
}

// A requested 0xFF matches only configurations valid for every number.
StorageP DataGateWay::GetStorageConfiguration(StoragePeripheral& storage,
                                              std::uint8_t configNumber)
{
    StorageP view;
    view.storageType = storage.storageType;
    for (StorageConfiguration& c : storage.configurations) {
        // The first record in list order that is valid for all configurations or carries the exact
        // number wins. Example: records [0xFF, 2] with 2 requested give the 0xFF record. When none
        // matches, `configuration` keeps StorageP's default.
        if (c.configNumber == kEveryConfiguration || c.configNumber == configNumber) {
            view.configuration = &c;
            break;
        }
    }
    return view;
}

CBank DataGateWay::viewBank(ConfigurationBank& bank, std::uint8_t configNumber)
{
    CBank view;
    view.name = bank.name;
    view.size = bank.size;
    view.address = bank.address;
    // These flags collect over every selected bit of the bank, across all its categories and
    // sectors.
    bool readable = false;
    bool writable = false;
    for (ConfigurationCategory& category : bank.categories) {
        CCategory c;
        c.name = category.name;
        for (ConfiguartionSector& sector : category.sectors) {
            CSector s;
            s.name = sector.name;
            s.size = sector.size;
            s.address = sector.address;
            for (bitConfiguartion& entry : sector.bits) {
                // A requested 0xFF selects every entry here, unlike the storage and section
                // lookups, where 0xFF matches only records numbered 0xFF.
                if (entry.configNumber != kEveryConfiguration && entry.configNumber != configNumber
                    && configNumber != kEveryConfiguration)
                    continue;
                // R counts as readable only; every other access, RWE and OtherAccess included,
                // counts as writable, and RW counts as both.
                if (entry.bit.accessType == AccessType::R) {
                    readable = true;
                } else {
                    writable = true;
                    if (entry.bit.accessType == AccessType::RW)
                        readable = true;
                }
                // When no condition is found, the field keeps whatever an earlier view or the
                // model already held.
                if (!entry.reference.empty())
                    if (const ConfigCondition* condition =
                            findCondition(entry.reference, configNumber))
                        entry.bit.condition = condition;
                // Points at the model's own bit, so the view must not outlive the model or any
                // change that reallocates its lists.
                s.bits.push_back(&entry.bit);
            }
            c.sectors.push_back(std::move(s));
        }
        view.categories.push_back(std::move(c));
    }
    // Example: R and W bits give RW; only RWE bits give W; a bank with no selected bits also ends
    // up W.
    if (!readable)
        view.accessMode = AccessType::W;
    else
        view.accessMode = writable ? AccessType::RW : AccessType::R;
    return view;
}

// The first debug-port condition of configuration `configNumber` named
// `reference`, searched in the gateway's own model whatever the view's
// interface or model.
const ConfigCondition* DataGateWay::findCondition(const std::string& reference,
                                                  std::uint8_t configNumber) const
{
    // Several configurations may share a number; they are searched in list order. A requested 0xFF
    // matches only a configuration numbered 255.
    for (const Configuration& configuration : model.jtagSwdInterface.configurations) {
        if (configuration.number != configNumber)
            continue;
        for (const ConfigCondition& condition : configuration.conditions)
            if (condition.name == reference)
                return &condition;
    }
    return nullptr;
}
