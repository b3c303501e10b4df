// Reading the items of a ULK template and the name and value checks.
#include "TemplateFixture.h"

namespace {

// value_or shows a missing TemplateText as "<absent>", so an absent element never compares equal
// to an empty one.
QString str(const TemplateText& text)
{
    return text.value_or(QStringLiteral("<absent>"));
}

TEST_F(TemplateTest, SampleTemplateReadsEveryKind)
{
    Ulkey key;
    // The sample ULK template must load with no report before its fields are checked.
    ASSERT_TRUE(key.parseTemplateXML(sampleTemplate("ulk-template.xml")));
    EXPECT_TRUE(captured.reports().empty());
    EXPECT_EQ(str(key.title), QStringLiteral("K9 ULK key configuration"));
    // The number comes from the hex text, and the text itself is kept as written in
    // obDestAddressText below.
    EXPECT_EQ(key.obDestAddress, 0x0C000000u);
    EXPECT_EQ(str(key.obDestAddressText), QStringLiteral("0x0C000000"));
    EXPECT_EQ(key.doEncryption, 1);
    EXPECT_EQ(key.globalAlign, 16);
    EXPECT_EQ(key.flashStart, 0x08000000u);
    EXPECT_EQ(key.flashSize, 0x100000u);
    EXPECT_EQ(key.flashSectorSize, 0x2000u);
    EXPECT_EQ(key.ulkStart, 0x0C000000u);
    EXPECT_EQ(key.ulkSize, 0x4000u);
    EXPECT_EQ(key.ulkSectorSize, 0x400u);
    EXPECT_EQ(key.authUlkStart, 0x0C001000u);
    EXPECT_EQ(key.authUlkSize, 0x2000u);
    // Each key list holds the names of the Info children that set its group, in document order.
    EXPECT_EQ(key.flashKeys, (std::vector<QString>{"FlashStart", "FlashSize", "FlashSectorSize"}));
    EXPECT_EQ(key.ulkKeys, (std::vector<QString>{"ULKStart", "ULKSize", "ULKSectorSize"}));
    EXPECT_EQ(key.authUlkKeys, (std::vector<QString>{"AuthULKStart", "AuthULKSize"}));
    EXPECT_TRUE(key.hashPresent);
    EXPECT_TRUE(key.daPresent);

    std::vector<QString> kinds;
    for (const ObDataItem& item : key.items)
        kinds.push_back(str(item.kind));
    // The sample has seven Data items and then one item of each other kind, in document order.
    EXPECT_EQ(kinds, (std::vector<QString>{"Data", "Data", "Data", "Data", "Data", "Data", "Data",
                                           "Permission", "Bool", "List", "File", "Text", "Output"}));
    // The sample also passes xmlCheck and stays without reports.
    EXPECT_TRUE(key.xmlCheck(&key));
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(TemplateTest, ItemChildrenFillTheFieldsOfTheirKind)
{
    Ulkey key;
    // One item per kind, each with every child its kind reads. Data also has an unknown Colour
    // child that must be ignored with no report.
    ASSERT_TRUE(parse(key, R"(
<Data><Name>D</Name><Width>4</Width><Default>1</Default><Value>2</Value><Tooltip>d</Tooltip>
  <Reserved/><Hidden>3</Hidden><Dependency>B</Dependency><TypeSlot>Download</TypeSlot>
  <Slot>start#1</Slot><Colour>ignored</Colour></Data>
<Permission><Name>P</Name><Width>2</Width><Default>0x00FF</Default><Value>0x0001</Value>
  <Tooltip>p</Tooltip><Hidden>0</Hidden></Permission>
<Bool><Name>B</Name><Width>1</Width><Default>1</Default><True>0x1</True><False>0x0</False>
  <Reserved/><Value>0</Value><Tooltip>b</Tooltip><Dependency>L</Dependency><Hidden>1</Hidden></Bool>
<List><Name>L</Name><Width>1</Width><Default>x</Default><Val>x</Val><Val>y</Val><Reserved/>
  <Value>y</Value><Tooltip>l</Tooltip><Dependency>B</Dependency></List>
<File><Name>F</Name><Size>64</Size><Align>260</Align><Default>k.pem</Default><Type>PEM</Type>
  <KeyType>Public</KeyType><Value>v.pem</Value><Tooltip>f</Tooltip><Hash/><Hidden>abc</Hidden></File>
<Text><Name>T</Name><Width>16</Width><MinWidth>8</MinWidth><Default>dflt</Default>
  <Value>secret</Value><Tooltip>t</Tooltip><Hidden>1</Hidden></Text>
<Output><Name>O</Name><Default>o.ulk</Default><Value>p.ulk</Value><Tooltip>o</Tooltip><Hidden>1</Hidden></Output>
)"));
    // Seven kind elements give seven items in document order.
    ASSERT_EQ(key.items.size(), 7u);
    const ObDataItem& d = key.items[0];
    EXPECT_EQ(str(d.dataName), "D");
    EXPECT_EQ(d.dataWidth, 4);
    EXPECT_EQ(str(d.dataDefault), "1");
    EXPECT_EQ(str(d.dataValue), "2");
    EXPECT_EQ(str(d.dataTooltip), "d");
    EXPECT_TRUE(d.dataReserved);
    EXPECT_TRUE(d.hidden);
    EXPECT_EQ(str(d.dataDependency), "B");
    // TypeSlot "Download" sets hasTypeSlot but not slotExecution.
    EXPECT_TRUE(d.hasTypeSlot);
    EXPECT_FALSE(d.slotExecution);
    // "start#1" is split into the start flag and index 1.
    EXPECT_TRUE(d.hasSlot);
    EXPECT_TRUE(d.slotIsStart);
    EXPECT_EQ(d.slotIndex, 1);
    EXPECT_TRUE(d.slotUsesValue);
    EXPECT_TRUE(d.ulkSlotUsesValue);
    // slotOwner takes the item's own Name.
    EXPECT_EQ(str(d.slotOwner), "D");
    // A Slot tag leaves the ULKSlot fields unset.
    EXPECT_FALSE(d.hasUlkSlot);
    // Fields of other kinds stay absent on a Data item.
    EXPECT_FALSE(d.permName);
    EXPECT_FALSE(d.fileName);

    const ObDataItem& p = key.items[1];
    EXPECT_EQ(str(p.permName), "P");
    EXPECT_EQ(p.permWidth, 2);
    EXPECT_EQ(str(p.permDefault), "0x00FF");
    EXPECT_EQ(str(p.permValue), "0x0001");
    EXPECT_EQ(str(p.permTooltip), "p");
    // Hidden "0" reads as not hidden.
    EXPECT_FALSE(p.hidden);
    EXPECT_FALSE(p.dataName);
    // A non-Data item leaves dataWidth at 0.
    EXPECT_EQ(p.dataWidth, 0);

    const ObDataItem& b = key.items[2];
    EXPECT_EQ(str(b.boolName), "B");
    EXPECT_EQ(b.boolWidth, 1);
    EXPECT_EQ(str(b.boolDefault), "1");
    EXPECT_EQ(str(b.boolTrue), "0x1");
    EXPECT_EQ(str(b.boolFalse), "0x0");
    EXPECT_TRUE(b.boolReserved);
    EXPECT_EQ(str(b.boolValue), "0");
    EXPECT_EQ(str(b.boolTooltip), "b");
    EXPECT_EQ(str(b.boolDependency), "L");
    EXPECT_TRUE(b.hidden);

    const ObDataItem& l = key.items[3];
    EXPECT_EQ(str(l.listName), "L");
    EXPECT_EQ(l.listWidth, 1);
    EXPECT_EQ(str(l.listDefault), "x");
    // Each Val child is appended in order, so listValues keeps both choices.
    EXPECT_EQ(l.listValues, (std::vector<QString>{"x", "y"}));
    EXPECT_TRUE(l.listReserved);
    EXPECT_EQ(str(l.listValue), "y");
    EXPECT_EQ(str(l.listTooltip), "l");
    EXPECT_EQ(str(l.listDependency), "B");

    const ObDataItem& f = key.items[4];
    EXPECT_EQ(str(f.fileName), "F");
    EXPECT_EQ(f.fileSize, 64u);
    EXPECT_EQ(f.fileAlign, 4); // low 8 bits of 260
    EXPECT_EQ(str(f.fileDefault), "k.pem");
    EXPECT_EQ(str(f.fileType), "PEM");
    EXPECT_EQ(str(f.fileKeyType), "Public");
    EXPECT_EQ(str(f.fileValue), "v.pem");
    EXPECT_EQ(str(f.fileTooltip), "f");
    // An empty Hash child sets fileHash.
    EXPECT_TRUE(f.fileHash);
    // Hidden "abc" reads as not hidden.
    EXPECT_FALSE(f.hidden);
    // hashPresent stays false even though this File has a Hash child.
    EXPECT_FALSE(key.hashPresent);

    // Text and Output items have no Hidden child.
    const ObDataItem& t = key.items[5];
    EXPECT_EQ(str(t.textName), "T");
    EXPECT_EQ(t.textWidth, 16);
    EXPECT_EQ(t.textMinWidth, 8);
    EXPECT_EQ(str(t.textDefault), "dflt");
    EXPECT_EQ(str(t.textValue), "secret");
    EXPECT_EQ(str(t.textTooltip), "t");
    // Hidden stays false despite the Hidden child with 1.
    EXPECT_FALSE(t.hidden);

    const ObDataItem& o = key.items[6];
    EXPECT_EQ(str(o.outputName), "O");
    EXPECT_EQ(str(o.outputDefault), "o.ulk");
    EXPECT_EQ(str(o.outputValue), "p.ulk");
    EXPECT_EQ(str(o.outputTooltip), "o");
    EXPECT_FALSE(o.hidden);
    // The ignored Colour child and all other children read without any report.
    EXPECT_TRUE(captured.reports().empty());
}

TEST_F(TemplateTest, AbsentAndEmptyElementsDiffer)
{
    Ulkey key;
    // An empty Default and an empty Title are present with empty text; Value and ObDestAddress are
    // left out.
    ASSERT_TRUE(parse(key, "<Data><Name>D</Name><Default/></Data><Info><Title></Title></Info>"));
    ASSERT_EQ(key.items.size(), 1u);
    EXPECT_TRUE(key.items[0].dataDefault);
    // The present-but-empty Default holds an empty string, not no value.
    EXPECT_TRUE(key.items[0].dataDefault->isEmpty());
    EXPECT_FALSE(key.items[0].dataValue);
    // With no Value child, slotUsesValue stays false.
    EXPECT_FALSE(key.items[0].slotUsesValue);
    ASSERT_TRUE(key.title);
    EXPECT_TRUE(key.title->isEmpty());
    EXPECT_FALSE(key.obDestAddressText);
    // An absent ObDestAddress leaves the number at its start value and its text absent.
    EXPECT_EQ(key.obDestAddress, 0xBAADF00Du);
}

TEST_F(TemplateTest, RepeatedChildKeepsTheLastAndCommentsInsideItemsAreSkipped)
{
    Ulkey key;
    // Default, Hidden and FlashStart each appear twice, and a comment stands before the first
    // child of Data and of Info.
    ASSERT_TRUE(parse(key, "<Data><Name>A</Name><!-- note --><Default>1</Default><Default>2</Default>"
                           "<Hidden>1</Hidden><Hidden>0</Hidden></Data>"
                           "<Info><!-- note --><FlashStart>16</FlashStart><FlashStart>0x20</FlashStart></Info>"));
    // The later Default overwrites the earlier one, giving "2".
    EXPECT_EQ(str(key.items[0].dataDefault), "2");
    // The later Hidden "0" clears what the earlier "1" set.
    EXPECT_FALSE(key.items[0].hidden);
    // The second FlashStart, hex 0x20, replaces decimal 16.
    EXPECT_EQ(key.flashStart, 0x20u);
    // Each read appends to flashKeys, so a repeated child is listed twice.
    EXPECT_EQ(key.flashKeys, (std::vector<QString>{"FlashStart", "FlashStart"}));
}

// --- Info values ---------------------------------------------------------------

struct InfoCase {
    const char* child;
    const char* text;
    // A pointer to member picks which Ulkey field the case checks, so one test serves all eight
    // Info children.
    std::uint32_t Ulkey::*field;
    std::uint32_t expected;
};

class InfoAreaValues : public TemplateTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoAreaValues, DecimalOrHexadecimal)
{
    const InfoCase& c = GetParam();
    Ulkey key;
    const QByteArray element = QByteArray("<") + c.child + ">" + c.text + "</" + c.child + ">";
    ASSERT_TRUE(parse(key, "<Info>" + element + "</Info>"));
    // The field is read through the member pointer given by the case.
    EXPECT_EQ(key.*c.field, c.expected);
    // The three key lists are joined so the test can check that the child's name went into exactly
    // one of them.
    std::vector<QString> keys = key.flashKeys;
    keys.insert(keys.end(), key.ulkKeys.begin(), key.ulkKeys.end());
    keys.insert(keys.end(), key.authUlkKeys.begin(), key.authUlkKeys.end());
    EXPECT_EQ(keys, (std::vector<QString>{QString::fromLatin1(c.child)}));
}

// Worked values: "0x123456789" keeps only its low 32 bits, 0x23456789. "4294967296" is 2^32 and
// gives 0. An empty text gives 0 rather than a refusal.
INSTANTIATE_TEST_SUITE_P(
    Values, InfoAreaValues,
    ::testing::Values(InfoCase{"FlashStart", "4096", &Ulkey::flashStart, 0x1000},
                      InfoCase{"FlashStart", "0x1000", &Ulkey::flashStart, 0x1000},
                      InfoCase{"FlashSize", "", &Ulkey::flashSize, 0},
                      InfoCase{"FlashSectorSize", "0XaBc", &Ulkey::flashSectorSize, 0xABC},
                      // The low 32 bits of a wider number.
                      InfoCase{"ULKStart", "0x123456789", &Ulkey::ulkStart, 0x23456789},
                      InfoCase{"ULKSize", "4294967296", &Ulkey::ulkSize, 0},
                      InfoCase{"ULKSectorSize", "1024", &Ulkey::ulkSectorSize, 0x400},
                      InfoCase{"AuthULKStart", "0x0C001000", &Ulkey::authUlkStart, 0x0C001000},
                      InfoCase{"AuthULKSize", "8192", &Ulkey::authUlkSize, 0x2000}));

struct WrongInfoCase {
    const char* child;
    // The expected text without the "Error:" prefix; it starts with a blank.
    const wchar_t* message;
};

class WrongInfoValues : public TemplateTest, public ::testing::WithParamInterface<WrongInfoCase> {};

TEST_P(WrongInfoValues, RefusedWithTheKeyMessage)
{
    const WrongInfoCase& c = GetParam();
    // Each text is refused for each of the eight children: a bare "0x", letters, a negative sign
    // and a bad hex digit.
    for (const char* text : {"0x", "abc", "-1", "0x1G"}) {
        // A new key and cleared messages for each text keep the four refusals apart.
        Ulkey key;
        captured.clear();
        const QByteArray element = QByteArray("<") + c.child + ">" + text + "</" + c.child + ">";
        // Item A comes before Info and item B after it, so the test can see where reading stopped.
        EXPECT_FALSE(parse(key, "<Data><Name>A</Name></Data><Info><Title>t</Title>" + element
                                    + "</Info><Data><Name>B</Name></Data>"))
            << text;
        // Exactly one Error with the key's message is reported for each refused text.
        EXPECT_EQ(captured.reports(),
                  (std::vector<CapturedMessage>{{Error, L"Error: " + std::wstring(c.message)}}));
        // The refused child is the only Info child with a key, so no key name is recorded for it.
        EXPECT_TRUE(key.flashKeys.empty() && key.ulkKeys.empty() && key.authUlkKeys.empty());
        // What was read before the failure stays.
        EXPECT_EQ(key.items.size(), 1u);
        EXPECT_EQ(str(key.title), "t");
    }
}

// Each Info child has its own message text; the test checks all eight.
INSTANTIATE_TEST_SUITE_P(
    Keys, WrongInfoValues,
    ::testing::Values(
        WrongInfoCase{"FlashStart", L" Wrong FlashStart value. Only Decimal and Hexadecimal values are authorized."},
        WrongInfoCase{"FlashSize", L" Wrong FlashSize value. Only Decimal and Hexadecimal values are authorized."},
        WrongInfoCase{"FlashSectorSize",
                      L" Wrong FlashSectorSize value. Only Decimal and Hexadecimal values are authorized."},
        WrongInfoCase{"ULKStart", L" Wrong ULK. Only Decimal and Hexadecimal values are authorized."},
        WrongInfoCase{"ULKSize", L" Wrong ULKSize value. Only Decimal and Hexadecimal values are authorized."},
        WrongInfoCase{"ULKSectorSize",
                      L" Wrong ULKSectorSize value. Only Decimal and Hexadecimal values are authorized."},
        WrongInfoCase{"AuthULKStart",
                      L" Wrong AuthULKStart value. Only Decimal and Hexadecimal values are authorized."},
        WrongInfoCase{"AuthULKSize",
                      L" Wrong AuthULKSize value. Only Decimal and Hexadecimal values are authorized."}));

TEST_F(TemplateTest, DestinationAddressAndEncryptionFlagAreNumbersOf32Bits)
{
    const struct {
        const char* address;
        const char* flag;
        std::uint32_t addressValue;
        std::int32_t flagValue;
    } read[] = {{"0x80000000", "-1", 0x80000000u, -1},
                {"0X0C000000", "1", 0x0C000000u, 1},
                {"0x12345678", "0", 0x12345678u, 0},
                {"0xFFFFFFFF", "2147483647", 0xFFFFFFFFu, 2147483647},
                {"0x0", "-2147483648", 0u, -2147483647 - 1},
                // A decimal reading takes blanks around the number and a sign.
                {"0x1", " 1", 1u, 1},
                {"0x2", "1 ", 2u, 1},
                {"0x3", "+1", 3u, 1},
                {"0x4", "\t-7\n", 4u, -7}};
    for (const auto& c : read) {
        // The trace names the address of the failing row.
        SCOPED_TRACE(c.address);
        Ulkey key;
        ASSERT_TRUE(parse(key, QByteArray("<Info><ObDestAddress>") + c.address + "</ObDestAddress><DoEncryption>"
                                   + c.flag + "</DoEncryption><GlobalAlign>264</GlobalAlign></Info>"));
        EXPECT_EQ(key.obDestAddress, c.addressValue);
        // The address text is kept exactly as written, including an upper-case X prefix.
        EXPECT_EQ(str(key.obDestAddressText), QString::fromLatin1(c.address));
        EXPECT_EQ(key.doEncryption, c.flagValue);
        EXPECT_EQ(key.globalAlign, 8); // low 8 bits of 264
    }
    // A text that does not read, an address without its "0x" prefix (an
    // earlier reader dropped its first two digits) or a number beyond 32
    // bits is refused with the key's name, never taken as 0 or cut.
    const struct {
        // Name of the Info child that carries the refused text.
        const char* element;
        const char* text;
    } refused[] = {{"ObDestAddress", "zz"},         {"ObDestAddress", ""},           {"ObDestAddress", "0xZZ"},
                   {"ObDestAddress", "0x"},         {"ObDestAddress", "0x1FFFFFFFF"}, {"ObDestAddress", "4294967296"},
                   {"ObDestAddress", "0C000000"},   {"ObDestAddress", "08000000"},   {"ObDestAddress", "12345678"},
                   {"ObDestAddress", "0"},          {"ObDestAddress", " 0x10"},      {"DoEncryption", "0x1"},
                   {"DoEncryption", ""},            {"DoEncryption", "one"},
                   {"DoEncryption", "true"},        {"DoEncryption", "2147483648"},  {"DoEncryption", "-2147483649"},
                   {"DoEncryption", "+-1"},         {"DoEncryption", "- 1"},         {"DoEncryption", "1 1"}};
    for (const auto& c : refused) {
        // The trace names both the element and its text, since several rows share the element.
        SCOPED_TRACE(std::string(c.element) + " " + c.text);
        Ulkey key;
        captured.clear();
        // The refused element is the only Info child, so the failure comes from it alone.
        EXPECT_FALSE(parse(key, QByteArray("<Info><") + c.element + ">" + c.text + "</" + c.element + "></Info>"));
        // The message quotes the refused text and depends on the element: addresses must be 32-bit
        // hex with the 0x prefix, and the flag must be a 32-bit decimal.
        const std::wstring expected = std::string(c.element) == "ObDestAddress"
            ? L" Wrong ObDestAddress value \"" + QString::fromLatin1(c.text).toStdWString()
                + L"\". Only hexadecimal values of 32 bits written with \"0x\" are authorized, e.g. 0x08000000."
            : L" Wrong DoEncryption value \"" + QString::fromLatin1(c.text).toStdWString()
                + L"\". Only Decimal values of 32 bits are authorized.";
        // lastError compares only the final report, so other reports before it do not fail the
        // check.
        EXPECT_EQ(lastError(), L"Error: " + expected);
    }
}

// --- Obdata children --------------------------------------------------------------

TEST_F(TemplateTest, MarkersAndRefusedChildrenOfObdata)
{
    {
        Ulkey key;
        // daPresent is set beforehand so the read can be seen to clear it.
        key.daPresent = true;
        ASSERT_TRUE(parse(key, "<Data><Name>A</Name></Data>"));
        EXPECT_FALSE(key.daPresent); // cleared by every read
        EXPECT_FALSE(key.hashPresent);
    }
    // An unknown element directly under Obdata ends the read without a
    // message; the items before it stay. Comments are no items.
    {
        Ulkey key;
        // The comment and processing instruction between the two Data items are skipped, so both
        // items are read.
        EXPECT_TRUE(parse(key, "<Data><Name>A</Name></Data><!-- note --><?pi x?><Data><Name>B</Name></Data>"));
        EXPECT_EQ(key.items.size(), 2u);
    }
    // An unknown element or a nested Obdata makes parse return false. The item before it stays and
    // B after it is not read.
    for (const char* refused : {"<Thing/>", "<Obdata/>"}) {
        Ulkey key;
        EXPECT_FALSE(parse(key, QByteArray("<Data><Name>A</Name></Data>") + refused
                                    + "<Data><Name>B</Name></Data>"))
            << refused;
        EXPECT_EQ(key.items.size(), 1u);
    }
    // None of the three blocks reports anything, including the refusals.
    EXPECT_TRUE(captured.reports().empty());
}

struct SlotTagCase {
    const char* name;
    const char* children;
    // Expected parse result.
    bool read;
    // Expected Error text without its prefix.
    const wchar_t* message; // nullptr: none
    bool isStart;
    // Expected slot index; compared only when the read succeeds.
    std::int32_t index;
};

class SlotTags : public TemplateTest, public ::testing::WithParamInterface<SlotTagCase> {};

TEST_P(SlotTags, Read)
{
    const SlotTagCase& c = GetParam();
    Ulkey key;
    // Each case's children go inside one Data item named S1.
    EXPECT_EQ(parse(key, QByteArray("<Data><Name>S1</Name>") + c.children + "</Data>"), c.read);
    if (c.message)
        EXPECT_EQ(captured.reports(),
                  (std::vector<CapturedMessage>{{Error, L"Error: " + std::wstring(c.message)}}));
    else
        EXPECT_TRUE(captured.reports().empty());
    if (c.read) {
        ASSERT_EQ(key.items.size(), 1u);
        const ObDataItem& item = key.items[0];
        // Which field pair is checked depends on whether a ULKSlot or a Slot tag was read.
        const bool ulk = item.hasUlkSlot;
        EXPECT_EQ(ulk ? item.ulkSlotIsStart : item.slotIsStart, c.isStart);
        EXPECT_EQ(ulk ? item.ulkSlotIndex : item.slotIndex, c.index);
    }
}

// Worked: "start#12" gives start and 12, and "size#" gives size and 0. With two Slot tags the last
// decides. Prefixes are case sensitive, so "Start#1" is refused. Slot and ULKSlot in the same Data
// are refused in either order. The Slot message puts blanks around the name and the others do not.
INSTANTIATE_TEST_SUITE_P(
    Tags, SlotTags,
    ::testing::Values(
        SlotTagCase{"StartTwelve", "<Slot>start#12</Slot>", true, nullptr, true, 12},
        SlotTagCase{"SizeWithoutDigits", "<Slot>size#</Slot>", true, nullptr, false, 0},
        SlotTagCase{"LastTagDecides", "<Slot>start#1</Slot><Slot>size#3</Slot>", true, nullptr, false, 3},
        SlotTagCase{"UlkStart", "<ULKSlot>start#2</ULKSlot>", true, nullptr, true, 2},
        SlotTagCase{"TypeSlotBothWords", "<TypeSlot>Download or Execution</TypeSlot><Slot>start#0</Slot>",
                    true, nullptr, true, 0},
        SlotTagCase{"CapitalStart", "<Slot>Start#1</Slot>", false,
                    L" Wrong \" S1 \" Slot tag content, please update your xml file with the right one "
                    L"(only \"start#..\" and \"size#..\" are allowed).",
                    false, 0},
        SlotTagCase{"WrongUlkTag", "<ULKSlot>begin#1</ULKSlot>", false,
                    L" Wrong \"S1\" ULKSlot tag content, please update your xml file with the right one "
                    L"(only \"start#..\" and \"size#..\" are allowed).",
                    false, 0},
        SlotTagCase{"WrongTypeSlot", "<TypeSlot>Boot</TypeSlot>", false,
                    L" Wrong \"S1\" TypeSlot tag content, please update your xml file with the right "
                    L"one (only \"Execution\" and \"Download\" are allowed).",
                    false, 0},
        SlotTagCase{"SlotThenUlkSlot", "<Slot>start#1</Slot><ULKSlot>start#1</ULKSlot>", false,
                    L" Slot and ULKSlot tags in the same \"S1\" Data, you can only have Slot or ULKSlot "
                    L"tags by Data.",
                    false, 0},
        SlotTagCase{"UlkSlotThenSlot", "<ULKSlot>size#1</ULKSlot><Slot>size#1</Slot>", false,
                    L" Slot and ULKSlot tags in the same \"S1\" Data, you can only have Slot or ULKSlot "
                    L"tags by Data.",
                    false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TemplateTest, TypeSlotWithBothWordsIsExecution)
{
    Ulkey key;
    ASSERT_TRUE(parse(key, "<Data><Name>A</Name><TypeSlot>Download or Execution</TypeSlot></Data>"));
    // When TypeSlot holds both words, the item is marked as Execution.
    EXPECT_TRUE(key.items[0].slotExecution);
}

// --- names and values ----------------------------------------------------------------

struct NamesCase {
    const char* name;
    const char* obdata;
    // Name expected in the message.
    const char* duplicate; // nullptr: unique
};

class UniqueNames : public TemplateTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(UniqueNames, WithinEachKind)
{
    const NamesCase& c = GetParam();
    Ulkey key;
    ASSERT_TRUE(parse(key, c.obdata));
    // uniqueNameTabs returns true only when no duplicate is found, and reports at most one name.
    EXPECT_EQ(key.uniqueNameTabs(&key), c.duplicate == nullptr);
    if (c.duplicate)
        EXPECT_EQ(captured.reports(),
                  (std::vector<CapturedMessage>{
                      {Error, L"Error:  Duplicate name of : \"" + QString::fromUtf8(c.duplicate).toStdWString()
                                  + L"\", all names should be unique. Please update your xml file."}}));
    else
        EXPECT_TRUE(captured.reports().empty());
}

// Only Data, Permission, Text and File names must be unique; repeated Bool, List and Output names
// pass. Comparison is case sensitive. File is reported before Permission and Data before File.
// Among Data items X,Y,Y,X the reported name is X, not Y. UTF-8 names are compared as decoded
// text.
INSTANTIATE_TEST_SUITE_P(
    Lists, UniqueNames,
    ::testing::Values(
        NamesCase{"DataTwice", "<Data><Name>A</Name></Data><Data><Name>A</Name></Data>", "A"},
        NamesCase{"DataAndBool", "<Data><Name>A</Name></Data><Bool><Name>A</Name></Bool>", nullptr},
        NamesCase{"BoolTwice", "<Bool><Name>A</Name></Bool><Bool><Name>A</Name></Bool>", nullptr},
        NamesCase{"ListAndOutputTwice",
                  "<List><Name>A</Name></List><List><Name>A</Name></List><Output><Name>O</Name></Output>"
                  "<Output><Name>O</Name></Output>",
                  nullptr},
        NamesCase{"CaseDiffers", "<Data><Name>a</Name></Data><Data><Name>A</Name></Data>", nullptr},
        NamesCase{"PermissionTwice",
                  "<Permission><Name>P</Name></Permission><Permission><Name>P</Name></Permission>", "P"},
        NamesCase{"TextTwice", "<Text><Name>T</Name></Text><Text><Name>T</Name></Text>", "T"},
        NamesCase{"FileBeforePermission",
                  "<Permission><Name>P</Name></Permission><Permission><Name>P</Name></Permission>"
                  "<File><Name>F</Name></File><File><Name>F</Name></File>",
                  "F"},
        NamesCase{"DataFirst",
                  "<File><Name>F</Name></File><File><Name>F</Name></File>"
                  "<Data><Name>D</Name></Data><Data><Name>D</Name></Data>",
                  "D"},
        NamesCase{"FirstDuplicatePair",
                  "<Data><Name>X</Name></Data><Data><Name>Y</Name></Data><Data><Name>Y</Name></Data>"
                  "<Data><Name>X</Name></Data>",
                  "X"},
        NamesCase{"NonAsciiName", "<Data><Name>\xC3\xA9</Name></Data><Data><Name>\xC3\xA9</Name></Data>",
                  "\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
    const char* value;
    // Width in bytes given to the check.
    unsigned int width;
    // Kind of the one expected message, with 0 meaning the value passes.
    int message; // 0 none, 1 width, 2 max width, 3 written on max, 4 not a number
};

class ValueAgainstWidth : public TemplateTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueAgainstWidth, Check)
{
    const ValueCase& c = GetParam();
    Ulkey key;
    QString value = QString::fromUtf8(c.value);
    QString name = QStringLiteral("Field");
    unsigned int width = c.width;
    // The check returns true only when it reports nothing.
    EXPECT_EQ(key.totalValueCheck(value, name, width), c.message == 0);
    const std::wstring v = value.toStdWString();
    const std::wstring w = std::to_wstring(c.width);
    std::vector<CapturedMessage> expected;
    switch (c.message) {
    case 1:
        // The width is shown as a signed int, so 0xFFFFFFFF appears as -1.
        expected = {{Error, L"Error:  \"" + std::to_wstring(static_cast<int>(c.width)) + L"\" : is Wrong width value "}};
        break;
    case 2:
        expected = {{Error, L"Error:  \"" + v + L"\" value for \"Field\" is incorrect, max width value is : \"" + w
                                + L"\" Bytes."}};
        break;
    case 3:
        expected = {{Error, L"Error:  \"" + v
                                + L"\" value for \"Field\" is incorrect, the value should be written on max : \""
                                + w + L"\" Bytes."}};
        break;
    case 4:
        expected = {{Error, L"Error:  \"" + v
                                + L"\" value for \"Field\" is incorrect, values should be hexadecimal or decimal."}};
        break;
    }
    EXPECT_EQ(captured.reports(), expected);
}

// Worked: widths 0 and 9 are refused whatever the value. "255" fits 1 byte, "256" gets the
// max-width message. Hex is measured by digit count, so "0x0FF" and "0x00FF" fail for 1 byte while
// "0x00FF" passes for 2. An empty value passes. "x", "0x" and "-1" get kind 3, but "FFF", "0xGG"
// and "-12" get kind 4.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueAgainstWidth,
    ::testing::Values(ValueCase{"1", 0, 1}, ValueCase{"1", 9, 1}, ValueCase{"1", 0xFFFFFFFFu, 1},
                      ValueCase{"255", 1, 0}, ValueCase{"0xFF", 1, 0}, ValueCase{"0x0F", 1, 0},
                      ValueCase{"", 1, 0}, ValueCase{"256", 1, 2}, ValueCase{"0x100", 1, 3},
                      ValueCase{"0x0FF", 1, 3}, ValueCase{"FFF", 1, 4}, ValueCase{"x", 1, 3},
                      ValueCase{"0x", 1, 3}, ValueCase{"0x00FF", 1, 3}, ValueCase{"0x00FF", 2, 0},
                      ValueCase{"18446744073709551615", 8, 0}, ValueCase{"0xFFFFFFFFFFFFFFFF", 8, 0},
                      // Beyond 64 bits a decimal number fits no width.
                      ValueCase{"18446744073709551616", 8, 2}, ValueCase{"0x1FFFFFFFFFFFFFFFF", 8, 3},
                      ValueCase{"4294967295", 4, 0}, ValueCase{"4294967296", 4, 2},
                      ValueCase{"0xGG", 1, 4}, ValueCase{"-1", 1, 3}, ValueCase{"-12", 1, 4}));

TEST_F(TemplateTest, DataDefaultsAreCheckedAgainstTheirWidth)
{
    const struct {
        const char* obdata;
        bool valid;
    } cases[] = {
        {"<Data><Name>A</Name><Width>1</Width><Default>255</Default></Data>", true},
        {"<Data><Name>A</Name><Width>1</Width></Data>", true}, // no Default: empty
        {"<Data><Name>A</Name><Width>0</Width><Default>0</Default></Data>", false},
        {"<Data><Name>A</Name><Width>9</Width><Default>0</Default></Data>", false},
        {"<Data><Name>A</Name><Width>-1</Width><Default>0</Default></Data>", false},
        {"<Data><Name>A</Name><Width>4294967297</Width><Default>0</Default></Data>", false},
        {"<Data><Name>A</Name><Width>1</Width><Default>256</Default></Data>", false},
        // Permission, Bool and List widths are not checked here.
        {"<Permission><Name>P</Name><Width>0</Width><Default>0x1FFFF</Default></Permission>"
         "<Bool><Name>B</Name><Width>9</Width></Bool><List><Name>L</Name></List>",
         true},
    };
    for (const auto& c : cases) {
        Ulkey key;
        ASSERT_TRUE(parse(key, c.obdata));
        captured.clear();
        // The result and the presence of a report must agree; a passing case leaves no message.
        EXPECT_EQ(key.validWidthAndDefaultVal(&key), c.valid) << c.obdata;
        EXPECT_EQ(captured.reports().empty(), c.valid) << c.obdata;
    }
}

TEST_F(TemplateTest, TextLengthCountsUtf8Bytes)
{
    const struct {
        const char* text;
        int max;
        int min;
        // Byte count expected in the message; -1 means the case passes.
        int bytes; // -1: passes
    } cases[] = {{"abcd", 4, 0, -1},      {"abcd", 4, 4, -1},       {"abcde", 4, 0, 5},
                 {"abc", 8, 4, 3},        {"", 8, 0, -1},           {"", 8, 1, 0},
                 // Three characters of two bytes each.
                 {"\xC3\xA9\xC3\xA9\xC3\xA9", 4, 0, 6}, {"\xC3\xA9\xC3\xA9\xC3\xA9", 6, 6, -1}};
    // One key serves every case, with messages cleared before each.
    Ulkey key;
    for (const auto& c : cases) {
        captured.clear();
        QString text = QString::fromUtf8(c.text);
        // The third argument is a minimum: "abc" against 4 and "" against 1 fail, and the byte
        // count is shown in the message.
        EXPECT_EQ(key.totalValueCheckText(text, c.max, c.min), c.bytes < 0) << c.text;
        if (c.bytes >= 0)
            EXPECT_EQ(captured.reports(),
                      (std::vector<CapturedMessage>{
                          {Error, L"Error:   \" " + std::to_wstring(c.bytes) + L" \" : is Wrong width value "}}));
        else
            EXPECT_TRUE(captured.reports().empty());
    }
    // Equal arguments pass; lowering the first to 2 fails.
    EXPECT_TRUE(key.widthValidText(3, 3, 3));
    EXPECT_FALSE(key.widthValidText(2, 3, 3));
    // Widths 1 and 8 pass, and 0 and 9 fail, the same limits as in ValueAgainstWidth.
    for (unsigned int w : {1u, 8u})
        EXPECT_TRUE(key.widthValid(w));
    for (unsigned int w : {0u, 9u})
        EXPECT_FALSE(key.widthValid(w));
}

} // namespace
