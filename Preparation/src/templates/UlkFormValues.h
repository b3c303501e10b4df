// What the ULK key-file writer reads of the ULkey page's form, and what it
// shows there after a write. The page implements it, so that the writer
// lives in the library and never touches a widget itself.
#pragma once

#include <QString>

#include <vector>

#include "Slot.h"

// What the writer reads of the ULK form, row lists in form order: the n-th
// editor (Text rows and shown Data rows that are not Reserved), the n-th
// check box (shown Bool rows), the n-th combo box (shown List rows), the
// n-th key path (shown File rows).
class UlkFormValues {
public:
    virtual ~UlkFormValues() = default;
    virtual QString editorText(int row) const = 0;
    virtual bool checkBoxChecked(int row) const = 0;
    virtual QString comboText(int row) const = 0;
    // The key path that the n-th File row (shown File rows) shows.
    virtual QString fileText(int row) const = 0;
    // The three level digits of the debug-permission table built last.
    virtual void permissionDigits(QString& regression, QString& secure, QString& nonSecure) const = 0;
    // True while the debug-permission table built last cannot show the
    // template's value and the user has not changed it: the template's
    // value is written then, as the command line writes it.
    virtual bool permissionKeepsTemplate() const = 0;
    virtual QString outputPath() const = 0;
    // The payload size of the file about to be written.
    virtual void showPayloadSize(int size) = 0;
    // The slots of the switched-on items after a successful write.
    virtual void showSlots(const std::vector<Slot>& flash, const std::vector<Slot>& ulk) = 0;
};
