/*
 * Gates the writes of a page's run. The constructor asks RunFiles for its first refusal and
 * reports it, either through the caller's Report or through the matching PageContext box. Both
 * write overloads then return CannotCreate without touching the disk unless no refusal was found
 * and every target was registered as written. Otherwise they hand the write to AtomicFileSet or
 * AtomicFileWriter.
 */
#include "pages/PageOutputs.h"

#include <QSet>

#include "pages/PageContext.h"

PageOutputs::PageOutputs(const PageContext& context, const RunFiles& files, const QStringList& ownFolders,
                         const Report& report)
    : context_(context), files_(files)
{
    Refusal refusal;
    refused_ = files_.firstRefusal(ownFolders, refusal);
    if (!refused_)
        return;
    // A caller's Report replaces the boxes entirely; nothing else is shown.
    if (report) {
        report(refusal);
        return;
    }
    switch (refusal.kind) {
    case Refusal::Kind::Clash:
        context_.error(refusal.text);
        break;
    case Refusal::Kind::Folder:
        context_.refuseFolders({refusal.path});
        break;
    case Refusal::Kind::MissingFolder:
        context_.refuseMissingFolders({refusal.path});
        break;
    }
}

bool PageOutputs::unchecked(const QStringList& paths) const
{
    // Nothing is shown here, because the refusal was already reported at construction.
    if (refused_)
        return true;
    // Each path resolved once and looked up in a hash: a ZVL set of
    // hundreds of modules costs as many look-ups, not one per pair.
    QSet<QString> checked;
    for (const RunFiles::File& file : files_.files()) {
        if (file.written)
            checked.insert(AtomicFileSet::namedFile(file.path));
    }
    for (const QString& path : paths) {
        // Both sides are compared in the form AtomicFileSet::namedFile gives, so registration and
        // write are matched the same way.
        if (!checked.contains(AtomicFileSet::namedFile(path))) {
            context_.error(QStringLiteral("The output %1 was not checked before the write: nothing was written")
                               .arg(path));
            return true;
        }
    }
    return false;
}

AtomicFileWriter::Result PageOutputs::write(AtomicFileSet& set, int* failedIndex) const
{
    QStringList paths;
    for (int i = 0; i < set.size(); ++i)
        paths << set.path(i);
    if (unchecked(paths)) {
        if (failedIndex)
            *failedIndex = 0;
        return AtomicFileWriter::Result::CannotCreate;
    }
    return set.write(failedIndex);
}

AtomicFileWriter::Result PageOutputs::write(const QString& path, const QByteArray& bytes,
                                            const AtomicFileWriter::Check& check) const
{
    if (unchecked({path}))
        return AtomicFileWriter::Result::CannotCreate;
    return AtomicFileWriter::write(path, bytes, check);
}
