// The device-database XML reader: document states, device selection, the
// element kinds and the number rules.
#include "CapturedMessages.h"
#include "DeviceDbFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace devdb;
using ::testing::ElementsAre;

namespace {

// ---- document states -----------------------------------------------------

struct StateCase {
    // `what` labels a failing case, `content` is written as the whole file, and `state` is the raw
    // value CheckDataState must return.
    const char* what;
    const char* content;
    std::uint32_t state;
};

class DocumentState : public ::testing::TestWithParam<StateCase> {};

TEST_P(DocumentState, SettlesInTheConstructor)
{
    TempFolder folder;
    DomParser parser(folder.write("db.xml", GetParam().content));
    EXPECT_EQ(parser.CheckDataState(), GetParam().state) << GetParam().what;
    // Only a usable document yields a device, and asking does not change a
    // settled state.
    std::unique_ptr<Device> d = parser.GetDevice(0x5A);
    // A device comes back exactly when the state equals StateUsable; the second CheckDataState
    // shows that GetDevice does not change the state in either case.
    EXPECT_EQ(d != nullptr, GetParam().state == DomParser::StateUsable) << GetParam().what;
    EXPECT_EQ(parser.CheckDataState(), GetParam().state) << GetParam().what;
}

// The states these documents expect: 4 when Root is the element after a declaration or a comment,
// 2 when Root is the only top-level node, and 3 when a node follows Root, something else stands
// between, the root name differs in case, or Root is only an instruction target. A document that
// is not well formed, or is empty, gives 0.
INSTANTIATE_TEST_SUITE_P(
    Reader, DocumentState,
    ::testing::Values(
        StateCase{"declaration then Root", "<?xml version=\"1.0\"?><Root><Device><DeviceID>5A</DeviceID></Device></Root>", 4},
        StateCase{"Root without declaration", "<Root><Device><DeviceID>5A</DeviceID></Device></Root>", 2},
        // Only the position of Root counts, not what stands before it.
        StateCase{"comment in place of the declaration",
                  "<!-- c --><Root><Device><DeviceID>5A</DeviceID></Device></Root>", 4},
        StateCase{"Root without declaration, then a comment", "<Root/><!-- trailing -->", 3},
        StateCase{"root named in another case", "<?xml version=\"1.0\"?><root><Device><DeviceID>5A</DeviceID></Device></root>", 3},
        StateCase{"comment between declaration and Root", "<?xml version=\"1.0\"?><!-- c --><Root/>", 3},
        StateCase{"instruction named Root", "<?xml version=\"1.0\"?><?Root x?><Base/>", 3},
        StateCase{"not well-formed", "<?xml version=\"1.0\"?><Root><Device></Root>", 0},
        StateCase{"empty file", "", 0}));

// Neither a path to nothing nor a path to a folder yields a document, and no device is given out
// for it.
TEST(DomParser, MissingFileHasNoDocument)
{
    TempFolder folder;
    DomParser parser(folder.path() + "/absent.xml");
    EXPECT_EQ(parser.CheckDataState(), DomParser::StateNoDocument);
    EXPECT_EQ(parser.GetDevice(0x5A), nullptr);

    DomParser folderPath(folder.path());
    EXPECT_EQ(folderPath.CheckDataState(), DomParser::StateNoDocument);
}

TEST(DomParser, PathIsUtf8)
{
    TempFolder folder;
    // The file name holds a non-ASCII character written as UTF-8 bytes; DomParser must open this
    // std::string path as UTF-8.
    const std::string path = folder.write("d\xC3\xA9vices.xml", database(device("5A")));
    DomParser parser(path);
    EXPECT_EQ(parser.CheckDataState(), DomParser::StateUsable);
    EXPECT_NE(parser.GetDevice(0x5A), nullptr);
}

// ---- device selection ----------------------------------------------------

TEST(DeviceSelection, OnlyTheFirstDeviceIdDecides)
{
    // Two DeviceID children: selection looks only at the first (0x11), while the stored record is
    // overwritten by each one and so ends with 0x5A.
    const std::string doc = database(
        "<Device><DeviceID>0x11</DeviceID><DeviceID>0x5A</DeviceID><Name>late</Name></Device>");
    Parsed p = parse(doc, 0x5A);
    EXPECT_EQ(p.device, nullptr);
    // Finding no matching device is not an error: the state stays usable.
    EXPECT_EQ(p.state, DomParser::StateUsable);
    // The record itself takes the last DeviceID.
    p = parse(doc, 0x11);
    ASSERT_NE(p.device, nullptr);
    EXPECT_EQ(p.device->generalInformations.deviceId, 0x5A);
}

TEST(DeviceSelection, FirstMatchInDocumentOrderWins)
{
    // Both devices carry 0x5A; the reader stops at the first one in document order.
    Parsed p = parse(database(device("0x5A", "<Name>first</Name>") + device("0x5A", "<Name>second</Name>")),
                     0x5A);
    ASSERT_NE(p.device, nullptr);
    EXPECT_EQ(p.device->generalInformations.name, "first");
}

TEST(DeviceSelection, IdentifierTexts)
{
    // Any longer value whose low 16 bits are 0x005A selects 0x5A.
    for (const char* text : {"5A", "0x5A", "0X5a", "  0x005A", "0x0000005A", "5A units", "0x1005A",
                             "0xFFFFFFFF0000005A"}) {
        Parsed p = parse(database(device(text)), 0x5A);
        ASSERT_NE(p.device, nullptr) << text;
        EXPECT_EQ(p.device->generalInformations.deviceId, 0x5A) << text;
    }
    // "-1" is all bits set: the identifier 0xFFFF.
    Parsed p = parse(database(device("-1")), 0xFFFF);
    ASSERT_NE(p.device, nullptr);
    EXPECT_EQ(p.device->generalInformations.deviceId, 0xFFFF);
}

// A wide identifier of one device leaves the other devices of the file
// usable.
TEST(DeviceSelection, WideIdentifierOfAnotherDeviceIsCut)
{
    // 0x3005B cut to 16 bits is 0x5B, so the first device answers for 0x5B, and its wide value
    // does not make the file unusable for 0x5A.
    const std::string doc = database(device("0x3005B", "<Name>wide</Name>") + device("0x5A", "<Name>plain</Name>"));
    Parsed p = parse(doc, 0x5A);
    ASSERT_NE(p.device, nullptr);
    EXPECT_EQ(p.device->generalInformations.name, "plain");
    EXPECT_EQ(p.state, DomParser::StateUsable);
    p = parse(doc, 0x5B);
    ASSERT_NE(p.device, nullptr);
    EXPECT_EQ(p.device->generalInformations.name, "wide");
}

TEST(DeviceSelection, LowerCaseDeviceIdSetsTheRecordButNeverSelects)
{
    // A lower-case deviceid alone never selects, but once DeviceID has selected the device, the
    // later lower-case element overwrites the record's identifier with 0x77.
    Parsed p = parse(database("<Device><deviceid>0x5A</deviceid></Device>"), 0x5A);
    EXPECT_EQ(p.device, nullptr);
    EXPECT_EQ(p.state, DomParser::StateUsable);

    p = parse(database(device("0x5A", "<deviceid>0x77</deviceid>")), 0x5A);
    ASSERT_NE(p.device, nullptr);
    EXPECT_EQ(p.device->generalInformations.deviceId, 0x77);
}

TEST(DeviceSelection, ElementNamesOfTheSelectionAreExact)
{
    // "device" differs in case from "Device", so nothing is found; comments before and inside a
    // Device are skipped.
    EXPECT_EQ(parse(database("<device><DeviceID>5A</DeviceID></device>"), 0x5A).device, nullptr);
    EXPECT_NE(parse(database("<!-- c --><Device><!-- c --><DeviceID>5A</DeviceID></Device>"), 0x5A).device,
              nullptr);
    // A processing instruction is no element, whatever its target.
    Parsed p = parse(database("<Device><?DeviceID 5A?><DeviceID>5B</DeviceID><?Name x?><Name>n</Name></Device>"), 0x5B);
    ASSERT_NE(p.device, nullptr);
    EXPECT_EQ(p.device->generalInformations.name, "n");
    // Asking for 0x5A finds no device because the instruction does not count, yet the file stays
    // usable.
    EXPECT_EQ(parse(database("<Device><?DeviceID 5A?><DeviceID>5B</DeviceID></Device>"), 0x5A).state,
              DomParser::StateUsable);
}

TEST(DeviceSelection, MalformedIdentifierOfAnEarlierDeviceMakesTheFileUnusable)
{
    // Devices are read in order, and "zz" is not a number, so the failure at the first device
    // makes the file unusable before 0x5A is reached.
    Parsed p = parse(database(device("zz") + device("0x5A")), 0x5A);
    EXPECT_EQ(p.device, nullptr);
    EXPECT_EQ(p.state, DomParser::StateUnusable);
}

TEST(DeviceSelection, EachCallBuildsANewRecord)
{
    TempFolder folder;
    DomParser parser(folder.write("db.xml", database(device("5A", "<Name>n</Name>"))));
    // Each GetDevice call builds its own Device from the document: the two pointers differ, and a
    // change to one does not show in the other.
    std::unique_ptr<Device> a = parser.GetDevice(0x5A);
    std::unique_ptr<Device> b = parser.GetDevice(0x5A);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    a->generalInformations.name = "changed";
    EXPECT_EQ(b->generalInformations.name, "n");
    EXPECT_EQ(parser.GetDevice(0x5B), nullptr);
    EXPECT_EQ(parser.CheckDataState(), DomParser::StateUsable);
}

// ---- general information, texts and letter case --------------------------

TEST(GeneralInformation, TextsAnyCaseLastOccurrenceCounts)
{
    // General elements match in any letter case, and a later element of the same kind replaces an
    // earlier one, so Name "one" gives way to name "two". The UTF-8 bytes of the description are
    // kept as they are.
    auto d = parseDevice("<VENDOR>Acme</VENDOR><type>MCU</type><cpu>Cortex-M4</cpu><Name>one</Name>"
                         "<name>two</name><Series>S</Series><description>D \xC3\xA9</description>");
    const GenInformations& g = d->generalInformations;
    EXPECT_EQ(g.deviceId, 0x5A);
    EXPECT_EQ(g.vendor, "Acme");
    EXPECT_EQ(g.type, "MCU");
    EXPECT_EQ(g.cpu, "Cortex-M4");
    EXPECT_EQ(g.name, "two");
    EXPECT_EQ(g.series, "S");
    EXPECT_EQ(g.description, "D \xC3\xA9");
}

TEST(GeneralInformation, TextIsTheFirstChildNodeOnly)
{
    // Only the first child node is taken as text. Vendor's first child is the element b, so it
    // reads empty; Name stops at "first"; CDATA content counts as text; an empty element reads "".
    auto d = parseDevice("<Vendor><b>x</b>after</Vendor><Name>first<b/>second</Name>"
                         "<Series><![CDATA[a<b]]></Series><Description/>");
    EXPECT_EQ(d->generalInformations.vendor, "");
    EXPECT_EQ(d->generalInformations.name, "first");
    EXPECT_EQ(d->generalInformations.series, "a<b");
    EXPECT_EQ(d->generalInformations.description, "");
}

// Text made of white space only is no node: it is neither an element's text
// nor the first child that hides a later one.
TEST(GeneralInformation, WhiteSpaceOnlyTextIsNoNode)
{
    // After white-space-only text is dropped, Name's first child is <b/>, so it reads empty.
    // Series keeps its surrounding blanks because it holds other text.
    auto d = parseDevice("<Vendor> \n\t </Vendor><Name> <b/>x</Name><Series>  p  </Series>");
    EXPECT_EQ(d->generalInformations.vendor, "");
    EXPECT_EQ(d->generalInformations.name, "");
    EXPECT_EQ(d->generalInformations.series, "  p  ");
}

// ---- TrustZone-enable value ----------------------------------------------

TEST(TrustZoneInfo, PartsAndLaterElements)
{
    // tzenInfo packs four 16-bit parts, from low to high: offset 0x3, width, enable 0xB4 and
    // disable 0xC3. The later lower-case element changes only the width, from 8 to 0x10, and its
    // unknown Other child is ignored, which gives 0x00C300B400100003.
    auto d = parseDevice("<KpvTzenInfo><TzOffset>0x3</TzOffset><TzWidth>8</TzWidth>"
                         "<TzEnableValue>0xB4</TzEnableValue><TzDisableValue>0xC3</TzDisableValue>"
                         "</KpvTzenInfo>"
                         "<kpvtzeninfo><tzwidth>0x10</tzwidth><Other>1</Other></kpvtzeninfo>");
    EXPECT_EQ(d->tzenInfo, 0x00C300B400100003ULL);

    // With no element, or an element with no children, the packed value is 0.
    EXPECT_EQ(parseDevice("")->tzenInfo, 0u);
    EXPECT_EQ(parseDevice("<KpvTzenInfo/>")->tzenInfo, 0u);
}

// ---- peripherals ---------------------------------------------------------

TEST(Peripherals, OnlyExactStorageMakesAStoragePeripheral)
{
    // Only a type of exactly "Storage" makes a storage peripheral. Lower-case "storage", another
    // type and a missing type all go to configPeripherals, in document order.
    auto d = parseDevice("<peripherals>"
                         "<Peripheral><name>a</name><type>Storage</type></Peripheral>"
                         "<Peripheral><name>b</name><type>storage</type></Peripheral>"
                         "<Peripheral><name>c</name><type>Memory</type></Peripheral>"
                         "<Peripheral><name>d</name></Peripheral>"
                         "<Peripheral><name>e</name><type>Configuration</type></Peripheral>"
                         "</peripherals>");
    ASSERT_EQ(d->storagePeripherals.size(), 1u);
    EXPECT_EQ(d->storagePeripherals[0].name, "a");
    std::vector<std::string> names;
    for (const ConfigPeriph& p : d->configPeripherals)
        names.push_back(p.name);
    EXPECT_THAT(names, ElementsAre("b", "c", "d", "e"));
}

TEST(Peripherals, ALaterPeripheralsElementReplacesBothLists)
{
    // The later PERIPHERALS, matched in any case, clears both lists first, so the storage
    // peripheral "s" and "c" are gone.
    auto d = parseDevice("<peripherals><Peripheral><name>s</name><type>Storage</type></Peripheral>"
                         "<Peripheral><name>c</name></Peripheral></peripherals>"
                         "<PERIPHERALS><Peripheral><name>only</name></Peripheral></PERIPHERALS>");
    EXPECT_TRUE(d->storagePeripherals.empty());
    ASSERT_EQ(d->configPeripherals.size(), 1u);
    EXPECT_EQ(d->configPeripherals[0].name, "only");
}

TEST(StoragePeripheral, FieldsAndDefaults)
{
    // Element names here follow the reader's spelling, such as "Allignement" and "occurence".
    // config="1,3" becomes the list {1, 3}, and a bare Configuration gets no list, alignment 255
    // and size 0.
    auto d = parseDevice(storagePeripheral(
        "Embedded Flash",
        "<description>main</description><access>RWE</access><erasedvalue>0x0</erasedvalue>"
        "<flashsize address=\"0x1FF0\" default=\"0x800\"/><BootloaderVersion address=\"0x1FFE\"/>"
        "<DBGMCU_CR address=\"0xE0042004\" mask=\"7\"/><dbgmcu_apb1_fz address=\"0xE0042008\" mask=\"0x1800\"/>"
        "<Configuration config=\"1,3\"><Parameters name=\"Flash\" size=\"0x1000\" address=\"0x8000000\"/>"
        "<description>cfg</description><Organization>Dual</Organization><Allignement>0x10</Allignement>"
        "<Bank name=\"B1\"/><Bank/></Configuration><Configuration/>"));
    ASSERT_EQ(d->storagePeripherals.size(), 1u);
    const StoragePeriph& s = d->storagePeripherals[0];
    EXPECT_EQ(s.name, "Embedded Flash");
    EXPECT_EQ(s.type, "Storage");
    EXPECT_EQ(s.description, "main");
    EXPECT_EQ(s.access, "RWE");
    EXPECT_EQ(s.erasedValue, 0);
    EXPECT_EQ(s.flashSizeAddress, 0x1FF0u);
    EXPECT_EQ(s.flashSizeDefault, 0x800u);
    EXPECT_EQ(s.bootloaderVersionAddress, 0x1FFEu);
    EXPECT_EQ(s.dbgmcuCrAddress, 0xE0042004u);
    EXPECT_EQ(s.dbgmcuCrMask, 7u);
    EXPECT_EQ(s.dbgmcuApb1FzAddress, 0xE0042008u);
    EXPECT_EQ(s.dbgmcuApb1FzMask, 0x1800u);
    ASSERT_EQ(s.configurations.size(), 2u);
    const StorageConfig& c = s.configurations[0];
    EXPECT_EQ(c.name, "Flash");
    EXPECT_THAT(c.configs, ElementsAre(1, 3));
    EXPECT_EQ(c.size, 0x1000u);
    EXPECT_EQ(c.address, 0x8000000u);
    EXPECT_EQ(c.description, "cfg");
    EXPECT_EQ(c.organization, "Dual");
    EXPECT_EQ(c.alignment, 0x10);
    ASSERT_EQ(c.banks.size(), 2u);
    EXPECT_EQ(c.banks[0].name, "B1");
    EXPECT_EQ(c.banks[1].name, "");
    const StorageConfig& bare = s.configurations[1];
    EXPECT_TRUE(bare.configs.empty());
    EXPECT_EQ(bare.alignment, 255);
    EXPECT_EQ(bare.size, 0u);
}

TEST(StoragePeripheral, AbsentElementsGiveTheirDefaults)
{
    // Missing elements leave these defaults: erased value 255, the three flash and bootloader
    // addresses 0xFFFF, and the DBGMCU values 0.
    auto d = parseDevice(storagePeripheral("SRAM", ""));
    const StoragePeriph& s = d->storagePeripherals.at(0);
    EXPECT_EQ(s.erasedValue, 255);
    EXPECT_EQ(s.flashSizeAddress, 0xFFFFu);
    EXPECT_EQ(s.flashSizeDefault, 0xFFFFu);
    EXPECT_EQ(s.bootloaderVersionAddress, 0xFFFFu);
    EXPECT_EQ(s.dbgmcuCrAddress, 0u);
    EXPECT_EQ(s.dbgmcuApb1FzMask, 0u);
}

// Each required attribute, when its element is present but it is not, makes
// the device unreadable.
TEST(StoragePeripheral, AbsentRequiredAttributeMakesTheDeviceUnreadable)
{
    // The list mixes DBGMCU_APB1_FZ with the lower-case dbgmcu_apb1_fz read above, so these
    // element names also match in any case.
    for (const char* element :
         {"<flashsize address=\"0x10\"/>", "<flashsize default=\"0x10\"/>", "<BootloaderVersion/>",
          "<DBGMCU_CR address=\"0x10\"/>", "<DBGMCU_APB1_FZ mask=\"0x10\"/>"})
        EXPECT_EQ(stateAfterReading(storagePeripheral("Embedded Flash", element)),
                  DomParser::StateUnusable)
            << element;
}

// `parameters` is the content of one Field; the vectors list the expected index and address of
// each sector it yields, and every sector shares `name` and `size`.
struct SectorCase {
    const char* parameters;
    std::vector<std::uint32_t> indexes;
    std::vector<std::uint32_t> addresses;
    const char* name;
    std::uint32_t size;
};

class StorageSectors : public ::testing::TestWithParam<SectorCase> {};

TEST_P(StorageSectors, ExpandTheOccurrenceCount)
{
    const SectorCase& c = GetParam();
    auto d = parseDevice(storagePeripheral(
        "Embedded Flash", std::string("<Configuration><Bank><Field>") + c.parameters + "</Field></Bank></Configuration>"));
    const std::vector<StorageSector>& sectors =
        d->storagePeripherals.at(0).configurations.at(0).banks.at(0).sectors;
    std::vector<std::uint32_t> indexes, addresses;
    for (const StorageSector& s : sectors) {
        indexes.push_back(s.index);
        addresses.push_back(s.address);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.size, c.size);
    }
    EXPECT_EQ(indexes, c.indexes) << c.parameters;
    EXPECT_EQ(addresses, c.addresses) << c.parameters;
}

// Trailing decimal digits of the name give the first index and are cut from the stored name. Each
// further occurrence adds 1 to the index and `size` to the address, for example 0x800, 0xC00,
// 0x1000. A count of 0 still yields one sector, a name without digits starts at index 0 and keeps
// its whole name, and an empty Field yields one all-zero sector.
INSTANTIATE_TEST_SUITE_P(
    Reader, StorageSectors,
    ::testing::Values(
        SectorCase{"<Parameters name=\"Sector0\" size=\"0x400\" address=\"0x800\" occurence=\"3\"/>",
                   {0, 1, 2}, {0x800, 0xC00, 0x1000}, "Sector", 0x400},
        SectorCase{"<Parameters name=\"Sector5\" size=\"0x400\" address=\"0x800\" occurence=\"3\"/>",
                   {5, 6, 7}, {0x800, 0xC00, 0x1000}, "Sector", 0x400},
        SectorCase{"<Parameters name=\"Page 2\" size=\"0x10\" address=\"0x0\" occurence=\"0\"/>",
                   {2}, {0}, "Page ", 0x10},
        SectorCase{"<Parameters name=\"Bank1_Area\" size=\"0x100\" address=\"0x0\" occurence=\"2\"/>",
                   {0, 1}, {0, 0x100}, "Bank1_Area", 0x100},
        SectorCase{"<Parameters name=\"sector\" size=\"0x100\" address=\"0x0\"/>",
                   {0}, {0}, "sector", 0x100},
        // Later Parameters change only the attributes they carry; the count
        // returns to 1 when they carry none.
        SectorCase{"<Parameters name=\"S1\" size=\"0x100\" occurence=\"4\"/><Parameters address=\"0x40\"/>",
                   {1}, {0x40}, "S", 0x100},
        SectorCase{"", {0}, {0}, "", 0}));

TEST(StorageSectors, OccurrenceCountIsHexadecimal)
{
    // occurence="10" is read as hexadecimal, giving 16 sectors; the last has index 15 and address
    // 15 × 0x10 = 0xF0.
    auto d = parseDevice(storagePeripheral(
        "Embedded Flash", "<Configuration><Bank><Field><Parameters name=\"Sector0\" size=\"0x10\" "
                          "address=\"0x0\" occurence=\"10\"/></Field></Bank></Configuration>"));
    const auto& sectors = d->storagePeripherals.at(0).configurations.at(0).banks.at(0).sectors;
    ASSERT_EQ(sectors.size(), 16u);
    EXPECT_EQ(sectors.back().index, 15u);
    EXPECT_EQ(sectors.back().address, 0xF0u);
}

// ---- configuration peripherals -------------------------------------------

TEST(ConfigPeripheral, StructureDownToTheBits)
{
    // The Bank elements directly under Peripheral go to p.banks and carry only an interface; the
    // Bank inside Configuration takes its name, size and address from its Parameters. Both Values
    // elements add to one list, and "Level <b/>2" keeps only its last text, "2".
    auto d = parseDevice(
        "<peripherals><Peripheral><name>Option Bytes</name><type>Configuration</type>"
        "<description>ob</description><access>RW</access>"
        "<Configuration config=\"1,2\"><Bank interface=\"JTAG_SWD\">"
        "<Parameters name=\"Bank1\" size=\"0x20\" address=\"0x40022040\"/>"
        "<Category><name>User</name><Field><Parameters name=\"OPTR\" size=\"0x4\" address=\"0x40022040\"/>"
        "<AssignedBits><Bit config=\"1\" reference=\"Unlock\"><name>RDP</name><Description>level</Description>"
        "<BitOffset>0</BitOffset><BitWidth>8</BitWidth><Access>RW</Access><DefaultVal>0xAA</DefaultVal>"
        "<Values><Val value=\"0xAA\">Level 0</Val><Val>none</Val></Values>"
        "<Values><val value=\"0xCC\">Level <b/>2</val></Values>"
        "<Equation multiplier=\"2\" offset=\"0x100\"/></Bit></AssignedBits></Field></Category>"
        "</Bank></Configuration><Bank interface=\"Bootloader\"/><Bank/></Peripheral></peripherals>");
    ASSERT_EQ(d->configPeripherals.size(), 1u);
    const ConfigPeriph& p = d->configPeripherals[0];
    EXPECT_EQ(p.name, "Option Bytes");
    EXPECT_EQ(p.type, "Configuration");
    EXPECT_EQ(p.description, "ob");
    EXPECT_EQ(p.access, "RW");
    ASSERT_EQ(p.banks.size(), 2u);
    EXPECT_EQ(p.banks[0].interface, "Bootloader");
    EXPECT_EQ(p.banks[1].interface, "");
    ASSERT_EQ(p.configurations.size(), 1u);
    EXPECT_THAT(p.configurations[0].configs, ElementsAre(1, 2));
    const ConfigBank& bank = p.configurations[0].banks.at(0);
    EXPECT_EQ(bank.name, "Bank1");
    EXPECT_EQ(bank.interface, "JTAG_SWD");
    EXPECT_EQ(bank.size, 0x20u);
    EXPECT_EQ(bank.address, 0x40022040u);
    const ConfigCategory& cat = bank.categories.at(0);
    EXPECT_EQ(cat.name, "User");
    const ConfigSector& reg = cat.sectors.at(0);
    EXPECT_EQ(reg.name, "OPTR");
    EXPECT_EQ(reg.size, 4u);
    EXPECT_EQ(reg.address, 0x40022040u);
    ASSERT_EQ(reg.bits.size(), 1u);
    const Bit& b = reg.bits[0];
    EXPECT_THAT(b.configs, ElementsAre(1));
    EXPECT_EQ(b.reference, "Unlock");
    EXPECT_EQ(b.name, "RDP");
    EXPECT_EQ(b.description, "level");
    EXPECT_EQ(b.bitOffset, 0u);
    EXPECT_EQ(b.bitWidth, 8u);
    EXPECT_EQ(b.access, "RW");
    EXPECT_EQ(b.defaultValue, 0xAAu);
    EXPECT_EQ(b.multiplier, 2u);
    EXPECT_EQ(b.offset, 0x100u);
    // Every Values element adds to one list; a Val's text is its last text
    // child, its value 0 when absent.
    ASSERT_EQ(b.values.size(), 3u);
    EXPECT_EQ(b.values[0].value, 0xAAu);
    EXPECT_EQ(b.values[0].description, "Level 0");
    EXPECT_EQ(b.values[1].value, 0u);
    EXPECT_EQ(b.values[1].description, "none");
    EXPECT_EQ(b.values[2].value, 0xCCu);
    EXPECT_EQ(b.values[2].description, "2");
}

TEST(ConfigPeripheral, NonElementChildOfASectionIsAnEmptyBank)
{
    // Every child of a section becomes a bank, so the comment yields an empty bank between A and
    // B: three in all.
    auto d = parseDevice("<peripherals><Peripheral><name>OB</name><Configuration config=\"1\">"
                         "<Bank><Parameters name=\"A\"/></Bank><!-- between --><Bank><Parameters name=\"B\"/></Bank>"
                         "</Configuration></Peripheral></peripherals>");
    const auto& banks = d->configPeripherals.at(0).configurations.at(0).banks;
    ASSERT_EQ(banks.size(), 3u);
    EXPECT_EQ(banks[0].name, "A");
    EXPECT_EQ(banks[1].name, "");
    EXPECT_TRUE(banks[1].categories.empty());
    EXPECT_EQ(banks[2].name, "B");
}

TEST(ConfigPeripheral, ALaterAssignedBitsReplacesTheBitList)
{
    // The second AssignedBits starts the register's bit list again, so only B remains.
    auto d = parseDevice(optionBytes("<Bit><name>A</name></Bit></AssignedBits><AssignedBits><Bit><name>B</name></Bit>"));
    const auto& bits =
        d->configPeripherals.at(0).configurations.at(0).banks.at(0).categories.at(0).sectors.at(0).bits;
    ASSERT_EQ(bits.size(), 1u);
    EXPECT_EQ(bits[0].name, "B");
}

// Wraps the bit markup in the one-register option-byte peripheral and returns that register's
// bits; the document must parse usable.
std::vector<Bit> bitsOf(const std::string& bitXml)
{
    auto d = parseDevice(optionBytes(bitXml));
    return d->configPeripherals.at(0).configurations.at(0).banks.at(0).categories.at(0).sectors.at(0).bits;
}

TEST(Bits, DefaultsWithoutChildren)
{
    // A bare Bit keeps these defaults, with multiplier 1 and everything else empty or 0.
    std::vector<Bit> bits = bitsOf("<Bit/>");
    ASSERT_EQ(bits.size(), 1u);
    EXPECT_TRUE(bits[0].configs.empty());
    EXPECT_EQ(bits[0].reference, "");
    EXPECT_EQ(bits[0].bitOffset, 0u);
    EXPECT_EQ(bits[0].bitWidth, 0u);
    EXPECT_EQ(bits[0].multiplier, 1u);
    EXPECT_EQ(bits[0].offset, 0u);
    EXPECT_EQ(bits[0].defaultValue, 0u);
}

TEST(Bits, ExpandedByBit)
{
    // ByBit="TRUE" matches in any case and splits the 3-bit field into three 1-bit entries. The
    // name digits 3 count up to SEL3, SEL4, SEL5, the offset from 4, and the default values are
    // expected to be 1, 2 and 3. The later ByBit="false" does not undo the split, and every entry
    // keeps the configs, reference, access, the one Val and the multiplier 3.
    std::vector<Bit> bits = bitsOf(
        "<Bit config=\"2\" reference=\"R\"><name>SEL3</name><BitOffset>4</BitOffset><BitWidth>3</BitWidth>"
        "<DefaultVal>1</DefaultVal><Access>RW</Access><Values ByBit=\"TRUE\"><Val value=\"1\">on</Val></Values>"
        "<Values ByBit=\"false\"/><Equation multiplier=\"3\"/></Bit>");
    ASSERT_EQ(bits.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(bits[i].name, "SEL" + std::to_string(3 + i));
        EXPECT_EQ(bits[i].bitOffset, 4 + i);
        EXPECT_EQ(bits[i].bitWidth, 1u);
        EXPECT_EQ(bits[i].defaultValue, 1 + i);
        EXPECT_THAT(bits[i].configs, ElementsAre(2));
        EXPECT_EQ(bits[i].reference, "R");
        EXPECT_EQ(bits[i].access, "RW");
        EXPECT_EQ(bits[i].values.size(), 1u);
        EXPECT_EQ(bits[i].multiplier, 3u);
    }
}

TEST(Bits, ExpandedByBitEdgeNames)
{
    // Splitting a width of 0 yields no entries at all. A name with no trailing digits gets the
    // digits appended from 0.
    EXPECT_TRUE(bitsOf("<Bit><name>SEL3</name><BitWidth>0</BitWidth><Values ByBit=\"true\"/></Bit>").empty());

    std::vector<Bit> bits = bitsOf("<Bit><name>EN_X</name><BitWidth>2</BitWidth><Values ByBit=\"true\"/></Bit>");
    ASSERT_EQ(bits.size(), 2u);
    EXPECT_EQ(bits[0].name, "EN_X0");
    EXPECT_EQ(bits[1].name, "EN_X1");
}

struct EquationCase {
    const char* element;
    std::uint32_t multiplier;
    std::uint32_t offset;
};

TEST(Bits, Equation)
{
    // multiplier "10" is hexadecimal, so it is 16. A later bare Equation puts the multiplier back
    // to 1 and the offset back to 0.
    for (const EquationCase& c : {EquationCase{"<Equation/>", 1, 0},
                                  EquationCase{"<Equation multiplier=\"10\"/>", 16, 0},
                                  EquationCase{"<Equation offset=\"0x20\"/>", 1, 0x20},
                                  EquationCase{"<Equation multiplier=\"4\" offset=\"1\"/><Equation/>", 1, 0}}) {
        std::vector<Bit> bits = bitsOf(std::string("<Bit>") + c.element + "</Bit>");
        ASSERT_EQ(bits.size(), 1u);
        EXPECT_EQ(bits[0].multiplier, c.multiplier) << c.element;
        EXPECT_EQ(bits[0].offset, c.offset) << c.element;
    }
}

TEST(Bits, AttributeNamesAreExact)
{
    // Attribute names must match in case, so Config, Reference and Value are ignored, and the
    // Val's value falls back to 0.
    std::vector<Bit> bits = bitsOf("<Bit Config=\"1\" Reference=\"x\"><Values><Val Value=\"5\">v</Val></Values></Bit>");
    EXPECT_TRUE(bits.at(0).configs.empty());
    EXPECT_EQ(bits.at(0).reference, "");
    EXPECT_EQ(bits.at(0).values.at(0).value, 0u);
}

// ---- interface configurations --------------------------------------------

TEST(Interfaces, ConfigurationsAndConditions)
{
    // Interface names match "JTAG_SWD" and "Bootloader" in any case; SWD fits neither and is
    // dropped. Every element child of a Configuration except AccessPort becomes a condition named
    // after its element, and the comment is skipped. Within FlashUnlock the last WriteRegister
    // wins, so its missing value reads 0. A condition without a reference gets 255, and an empty
    // Configuration gets number and access port 0.
    auto d = parseDevice(
        "<Configurations><Interface name=\"jtag_swd\"><Configuration number=\"2\"><AccessPort number=\"3\"/>"
        "<FlashUnlock reference=\"1\"><WriteRegister address=\"0x10\" value=\"0x20\"/>"
        "<ReadRegister address=\"0x30\" mask=\"0x40\" value=\"0x50\"/><WriteRegister address=\"0x11\"/></FlashUnlock>"
        "<!-- skipped --><Launch/></Configuration><Configuration/></Interface>"
        "<Interface name=\"SWD\"><Configuration number=\"9\"/></Interface>"
        "<Interface name=\"BOOTLOADER\"><Configuration number=\"1\"/></Interface></Configurations>");
    EXPECT_EQ(d->jtagSwdInterface.name, "jtag_swd");
    ASSERT_EQ(d->jtagSwdInterface.configurations.size(), 2u);
    const Configuration& c = d->jtagSwdInterface.configurations[0];
    EXPECT_EQ(c.number, 2);
    EXPECT_EQ(c.accessPort, 3);
    ASSERT_EQ(c.conditions.size(), 2u);
    EXPECT_EQ(c.conditions[0].name, "FlashUnlock");
    EXPECT_EQ(c.conditions[0].reference, 1);
    EXPECT_EQ(c.conditions[0].writeAddress, 0x11u);
    EXPECT_EQ(c.conditions[0].writeValue, 0u);
    EXPECT_EQ(c.conditions[0].readAddress, 0x30u);
    EXPECT_EQ(c.conditions[0].readMask, 0x40u);
    EXPECT_EQ(c.conditions[0].readValue, 0x50u);
    EXPECT_EQ(c.conditions[1].name, "Launch");
    EXPECT_EQ(c.conditions[1].reference, 255);
    EXPECT_EQ(c.conditions[1].writeAddress, 0u);
    EXPECT_EQ(d->jtagSwdInterface.configurations[1].number, 0);
    EXPECT_EQ(d->jtagSwdInterface.configurations[1].accessPort, 0);
    EXPECT_EQ(d->bootloaderInterface.name, "BOOTLOADER");
    ASSERT_EQ(d->bootloaderInterface.configurations.size(), 1u);
}

TEST(Interfaces, AnInterfaceOfAnotherNameIsDropped)
{
    auto d = parseDevice("<Configurations><Interface name=\"SWD\"><Configuration number=\"1\"/></Interface>"
                         "<Interface><Configuration number=\"2\"/></Interface></Configurations>");
    for (const InterfaceConfiguration* itf : {&d->jtagSwdInterface, &d->bootloaderInterface}) {
        EXPECT_EQ(itf->name, "");
        EXPECT_TRUE(itf->configurations.empty());
    }
    // It is still read whole: a malformed number in it makes the device
    // unreadable.
    EXPECT_EQ(stateAfterReading("<Configurations><Interface name=\"SWD\"><Configuration number=\"x\"/>"
                                "</Interface></Configurations>"),
              DomParser::StateUnusable);
}

TEST(Interfaces, ALaterConfigurationsElementReplacesBoth)
{
    // The second Configurations clears both interfaces, so the Bootloader interface read earlier
    // is gone.
    auto d = parseDevice("<Configurations><Interface name=\"Bootloader\"><Configuration/></Interface>"
                         "<Interface name=\"JTAG_SWD\"/></Configurations>"
                         "<Configurations><Interface name=\"JTAG_SWD\"><Configuration number=\"7\"/></Interface>"
                         "</Configurations>");
    EXPECT_EQ(d->bootloaderInterface.name, "");
    EXPECT_TRUE(d->bootloaderInterface.configurations.empty());
    ASSERT_EQ(d->jtagSwdInterface.configurations.size(), 1u);
    EXPECT_EQ(d->jtagSwdInterface.configurations[0].number, 7);
}

// ---- numbers -------------------------------------------------------------

struct NumberCase {
    // `valid` says whether the text parses at all, and `value` is the 32-bit result expected when
    // it does.
    const char* text;
    bool valid;
    std::uint32_t value;
};

class HexNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HexNumbers, ReadAsA32BitDefault)
{
    const NumberCase& c = GetParam();
    // The text goes into a Bit's DefaultVal, a 32-bit field, which gives the number rules a place
    // to show.
    Parsed p = parse(database(device("0x5A", optionBytes(std::string("<Bit><DefaultVal>") + c.text
                                                          + "</DefaultVal></Bit>"))),
                     0x5A);
    if (!c.valid) {
        EXPECT_EQ(p.device, nullptr) << c.text;
        EXPECT_EQ(p.state, DomParser::StateUnusable) << c.text;
        return;
    }
    ASSERT_NE(p.device, nullptr) << c.text;
    EXPECT_EQ(p.device->configPeripherals[0].configurations[0].banks[0].categories[0].sectors[0].bits[0].defaultValue,
              c.value)
        << c.text;
}

// Leading blanks, a sign and an optional 0x are accepted, and reading stops at the first character
// that is not a digit. "0x" alone and "0x-1" both read 0, while a text with no digits at all is
// refused. A value past 64 bits is refused, a wider value under that is cut to 32 bits, and a
// negative value wraps, so "-0x10" reads 0xFFFFFFF0.
INSTANTIATE_TEST_SUITE_P(
    Reader, HexNumbers,
    ::testing::Values(NumberCase{"1F", true, 0x1F}, NumberCase{"0x1f", true, 0x1F},
                      NumberCase{"0X1F", true, 0x1F}, NumberCase{" \t1F units", true, 0x1F},
                      NumberCase{"+0x10", true, 0x10}, NumberCase{"-0", true, 0},
                      NumberCase{"FFFFFFFF", true, 0xFFFFFFFF}, NumberCase{"0x", true, 0},
                      NumberCase{"", false, 0}, NumberCase{"zz", false, 0}, NumberCase{"0x-1", true, 0},
                      NumberCase{"-", false, 0}, NumberCase{"  ", false, 0},
                      // Too large for 64 bits.
                      NumberCase{"0x10000000000000000", false, 0},
                      // Wider than the 32-bit field: cut to its low bits.
                      NumberCase{"0x100000000", true, 0}, NumberCase{"0x123456789", true, 0x23456789},
                      NumberCase{"-1", true, 0xFFFFFFFF}, NumberCase{"-0x10", true, 0xFFFFFFF0}));

TEST(Numbers, NumberElementWithoutTextMakesTheDeviceUnreadable)
{
    // An empty number element, one whose first child is an element, and an empty value attribute
    // all fail, and they make the whole device unreadable.
    EXPECT_EQ(stateAfterReading(optionBytes("<Bit><BitWidth/></Bit>")), DomParser::StateUnusable);
    EXPECT_EQ(stateAfterReading(optionBytes("<Bit><BitOffset><b>1</b></BitOffset></Bit>")),
              DomParser::StateUnusable);
    EXPECT_EQ(stateAfterReading(optionBytes("<Bit><Values><Val value=\"\"/></Values></Bit>")),
              DomParser::StateUnusable);
}

struct ListCase {
    const char* config;
    bool valid;
    std::vector<std::uint8_t> list;
};

TEST(Numbers, ConfigurationNumberLists)
{
    // Items are decimal and comma-separated. "0x5" reads 0 because reading stops at the x. Empty
    // items, a trailing comma or an empty list are refused. Each item keeps its low 8 bits: 300 −
    // 256 = 44, 511 − 256 = 255.
    for (const ListCase& c : {ListCase{"1,2,3", true, {1, 2, 3}}, ListCase{" 7", true, {7}},
                              ListCase{"255,0", true, {255, 0}}, ListCase{"0x5", true, {0}},
                              ListCase{"1,,3", false, {}}, ListCase{"", false, {}},
                              ListCase{"1,", false, {}},
                              // Each item is cut to 8 bits.
                              ListCase{"1,2,300", true, {1, 2, 44}}, ListCase{"-1", true, {255}},
                              ListCase{"256,511", true, {0, 255}}}) {
        Parsed p = parse(database(device("5A", optionBytes(std::string("<Bit config=\"") + c.config + "\"/>"))), 0x5A);
        if (!c.valid) {
            EXPECT_EQ(p.state, DomParser::StateUnusable) << c.config;
            continue;
        }
        ASSERT_NE(p.device, nullptr) << c.config;
        EXPECT_EQ(p.device->configPeripherals[0].configurations[0].banks[0].categories[0].sectors[0].bits[0].configs,
                  c.list)
            << c.config;
    }
}

// A number wider than its field keeps the field's low bits; stored
// database files rely on this.
TEST(Numbers, ValuesWiderThanTheirFieldAreCut)
{
    // 0x10003 is cut to 0x0003, -1 becomes 0xFFFF and 0xAB00B4 is cut to 0xB4, so the packed value
    // is 0x000000B4FFFF0003.
    auto tz = parseDevice("<KpvTzenInfo><TzOffset>0x10003</TzOffset><TzWidth>-1</TzWidth>"
                          "<TzEnableValue>0xAB00B4</TzEnableValue></KpvTzenInfo>");
    ASSERT_NE(tz, nullptr);
    EXPECT_EQ(tz->tzenInfo, 0x000000B4FFFF0003ULL);

    // The erased value and the alignment keep 8 bits (0x1FF → 0xFF, 0x110 → 0x10), and size and
    // address keep 32 bits (0x100000400 → 0x400, -0x1000 → 0xFFFFF000). Name digits are decimal
    // and cut to 32 bits: 99999999999 wraps, and 4294967295 plus one gives 0.
    auto storage = parseDevice(
        "<peripherals><Peripheral><type>Storage</type><erasedvalue>0x1FF</erasedvalue>"
        "<Configuration><Allignement>0x110</Allignement><Parameters size=\"0x100000400\" address=\"-0x1000\"/>"
        "<Bank><Field><Parameters name=\"S99999999999\"/></Field>"
        "<Field><Parameters name=\"P4294967295\" occurence=\"2\"/></Field></Bank></Configuration>"
        "</Peripheral></peripherals>");
    ASSERT_NE(storage, nullptr);
    const StoragePeriph& s = storage->storagePeripherals.at(0);
    EXPECT_EQ(s.erasedValue, 0xFF);
    const StorageConfig& c = s.configurations.at(0);
    EXPECT_EQ(c.alignment, 0x10);
    EXPECT_EQ(c.size, 0x400u);
    EXPECT_EQ(c.address, 0xFFFFF000u);
    const auto& sectors = c.banks.at(0).sectors;
    ASSERT_EQ(sectors.size(), 3u);
    EXPECT_EQ(sectors[0].index, static_cast<std::uint32_t>(99999999999ULL));
    // Indexes are 32-bit and wrap.
    EXPECT_EQ(sectors[1].index, 0xFFFFFFFFu);
    EXPECT_EQ(sectors[2].index, 0u);

    // BitOffset 0x104 and BitWidth 0x102 keep 8 bits, giving 4 and 2. The name counter wraps from
    // 4294967295 to 0.
    auto bits = parseDevice(optionBytes("<Bit config=\"0x5\"><name>SEL4294967295</name><BitOffset>0x104</BitOffset>"
                                        "<BitWidth>0x102</BitWidth><Values ByBit=\"true\"/></Bit>"));
    ASSERT_NE(bits, nullptr);
    const auto& expanded = bits->configPeripherals[0].configurations[0].banks[0].categories[0].sectors[0].bits;
    ASSERT_EQ(expanded.size(), 2u);
    EXPECT_EQ(expanded[0].name, "SEL4294967295");
    EXPECT_EQ(expanded[0].bitOffset, 4);
    EXPECT_EQ(expanded[1].name, "SEL0");
}

// Counts are taken whole and refused when they would make the reader
// allocate without bound: more sectors than the model numbers, or a sector
// table running past the end of the 32-bit address space.
TEST(Numbers, CountsThatDescribeNoRealMemoryMakeTheDeviceUnreadable)
{
    // 0x10001 is one more than the 0x10000 sectors allowed. In the last case, 0xFFFFF000 + 2 ×
    // 0x1000 runs past 2^32.
    const char* cases[] = {
        "<peripherals><Peripheral><type>Storage</type><Configuration><Bank><Field><Parameters occurence=\"0x10001\"/></Field></Bank></Configuration></Peripheral></peripherals>",
        "<peripherals><Peripheral><type>Storage</type><Configuration><Bank><Field><Parameters occurence=\"0xFFFFFFFF\"/></Field></Bank></Configuration></Peripheral></peripherals>",
        // Would be 2 if it were cut to 32 bits.
        "<peripherals><Peripheral><type>Storage</type><Configuration><Bank><Field><Parameters occurence=\"0x100000002\"/></Field></Bank></Configuration></Peripheral></peripherals>",
        "<peripherals><Peripheral><type>Storage</type><Configuration><Bank><Field><Parameters size=\"0x1000\" address=\"0xFFFFF000\" occurence=\"2\"/></Field></Bank></Configuration></Peripheral></peripherals>",
    };
    for (const char* body : cases)
        EXPECT_EQ(stateAfterReading(body), DomParser::StateUnusable) << body;
}

TEST(Numbers, LimitsThatStillFit)
{
    // 0xFFFFE000 + 2 × 0x1000 ends exactly at 2^32, so it still fits. A count of exactly 0x10000
    // with size 0 is allowed, and its last index is 0xFFFF.
    auto d = parseDevice(storagePeripheral(
        "Embedded Flash", "<Configuration><Bank><Field><Parameters name=\"S0\" size=\"0x1000\" "
                          "address=\"0xFFFFE000\" occurence=\"2\"/></Field>"
                          "<Field><Parameters name=\"P0\" size=\"0\" occurence=\"0x10000\"/></Field>"
                          "</Bank></Configuration>"));
    const auto& sectors = d->storagePeripherals.at(0).configurations.at(0).banks.at(0).sectors;
    ASSERT_EQ(sectors.size(), 2u + 0x10000u);
    EXPECT_EQ(sectors[1].address, 0xFFFFF000u);
    EXPECT_EQ(sectors.back().index, 0xFFFFu);
}

// The sectors of all fields of a device together are bounded too, so that
// a small file cannot fill memory with sectors field by field.
TEST(Numbers, SectorsOfAllFieldsTogetherAreBounded)
{
    // Each field asks for the most sectors one field may have, 0x10000. Sixteen fields, 0x100000
    // sectors, still load, and a seventeenth makes the device unreadable.
    auto fields = [](int count) {
        std::string body;
        for (int i = 0; i < count; ++i)
            body += "<Field><Parameters name=\"S0\" size=\"0\" occurence=\"0x10000\"/></Field>";
        return storagePeripheral("Embedded Flash", "<Configuration><Bank>" + body + "</Bank></Configuration>");
    };
    auto d = parseDevice(fields(16));
    EXPECT_EQ(d->storagePeripherals.at(0).configurations.at(0).banks.at(0).sectors.size(), 16u * 0x10000u);
    EXPECT_EQ(stateAfterReading(fields(17)), DomParser::StateUnusable);
}

// The reader descends one call per element level; a file nested deeper
// than any description needs is refused before its document is built.
TEST(DomParser, DeepNestingIsRefusedAsMalformed)
{
    // Builds `depth` nested b elements inside Description, followed by a Name, so that a document
    // which does load can be checked for its name.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<b>";
            close += "</b>";
        }
        return database(device("0x5A", "<Description>" + open + close + "</Description><Name>N</Name>"));
    };
    TempFolder folder;
    // Collects the messages reported while this object exists, for the reports check below.
    CapturedMessages captured;
    const std::string deepPath = folder.write("deep.xml", nested(30000));
    DomParser deep(deepPath);
    EXPECT_EQ(deep.CheckDataState(), DomParser::StateNoDocument);
    EXPECT_EQ(deep.GetDevice(0x5A), nullptr);
    // Refused with the message that every XML reader gives.
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{
                  {Error, L"Error: XML document " + QString::fromStdString(deepPath).toStdWString()
                              + L" nests elements deeper than 256 levels"}}));

    // Root, Device and Description stand above the nested elements.
    DomParser bound(folder.write("bound.xml", nested(256 - 3)));
    EXPECT_EQ(bound.CheckDataState(), DomParser::StateUsable);
    std::unique_ptr<Device> d = bound.GetDevice(0x5A);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->generalInformations.name, "N");
    DomParser over(folder.write("over.xml", nested(256 - 2)));
    EXPECT_EQ(over.CheckDataState(), DomParser::StateNoDocument);
}

TEST(Numbers, NothingOfAPartlyReadDeviceRemains)
{
    TempFolder folder;
    // Name is read before TzOffset "zz" fails. The expected null device shows that the half-filled
    // record is thrown away, not returned.
    DomParser parser(folder.write(
        "db.xml", database(device("5A", "<Name>ok</Name><KpvTzenInfo><TzOffset>zz</TzOffset></KpvTzenInfo>")
                           + device("5B"))));
    EXPECT_EQ(parser.GetDevice(0x5A), nullptr);
    EXPECT_EQ(parser.CheckDataState(), DomParser::StateUnusable);
    // An unusable reader reads no further device.
    EXPECT_EQ(parser.GetDevice(0x5B), nullptr);
}

} // namespace
