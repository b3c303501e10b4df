// One bit field of a permissions-mask region of a debug-authentication
// certificate template. Offsets and widths stay texts; the certificate page
// reads them as numbers.
#pragma once

#include "TemplateText.h"

#include <QString>

#include <vector>

struct Biit {
    TemplateText name;
    TemplateText bitOffset;
    TemplateText bitWidth;
    std::vector<QString> values; // the "Val" texts of the bit's "Values"
};
