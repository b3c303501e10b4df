// One item of a ULK key-configuration template: a value, a permission mask,
// a choice, a key file, a text or the output file. Each item fills only the
// fields of its own kind; every other field stays absent, zero or false.
// A text field is absent (no value) when its element was missing from the
// template and empty when the element was present without text.
#pragma once

#include "TemplateText.h"

#include <QString>

#include <cstdint>
#include <vector>

struct ObDataItem {
    // The item's element name: "Data", "Permission", "Bool", "List", "File",
    // "Text" or "Output" (also set, but not kept, for "Info").
    TemplateText kind;

    TemplateText fileName;
    std::uint32_t fileSize = 0;
    TemplateText fileDefault;
    std::uint8_t fileAlign = 0;
    TemplateText fileType;
    TemplateText fileKeyType;
    TemplateText fileValue;
    TemplateText fileTooltip;
    bool fileHash = false;

    TemplateText dataName;
    std::int32_t dataWidth = 0; // bytes, valid 1 to 8
    TemplateText dataDefault;
    TemplateText dataValue;
    TemplateText dataTooltip;
    bool dataReserved = false;
    // Written by the graphical page when the List or Bool item named by
    // dataDependency switches this item on or off.
    bool dataEnabled = false;

    // Flash slot tags ("start#N" / "size#N"); the item-level index and kind
    // come from the last tag.
    bool hasSlot = false;
    std::int32_t slotIndex = 0;
    bool slotIsStart = false;
    std::vector<QString> slotTags;
    bool slotUsesValue = false; // slot value from dataValue, else dataDefault
    TemplateText slotOwner;     // dataName when the Slot tag was read
    bool slotExecution = false; // TypeSlot "Execution" (false: "Download")
    bool hasTypeSlot = false;

    // ULK slot tags, the same for the ULK area.
    bool hasUlkSlot = false;
    std::int32_t ulkSlotIndex = 0;
    bool ulkSlotIsStart = false;
    std::vector<QString> ulkSlotTags;
    bool ulkSlotUsesValue = false;
    TemplateText ulkSlotOwner;

    TemplateText dataDependency;

    TemplateText permName;
    std::int32_t permWidth = 0;
    TemplateText permDefault;
    TemplateText permValue;
    TemplateText permTooltip;

    // The Text item holds a password: its value is never logged, shown in a
    // message or written back into the template.
    TemplateText textName;
    std::int32_t textWidth = 0;
    std::int32_t textMinWidth = 0;
    TemplateText textDefault;
    TemplateText textValue;
    TemplateText textTooltip;

    TemplateText boolName;
    std::int32_t boolWidth = 0;
    TemplateText boolDefault;
    TemplateText boolTrue;
    TemplateText boolFalse;
    bool boolReserved = false;
    TemplateText boolValue;
    TemplateText boolTooltip;
    TemplateText boolDependency;

    TemplateText listName;
    std::int32_t listWidth = 0;
    TemplateText listDefault;
    std::vector<QString> listValues;
    bool listReserved = false;
    TemplateText listValue;
    TemplateText listTooltip;
    TemplateText listDependency;

    TemplateText outputName;
    TemplateText outputDefault;
    TemplateText outputValue;
    TemplateText outputTooltip;

    bool hidden = false;
};
