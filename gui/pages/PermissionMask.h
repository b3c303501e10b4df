// The permission-mask tables that the ULK form and the certificate page
// share: a tree of regions ("Description", "Permissions Mask") whose items
// carry a 4 x 16 table each (bit numbers, field titles, vertical bit labels
// and one toggle button per bit), and the toggle rule of those buttons.
#pragma once

#include <QColor>

#include "pages/PageWidgets.h"

class QPushButton;
class QTableWidget;
class QTreeWidget;

namespace PermissionMask {

// A set bit shows the dark accent, a bit cleared by a click the light one
// (the page buttons' own colour).
const QColor kSetBit = PageWidgets::kDarkBlue;
const QColor kClearedBit = PageWidgets::kLightAccent;

// Rows of a region table.
enum Row { BitNumbers = 0, Titles = 1, Labels = 2, Buttons = 3 };
constexpr int kColumns = 16;

// Two columns, "Description" and "Permissions Mask", with the region name
// column 180 pixels wide at first and the table column stretching.
void setUpTree(QTreeWidget* tree);
// A 4 x 16 table of 30-pixel rows whose columns share the width; row 0
// numbers the bits `firstBit` .. `firstBit` + 15 from right to left, row 2
// stands its labels upright and is 2.5 rows high.
void setUpTable(QTableWidget* table, int firstBit);
// A bit button reading "0", 30 to 190 pixels wide.
QPushButton* bitButton();
// Shows `button` as a set bit ("1", dark accent).
void setBit(QPushButton* button);
// A button that is not "0" becomes "0" with the light accent; "0" becomes
// "1" with the dark accent.
void toggleBit(QPushButton* button);

} // namespace PermissionMask
