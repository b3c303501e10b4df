// One region of the permissions mask of a debug-authentication certificate
// template: a named group of bit fields.
#pragma once

#include "Biit.h"
#include "TemplateText.h"

#include <vector>

struct regionDA {
    TemplateText name;
    TemplateText hidden;
    TemplateText toolTip;
    std::vector<Biit> bits; // in document order
};
