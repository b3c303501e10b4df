// A text read from a template element: absent (no value) when the element
// was missing, empty when it was present without text.
#pragma once

#include <QString>

#include <optional>

using TemplateText = std::optional<QString>;
