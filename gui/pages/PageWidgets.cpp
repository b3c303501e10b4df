/*
 * Builds the widgets and layouts that the package pages share, and converts values for their
 * tables. Each builder creates its widgets with new and returns them either unparented or inside a
 * layout or group it made, so they belong to whatever the page adds them to. Builders with a
 * pointer-reference argument also hand back an inner widget the page must keep, such as the combo
 * box, the tab widget or the button box. The tool-tip and resize behaviours are event filters
 * parented to the widget they watch, so each lives and dies with that widget. The conversion
 * helpers at the end keep no state except one shared icon provider.
 */
#include "PageWidgets.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include "FileRecords.h"
#include "pages/ResizeFilter.h"

namespace PageWidgets {

// Unparented until a layout adds it, like every widget the builders below return.
QFrame* separatorLine()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* mcuLabel()
{
    auto* label = new QLabel(QStringLiteral("Microcontroller"));
    // Only the horizontal policy changes: Maximum holds the label to its size hint, so any spare
    // width in the row goes elsewhere and not between label and box.
    label->setSizePolicy(QSizePolicy::Maximum, label->sizePolicy().verticalPolicy());
    return label;
}

// `combo` receives the new box so that the page can connect to it. The trailing stretch takes the
// spare width, so label and box stay packed at the left, and the box is capped at 150 pixels
// however long its items are.
QHBoxLayout* mcuRow(QComboBox*& combo, const QStringList& items)
{
    combo = new QComboBox;
    combo->setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    combo->setMaximumWidth(150);
    combo->addItems(items);
    auto* row = new QHBoxLayout;
    row->addWidget(mcuLabel());
    row->addWidget(combo);
    row->setAlignment(Qt::AlignLeft);
    row->addStretch();
    return row;
}

QGroupBox* infoGroup(QTabWidget*& tabs)
{
    auto* group = new QGroupBox;
    group->setObjectName(QStringLiteral("infoGr"));
    tabs = new QTabWidget;
    // The filter is parented to `tabs`, so it is deleted with the tab widget. On each resize it
    // restyles the tabs to half the new width each.
    tabs->installEventFilter(new ResizeFilterInf(tabs));
    (new QVBoxLayout(group))->addWidget(tabs);
    return group;
}

QWidget* infoTab(QVBoxLayout*& layout)
{
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("InfoTab"));
    // The layout is installed on the tab at once, so any widget later added to `layout` becomes a
    // child of the tab.
    layout = new QVBoxLayout(tab);
    return tab;
}

void addInfoTables(QVBoxLayout* layout, QTableWidget* overview, QTableWidget* segments)
{
    layout->addWidget(new QLabel(QStringLiteral("Overview")));
    layout->addWidget(overview);
    layout->addWidget(new QLabel(QStringLiteral("Segments")));
    layout->addWidget(segments);
}

QPushButton* generateButton(QDialogButtonBox*& box, const QString& text)
{
    box = new QDialogButtonBox;
    // The button belongs to the new box. The style sheet fixes it at 40 by 150 pixels whatever its
    // text.
    QPushButton* button = box->addButton(text, QDialogButtonBox::AcceptRole);
    button->setStyleSheet(QStringLiteral("height: 40px;width: 150px;"));
    return button;
}

// The stretch factors share spare width between the two groups. With the defaults 1 and 0, all of
// it goes to the input group. The new layout is installed on `page`, which then owns every widget
// passed in.
QVBoxLayout* pageLayout(QWidget* page, QGroupBox* input, QGroupBox* info, QDialogButtonBox* buttons,
                        int inputStretch, int infoStretch)
{
    auto* groups = new QHBoxLayout;
    groups->addWidget(input, inputStretch);
    groups->addWidget(info, infoStretch);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(groups);
    layout->addWidget(buttons);
    return layout;
}

QPushButton* folderButton(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setMinimumWidth(130);
    return button;
}

QListView* fileListView(QStandardItemModel* model)
{
    auto* view = new QListView;
    view->setModel(model);
    // A single selection matches currentListRow, which reads only one current index.
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return view;
}

QPushButton* listButton(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setMinimumHeight(15);
    return button;
}

QHBoxLayout* listRow(QLabel* label, QListView* list, QPushButton* add, QPushButton* remove)
{
    // The stretch under the two buttons keeps them at the top of their column, level with the
    // start of the list.
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(list);
    row->addLayout(buttons);
    return row;
}

namespace {

// Shows a field's whole text under its tool tip when the field is too narrow
// to show it all.
class FullTextToolTip : public QObject {
public:
    // Parented to the field, the filter is deleted with it, so no page has to remove it.
    explicit FullTextToolTip(QLineEdit* edit) : QObject(edit), edit_(edit) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only tool-tip events of the watched field are handled; every other event passes on
        // untouched.
        if (watched != edit_ || event->type() != QEvent::ToolTip)
            return false;
        const QString text = edit_->text();
        // The room for text is the content width less twice the left text margin and 4 more
        // pixels. For example, a 200-pixel content rectangle with 2-pixel margins leaves 192
        // pixels.
        const int room = edit_->contentsRect().width() - 2 * edit_->textMargins().left() - 4;
        // An empty text, or one that fits, falls back to the normal tool tip, so a short value
        // shows only the field's own tip.
        if (text.isEmpty() || edit_->fontMetrics().horizontalAdvance(text) <= room)
            return false;
        const QString hint = edit_->toolTip();
        const auto* help = static_cast<QHelpEvent*>(event);
        // The field's own tip comes first with a line break, then the whole text. Returning true
        // consumes the event, so the default tip does not replace this one.
        QToolTip::showText(help->globalPos(), hint.isEmpty() ? text : hint + QLatin1Char('\n') + text, edit_);
        return true;
    }

private:
    QLineEdit* edit_;
};

} // namespace

void showFullTextInToolTip(QLineEdit* edit)
{
    edit->installEventFilter(new FullTextToolTip(edit));
}

QHBoxLayout* rowOf(std::initializer_list<QWidget*> widgets, bool stretch)
{
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets)
        row->addWidget(widget);
    if (stretch)
        row->addStretch();
    return row;
}

QHBoxLayout* fieldRow(QLabel* label, QLineEdit* edit, QPushButton* open, QPushButton* generate)
{
    showFullTextInToolTip(edit);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(edit);
    row->addWidget(open);
    // A null `generate` leaves the row with three widgets.
    if (generate)
        row->addWidget(generate);
    return row;
}

void addLabelledRow(QVBoxLayout* input, QLabel* label, std::initializer_list<QWidget*> widgets)
{
    input->addWidget(label);
    input->addLayout(rowOf(widgets));
}

QVBoxLayout* imageValuesRow(QSpinBox* version, QCheckBox* hash, QLineEdit* ram, QLineEdit* token)
{
    // The spin box then refuses any version outside 0 to 255.
    version->setRange(0, 255);
    // Each field wide enough for its usual value (a RAM size such as
    // 0x1E000, an address such as 0x0801E000) with the frame's margins, and
    // never under 40 pixels.
    ram->setMinimumWidth(std::max(40, ram->fontMetrics().horizontalAdvance(QStringLiteral("0x1E000")) + 10));
    token->setMinimumWidth(std::max(40, token->fontMetrics().horizontalAdvance(QStringLiteral("0x0801E000")) + 10));
    // Preferred lets both fields grow past their minimums when there is room, but never shrink
    // below the widths set above.
    for (QLineEdit* edit : {ram, token})
        edit->setSizePolicy(QSizePolicy::Preferred, edit->sizePolicy().verticalPolicy());
    const auto rowLabel = [](const char* text) {
        auto* label = new QLabel(QLatin1String(text));
        label->setStyleSheet(QStringLiteral("QLabel { padding: 4px 1px; }"));
        // Where fonts run wide, a label breaks onto a second line rather
        // than being cut.
        label->setWordWrap(true);
        return label;
    };
    // Two lines: in one, the four labels outgrow the input group beside
    // the open side panel and get cut.
    auto* imageRow = new QHBoxLayout;
    imageRow->addWidget(rowLabel("Image version"));
    imageRow->addWidget(version);
    imageRow->addSpacing(20);
    imageRow->addWidget(rowLabel("Generate Hash"));
    imageRow->addWidget(hash);
    // Only the first line ends in a stretch, which packs version and hash to the left. The second
    // line has none, so its two fields share its spare width.
    imageRow->addStretch(1);
    auto* multiImageRow = new QHBoxLayout;
    multiImageRow->addWidget(rowLabel("Available RAM size (Byte)"));
    multiImageRow->addWidget(ram);
    multiImageRow->addSpacing(20);
    multiImageRow->addWidget(rowLabel("Continuation token address"));
    multiImageRow->addWidget(token);
    auto* rows = new QVBoxLayout;
    rows->addLayout(imageRow);
    rows->addLayout(multiImageRow);
    return rows;
}

QTableWidget* overviewTable(const QStringList& rows)
{
    // One row per name in `rows` and one value column that fills the width.
    auto* table = new QTableWidget(rows.size(), 1);
    table->setVerticalHeaderLabels(rows);
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setMinimumWidth(120);
    table->setAlternatingRowColors(true);
    table->setMaximumHeight(92);
    // Three rows fill the 92 pixels without a scroll bar.
    table->verticalHeader()->setDefaultSectionSize(29);
    // With the scroll bar always off, rows beyond the three that fit the height are clipped rather
    // than scrolled to.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return table;
}

QTableWidget* overviewRowTable(const QStringList& columns, const QVector<int>& widths)
{
    // A single row, with one column per name in `columns`.
    auto* table = new QTableWidget(1, columns.size());
    table->setHorizontalHeaderLabels(columns);
    table->verticalHeader()->hide();
    // Long column names wrap onto a second line so that all six columns
    // fit the information group at the window's minimum width.
    QHeaderView* header = table->horizontalHeader();
    // The style passes these flags on to the text drawing, which wraps.
    header->setDefaultAlignment(Qt::Alignment(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
    // Two text lines plus 12 pixels, so a wrapped name shows both of its lines. With a 15-pixel
    // line spacing the header is 42 pixels high.
    header->setFixedHeight(2 * header->fontMetrics().lineSpacing() + 12);
    // Widths apply to the first columns in order; columns beyond `widths` keep their default
    // width.
    for (int i = 0; i < widths.size(); ++i)
        table->setColumnWidth(i, widths[i]);
    table->setAlternatingRowColors(true);
    table->setMinimumHeight(70);
    table->setMaximumHeight(90);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return table;
}

QTableWidget* segmentTable(const QStringList& columns, const QVector<int>& widths)
{
    // The table starts with no rows, and pages append one per segment. The last column takes
    // whatever width the set widths leave.
    auto* table = new QTableWidget(0, columns.size());
    table->setHorizontalHeaderLabels(columns);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < widths.size(); ++i)
        table->setColumnWidth(i, widths[i]);
    table->setAlternatingRowColors(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return table;
}

QTableWidgetItem* centredItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    // Narrow columns elide their values; the tool tip shows them whole.
    item->setToolTip(text);
    return item;
}

void appendListRow(QStandardItemModel* model, const QString& path)
{
    // One static icon provider, created on first use, serves every call.
    static const QFileIconProvider icons;
    const QFileInfo info(path);
    // The item holds only the icon and the file name. The full path is not kept in the model.
    model->appendRow(new QStandardItem(icons.icon(info), info.fileName()));
}

int currentListRow(QListView* view)
{
    const QModelIndex current = view->selectionModel()->currentIndex();
    // -1 when nothing is current, as in an empty list.
    return current.isValid() ? current.row() : -1;
}

QString hexAddress(std::uint32_t address)
{
    // There is no zero padding, so 0x800 reads "0x800" and not "0x00000800".
    return QStringLiteral("0x") + QString::number(address, 16);
}

// The names here and the types that isFirmwareType accepts differ: ULK has a name but is not a
// firmware type.
QString firmwareTypeText(std::uint32_t type)
{
    switch (type) {
    case FileTypeRaw:
        return QStringLiteral("Binary");
    case FileTypeIntelHex:
        return QStringLiteral("Intel Hex");
    case FileTypeSRecord:
        return QStringLiteral("S-Record");
    case FileTypeElf:
        return QStringLiteral("ELF");
    case FileTypeUlk:
        return QStringLiteral("ULK");
    default:
        return QStringLiteral("Not supported");
    }
}

bool isFirmwareType(std::uint32_t type)
{
    // A type added to firmwareTypeText is not added here, or the other way round.
    return type == FileTypeRaw || type == FileTypeIntelHex || type == FileTypeSRecord || type == FileTypeElf;
}

bool parseNumber(const QString& text, std::uint32_t& value)
{
    bool ok = false;
    // Base 0 lets toUInt choose the base from the prefix: "0x1E000" gives 122880, "010" gives 8
    // and "10" gives 10. A negative text, a value over 32 bits or any stray character fails, and
    // `value` then keeps its old contents.
    const uint number = text.trimmed().toUInt(&ok, 0);
    if (ok)
        value = number;
    return ok;
}

QString sizeText(qint64 size, int digits)
{
    // Below 1024 the exact byte count. Otherwise the size in KB or MB, so 1536 gives "1.5 KB" and
    // 3145728 gives "3 MB". For very large quotients, format 'g' may switch to exponent notation,
    // as in "9.54e+05 MB".
    if (size < 1024)
        return QString::number(size) + QStringLiteral(" B");
    if (size < 1048576)
        return QString::number(static_cast<double>(size) / 1024, 'g', digits) + QStringLiteral(" KB");
    return QString::number(static_cast<double>(size) / 1048576, 'g', digits) + QStringLiteral(" MB");
}

} // namespace PageWidgets
