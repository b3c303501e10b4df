// One memory slot of a ULK template: a piece of the flash or ULK area whose
// start and size two Data items give ("start#N" and "size#N").
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

struct Slot {
    QString name;                // owning Data item's name without "offset"/"Offset"
    std::int32_t index = 0;      // N of the item's "start#N" or "size#N" tag
    QString start;               // absolute start, "0x" + lower-case hexadecimal
    std::optional<QString> size; // "0x" + lower-case hexadecimal; absent until the size item is read
};
