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
    // One refusal of the run's outputs, as the library's check gives it.
    using Refusal = RunFiles::Refusal;
    // How a page words a refusal; without one, the shared "Error" boxes.
    using Report = std::function<void(const Refusal&)>;

    // Checks `files` with the library's one check (RunFiles::firstRefusal;
    // `ownFolders` as there) and says the first refusal.
    PageOutputs(const PageContext& context, const RunFiles& files, const QStringList& ownFolders = QStringList(),
                const Report& report = Report());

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
