// The device gateway: path rule, states, the conversion into the client
// model and the per-configuration views.
#include "CapturedMessages.h"
#include "DeviceDbFixture.h"
#include "DeviceIds.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

using namespace devdb;
using ::testing::ElementsAre;

namespace {

// Tests DataGateWay from four sides: how it names a device's database file, which state
// construction leaves it in, how a parsed Device is converted into the GenericDevice model, and
// how per-configuration views are built from that model. TempFolder, writeDatabase and the XML
// builders (database, device, optionBytes, storagePeripheral, parseDevice) supply the input, and
// CapturedMessages records what is reported during loading. The views hold raw pointers into the
// gateway's model, so the gateway may be neither copied nor moved, or those pointers would refer
// to the source object.
static_assert(!std::is_copy_constructible<DataGateWay>::value, "views point into the model");
static_assert(!std::is_copy_assignable<DataGateWay>::value, "views point into the model");
static_assert(!std::is_move_constructible<DataGateWay>::value, "views point into the model");

// ---- path rule -----------------------------------------------------------

struct PathCase {
    // Expected file name for one identifier and core type; the root folder and subfolder are
    // prefixed in the check below.
    unsigned short id;
    int coreType;
    const char* file;
};

// The identifier is written in upper-case hex with at least three digits: 0x12 gives 0x012 and
// 0xABCD keeps four. In these cases only DeviceIdR3 depends on the core type: 1 adds _Single_Core,
// 2 adds _Dual_Core, and 0 or 3 add nothing. DeviceIdK9 gives the same name for 1 and 2. Every
// file lies in the QLN_KPV_OB_Data_Base subfolder of the given root.
TEST(DataGateWayPath, FileNameOfEachDevice)
{
    for (const PathCase& c :
         {PathCase{0x12, 0, "Velmo_Prog_DB_0x012.xml"}, PathCase{0x5A, 2, "Velmo_Prog_DB_0x05A.xml"},
          PathCase{0xABCD, 1, "Velmo_Prog_DB_0xABCD.xml"},
          PathCase{DeviceIdR3, 1, "Velmo_Prog_DB_0x450_Single_Core.xml"},
          PathCase{DeviceIdR3, 2, "Velmo_Prog_DB_0x450_Dual_Core.xml"},
          PathCase{DeviceIdR3, 0, "Velmo_Prog_DB_0x450.xml"},
          PathCase{DeviceIdR3, 3, "Velmo_Prog_DB_0x450.xml"},
          PathCase{DeviceIdK9, 1, "Velmo_Prog_DB_0x490.xml"},
          PathCase{DeviceIdK9, 2, "Velmo_Prog_DB_0x490.xml"}})
        EXPECT_EQ(DataGateWay::databasePath("/opt/q", c.id, c.coreType),
                  std::string("/opt/q/QLN_KPV_OB_Data_Base/") + c.file);
}

TEST(DataGateWayPath, ProgramFolderWithoutApplicationObject)
{
    // With no QCoreApplication, the expected folder is that of the running executable read through
    // the /proc/self/exe link, so this check only works on Linux.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // canonicalFilePath resolves the link to the real executable before absolutePath strips the
    // file name.
    EXPECT_EQ(DataGateWay::programFolder(),
              QFileInfo(self.canonicalFilePath()).absolutePath().toStdString());
}

TEST(DataGateWayPath, ProgramFolderOfAnApplication)
{
    // Sampled before the application exists, so the first check below shows that creating one does
    // not change the answer.
    const std::string withoutApplication = DataGateWay::programFolder();
    int argc = 1;
    // A writable local array because QCoreApplication takes non-const argv and keeps referring to
    // argc and argv while it lives.
    char name[] = "test_devicedb";
    char* argv[] = {name, nullptr};
    // Only one QCoreApplication may exist in a process; this one lasts until the end of the test.
    QCoreApplication app(argc, argv);
    EXPECT_EQ(DataGateWay::programFolder(), withoutApplication);
    EXPECT_EQ(DataGateWay::programFolder(), QCoreApplication::applicationDirPath().toStdString());
}

// ---- states --------------------------------------------------------------

struct GatewayStateCase {
    const char* what;
    // When null, the case writes nothing to the temporary folder, so the gateway finds no database
    // file.
    const char* content; // null: no file at all
    // Raw value expected from CheckDataState: 3 for a loaded device, 2 when the file is read but
    // holds no matching device, 1 for every other failure.
    unsigned int state;
};

class GatewayState : public ::testing::TestWithParam<GatewayStateCase> {};

TEST_P(GatewayState, EndsInOneStateAndAnswersFromTheModel)
{
    const GatewayStateCase& c = GetParam();
    TempFolder folder;
    // The file is named from identifier 0x5A and core type 0, the same pair given to the gateway
    // below.
    if (c.content)
        folder.writeDatabase(0x5A, 0, c.content);
    // Created before the gateway so that anything reported while loading is caught; every case,
    // failures included, expects no message.
    CapturedMessages captured;
    DataGateWay gateway(0x5A, 0, folder.path());
    EXPECT_EQ(captured.messages().size(), 0u) << c.what;
    EXPECT_EQ(gateway.CheckDataState(), c.state) << c.what;
    if (c.state == DataGateWay::StateLoaded) {
        // 0x00C300B400080003 packs the LOADABLE values into 16-bit fields, highest first:
        // TzDisableValue C3, TzEnableValue B4, TzWidth 8 and TzOffset 3.
        EXPECT_EQ(gateway.GetKpvTzenInfo(), 0x00C300B400080003ULL);
        EXPECT_EQ(gateway.GetConfigurations(InterfaceType::JTAG_SWD).configurations.size(), 1u);
        return;
    }
    // In any state other than loaded, every accessor answers with empty or zero defaults instead
    // of failing.
    EXPECT_EQ(gateway.GetKpvTzenInfo(), 0u) << c.what;
    for (InterfaceType t : {InterfaceType::JTAG_SWD, InterfaceType::Bootloader}) {
        InterfaceConfiguration itf = gateway.GetConfigurations(t);
        EXPECT_EQ(itf.name, "") << c.what;
        EXPECT_TRUE(itf.configurations.empty()) << c.what;
    }
    // Configuration 1 on interface 0 is asked for, although no model exists behind it.
    DeviceConfiguration view = gateway.GetConfigeDevice(1, 0);
    EXPECT_EQ(view.generalInformation.name, "") << c.what;
    EXPECT_TRUE(view.peripherals.empty()) << c.what;
    EXPECT_TRUE(view.storages.empty()) << c.what;
    EXPECT_TRUE(gateway.GetOBConfig(1, 0).banks.empty()) << c.what;
}

// One complete device 0x5A with TrustZone values, one JTAG_SWD configuration and an Option Bytes
// peripheral. The cases wrap it in different documents, so only the wrapper decides the state.
#define LOADABLE                                                                                   \
    "<Device><DeviceID>0x5A</DeviceID><Name>n</Name><KpvTzenInfo><TzOffset>3</TzOffset>"           \
    "<TzWidth>8</TzWidth><TzEnableValue>B4</TzEnableValue><TzDisableValue>C3</TzDisableValue>"     \
    "</KpvTzenInfo><Configurations><Interface name=\"JTAG_SWD\"><Configuration number=\"1\"/>"      \
    "</Interface></Configurations>"                                                                \
    "<peripherals><Peripheral><name>Option Bytes</name><Bank/></Peripheral></peripherals></Device>"

// The failures show that a file needs an XML declaration and a Root element. A malformed number
// inside the matching device fails the whole file with 1, as an unreadable file does. A
// well-formed file without the identifier gives 2.
INSTANTIATE_TEST_SUITE_P(
    Gateway, GatewayState,
    ::testing::Values(
        GatewayStateCase{"loaded", "<?xml version=\"1.0\"?><Root>" LOADABLE "</Root>", 3},
        GatewayStateCase{"missing file", nullptr, 1},
        GatewayStateCase{"not XML", "this is not a database", 1},
        GatewayStateCase{"no declaration", "<Root>" LOADABLE "</Root>", 1},
        GatewayStateCase{"other root", "<?xml version=\"1.0\"?><Base>" LOADABLE "</Base>", 1},
        GatewayStateCase{"identifier not in the file",
                         "<?xml version=\"1.0\"?><Root><Device><DeviceID>0x5B</DeviceID></Device></Root>", 2},
        GatewayStateCase{"malformed number of the device",
                         "<?xml version=\"1.0\"?><Root><Device><DeviceID>0x5A</DeviceID>"
                         "<KpvTzenInfo><TzOffset>x</TzOffset></KpvTzenInfo></Device></Root>",
                         1}));

TEST(DataGateWay, CheckDeviceOnAConstructedGatewayChangesNothing)
{
    TempFolder folder;
    // Two devices in one file; the gateway loads only the one whose identifier it was given.
    folder.writeDatabase(0x5A, 0,
                         database(device("0x5A", "<Name>a</Name>") + device("0x5B", "<Name>b</Name>")));
    DataGateWay gateway(0x5A, 0, folder.path());
    ASSERT_EQ(gateway.CheckDataState(), DataGateWay::StateLoaded);
    // checkDevice answers false for the other device of the same file and for zero, and it does
    // not disturb the loaded state.
    EXPECT_FALSE(gateway.checkDevice(0x5B));
    EXPECT_FALSE(gateway.checkDevice(0));
    // The model survives deleteParser: the state and the device name checked next are still
    // available afterwards.
    gateway.deleteParser();
    EXPECT_EQ(gateway.CheckDataState(), DataGateWay::StateLoaded);
    EXPECT_EQ(gateway.GetConfigeDevice(1, 0).generalInformation.name, "a");

    // Same file, but 0x5C is not in it. checkDevice then answers false even for 0x5A, which the
    // file does hold, and the state stays unusable.
    DataGateWay missing(0x5C, 0, folder.path());
    EXPECT_FALSE(missing.checkDevice(0x5A));
    EXPECT_EQ(missing.CheckDataState(), DataGateWay::StateUnusable);
}

// ---- conversion ----------------------------------------------------------

TEST(Conversion, GeneralInformationAndTexts)
{
    Device d;
    // Fields fill in order: identifier, vendor, type, CPU, name, series, description, as the
    // checks below show.
    d.generalInformations = {0x5A, "Norvane", "MCU", "Cortex-M33", "K", "S", "desc"};
    d.tzenInfo = 0x1122334455667788ULL;
    d.jtagSwdInterface.name = "jtag_swd";
    // The condition's numbers are copied in place; the fifth of them is its readValue, hence the 5
    // checked below.
    d.jtagSwdInterface.configurations.push_back({1, 2, {{"C", 1, 2, 3, 4, 5, 6}}});
    GenericDevice g = DataGateWay::CloneGenericDevice(d);
    EXPECT_EQ(g.generalInformation.vendor, "Norvane");
    EXPECT_EQ(g.generalInformation.deviceType, DeviceType::MCU);
    EXPECT_EQ(g.generalInformation.cpuType, CPUType::CortexM33);
    EXPECT_EQ(g.generalInformation.name, "K");
    EXPECT_EQ(g.generalInformation.series, "S");
    EXPECT_EQ(g.generalInformation.description, "desc");
    EXPECT_EQ(g.kpvTzenInfo, 0x1122334455667788ULL);
    EXPECT_EQ(g.jtagSwdInterface.name, "jtag_swd");
    ASSERT_EQ(g.jtagSwdInterface.configurations.size(), 1u);
    EXPECT_EQ(g.jtagSwdInterface.configurations[0].conditions[0].readValue, 5u);
}

TEST(Conversion, TextMappingsAreExact)
{
    // Each mapping compares the whole text, including case: "cortex-m4" and the empty text both
    // fall to OtherCpu.
    const std::pair<const char*, CPUType> cpus[] = {
        {"Cortex-M0", CPUType::CortexM0},       {"Cortex-M0+", CPUType::CortexM0Plus},
        {"Cortex-M3", CPUType::CortexM3},       {"Cortex-M4", CPUType::CortexM4},
        {"Cortex-M7", CPUType::CortexM7},       {"Cortex-M7/M4", CPUType::CortexM7M4},
        {"Cortex-M33", CPUType::CortexM33},     {"Cortex-M0+/M4", CPUType::CortexM0PlusM4},
        {"cortex-m4", CPUType::OtherCpu},       {"", CPUType::OtherCpu}};
    for (const auto& c : cpus) {
        GenInformations info;
        info.cpu = c.first;
        EXPECT_EQ(DataGateWay::GetCPUType(info), c.second) << c.first;
    }
    GenInformations info;
    // The device type is matched with case as well, so lower-case "mcu" is not MCU.
    info.type = "mcu";
    EXPECT_EQ(DataGateWay::GetDeviceType(info), DeviceType::OtherDevice);

    // For storage peripherals "OTP" maps to Otp, but "OTP Memory" and "Option Bytes" are not
    // recognised.
    const std::pair<const char*, StorageType> storages[] = {
        {"System memory", StorageType::SystemMemory}, {"Embedded SRAM", StorageType::EmbeddedSram},
        {"Embedded Flash", StorageType::EmbeddedFlash}, {"Data EEPROM", StorageType::DataEeprom},
        {"OTP", StorageType::Otp}, {"ITCM Flash", StorageType::ItcmFlash},
        {"MirrorOptionBytes", StorageType::MirrorOptionBytes}, {"Option Bytes", StorageType::OtherStorage},
        {"OTP Memory", StorageType::OtherStorage}, {"embedded flash", StorageType::OtherStorage}};
    for (const auto& c : storages) {
        StoragePeriph s;
        s.name = c.first;
        EXPECT_EQ(DataGateWay::GetStorageType(s), c.second) << c.first;
    }
    // The ConfigPeriph overload uses its own table: "OTP Memory" maps to Otp and "Option Bytes" to
    // OptionBytes, while plain "OTP" is not recognised.
    const std::pair<const char*, StorageType> configs[] = {
        {"Option Bytes", StorageType::OptionBytes}, {"OTP Memory", StorageType::Otp},
        {"OTP", StorageType::OtherStorage}, {"option bytes", StorageType::OtherStorage}};
    for (const auto& c : configs) {
        ConfigPeriph p;
        p.name = c.first;
        EXPECT_EQ(DataGateWay::GetStorageType(p), c.second) << c.first;
    }
    const std::pair<const char*, AccessType> accesses[] = {
        {"R", AccessType::R}, {"W", AccessType::W}, {"RW", AccessType::RW},
        {"RWE", AccessType::RWE}, {"rw", AccessType::OtherAccess}, {"", AccessType::OtherAccess}};
    // The three GetAccessType overloads share one table, so each text gives the same result for a
    // bit, a storage and a configuration peripheral.
    for (const auto& c : accesses) {
        Bit b;
        b.access = c.first;
        StoragePeriph s;
        s.access = c.first;
        ConfigPeriph p;
        p.access = c.first;
        EXPECT_EQ(DataGateWay::GetAccessType(b), c.second) << c.first;
        EXPECT_EQ(DataGateWay::GetAccessType(s), c.second) << c.first;
        EXPECT_EQ(DataGateWay::GetAccessType(p), c.second) << c.first;
    }
    const std::pair<const char*, OrganizationType> organizations[] = {
        {"Single", OrganizationType::Single}, {"Dual", OrganizationType::Dual},
        {"dual", OrganizationType::OtherOrganization}};
    for (const auto& c : organizations) {
        StorageConfig s;
        s.organization = c.first;
        EXPECT_EQ(DataGateWay::GetOrganizationType(s), c.second) << c.first;
    }
}

TEST(Conversion, BitConfigurationsBecomeEntries)
{
    // The first bit lists two configuration numbers and a reference. The second lists none and
    // only sets a default value.
    auto d = parseDevice(optionBytes("<Bit config=\"1,2\" reference=\"C\"><name>A</name><Access>R</Access>"
                                     "<Values><Val value=\"3\">three</Val></Values></Bit>"
                                     "<Bit><name>B</name><DefaultVal>7</DefaultVal></Bit>"));
    GenericDevice g = DataGateWay::CloneGenericDevice(*d);
    // The path follows the single peripheral, configuration, bank, category and register that
    // optionBytes builds.
    const auto& entries =
        g.configurationPeripherals.at(0).configurations.at(0).banks.at(0).categories.at(0).sectors.at(0).bits;
    // One entry per listed number (1 and 2) plus one for the unlisted bit, which is marked 0xFF.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].configNumber, 1);
    EXPECT_EQ(entries[1].configNumber, 2);
    EXPECT_EQ(entries[2].configNumber, 0xFF);
    // Both entries of the listed bit carry full copies of its fields. No condition is linked
    // during conversion; that happens only when a view is built.
    for (int i : {0, 1}) {
        EXPECT_EQ(entries[i].reference, "C");
        EXPECT_EQ(entries[i].bit.name, "A");
        EXPECT_EQ(entries[i].bit.accessType, AccessType::R);
        ASSERT_EQ(entries[i].bit.values.size(), 1u);
        EXPECT_EQ(entries[i].bit.values[0].description, "three");
        EXPECT_EQ(entries[i].bit.condition, nullptr);
    }
    EXPECT_EQ(entries[2].reference, "");
    EXPECT_EQ(entries[2].bit.defaultValue, 7u);
    // The multiplier is 1 when the source does not set one.
    EXPECT_EQ(entries[2].bit.multiplier, 1u);
}

TEST(Conversion, StorageConfigurationsPerListedNumber)
{
    // One configuration lists numbers 1 and 3; a second, empty Configuration lists none and has no
    // parameters.
    auto d = parseDevice(storagePeripheral(
        "Embedded Flash",
        "<access>RWE</access><erasedvalue>0</erasedvalue><flashsize address=\"0x10\" default=\"0x20\"/>"
        "<Configuration config=\"1,3\"><Parameters size=\"0x100\" address=\"0x800\"/><Organization>Dual</Organization>"
        "<Bank name=\"B\"><Field><Parameters name=\"Sector65537\" size=\"0x10\" address=\"0x800\"/></Field></Bank>"
        "</Configuration><Configuration/>"));
    GenericDevice g = DataGateWay::CloneGenericDevice(*d);
    ASSERT_EQ(g.storagePeripherals.size(), 1u);
    const StoragePeripheral& s = g.storagePeripherals[0];
    EXPECT_EQ(s.storageType, StorageType::EmbeddedFlash);
    // Two records from the listed numbers, followed by one for the unlisted configuration.
    ASSERT_EQ(s.configurations.size(), 3u);
    const StorageConfiguration& a = s.configurations[0];
    const StorageConfiguration& b = s.configurations[1];
    EXPECT_EQ(a.configNumber, 1);
    EXPECT_EQ(b.configNumber, 3);
    // Each record of a listed number repeats the section's parameters and the peripheral-level
    // access, erased value and flash-size attributes.
    for (const StorageConfiguration* c : {&a, &b}) {
        EXPECT_EQ(c->storageType, StorageType::EmbeddedFlash);
        EXPECT_EQ(c->size, 0x100u);
        EXPECT_EQ(c->address, 0x800u);
        EXPECT_EQ(c->accessType, AccessType::RWE);
        EXPECT_EQ(c->organization, OrganizationType::Dual);
        EXPECT_EQ(c->erasedValue, 0);
        // Alignment 255 and boot-loader version address 0xFFFF are what a record gets when the
        // source does not give them.
        EXPECT_EQ(c->alignment, 255);
        EXPECT_EQ(c->flashSizeAddress, 0x10u);
        EXPECT_EQ(c->flashSizeDefault, 0x20u);
        EXPECT_EQ(c->bootloaderVersionAddress, 0xFFFFu);
        ASSERT_EQ(c->banks.size(), 1u);
        EXPECT_EQ(c->banks[0].name, "B");
        // The index comes from the number in the sector name: 65537 is 0x10001, and its low 16
        // bits give 1.
        ASSERT_EQ(c->banks[0].sectors.size(), 1u);
        // The sector index is kept in 16 bits.
        EXPECT_EQ(c->banks[0].sectors[0].index, 1u);
        EXPECT_EQ(c->banks[0].sectors[0].size, 0x10u);
    }
    // The unlisted configuration becomes number 0xFF and, having no Organization, gets
    // OtherOrganization.
    EXPECT_EQ(s.configurations[2].configNumber, 0xFF);
    EXPECT_EQ(s.configurations[2].organization, OrganizationType::OtherOrganization);
}

// The records of the listed numbers share one bank list: a long number
// list over many sectors costs a record per number, not a copy of every
// sector each. A number listed again adds no record.
TEST(Conversion, StorageConfigurationsShareTheirBanks)
{
    std::string numbers;
    // 200 numbers, 0 to 99 listed twice, separated by commas with no leading comma.
    for (int i = 0; i < 200; ++i)
        numbers += (i ? "," : "") + std::to_string(i % 100);
    auto d = parseDevice(storagePeripheral(
        "Embedded Flash", "<Configuration config=\"" + numbers
            + "\"><Bank name=\"B\"><Field><Parameters name=\"S0\" size=\"0x10\" occurence=\"0x100\"/>"
              "</Field></Bank></Configuration>"));
    GenericDevice g = DataGateWay::CloneGenericDevice(*d);
    const std::vector<StorageConfiguration>& c = g.storagePeripherals.at(0).configurations;
    // Only the 100 distinct numbers produce records, in the order they were first listed.
    ASSERT_EQ(c.size(), 100u);
    for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].configNumber, i);
        ASSERT_EQ(c[i].banks.size(), 1u);
        // Equal element addresses show that all records see one shared bank list rather than
        // separate copies.
        EXPECT_EQ(&c[i].banks[0], &c[0].banks[0]);
    }
    // The occurence count 0x100 expands the single field into 256 sectors, and the last record
    // sees all of them through the shared list.
    EXPECT_EQ(c[99].banks[0].sectors.size(), 0x100u);
}

// ---- views ---------------------------------------------------------------

// A loaded gateway over one device description.
class Loaded {
public:
    // Builds the database with the given body as device 0x5A and loads it. The load is expected to
    // succeed, so a broken body fails the test at this point.
    explicit Loaded(const std::string& body)
    {
        folder.writeDatabase(0x5A, 0, database(device("0x5A", body)));
        // Held through unique_ptr because the gateway cannot be copied or moved into the member.
        gateway = std::make_unique<DataGateWay>(0x5A, 0, folder.path());
        EXPECT_EQ(gateway->CheckDataState(), DataGateWay::StateLoaded);
    }
    // Lets tests call the gateway's methods as gw->Method(...).
    DataGateWay* operator->() { return gateway.get(); }

private:
    TempFolder folder;
    // Declared after folder, so it is destroyed first and never outlives the folder holding its
    // file.
    std::unique_ptr<DataGateWay> gateway;
};

// Collects bank names in view order for use with ElementsAre.
std::vector<std::string> bankNames(const CPeripheral& p)
{
    std::vector<std::string> names;
    for (const CBank& b : p.banks)
        names.push_back(b.name);
    return names;
}

TEST(Views, PeripheralBanksAreSortedByInterface)
{
    // Interface text is matched without case: "jtag_swd" counts as the debug port and "BootLoader"
    // as the boot loader. "SWD" matches neither, and a bank with no interface belongs to both.
    Loaded gw("<peripherals><Peripheral><name>Option Bytes</name>"
              "<Bank interface=\"jtag_swd\"><Parameters name=\"debug\"/></Bank>"
              "<Bank interface=\"SWD\"><Parameters name=\"dropped\"/></Bank>"
              "<Bank><Parameters name=\"both\"/></Bank>"
              "<Bank interface=\"BootLoader\"><Parameters name=\"boot\"/></Bank>"
              "<Configuration config=\"1\"><Bank><Parameters name=\"section\"/></Bank></Configuration>"
              "</Peripheral></peripherals>");
    // The boot-loader view first, then the debug-port view: the second view
    // shows the debug-port banks.
    EXPECT_THAT(bankNames(gw->GetOBConfig(1, 1)), ElementsAre("section", "both", "boot"));
    // Interface 0 is the debug port. The section bank of configuration 1 comes before the
    // peripheral's own banks.
    EXPECT_THAT(bankNames(gw->GetOBConfig(1, 0)), ElementsAre("section", "debug", "both"));
    // Configuration 2 has no section, so only peripheral banks remain. Interface 7 gets the same
    // banks as the boot-loader view.
    EXPECT_THAT(bankNames(gw->GetOBConfig(2, 7)), ElementsAre("both", "boot"));
}

TEST(Views, SectionsMatchTheirNumbersExactly)
{
    // Sections for configurations 1 and 2, for 255, and one with no numbers at all.
    Loaded gw("<peripherals><Peripheral><name>Option Bytes</name>"
              "<Configuration config=\"1,2\"><Bank><Parameters name=\"one-two\"/></Bank></Configuration>"
              "<Configuration config=\"255\"><Bank><Parameters name=\"all\"/></Bank></Configuration>"
              "<Configuration><Bank><Parameters name=\"none\"/></Bank></Configuration>"
              "</Peripheral></peripherals>");
    // Only the section listing 2 is shown for configuration 2.
    EXPECT_THAT(bankNames(gw->GetOBConfig(2, 0)), ElementsAre("one-two"));
    // No section lists 3, and the section without numbers is never shown.
    EXPECT_THAT(bankNames(gw->GetOBConfig(3, 0)), ElementsAre());
    // 0xFF here selects only the section that lists 255; it does not gather the others.
    EXPECT_THAT(bankNames(gw->GetOBConfig(0xFF, 0)), ElementsAre("all"));
}

TEST(Views, BitEntriesSelectedPerConfiguration)
{
    // The second argument is the number list of the option-byte section, so the section itself is
    // shown for 1, 2, 3 and 255.
    Loaded gw(optionBytes("<Bit config=\"1,2\"><name>A</name><BitOffset>1</BitOffset></Bit>"
                          "<Bit><name>B</name></Bit><Bit config=\"3\"><name>C</name></Bit>",
                          "1,2,3,255"));
    // The view is a temporary, but its bit pointers refer to the gateway's model, so reading names
    // through them is valid.
    auto names = [&](std::uint8_t config) {
        std::vector<std::string> result;
        DeviceConfiguration view = gw->GetConfigeDevice(config, 0);
        for (const bit* b : view.peripherals.at(0).banks.at(0).categories.at(0).sectors.at(0).bits)
            result.push_back(b->name);
        return result;
    };
    // A has entries for 1 and 2, B has no numbers and is shown for every configuration, and C
    // belongs to 3 only.
    EXPECT_THAT(names(1), ElementsAre("A", "B"));
    EXPECT_THAT(names(2), ElementsAre("A", "B"));
    EXPECT_THAT(names(3), ElementsAre("B", "C"));
    // The 0xFF view lists every entry in model order, so A appears once for each of its two
    // numbers.
    EXPECT_THAT(names(0xFF), ElementsAre("A", "A", "B", "C"));

    // The view for configuration 1 points at the entry of configuration 1,
    // the view for 2 at the other one: two distinct records of the model.
    const bit* forOne = gw->GetConfigeDevice(1, 0).peripherals[0].banks[0].categories[0].sectors[0].bits[0];
    // These pointers stay valid after the temporary views are gone because they point into the
    // gateway's model.
    const bit* forTwo = gw->GetConfigeDevice(2, 0).peripherals[0].banks[0].categories[0].sectors[0].bits[0];
    EXPECT_NE(forOne, forTwo);
    DeviceConfiguration all = gw->GetConfigeDevice(0xFF, 0);
    // The 0xFF view reuses the same entries as the per-number views rather than building copies.
    EXPECT_EQ(all.peripherals[0].banks[0].categories[0].sectors[0].bits[0], forOne);
    EXPECT_EQ(all.peripherals[0].banks[0].categories[0].sectors[0].bits[1], forTwo);
}

TEST(Views, ViewsOfAGivenModelPointIntoIt)
{
    auto parsed = parseDevice(optionBytes("<Bit config=\"1,2\"><name>A</name></Bit>"));
    // A model converted directly from a parsed device, owned by the test and not by the gateway.
    GenericDevice model = DataGateWay::CloneGenericDevice(*parsed);
    TempFolder folder;
    // The empty folder leaves the gateway without a model, which shows that the overload below
    // does not depend on the gateway's own model.
    DataGateWay gateway(0x5A, 0, folder.path()); // nothing loaded
    // The view points into model, so model must outlive it.
    std::unique_ptr<DeviceConfiguration> view = gateway.GetPConfigeDevice(model, 1, 0);
    ASSERT_NE(view, nullptr);
    auto& entries = model.configurationPeripherals[0].configurations[0].banks[0].categories[0].sectors[0].bits;
    ASSERT_EQ(view->peripherals[0].banks[0].categories[0].sectors[0].bits.size(), 1u);
    EXPECT_EQ(view->peripherals[0].banks[0].categories[0].sectors[0].bits[0], &entries[0].bit);
    // Building a view over an outside model does not fill the gateway's own model.
    EXPECT_TRUE(gateway.GetConfigeDevice(1, 0).peripherals.empty());
}

struct AccessCase {
    const char* what;
    // XML placed inside the single Bank of configuration 1.
    const char* categories;
    // Access mode expected for that bank in the view of configuration 1.
    AccessType mode;
};

class BankAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(BankAccess, FollowsTheSelectedBits)
{
    // The Bank sits inside a Configuration numbered 1, so it is part of the view for configuration
    // 1.
    Loaded gw(std::string("<peripherals><Peripheral><name>Option Bytes</name><Configuration config=\"1\"><Bank>")
              + GetParam().categories + "</Bank></Configuration></Peripheral></peripherals>");
    CPeripheral view = gw->GetOBConfig(1, 0);
    ASSERT_EQ(view.banks.size(), 1u);
    // The cases show the rule: R only when every selected bit is R; RW when an RW bit is selected
    // or an R bit is mixed with another kind; W in every other case, including RWE alone, unknown
    // text, no categories or no selected bits.
    EXPECT_EQ(view.banks[0].accessMode, GetParam().mode) << GetParam().what;
}

// Wraps bit elements in one Category holding one Field of AssignedBits.
#define CATEGORY(bits) "<Category><Field><AssignedBits>" bits "</AssignedBits></Field></Category>"

INSTANTIATE_TEST_SUITE_P(
    Views, BankAccess,
    ::testing::Values(
        AccessCase{"only R", CATEGORY("<Bit><Access>R</Access></Bit><Bit><Access>R</Access></Bit>"), AccessType::R},
        AccessCase{"R and W", CATEGORY("<Bit><Access>R</Access></Bit>") CATEGORY("<Bit><Access>W</Access></Bit>"),
                   AccessType::RW},
        AccessCase{"RW", CATEGORY("<Bit><Access>RW</Access></Bit>"), AccessType::RW},
        AccessCase{"only W", CATEGORY("<Bit><Access>W</Access></Bit>"), AccessType::W},
        AccessCase{"only RWE", CATEGORY("<Bit><Access>RWE</Access></Bit>"), AccessType::W},
        AccessCase{"other access text", CATEGORY("<Bit><Access>X</Access></Bit>"), AccessType::W},
        AccessCase{"R with RWE", CATEGORY("<Bit><Access>R</Access></Bit><Bit><Access>RWE</Access></Bit>"),
                   AccessType::RW},
        AccessCase{"no categories", "", AccessType::W},
        AccessCase{"nothing selected", CATEGORY("<Bit config=\"2\"><Access>R</Access></Bit>"), AccessType::W},
        AccessCase{"R selected, W not", CATEGORY("<Bit><Access>R</Access></Bit><Bit config=\"2\"><Access>W</Access></Bit>"),
                   AccessType::R}));

TEST(Views, RegisterWithoutSelectedBitsStaysInTheView)
{
    // The only bit belongs to configuration 2, so the view for 1 selects none of it.
    Loaded gw(optionBytes("<Bit config=\"2\"><name>A</name></Bit>"));
    CPeripheral view = gw->GetOBConfig(1, 0);
    // The register stays in the view with an empty bit list instead of being dropped.
    ASSERT_EQ(view.banks.at(0).categories.at(0).sectors.size(), 1u);
    const CSector& reg = view.banks[0].categories[0].sectors[0];
    // OPTR, size 4, address 0x1000 and category User are the register that optionBytes writes
    // around the bits.
    EXPECT_EQ(reg.name, "OPTR");
    EXPECT_EQ(reg.size, 4u);
    EXPECT_EQ(reg.address, 0x1000u);
    EXPECT_TRUE(reg.bits.empty());
    EXPECT_EQ(view.banks[0].categories[0].name, "User");
}

TEST(Views, StorageSelection)
{
    // Flash has a section for 2 and one without numbers. OTP has only a section for 3.
    Loaded gw("<peripherals>"
              "<Peripheral><name>Embedded Flash</name><type>Storage</type>"
              "<Configuration config=\"2\"><Parameters address=\"0x2\"/></Configuration>"
              "<Configuration><Parameters address=\"0xFF\"/></Configuration></Peripheral>"
              "<Peripheral><name>OTP</name><type>Storage</type>"
              "<Configuration config=\"3\"><Parameters address=\"0x3\"/></Configuration></Peripheral>"
              "</peripherals>");
    struct Case {
        std::uint8_t config;
        // The address values are markers that show which section was chosen.
        std::int64_t flash; // address of the selected configuration, -1 for none
        std::int64_t otp;
    };
    // A configuration takes the section with its own number and otherwise falls back to the
    // unlisted one; with neither, the pointer is null. For 0xFF, flash falls back to its unlisted
    // section and OTP gets null.
    for (const Case& c : {Case{2, 0x2, -1}, Case{1, 0xFF, -1}, Case{3, 0xFF, 0x3}, Case{0xFF, 0xFF, -1}}) {
        DeviceConfiguration view = gw->GetConfigeDevice(c.config, 0);
        // Both storage peripherals stay in every view, even when no section is chosen for one of
        // them.
        ASSERT_EQ(view.storages.size(), 2u);
        EXPECT_EQ(view.storages[0].storageType, StorageType::EmbeddedFlash);
        EXPECT_EQ(view.storages[1].storageType, StorageType::Otp);
        const StorageConfiguration* flash = view.storages[0].configuration;
        const StorageConfiguration* otp = view.storages[1].configuration;
        EXPECT_EQ(flash ? std::int64_t(flash->address) : -1, c.flash) << int(c.config);
        EXPECT_EQ(otp ? std::int64_t(otp->address) : -1, c.otp) << int(c.config);
    }
}

TEST(Views, ReferencesLinkToDebugPortConditions)
{
    // Conditions are named after their element, here Unlock. Configuration 1 of JTAG_SWD appears
    // twice, and only the first Unlock of the first one carries a value.
    Loaded gw("<Configurations>"
              "<Interface name=\"Bootloader\"><Configuration number=\"2\"><Unlock/></Configuration></Interface>"
              "<Interface name=\"JTAG_SWD\"><Configuration number=\"1\"><AccessPort number=\"1\"/>"
              "<Other/><Unlock><WriteRegister address=\"0x10\" value=\"0x11\"/></Unlock>"
              "<Unlock><WriteRegister address=\"0x20\"/></Unlock></Configuration>"
              "<Configuration number=\"1\"><Unlock><WriteRegister address=\"0x30\"/></Unlock></Configuration>"
              "<Configuration number=\"3\"><Unlock><WriteRegister address=\"0x40\"/></Unlock></Configuration>"
              "</Interface></Configurations>"
              + optionBytes("<Bit reference=\"Unlock\"><name>A</name></Bit><Bit reference=\"unlock\"><name>B</name></Bit>"
                            "<Bit><name>C</name></Bit>",
                            "1,2,3"));
    // Returns a copy of the bit pointers, which point into the gateway's model and so remain valid
    // after the view is gone.
    auto bits = [&](std::uint8_t config, std::uint8_t itf) {
        return gw->GetConfigeDevice(config, itf).peripherals.at(0).banks.at(0).categories.at(0).sectors.at(0).bits;
    };
    // Configuration 1 seen through the boot-loader interface.
    std::vector<bit*> one = bits(1, 1);
    ASSERT_EQ(one.size(), 3u);
    // The first matching condition of configuration 1 on the debug port, even
    // for a boot-loader view.
    ASSERT_NE(one[0]->condition, nullptr);
    EXPECT_EQ(one[0]->condition->name, "Unlock");
    EXPECT_EQ(one[0]->condition->writeAddress, 0x10u);
    EXPECT_EQ(one[0]->condition->writeValue, 0x11u);
    // Lower-case "unlock" does not match the condition name "Unlock".
    EXPECT_EQ(one[1]->condition, nullptr); // names compare exactly
    EXPECT_EQ(one[2]->condition, nullptr);

    // Configuration 2 has no such condition on the debug port: the link stays.
    std::vector<bit*> two = bits(2, 0);
    // The same model entry as in the first view; configuration 2 has a Bootloader Unlock, but only
    // debug-port configurations are searched.
    EXPECT_EQ(two[0], one[0]);
    ASSERT_NE(two[0]->condition, nullptr);
    EXPECT_EQ(two[0]->condition->writeAddress, 0x10u);

    // The entry is valid for every configuration: the last view that finds a
    // condition decides the link.
    bits(3, 0);
    EXPECT_EQ(one[0]->condition->writeAddress, 0x40u);
    // The AccessPort number of the first debug-port configuration is stored in its accessPort
    // field.
    EXPECT_EQ(gw->GetConfigurations(InterfaceType::JTAG_SWD).configurations.at(0).accessPort, 1);
}

TEST(Views, DeviceWithoutOptionBytePeripheral)
{
    // The only peripheral is OTP Memory, with no type element, so no Option Bytes peripheral
    // exists.
    Loaded gw("<CPU>Cortex-M4</CPU><Name>N</Name><peripherals><Peripheral><name>OTP Memory</name>"
              "<description>d</description><access>RW</access><Bank/></Peripheral></peripherals>");
    // Without an Option Bytes peripheral, GetOBConfig returns an empty peripheral with no name,
    // description or banks.
    CPeripheral ob = gw->GetOBConfig(1, 0);
    EXPECT_EQ(ob.name, "");
    EXPECT_EQ(ob.description, "");
    EXPECT_TRUE(ob.banks.empty());

    // The view of the gateway's own model still carries the general information and lists the
    // other peripherals.
    std::unique_ptr<DeviceConfiguration> view = gw->GetPConfigeDevice(1, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->generalInformation.name, "N");
    EXPECT_EQ(view->generalInformation.cpuType, CPUType::CortexM4);
    ASSERT_EQ(view->peripherals.size(), 1u);
    const CPeripheral& p = view->peripherals[0];
    EXPECT_EQ(p.name, "OTP Memory");
    // "OTP Memory" maps to Otp, as the configuration-peripheral mapping does.
    EXPECT_EQ(p.storageType, StorageType::Otp);
    EXPECT_EQ(p.description, "d");
    EXPECT_EQ(p.accessType, AccessType::RW);
    ASSERT_EQ(p.banks.size(), 1u);
}

TEST(Views, GetOBConfigTakesTheFirstOptionBytePeripheral)
{
    // Two peripherals with the same name, told apart only by their description.
    Loaded gw("<peripherals><Peripheral><name>Option Bytes</name><description>first</description></Peripheral>"
              "<Peripheral><name>Option Bytes</name><description>second</description></Peripheral></peripherals>");
    // When several Option Bytes peripherals exist, the first one listed is used.
    EXPECT_EQ(gw->GetOBConfig(1, 0).description, "first");
}

} // namespace
