// The item fields of one kind of slot tag: "Slot" tags place a slot in the
// flash area, "ULKSlot" tags in the ULK area. Reading the tags and
// collecting the slots work the same for both kinds through these fields.
#pragma once

#include "ObDataItem.h"

struct SlotTagFields {
    bool ObDataItem::*has;
    std::vector<QString> ObDataItem::*tags;
    std::int32_t ObDataItem::*index;
    bool ObDataItem::*isStart;
    bool ObDataItem::*usesValue;
    TemplateText ObDataItem::*owner;
    bool ObDataItem::*otherKindHas; // the item already has tags of the other kind

    static const SlotTagFields& flash()
    {
        static const SlotTagFields fields{&ObDataItem::hasSlot,       &ObDataItem::slotTags,
                                          &ObDataItem::slotIndex,     &ObDataItem::slotIsStart,
                                          &ObDataItem::slotUsesValue, &ObDataItem::slotOwner,
                                          &ObDataItem::hasUlkSlot};
        return fields;
    }
    static const SlotTagFields& ulk()
    {
        static const SlotTagFields fields{&ObDataItem::hasUlkSlot,       &ObDataItem::ulkSlotTags,
                                          &ObDataItem::ulkSlotIndex,     &ObDataItem::ulkSlotIsStart,
                                          &ObDataItem::ulkSlotUsesValue, &ObDataItem::ulkSlotOwner,
                                          &ObDataItem::hasSlot};
        return fields;
    }
};

// The number after the first "#" of a slot tag; 0 when no digit follows or
// the number does not fit.
std::int32_t slotTagIndex(const QString& tag);
