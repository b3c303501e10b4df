// Memory slots of a ULK template: pieces of the flash area or of the ULK
// area that the Data items place. Each slot must lie inside its area, start
// and end on a sector boundary and not overlap its neighbour.
#include "Ulkey.h"

#include "DisplayMng.h"
#include "SlotTagFields.h"
#include "TemplateXml.h"

#include <algorithm>

namespace {

DisplayMng* display()
{
    return DisplayMng::getInstance();
}

// True only when every name in the list is among the keys, order ignored; an empty name list gives
// true.
bool hasAll(const std::vector<QString>& keys, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (std::find(keys.begin(), keys.end(), QLatin1String(name)) == keys.end())
            return false;
    return true;
}

// Slot texts are "0x" + hexadecimal; anything else counts as 0.
std::uint32_t slotNumber(const std::optional<QString>& text)
{
    return text ? static_cast<std::uint32_t>(TemplateXml::hexValue(*text).value_or(0)) : 0;
}

// Removes every "offset" when the lower-case spelling occurs, otherwise every "Offset":
// "BootOffset" gives "Boot", and "offsetOffset" gives "Offset", since only the lower-case form is
// removed then.
QString slotName(const QString& itemName)
{
    QString name = itemName;
    if (name.contains(QLatin1String("offset")))
        return name.remove(QLatin1String("offset"));
    return name.remove(QLatin1String("Offset"));
}

// Appends the contribution of one Data item to the slot lists: a start tag
// adds a slot to each list, a size tag gives its size to the slots of its
// index already collected. Flash slots also go to the execution or
// download list that the item's TypeSlot names.
void collectSlots(const ObDataItem& item, const SlotTagFields& fields, std::uint32_t areaStart,
                  std::vector<Slot>& all, std::vector<Slot>* execution, std::vector<Slot>* download)
{
    // An item without this area's flag adds nothing to any list.
    if (!(item.*fields.has))
        return;
    const TemplateText& valueText = item.*fields.usesValue ? item.dataValue : item.dataDefault;
    // A missing value text counts as 0, like any text that is not a number.
    const std::uint32_t value = static_cast<std::uint32_t>(
        TemplateXml::numberValue(valueText.value_or(QString())).value_or(0));
    const QString name = slotName(item.dataName.value_or(QString()));
    for (const QString& tag : item.*fields.tags) {
        // Slots of one tag index pair a start item with a size item.
        const std::int32_t index = slotTagIndex(tag);
        if (item.*fields.isStart) {
            // The start is an offset inside the area, so the address stored is offset plus area
            // start, kept to 32 bits: offset 0x1000 in an area at 0x08000000 gives 0x08001000. The
            // size stays absent until a size tag of the same index comes.
            const Slot slot{name, index, TemplateXml::lowerHex(std::uint32_t(value + areaStart)),
                            std::nullopt};
            all.push_back(slot);
            // Only the flash call passes an execution list; an item with TypeSlot goes to
            // execution when slotExecution is set and to download otherwise.
            if (execution && item.hasTypeSlot)
                (item.slotExecution ? *execution : *download).push_back(slot);
            continue;
        }
        // A size is stored as given, not offset by the area start. It reaches only slots already
        // collected, so a size item must come after its start item; a later size of the same index
        // replaces an earlier one.
        const QString size = TemplateXml::lowerHex(value);
        for (std::vector<Slot>* list : {&all, execution, download})
            if (list)
                for (Slot& slot : *list)
                    if (slot.index == index)
                        slot.size = size;
    }
}

// Both bounds count as inside.
bool inside(std::uint32_t address, std::uint32_t low, std::uint32_t high)
{
    return address >= low && address <= high;
}

// Area and sector alignment of every interval; a sector size of 0 aligns
// nothing.
bool checkAreaAndAlignment(const std::vector<Interval>& intervals, const std::vector<Slot>& slotList,
                           std::uint32_t areaStart, std::uint32_t areaSize, std::uint32_t sectorSize,
                           const wchar_t* outsideMessage, const wchar_t* alignmentMessage)
{
    // The end bound is inclusive, so a slot ending exactly at the area's end passes: with start
    // 0x1000 and size 0x2000, an interval ending at 0x3000 is accepted.
    const std::uint32_t areaEnd = areaStart + areaSize;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        const Interval& interval = intervals[i];
        // Intervals and slots are matched by position; a slot missing at that position leaves the
        // name empty in the message.
        const QByteArray name = i < slotList.size() ? slotList[i].name.toUtf8() : QByteArray();
        if (!inside(interval.start, areaStart, areaEnd) || !inside(interval.end, areaStart, areaEnd)) {
            display()->logMessage(Error, outsideMessage, name.constData());
            return false;
        }
        // Both ends must be multiples of the sector size: with sector 0x800, a slot at 0x1000 of
        // size 0x400 ends at 0x1400 and fails. The first failing interval stops the check with one
        // message.
        if (sectorSize == 0 || interval.start % sectorSize != 0 || interval.end % sectorSize != 0) {
            display()->logMessage(Error, alignmentMessage, name.constData());
            return false;
        }
    }
    return true;
}

// Every slot needs a size other than 0.
bool checkSizes(const std::vector<Slot>& slotList)
{
    for (const Slot& slot : slotList) {
        const QByteArray name = slot.name.toUtf8();
        // No size means no size tag of this slot's index followed its start.
        if (!slot.size) {
            display()->logMessage(Error, L"\" %s \" size is missed.", name.constData());
            return false;
        }
        // The check compares text, so only a size spelled exactly "0x0" is refused here.
        if (*slot.size == QLatin1String("0x0")) {
            display()->logMessage(Error, L" Wrong \" %s \" size value, size cannot be equal to 0.",
                                  name.constData());
            return false;
        }
    }
    return true;
}

} // namespace

bool Ulkey::flashExist(std::vector<QString>& keys)
{
    return hasAll(keys, {"FlashStart", "FlashSize", "FlashSectorSize"});
}

bool Ulkey::ulkExist(std::vector<QString>& keys)
{
    return hasAll(keys, {"ULKStart", "ULKSize", "ULKSectorSize"});
}

// Unlike the flash and ULK areas, the AuthULK area takes no sector size key.
bool Ulkey::authUlkExist(std::vector<QString>& keys)
{
    return hasAll(keys, {"AuthULKStart", "AuthULKSize"});
}

bool Ulkey::fillingSlotVector(unsigned int index, std::vector<Slot>& all, std::vector<Slot>& execution,
                              std::vector<Slot>& download)
{
    // An index past the items adds nothing; the result is true either way.
    if (index < items.size())
        collectSlots(items[index], SlotTagFields::flash(), flashStart, all, &execution, &download);
    return true;
}

bool Ulkey::fillingUlkSlotVector(unsigned int index, std::vector<Slot>& slotList)
{
    if (index < items.size())
        collectSlots(items[index], SlotTagFields::ulk(), ulkStart, slotList, nullptr, nullptr);
    return true;
}

bool Ulkey::fillDependencyVectorSlot(unsigned char from, std::vector<Slot>& all,
                                     std::vector<Slot>& execution, std::vector<Slot>& download)
{
    // Nothing is collected unless all three flash keys are present.
    if (flashExist(flashKeys))
        collectShownSlots(from, SlotTagFields::flash(), flashStart, all, &execution, &download);
    return true;
}

bool Ulkey::fillDependencyVectorUlkSlot(unsigned char from, std::vector<Slot>& slotList)
{
    if (ulkExist(ulkKeys))
        collectShownSlots(from, SlotTagFields::ulk(), ulkStart, slotList, nullptr, nullptr);
    return true;
}

void Ulkey::collectShownSlots(std::size_t from, const SlotTagFields& fields, std::uint32_t areaStart,
                              std::vector<Slot>& all, std::vector<Slot>* execution,
                              std::vector<Slot>* download)
{
    // Reserved items and start items switched off by their List or Bool
    // item give no slot; a size item still sizes a slot of its index.
    for (std::size_t i = from; i < items.size(); ++i) {
        const ObDataItem& item = items[i];
        // Reserved items are skipped whether they start or size a slot.
        if (!(item.*fields.has) || item.dataReserved
            || (item.*fields.isStart && item.dataDependency && !item.dataEnabled))
            continue;
        collectSlots(item, fields, areaStart, all, execution, download);
    }
    // Only the all list is sorted and stripped of slots left without a size; the execution and
    // download lists keep what they received.
    if (!all.empty()) {
        sortVector(all);
        all.erase(std::remove_if(all.begin(), all.end(), [](const Slot& s) { return !s.size; }),
                  all.end());
    }
}

bool Ulkey::sortVector(std::vector<Slot>& slotList)
{
    // Ascending start address; slots with equal starts keep their order.
    std::stable_sort(slotList.begin(), slotList.end(), [](const Slot& a, const Slot& b) {
        // Compares numbers, not texts, so "0x10" sorts after "0x9".
        return slotNumber(a.start) < slotNumber(b.start);
    });
    return true;
}

bool Ulkey::fillVectorInterval(std::vector<Slot>& slotList, std::vector<Interval>& intervals)
{
    for (const Slot& slot : slotList) {
        const std::uint32_t start = slotNumber(slot.start);
        // The end is start plus size, one past the last byte, kept to 32 bits: start 0x1000 and
        // size 0x800 give end 0x1800.
        intervals.push_back({start, start + slotNumber(slot.size)});
    }
    return true;
}

bool Ulkey::checkSectorAndFlashBelong(std::vector<Interval>& intervals, std::vector<Slot>& slotList)
{
    return checkAreaAndAlignment(intervals, slotList, flashStart, flashSize, flashSectorSize,
                                 L"The \"%s\" Slot is not in the Flash.",
                                 L"The Slot : \"%s\" does not respect the alignment constraint.");
}

bool Ulkey::overlapFlashSlotFunction(std::vector<Interval>& intervals, std::vector<Slot>& slotList)
{
    // Only neighbours are compared, which needs the intervals sorted by start. A slot may begin
    // exactly where the previous one ends: [0x0, 0x1000) and a slot at 0x1000 do not overlap.
    for (std::size_t i = 0; i + 1 < intervals.size(); ++i) {
        if (intervals[i + 1].start >= intervals[i].end)
            continue;
        const QByteArray first = i < slotList.size() ? slotList[i].name.toUtf8() : QByteArray();
        const QByteArray second = i + 1 < slotList.size() ? slotList[i + 1].name.toUtf8() : QByteArray();
        display()->logMessage(Error, L"Overlap between : \"%s\" and \"%s\".", first.constData(),
                              second.constData());
        return false;
    }
    return true;
}

bool Ulkey::checkOverlapFlashSlot(std::vector<Slot>& slotList)
{
    // Sorting first keeps intervals and slots in the same order, so messages name the right slots.
    sortVector(slotList);
    std::vector<Interval> intervals;
    fillVectorInterval(slotList, intervals);
    return checkSectorAndFlashBelong(intervals, slotList) && overlapFlashSlotFunction(intervals, slotList);
}

bool Ulkey::checkOverlapUlkSlot(std::vector<Slot>& slotList)
{
    sortVector(slotList);
    std::uint32_t areaStart = ulkStart;
    std::uint32_t areaSize = ulkSize;
    const wchar_t* outsideMessage = L"The \"%s\" ULKSlot is not in the ULK.";
    const wchar_t* alignmentMessage = L"The UlkSlot : \"%s\" does not respect the alignment "
                                      L"constraint. Please update your xml file with the right "
                                      L"values.";
    // With the AuthULK keys, slots must lie in the AuthULK area, and that area must itself lie in
    // the ULK. The alignment still uses the ULK sector size.
    if (authUlkExist(authUlkKeys)) {
        const std::uint32_t ulkEnd = ulkStart + ulkSize;
        if (!inside(authUlkStart, ulkStart, ulkEnd)
            || !inside(std::uint32_t(authUlkStart + authUlkSize), ulkStart, ulkEnd)) {
            display()->logMessage(Error, L"AuthULK is not in the ULK!");
            return false;
        }
        areaStart = authUlkStart;
        areaSize = authUlkSize;
        outsideMessage = L"The ULKSlot : \"%s\" is not in the ULkeys allowed area.";
        alignmentMessage = L"The ULKSlot : \"%s\" does not respect the alignment constraint.";
    }
    std::vector<Interval> intervals;
    fillVectorInterval(slotList, intervals);
    return checkAreaAndAlignment(intervals, slotList, areaStart, areaSize, ulkSectorSize,
                                 outsideMessage, alignmentMessage)
        && overlapFlashSlotFunction(intervals, slotList);
}

bool Ulkey::xmlCheck(Ulkey* key)
{
    // Name uniqueness and widths and defaults are checked before any slot is collected.
    if (!key->uniqueNameTabs(key) || !key->validWidthAndDefaultVal(key))
        return false;
    const bool flash = key->flashExist(key->flashKeys);
    const bool ulk = key->ulkExist(key->ulkKeys);
    // Every Data item counts here, reserved or switched off.
    for (unsigned int i = 0; i < key->items.size(); ++i) {
        if (flash)
            key->fillingSlotVector(i, key->flashSlots, key->executionSlots, key->downloadSlots);
        if (ulk)
            key->fillingUlkSlotVector(i, key->ulkSlots);
    }
    // A missing area leaves its list empty, and an empty list passes.
    if (!checkSizes(key->flashSlots) || !checkSizes(key->ulkSlots))
        return false;
    // Flash slots are checked for area and alignment here, not for overlap.
    if (flash && !key->flashSlots.empty()) {
        key->sortVector(key->flashSlots);
        key->fillVectorInterval(key->flashSlots, key->flashIntervals);
        // The area check runs only when the intervals match the slots one to one.
        if (key->flashIntervals.size() == key->flashSlots.size()
            && !key->checkSectorAndFlashBelong(key->flashIntervals, key->flashSlots))
            return false;
    }
    // Without complete ULK keys, or without ULK slots, the check ends successfully here.
    if (!ulk || key->ulkSlots.empty())
        return true;
    // ULK slots are checked for area, alignment and overlap together.
    return key->checkOverlapUlkSlot(key->ulkSlots);
}
