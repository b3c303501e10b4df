// Memory slots of ULK templates: collection, area, alignment and overlap.
#include "TemplateFixture.h"

namespace {

// Flash 0x08000000-0x08010000 in 0x1000 sectors; ULK 0x0C000000-0x0C004000
// in 0x400 sectors.
const QByteArray kAreas = "<Info><FlashStart>0x08000000</FlashStart><FlashSize>0x10000</FlashSize>"
                          "<FlashSectorSize>4096</FlashSectorSize><ULKStart>0x0C000000</ULKStart>"
                          "<ULKSize>0x4000</ULKSize><ULKSectorSize>0x400</ULKSectorSize></Info>\n";

// A Data item of width 4 placing one slot tag.
QByteArray slotItem(const char* name, const char* value, const char* tag, const char* extra = "",
                    const char* element = "Slot")
{
    // Builds one Data item as raw XML, with the tag inside the element named by element and extra
    // pasted before the closing tag: slotItem("A", "0", "start#0") gives
    // <Data><Name>A</Name><Width>4</Width><Default>0</Default><Slot>start#0</Slot></Data> and a
    // newline. The width stays 4 so that width is not what the cases test.
    return QByteArray("<Data><Name>") + name + "</Name><Width>4</Width><Default>" + value
        + "</Default><" + element + ">" + tag + "</" + element + ">" + extra + "</Data>\n";
}

// The same item with the tag in a ULKSlot element, which the cases use for slots in the ULK area
// rather than the flash.
QByteArray ulkSlotItem(const char* name, const char* value, const char* tag, const char* extra = "")
{
    return slotItem(name, value, tag, extra, "ULKSlot");
}

// Renders each slot as name#index, start and size, with - for a slot whose optional size is empty,
// so a whole slot list compares as one vector of strings and a mismatch prints readably.
std::vector<std::string> describe(const std::vector<Slot>& slotList)
{
    std::vector<std::string> out;
    for (const Slot& s : slotList)
        out.push_back(s.name.toStdString() + "#" + std::to_string(s.index) + " " + s.start.toStdString() + " "
                      + (s.size ? s.size->toStdString() : std::string("-")));
    return out;
}

// One row of the parameterised check: the test's name, the template XML and the single error
// xmlCheck is expected to raise.
struct CheckCase {
    const char* name;
    QByteArray obdata;
    const wchar_t* message; // nullptr: passes
};

class TemplateChecks : public TemplateTest, public ::testing::WithParamInterface<CheckCase> {};

// Parses the row's XML into a fresh key and expects xmlCheck to pass exactly when the row has no
// message; a failing row must raise that one error and nothing else, and a passing row must raise
// no report at all.
TEST_P(TemplateChecks, XmlCheck)
{
    const CheckCase& c = GetParam();
    Ulkey key;
    ASSERT_TRUE(parse(key, c.obdata));
    EXPECT_EQ(key.xmlCheck(&key), c.message == nullptr);
    if (c.message)
        EXPECT_EQ(captured.reports(), (std::vector<CapturedMessage>{errorMessage(c.message)}));
    else
        EXPECT_TRUE(captured.reports().empty());
}

// Slot offsets count from the area start, and a slot must lie inside its area on sector
// boundaries. WholeFlash: offset 0 and size 0x10000 fill 0x08000000 to 0x08010000 exactly;
// PastAreaEnd: 0xF000 plus 0x2000 ends 0x1000 past it; MisalignedSize: 0x1800 is no multiple of
// 4096. Low 0x400-0xC00 meets High 0x800-0xC00 and is named first, by start, not item order; Low
// 0x400-0x800 only touches High and passes. AuthAreaPastUlk: 0x0C003000 plus 0x2000 ends at
// 0x0C005000, beyond the ULK end 0x0C004000.
INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateChecks,
    ::testing::Values(
        CheckCase{"WholeFlash", kAreas + slotItem("A", "0", "start#0") + slotItem("B", "0x10000", "size#0"),
                  nullptr},
        CheckCase{"EndsAtAreaEnd",
                  kAreas + slotItem("A", "0xF000", "start#0") + slotItem("B", "4096", "size#0"), nullptr},
        CheckCase{"PastAreaEnd",
                  kAreas + slotItem("A", "0xF000", "start#0") + slotItem("B", "0x2000", "size#0"),
                  L"The \"A\" Slot is not in the Flash."},
        CheckCase{"MisalignedStart",
                  kAreas + slotItem("A", "0x800", "start#0") + slotItem("B", "0x1000", "size#0"),
                  L"The Slot : \"A\" does not respect the alignment constraint."},
        CheckCase{"MisalignedSize",
                  kAreas + slotItem("A", "0x1000", "start#0") + slotItem("B", "0x1800", "size#0"),
                  L"The Slot : \"A\" does not respect the alignment constraint."},
        // Flash slots that overlap pass the template check.
        CheckCase{"FlashOverlap",
                  kAreas + slotItem("A", "0", "start#0") + slotItem("AS", "0x2000", "size#0")
                      + slotItem("B", "0x1000", "start#1") + slotItem("BS", "0x2000", "size#1"),
                  nullptr},
        CheckCase{"SizeBeforeStart",
                  kAreas + slotItem("B", "0x1000", "size#0") + slotItem("A offset", "0", "start#0"),
                  L"\" A  \" size is missed."},
        CheckCase{"NoSizeItem", kAreas + slotItem("A", "0", "start#0") + slotItem("B", "0x1000", "size#1"),
                  L"\" A \" size is missed."},
        CheckCase{"SizeZero", kAreas + slotItem("A", "0", "start#0") + slotItem("B", "0", "size#0"),
                  L" Wrong \" A \" size value, size cannot be equal to 0."},
        CheckCase{"UlkSizeZero",
                  kAreas + ulkSlotItem("K", "0", "start#0") + ulkSlotItem("KS", "0x0", "size#0"),
                  L" Wrong \" K \" size value, size cannot be equal to 0."},
        CheckCase{"UlkSlotInside",
                  kAreas + ulkSlotItem("K", "0x3C00", "start#0") + ulkSlotItem("KS", "1024", "size#0"),
                  nullptr},
        CheckCase{"UlkSlotOutside",
                  kAreas + ulkSlotItem("K", "0x3C00", "start#0") + ulkSlotItem("KS", "0x800", "size#0"),
                  L"The \"K\" ULKSlot is not in the ULK."},
        CheckCase{"UlkSlotMisaligned",
                  kAreas + ulkSlotItem("K", "0x200", "start#0") + ulkSlotItem("KS", "0x400", "size#0"),
                  L"The UlkSlot : \"K\" does not respect the alignment constraint. Please update your xml "
                  L"file with the right values."},
        CheckCase{"UlkOverlapInSortedOrder",
                  kAreas + ulkSlotItem("High", "0x800", "start#1") + ulkSlotItem("HS", "0x400", "size#1")
                      + ulkSlotItem("Low", "0x400", "start#0") + ulkSlotItem("LS", "0x800", "size#0"),
                  L"Overlap between : \"Low\" and \"High\"."},
        CheckCase{"UlkTouching",
                  kAreas + ulkSlotItem("High", "0x800", "start#1") + ulkSlotItem("HS", "0x400", "size#1")
                      + ulkSlotItem("Low", "0x400", "start#0") + ulkSlotItem("LS", "0x400", "size#0"),
                  nullptr},
        CheckCase{"AuthAreaHoldsTheSlots",
                  kAreas + "<Info><AuthULKStart>0x0C001000</AuthULKStart><AuthULKSize>0x1000</AuthULKSize></Info>"
                      + ulkSlotItem("K", "0x1000", "start#0") + ulkSlotItem("KS", "0x1000", "size#0"),
                  nullptr},
        CheckCase{"OutsideAuthArea",
                  kAreas + "<Info><AuthULKStart>0x0C001000</AuthULKStart><AuthULKSize>0x1000</AuthULKSize></Info>"
                      + ulkSlotItem("K", "0x0", "start#0") + ulkSlotItem("KS", "0x400", "size#0"),
                  L"The ULKSlot : \"K\" is not in the ULkeys allowed area."},
        CheckCase{"MisalignedInAuthArea",
                  kAreas + "<Info><AuthULKStart>0x0C001000</AuthULKStart><AuthULKSize>0x1000</AuthULKSize></Info>"
                      + ulkSlotItem("K", "0x1100", "start#0") + ulkSlotItem("KS", "0x400", "size#0"),
                  L"The ULKSlot : \"K\" does not respect the alignment constraint."},
        CheckCase{"AuthAreaPastUlk",
                  kAreas + "<Info><AuthULKStart>0x0C003000</AuthULKStart><AuthULKSize>0x2000</AuthULKSize></Info>"
                      + ulkSlotItem("K", "0x3000", "start#0") + ulkSlotItem("KS", "0x400", "size#0"),
                  L"AuthULK is not in the ULK!"},
        // Without one of the three flash keys no flash slot is collected.
        CheckCase{"TwoFlashKeysOnly",
                  "<Info><FlashStart>0</FlashStart><FlashSize>0x1000</FlashSize></Info>"
                      + slotItem("A", "0x5000", "start#0"),
                  nullptr},
        CheckCase{"SectorSizeZero",
                  "<Info><FlashStart>0</FlashStart><FlashSize>0x10000</FlashSize><FlashSectorSize>0"
                  "</FlashSectorSize></Info>"
                      + slotItem("A", "0", "start#0") + slotItem("B", "0x1000", "size#0"),
                  L"The Slot : \"A\" does not respect the alignment constraint."},
        CheckCase{"UlkSectorSizeZero",
                  "<Info><ULKStart>0</ULKStart><ULKSize>0x1000</ULKSize><ULKSectorSize>0</ULKSectorSize></Info>"
                      + ulkSlotItem("K", "0", "start#0") + ulkSlotItem("KS", "0x400", "size#0"),
                  L"The UlkSlot : \"K\" does not respect the alignment constraint. Please update your xml "
                  L"file with the right values."},
        CheckCase{"DuplicateNamesFirst",
                  kAreas + slotItem("A", "0", "start#0") + slotItem("A", "0", "size#0"),
                  L" Duplicate name of : \"A\", all names should be unique. Please update your xml file."},
        CheckCase{"WidthBeforeSlots",
                  kAreas + "<Data><Name>W</Name><Width>9</Width><Default>0</Default></Data>"
                      + slotItem("A", "0", "start#0"),
                  L" \"9\" : is Wrong width value "},
        // Reserved items and switched-off items still count here.
        CheckCase{"ReservedStillChecked",
                  kAreas + slotItem("A", "0x800", "start#0", "<Reserved/><Dependency>B</Dependency>")
                      + slotItem("B", "0x1000", "size#0"),
                  L"The Slot : \"A\" does not respect the alignment constraint."}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks what a passing xmlCheck collects: flash slots sorted by start whatever the item order,
// the Execution and Download slots in lists of their own, the intervals and the ULK slots. The
// expected names are the start items' names with offset or Offset cut off, a space before it kept.
TEST_F(TemplateTest, CollectedSlotsAndTheirNames)
{
    Ulkey key;
    // Index 2 comes before index 1 among the items, and the Value offset item carries a Value of
    // 0x3000 beside its Default of 0x4000; the expected start 0x8003000 shows the Value is the one
    // used.
    ASSERT_TRUE(parse(key, kAreas + slotItem("Slot2 offset", "0x2000", "start#2", "<TypeSlot>Download</TypeSlot>")
                               + slotItem("Slot2 size", "4096", "size#2")
                               + slotItem("AppOffset", "0", "start#1", "<TypeSlot>Execution</TypeSlot>")
                               + slotItem("App size", "0x1000", "size#1")
                               + "<Data><Name>Value offset</Name><Width>4</Width><Default>0x4000</Default>"
                                 "<Value>0x3000</Value><Slot>start#3</Slot></Data>"
                               + slotItem("Value size", "0x1000", "size#3")
                               + ulkSlotItem("Keys", "0x400", "start#0") + ulkSlotItem("Ks", "0x400", "size#0")));
    ASSERT_TRUE(key.xmlCheck(&key));
    // Starts are the area start plus the offset, in lowercase hex without leading zeros, and the
    // decimal size 4096 comes out as 0x1000.
    EXPECT_EQ(describe(key.flashSlots),
              (std::vector<std::string>{"App#1 0x8000000 0x1000", "Slot2 #2 0x8002000 0x1000",
                                        "Value #3 0x8003000 0x1000"}));
    EXPECT_EQ(describe(key.executionSlots), (std::vector<std::string>{"App#1 0x8000000 0x1000"}));
    EXPECT_EQ(describe(key.downloadSlots), (std::vector<std::string>{"Slot2 #2 0x8002000 0x1000"}));
    // One interval per flash slot, in slot order: the second runs from 0x08002000 to 0x08002000
    // plus 0x1000, that is 0x08003000, one past the slot's last byte.
    ASSERT_EQ(key.flashIntervals.size(), 3u);
    EXPECT_EQ(key.flashIntervals[1].start, 0x08002000u);
    EXPECT_EQ(key.flashIntervals[1].end, 0x08003000u);
    // 0x0C000000 plus the offset 0x400 gives 0xc000400, and the ULK slot is kept apart from the
    // flash ones.
    EXPECT_EQ(describe(key.ulkSlots), (std::vector<std::string>{"Keys#0 0xc000400 0x400"}));

    // A second check appends again: the flash area check is skipped, and
    // the ULK slots now meet themselves. Callers reset the lists first.
    EXPECT_FALSE(key.xmlCheck(&key));
    // The three slots are collected again behind the first three, and intervals built from all six
    // are appended to the three already there: 3 plus 6 gives 9.
    EXPECT_EQ(key.flashSlots.size(), 6u);
    EXPECT_EQ(key.flashIntervals.size(), 9u);
    // The one ULK slot now appears twice, and its overlap with its own copy is the single error
    // expected.
    EXPECT_EQ(key.ulkSlots.size(), 2u);
    EXPECT_EQ(captured.reports(),
              (std::vector<CapturedMessage>{errorMessage(L"Overlap between : \"Keys\" and \"Keys\".")}));
}

// Calls checkOverlapFlashSlot straight on slots built by hand, whose starts are absolute addresses
// rather than offsets; only the area keys come from the parsed XML.
TEST_F(TemplateTest, FlashOverlapCheck)
{
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> slotList; // start, size
        const wchar_t* message;
    } cases[] = {
        {"touching", {{"0x8001000", "0x1000"}, {"0x8000000", "0x1000"}}, nullptr},
        {"one byte shared", {{"0x8001000", "0x1000"}, {"0x8000000", "0x2000"}}, L"Overlap between : \"s1\" and \"s0\"."},
        {"outside", {{"0x7fff000", "0x1000"}}, L"The \"s0\" Slot is not in the Flash."},
        {"single", {{"0x8000000", "0x10000"}}, nullptr},
        {"empty", {}, nullptr},
    };
    for (const auto& c : cases) {
        Ulkey key;
        ASSERT_TRUE(parse(key, kAreas));
        // Reports from parsing are dropped so only what the overlap check raises is compared.
        captured.clear();
        std::vector<Slot> slotList;
        for (std::size_t i = 0; i < c.slotList.size(); ++i)
            slotList.push_back({QStringLiteral("s%1").arg(i), 0, c.slotList[i].first, QString(c.slotList[i].second)});
        // The cases share one test, so each expectation is tagged with the case name. In the
        // second case s1 spans 0x8000000 to 0x8002000 and covers all of s0, and the message names
        // s1, the lower start, first; in the touching case s1 ends exactly where s0 starts and
        // passes.
        EXPECT_EQ(key.checkOverlapFlashSlot(slotList), c.message == nullptr) << c.name;
        if (c.message) {
            EXPECT_EQ(captured.reports(), (std::vector<CapturedMessage>{errorMessage(c.message)})) << c.name;
        }
    }
}

// The auth area 0x0BFFFC00 plus 0x400 ends at 0x0C000000, the ULK start, so it lies wholly before
// the ULK. Called directly, checkOverlapUlkSlot checks the auth area even for an empty slot list,
// and fails.
TEST_F(TemplateTest, AuthAreaOutsideUlkFailsEvenWithoutSlots)
{
    Ulkey key;
    ASSERT_TRUE(parse(key, kAreas + "<Info><AuthULKStart>0x0BFFFC00</AuthULKStart><AuthULKSize>0x400</AuthULKSize></Info>"));
    EXPECT_TRUE(key.xmlCheck(&key)); // no ULK slot to check
    std::vector<Slot> none;
    EXPECT_FALSE(key.checkOverlapUlkSlot(none));
    EXPECT_EQ(captured.reports(), (std::vector<CapturedMessage>{errorMessage(L"AuthULK is not in the ULK!")}));
}

// sortVector orders by start and keeps equal starts in their given order: b1 and b2 both start at
// 0x20 and stay b1, b2, and b2, with no size, is sorted like the rest.
TEST_F(TemplateTest, SortingKeepsEqualStartsInOrder)
{
    Ulkey key;
    std::vector<Slot> slotList = {{"c", 0, "0x30", QString("0x1")}, {"a", 1, "0x10", QString("0x1")},
                               {"b1", 2, "0x20", QString("0x1")}, {"b2", 3, "0x20", std::nullopt}};
    key.sortVector(slotList);
    std::vector<QString> names;
    for (const Slot& s : slotList)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<QString>{"a", "b1", "b2", "c"}));

    // Intervals are appended and wrap modulo 2^32.
    std::vector<Interval> intervals = {{1, 2}};
    std::vector<Slot> wrapping = {{"w", 0, "0xfffff000", QString("0x2000")}};
    // fillVectorInterval appends behind the existing {1, 2}; 0xfffff000 plus 0x2000 is
    // 0x100001000, which kept to 32 bits gives the end 0x1000, below the start.
    key.fillVectorInterval(wrapping, intervals);
    ASSERT_EQ(intervals.size(), 2u);
    EXPECT_EQ(intervals[1].start, 0xFFFFF000u);
    EXPECT_EQ(intervals[1].end, 0x1000u);
}

// fillDependencyVectorSlot gathers, from a given item index on, the slots a user would be shown,
// leaving out slots switched off by a dependency, reserved ones and a start without a size item,
// and copies Execution and Download slots into their own lists; fillDependencyVectorUlkSlot does
// the same for ULK slots.
TEST_F(TemplateTest, ShownSlotsFollowTheSwitches)
{
    Ulkey key;
    ASSERT_TRUE(parse(key, kAreas + "<Bool><Name>Use B</Name></Bool>"
                               + slotItem("A", "0", "start#0", "<TypeSlot>Execution</TypeSlot>")
                               + slotItem("AS", "0x1000", "size#0")
                               + slotItem("B", "0x2000", "start#1", "<Dependency>Use B</Dependency><TypeSlot>Download</TypeSlot>")
                               + slotItem("BS", "0x1000", "size#1")
                               + slotItem("R", "0x4000", "start#2", "<Reserved/>") + slotItem("RS", "0x1000", "size#2")
                               + slotItem("C", "0x6000", "start#3") // no size: dropped
                               + ulkSlotItem("K", "0x800", "start#0", "<Dependency>Use B</Dependency>")
                               + ulkSlotItem("KS", "0x400", "size#0")));
    std::vector<Slot> shown, execution, download, shownUlk;
    ASSERT_TRUE(key.fillDependencyVectorSlot(0, shown, execution, download));
    ASSERT_TRUE(key.fillDependencyVectorUlkSlot(0, shownUlk));
    // With Use B off, B and K stay out, R is reserved and C has no size, so only A remains, and A
    // is also the one Execution slot.
    EXPECT_EQ(describe(shown), (std::vector<std::string>{"A#0 0x8000000 0x1000"}));
    EXPECT_EQ(describe(execution), (std::vector<std::string>{"A#0 0x8000000 0x1000"}));
    EXPECT_TRUE(download.empty());
    EXPECT_TRUE(shownUlk.empty());

    // Switching the Bool item on brings its slots in.
    for (ObDataItem& item : key.items)
        if (item.dataDependency)
            item.dataEnabled = true;
    // Shown and execution are emptied before filling again; download and shownUlk came back empty
    // from the first pass.
    shown.clear();
    execution.clear();
    ASSERT_TRUE(key.fillDependencyVectorSlot(0, shown, execution, download));
    ASSERT_TRUE(key.fillDependencyVectorUlkSlot(0, shownUlk));
    EXPECT_EQ(describe(shown), (std::vector<std::string>{"A#0 0x8000000 0x1000", "B#1 0x8002000 0x1000"}));
    EXPECT_EQ(describe(download), (std::vector<std::string>{"B#1 0x8002000 0x1000"}));
    EXPECT_EQ(describe(shownUlk), (std::vector<std::string>{"K#0 0xc000800 0x400"}));

    // Starting further on, the earlier items give nothing.
    shown.clear();
    // Index 3 lies past A and its size item, so only B is shown.
    ASSERT_TRUE(key.fillDependencyVectorSlot(3, shown, execution, download));
    EXPECT_EQ(describe(shown), (std::vector<std::string>{"B#1 0x8002000 0x1000"}));
}

TEST_F(TemplateTest, SwitchedOffStartStillTakesNoSizeWhileOtherSlotsDo)
{
    // The size item of a switched-off start item sizes the slot of the same
    // index that another start item placed.
    Ulkey key;
    // B depends on X, which no item is named, so it is switched off, yet the size item S of index
    // 0 still gives A its size 0x1000.
    ASSERT_TRUE(parse(key, kAreas + slotItem("A", "0", "start#0")
                               + slotItem("B", "0x2000", "start#0", "<Dependency>X</Dependency>")
                               + slotItem("S", "0x1000", "size#0")));
    std::vector<Slot> shown, execution, download;
    key.fillDependencyVectorSlot(0, shown, execution, download);
    EXPECT_EQ(describe(shown), (std::vector<std::string>{"A#0 0x8000000 0x1000"}));
}

// With no area keys in the XML, both fills succeed and show nothing, and none of the flash, ULK or
// auth area counts as present.
TEST_F(TemplateTest, NoAreaNoShownSlots)
{
    Ulkey key;
    ASSERT_TRUE(parse(key, slotItem("A", "0", "start#0") + slotItem("S", "0x1000", "size#0")));
    std::vector<Slot> shown, execution, download;
    EXPECT_TRUE(key.fillDependencyVectorSlot(0, shown, execution, download));
    EXPECT_TRUE(key.fillDependencyVectorUlkSlot(0, shown));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(key.flashExist(key.flashKeys) == false && key.ulkExist(key.ulkKeys) == false
                && key.authUlkExist(key.authUlkKeys) == false);
}

} // namespace
