// One item of an MCUboot image template: a parameter of the imgtool command
// line ("Param") or the output file ("Output"). Any other child node of the
// template's McubootFormat element also becomes an item, with only its type
// set. A text field is absent when its element was missing and empty when
// the element was present without text.
#pragma once

#include "McuBootEditor.h"
#include "ObDataItem.h"

#include <cstdint>

struct McuBootItem {
    // The element name, or for a Param with a Type child that child's text
    // ("File", "Data", "Dependency", ...).
    TemplateText type;
    TemplateText name;
    TemplateText command; // the imgtool option, e.g. "-k"; absent for a positional value
    // 1 switched on, 0 switched off, 2 a Param without an Enable element
    // (counts as on); 0 for every item other than a Param.
    std::int32_t enable = 0;
    TemplateText defaultValue;
    bool hidden = false;
    TemplateText value; // replaced by generation with the value used
    TemplateText tooltip;
    TemplateText link; // present: the value comes from the linked ULK template
    TemplateText outputName;
    TemplateText outputDefault;
    TemplateText outputValue; // replaced by generation with the output used

    // Mode 0: the line editor of this item's own row on the Image Gen page
    // (not owned); none for an item the page shows no row for.
    McuBootEditor* editor = nullptr;
    // A Dependency item's image number and comma (the first two characters
    // of its value), set by the page for its row and by generation for a
    // hidden item; each item keeps its own.
    TemplateText dependencyPrefix;
};
