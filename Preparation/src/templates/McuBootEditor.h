// A line editor of the graphical Image Gen page as the MCUboot generator
// reads it in mode 0. The page wraps its widgets in this interface so that
// the library itself holds no widget code.
#pragma once

#include <QString>

class McuBootEditor {
public:
    virtual ~McuBootEditor() = default;
    virtual QString text() const = 0;
    // A parameter switched off on the page has a disabled editor.
    virtual bool isEnabled() const = 0;
};
