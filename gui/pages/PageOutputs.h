// The one writing step of every page. A page names what its run reads and
// writes (RunFiles) and gets its outputs checked before any work, question
// or tool: an output that names another file of the run, a folder in an
// output's place or an output in a folder that does not exist is refused,
// with one box (or the page's own words) for the first refusal. The files
// a page writes itself are written through the same object, as a set
// (AtomicFileSet, with its record) or one file (AtomicFileWriter), and only
// when they are outputs it checked: a page cannot write a file without the
// check. Pages whose files are written by the library or an external tool
// run that only once `refused()` said no.
#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "AtomicFileSet.h"
#include "AtomicFileWriter.h"
#include "RunFiles.h"

class PageContext;

class PageOutputs {
public:
    // One refusal: the clash of two files of the run (`text` says it), an
    // output that is a folder, or an output whose folder does not exist.
    struct Refusal {
        enum class Kind { Clash, Folder, MissingFolder };
        Kind kind;
        QString path; // the output refused (empty for a clash)
        QString role; // its role in the run
        QString text; // the clash's text
    };
    // How a page words a refusal; without one, the shared "Error" boxes.
    using Report = std::function<void(const Refusal&)>;

    // Checks `files`. The files in `ownFolders` are written into a folder
    // that the run makes itself (a tool's log): only the clash is checked
    // for them.
    PageOutputs(const PageContext& context, const RunFiles& files, const QStringList& ownFolders = QStringList(),
                const Report& report = Report());

    // The check itself, for a writer that runs without a page: the first
    // refusal of `files` into `refusal`; false when there is none.
    static bool firstRefusal(const RunFiles& files, const QStringList& ownFolders, Refusal& refusal);

    // True when an output was refused (and said so): nothing may be done.
    bool refused() const { return refused_; }

    // Writes `set`, each of whose files must be an output checked here;
    // otherwise nothing is written and the box says which file was not.
    AtomicFileWriter::Result write(AtomicFileSet& set, int* failedIndex = nullptr) const;
    // Writes one checked output as AtomicFileWriter::write does.
    AtomicFileWriter::Result write(const QString& path, const QByteArray& bytes,
                                   const AtomicFileWriter::Check& check = AtomicFileWriter::Check()) const;

private:
    bool unchecked(const QStringList& paths) const;

    const PageContext& context_;
    RunFiles files_;
    bool refused_ = false;
};
