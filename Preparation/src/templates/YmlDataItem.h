// One item (one child node of "Root") of a debug-authentication certificate
// template. A single record serves every item element: each record fills
// only the fields of its own element and leaves all others absent or empty.
// A node that is no known item keeps only its kind.
#pragma once

#include "TemplateText.h"
#include "regionDA.h"

#include <QString>

#include <vector>

struct YmlDataItem {
    TemplateText kind; // the node's name

    TemplateText issuerKey;
    TemplateText issuerKeyHidden;
    TemplateText issuerKeyToolTip;

    TemplateText subjectKey;
    TemplateText subjectKeyHidden;
    TemplateText subjectKeyToolTip;

    std::vector<QString> roleValues;
    TemplateText roleHidden;
    TemplateText roleToolTip;

    std::vector<QString> usageValues;
    TemplateText usageHidden;
    TemplateText usageToolTip;

    TemplateText lifecycleName;
    TemplateText lifecycleDefault;
    std::vector<QString> lifecycleValues;
    TemplateText lifecycleHidden;
    TemplateText lifecycleToolTip;

    TemplateText implementationValue;
    TemplateText implementationHidden;
    TemplateText implementationToolTip;

    TemplateText oemConstraintValue;
    TemplateText oemConstraintHidden;
    TemplateText oemConstraintToolTip;

    TemplateText socIdValue;
    TemplateText socIdHidden;
    TemplateText socIdToolTip;

    TemplateText socClassDefault;
    TemplateText socClassHidden;
    TemplateText socClassToolTip;

    TemplateText nBit;
    std::vector<regionDA> regions; // in document order
};
