// The package viewer: reads a KPV or KPVx package back from disk and lists
// its areas in the "KPV information" or "KPVx information" tab.
#include "pages/PackageViewer.h"

#include <memory>

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "AtomicFileWriter.h"
#include "FileKPV.h"
#include "PackageFormat.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"

namespace {

// How one kind of package area is shown: the letter stored in an area's areaType, the name for the
// Type column, and the cell's background and text colours.
struct AreaLook {
    char letter;
    const char* type;
    QColor background;
    QColor text;
};

// Firmware rows in the colour of a selected tab; modules in teal.
const AreaLook kAreaLooks[] = {
    {'F', "Firmware", PageWidgets::kLightAccent, Qt::white},
    {'E', "External", PageWidgets::kDarkBlue, Qt::white},
    {'O', "ULkey", PageWidgets::kDarkBlue, Qt::white},
    {'C', "Configuration", QColor(0xb0, 0x30, 0x90), Qt::white},
    {'K', "Key", QColor(0xb0, 0x30, 0x90), Qt::white},
    {'M', "Module", QColor(0x1a, 0x7a, 0x70), Qt::white},
    {'P', "Pause", QColor(0xd8, 0xd8, 0xd8), Qt::black},
    {'R', "Resume", QColor(0xd8, 0xd8, 0xd8), Qt::black},
    {'S', "SKPV", QColor(0xf5, 0xd9, 0x3b), Qt::black},
};

// Linear search of kAreaLooks by letter, first match wins; a letter without an entry gets one
// shared fallback look with an empty name, a white background and black text.
const AreaLook& areaLook(char letter)
{
    for (const AreaLook& look : kAreaLooks) {
        if (look.letter == letter)
            return look;
    }
    // The reader refuses every other letter; shown plainly all the same.
    static const AreaLook unknown{'?', "", Qt::white, Qt::black};
    return unknown;
}

// Every cell of both tables is built here: centred text in the look's colours. The table takes
// ownership of the item once setItem places it.
QTableWidgetItem* areaCell(const QString& text, const AreaLook& look)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(look.background);
    item->setForeground(look.text);
    return item;
}

} // namespace

// The overview differs by kind: a KPV package lists three facts down one column, a KPVx package
// six facts across one row with the given column widths. Both share the same segment table and,
// below it, the parse row of label, edit and Browse button.
PackageViewer::PackageViewer(Kind kind, PageContext& context, QWidget* parent)
    : QWidget(parent), kind(kind), context(context)
{
    using namespace PageWidgets;
    setObjectName(QStringLiteral("InfoTab"));
    // A widget class of its own paints its style-sheet background only when
    // asked to, as a plain QWidget tab does.
    setAttribute(Qt::WA_StyledBackground, true);
    const bool kpv = kind == Kind::Kpv;
    if (kpv) {
        overview = overviewTable({"File name", "Size", "Protocol version"});
    } else {
        overview = overviewRowTable(
            {"File name", "Size", "Image version", "Internal segments", "External segments", "Total segments"},
            {84, 58, 58, 70, 70, 70});
    }
    segments = segmentTable({"Index", "Type", "Size", "Address"}, {50, 100});
    parseEdit = new QLineEdit;
    browse = new QPushButton(QStringLiteral("Browse"));
    auto* layout = new QVBoxLayout(this);
    addInfoTables(layout, overview, segments);
    auto* parseRow = new QHBoxLayout;
    parseRow->addWidget(new QLabel(kpv ? QStringLiteral("Parse KPV file") : QStringLiteral("Parse KPVx file")));
    parseRow->addWidget(parseEdit);
    parseRow->addWidget(browse);
    layout->addLayout(parseRow);
}

PackageViewer::~PackageViewer() = default;

void PackageViewer::clear()
{
    // clearContents empties the cells but keeps the row count; only the segment table loses its
    // rows, so the overview keeps its fixed shape.
    overview->clearContents();
    segments->clearContents();
    segments->setRowCount(0);
}

QString PackageViewer::areaTypeName(char letter)
{
    // An empty name for a letter without an entry.
    return QLatin1String(areaLook(letter).type);
}

bool PackageViewer::choosePackage()
{
    const QString path = context.chooseFile(kind == Kind::Kpv ? QStringLiteral("kpv files (*.kpv)")
                                                              : QStringLiteral("kpvx files (*.kpvx)"));
    // An empty path means the dialog was cancelled; the edit then keeps its earlier text.
    if (path.isEmpty())
        return false;
    parseEdit->setText(path);
    return true;
}

bool PackageViewer::view(const QString& path)
{
    using PageWidgets::sizeText;
    // A missing file is refused before any loading step runs; the message names KPV for both
    // kinds.
    if (!QFileInfo::exists(path)) {
        context.error(QStringLiteral("Failure to parse KPV file, image doesn't exist."));
        return false;
    }
    context.runPackageViewSteps();
    std::unique_ptr<FileType> loaded;
    std::unique_ptr<FileKPV> package;
    // A file that loads as another kind of record is treated like one that fails to load: the
    // tables are emptied and the call returns false.
    if (context.loadRecord(path, loaded) && loaded->type == FileTypeKpv)
        package = takeRecord<FileKPV>(loaded);
    loaded.reset();
    if (!package) {
        clear();
        return false;
    }
    const int count = static_cast<int>(package->segmentCount());

    const QFileInfo info(path);
    clear();
    if (kind == Kind::Kpv) {
        auto* name = new QTableWidgetItem(info.fileName());
        name->setToolTip(info.fileName());
        overview->setItem(0, 0, name);
        overview->setItem(1, 0, new QTableWidgetItem(sizeText(info.size())));
        // The protocol version is always shown as "01", as is the image version in the KPVx row.
        overview->setItem(2, 0, new QTableWidgetItem(QStringLiteral("01")));
    } else {
        // Tallies firmware ('F') and external ('E') areas for the KPVx row; other letters count
        // only in the total. Example: areas F, E, E, M give 1, 2 and 4.
        int firmwareAreas = 0;
        int externalAreas = 0;
        for (int i = 0; i < count; ++i) {
            const char letter = package->areas[static_cast<std::size_t>(i)].areaType;
            firmwareAreas += letter == 'F';
            externalAreas += letter == 'E';
        }
        const QStringList values{info.fileName(),
                                 sizeText(info.size()),
                                 QStringLiteral("01"),
                                 QString::number(firmwareAreas),
                                 QString::number(externalAreas),
                                 QString::number(count)};
        // The overview row borrows the external areas' dark blue; its letter and name are never
        // shown.
        const AreaLook look{'E', "", PageWidgets::kDarkBlue, Qt::white};
        for (int column = 0; column < values.size(); ++column)
            overview->setItem(0, column, areaCell(values[column], look));
        overview->item(0, 0)->setToolTip(info.fileName());
    }

    segments->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const SegmentKPV& area = package->areas[static_cast<std::size_t>(i)];
        const AreaLook& look = areaLook(area.areaType);
        // An external area's size leaves out its information block.
        const std::uint32_t shown =
            area.areaType == 'E' && area.size >= PackageFormat::kExternalInfoBlockSize
                ? area.size - PackageFormat::kExternalInfoBlockSize
                : area.size;
        // Rows are numbered from 1; addresses are written in uppercase hexadecimal with a 0x
        // prefix, 4096 as 0x1000.
        segments->setItem(i, 0, areaCell(QString::number(i + 1), look));
        segments->setItem(i, 1, areaCell(QLatin1String(look.type), look));
        QTableWidgetItem* size = areaCell(sizeText(shown), look);
        size->setToolTip(QString::number(shown) + QStringLiteral(" Bytes"));
        segments->setItem(i, 2, size);
        segments->setItem(i, 3, areaCell(QStringLiteral("0x") + QString::number(area.address, 16).toUpper(), look));
    }
    return true;
}

bool PackageViewer::checkGenerationStart(PageContext& context, int deviceIndex, const QString& outputPath,
                                         const QString& kind)
{
    // Device index 0 counts as no product chosen.
    if (deviceIndex == 0) {
        context.error(QStringLiteral("MCU product must be selected"));
        return false;
    }
    // The suffix test is case-sensitive: with kind "KPVx" the suffix is ".kpvx", so "out.KPVX" is
    // refused.
    const QString suffix = QLatin1Char('.') + kind.toLower();
    if (!outputPath.endsWith(suffix)) {
        context.error(kind + QStringLiteral(" file must have the ") + suffix + QStringLiteral(" extension"));
        return false;
    }
    return true;
}

bool PackageViewer::writePackage(PageContext& context, const PageOutputs& outputs, const QString& outputPath,
                                 QByteArray& package, const QString& kind)
{
    // Declining the overwrite returns false without a box from here.
    if (!context.confirmOverwrite(outputPath))
        return false;

    // The package takes the output's place only once it reads back as a
    // package; until then an earlier file keeps its bytes. Only the
    // structure is checked: the areas' ciphertext is not kept.
    // The written file still bears its temporary name: the output's own
    // name tells the loader its format.
    const auto readsBack = [&context, &outputPath](const QString& path) {
        // keepPackageData is off only for the check and put back afterwards, whatever the load
        // returns, so the loader's setting for the rest of the page is unchanged. Passing
        // outputPath lets the loader choose the format from the real name rather than the
        // temporary one.
        FileManager& loader = context.fileManager;
        const bool keep = loader.keepPackageData;
        loader.keepPackageData = false;
        std::unique_ptr<FileType> loaded;
        const bool loadedOk = context.loadRecord(path, loaded, outputPath);
        loader.keepPackageData = keep;
        return loadedOk && loaded->type == FileTypeKpv;
    };
    const AtomicFileWriter::Result written = outputs.write(outputPath, package, readsBack);
    package.clear();
    // The caller's package buffer is emptied after the write whatever its result; each failed
    // result then gets its own box, and any result other than the three named falls under the
    // writing error.
    if (written == AtomicFileWriter::Result::Written)
        return true;
    if (written == AtomicFileWriter::Result::CheckFailed)
        context.error(QStringLiteral("Error while verifying the ") + kind + QStringLiteral(" file"));
    else if (written == AtomicFileWriter::Result::CannotCreate)
        context.error(QStringLiteral("Failure to create ") + kind + QStringLiteral(" file ")
                      + AtomicFileWriter::failureDetail(outputPath));
    else
        context.error(QStringLiteral("Error while writing in the ") + kind + QStringLiteral(" file ")
                      + AtomicFileWriter::failureDetail(outputPath));
    return false;
}
