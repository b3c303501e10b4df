// Widget builders and small conversions that the package pages share: the
// rows of their input groups, the information tables and the file lists.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QTabWidget;
class QVBoxLayout;
class QWidget;
class QSpinBox;
class QStandardItemModel;
class QTableWidget;
class QTableWidgetItem;

namespace PageWidgets {

// The look's two row colours: the accent of a selected tab and dark blue.
const QColor kLightAccent(0x3a, 0xa4, 0xdc);
const QColor kDarkBlue(0x1f, 0x3f, 0x8f);

QFrame* separatorLine();
// The "Microcontroller" label, as wide as its text in the font it is shown
// with and no wider, so that the combo box stays beside it.
QLabel* mcuLabel();
// The "Microcontroller" row with a new combo box of `items` in `combo`.
QHBoxLayout* mcuRow(QComboBox*& combo, const QStringList& items);
// The information group ("infoGr") around a new tab widget in `tabs`, whose
// two tabs share its width.
QGroupBox* infoGroup(QTabWidget*& tabs);
// An information tab ("InfoTab") with its vertical layout in `layout`.
QWidget* infoTab(QVBoxLayout*& layout);
// "Overview" over `overview`, then "Segments" over `segments`.
void addInfoTables(QVBoxLayout* layout, QTableWidget* overview, QTableWidget* segments);
// A page's generate button, the accepting button of a new box in `box`.
QPushButton* generateButton(QDialogButtonBox*& box, const QString& text);
// The page's layout: the input group beside the information group, and the
// button box below them.
QVBoxLayout* pageLayout(QWidget* page, QGroupBox* input, QGroupBox* info, QDialogButtonBox* buttons,
                        int inputStretch = 1, int infoStretch = 0);
// A button that chooses an output folder ("Select folder", "Select Path"),
// wider than the look's buttons so that its text reads whole.
QPushButton* folderButton(const QString& text);
// Single selection, no editing.
QListView* fileListView(QStandardItemModel* model);
// "Add" or "Remove" beside a file list.
QPushButton* listButton(const QString& text);
// Label, list and a column of "Add" and "Remove".
QHBoxLayout* listRow(QLabel* label, QListView* list, QPushButton* add, QPushButton* remove);
// A field too narrow for its text shows the whole text in its tool tip,
// under the field's own tip.
void showFullTextInToolTip(QLineEdit* edit);
// A row of `widgets`, then a stretch when `stretch` is set.
QHBoxLayout* rowOf(std::initializer_list<QWidget*> widgets, bool stretch = false);
// Label, field, "Open" and an optional "Generate"; the field's whole text is
// at hand in its tool tip.
QHBoxLayout* fieldRow(QLabel* label, QLineEdit* edit, QPushButton* open, QPushButton* generate = nullptr);
// A label above its row of widgets, added to `input`.
void addLabelledRow(QVBoxLayout* input, QLabel* label, std::initializer_list<QWidget*> widgets);
// Two lines of the package pages: "Image version" (0 to 255) and "Generate
// Hash", then "Available RAM size (Byte)" and "Continuation token address".
QVBoxLayout* imageValuesRow(QSpinBox* version, QCheckBox* hash, QLineEdit* ram, QLineEdit* token);
// An overview table: one column of values beside the row labels.
QTableWidget* overviewTable(const QStringList& rows);
// A one-row overview table with a column per value.
QTableWidget* overviewRowTable(const QStringList& columns, const QVector<int>& widths);
QTableWidget* segmentTable(const QStringList& columns, const QVector<int>& widths);
// A centred value that shows itself whole in its tool tip.
QTableWidgetItem* centredItem(const QString& text);
// A row of the file's system icon and its file name.
void appendListRow(QStandardItemModel* model, const QString& path);
// The current row of a file list, or -1.
int currentListRow(QListView* view);
// "0x" and lower-case hexadecimal.
QString hexAddress(std::uint32_t address);
// "Binary", "Intel Hex", "S-Record", "ELF", "ULK" or "Not supported".
QString firmwareTypeText(std::uint32_t type);
// Raw binary, Intel HEX, S-record or ELF.
bool isFirmwareType(std::uint32_t type);
// A number typed into a page: 32 bits, "0x" hexadecimal, a leading "0"
// octal, otherwise decimal; blanks around it are ignored.
bool parseNumber(const QString& text, std::uint32_t& value);
// Sizes in the information tables: "1023 B", "1.5 KB", "3 MB", the
// quotient with at most `digits` significant digits.
QString sizeText(qint64 size, int digits = 3);

} // namespace PageWidgets
