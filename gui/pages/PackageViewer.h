// The package viewer of the KPV and KPVx pages: the "KPV information" or
// "KPVx information" tab, which reads a package back from disk and lists
// its areas, and the checked write of a freshly built package.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

class PageContext;
class PageOutputs;
class QLineEdit;
class QPushButton;
class QTableWidget;

class PackageViewer : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Kpv, Kpvx };

    PackageViewer(Kind kind, PageContext& context, QWidget* parent = nullptr);
    ~PackageViewer() override;

    QTableWidget* overview = nullptr;
    QTableWidget* segments = nullptr;
    // The "Parse ... file" field and its "Browse" button.
    QLineEdit* parseEdit = nullptr;
    QPushButton* browse = nullptr;

    // Fills the tables from the package at `path`. A missing file is
    // refused with a box and the tables keep their rows; a file that does
    // not load as a package empties them. True when the package is shown.
    bool view(const QString& path);
    // The browse dialog of the kind; a chosen path goes into `parseEdit`.
    bool choosePackage();
    void clear();
    // The name of an area by its type letter ("Firmware", "ULkey", ...);
    // empty for a letter that names no area.
    static QString areaTypeName(char letter);

    // Writes a built package of `kind` ("KPV", "KPVx") to `outputPath`
    // after the overwrite question, atomically and read back; false after
    // a box, or silently when the answer was not Yes. `package` is emptied.
    // The first checks of a package generation: a device chosen (combo
    // index not 0) and an output path with the suffix of `kind` ("KPV" takes
    // ".kpv", "KPVx" ".kpvx"). False after an "Error" box.
    static bool checkGenerationStart(PageContext& context, int deviceIndex, const QString& outputPath,
                                     const QString& kind);
    static bool writePackage(PageContext& context, const PageOutputs& outputs, const QString& outputPath,
                             QByteArray& package, const QString& kind);

private:
    Kind kind;
    PageContext& context;
};
