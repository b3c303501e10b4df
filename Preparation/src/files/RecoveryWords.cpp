#include "RecoveryWords.h"

#include "SystemReason.h"

#include "DisplayMng.h"
#include "FileIdentity.h"
#include "RecoveryFiles.h"

RecoveryWords::Lines::~Lines()
{
    for (const QString& line : lines_)
        DisplayMng::getInstance()->logMessage(Warning, L"%s", line.toUtf8().constData());
}

QString RecoveryWords::joined(QStringList items)
{
    items.removeDuplicates();
    return items.join(QStringLiteral(", "));
}

namespace {

QString listed(const QString& lead, const QStringList& items)
{
    return items.isEmpty() ? QString() : lead + RecoveryWords::joined(items);
}

// The targets the run never reached, each as the user left it.
QString usersPart(const RecoveryWords::Done& done)
{
    QString text;
    if (!done.usersFiles.isEmpty())
        text += (done.usersFiles.size() == 1 ? QStringLiteral("; %1 is kept as the user saved it after the run")
                                             : QStringLiteral("; %1 are kept as the user saved them after the run"))
                    .arg(RecoveryWords::joined(done.usersFiles));
    if (!done.usersOther.isEmpty())
        text += QStringLiteral("; left as the user made them after the run: ") + RecoveryWords::joined(done.usersOther);
    return text;
}

QString savesPart(const RecoveryWords::Done& done)
{
    return listed(QStringLiteral("; files saved into them while a start put them back are kept as "), done.saves);
}

QString hiddenPart(const RecoveryWords::Done& done)
{
    return done.hidden.isEmpty() ? QString() : QStringLiteral("; ") + done.hidden.join(QStringLiteral("; "));
}

QString leftPart(const RecoveryWords::Done& done)
{
    return listed(QStringLiteral("; hidden files it does not show as the run's are left as they are: "), done.left);
}

// The end of every line that leaves a record for a later start: where the
// earlier files the run still keeps aside are meanwhile (and its tools'
// private folders, where the line names them), and which record waits, so
// that a user who removed the run's folder for good knows what ends the
// wait.
QString waiting(const QStringList& keptAside, const QString& record, const QStringList& toolFolders = {})
{
    return listed(QStringLiteral("; each earlier file it kept aside is under one of these hidden names in the run's "
                                 "folder: "),
                  keptAside)
        + listed(QStringLiteral("; the private folders of its tools are "), toolFolders)
        + (record.isEmpty() ? QString()
                            : QStringLiteral("; its record is %1: removing it ends the wait, and no later start then "
                                             "puts back or removes the run's files")
                                  .arg(record));
}

// The earlier files the run kept aside that a record ends without finding.
QString notFoundPart(const RecoveryWords::Done& done)
{
    return listed(QStringLiteral("; the earlier files it kept aside are not found: look for them where the run's "
                                 "folder went, each under one of these hidden names (or its own name, where the run "
                                 "had not replaced it yet): "),
                  done.notFound);
}

// What ends every line of a record read whole: the earlier files not found
// and, where the record stays for a later start, the earlier files still
// kept aside and the record.
QString endPart(const RecoveryWords::Done& done)
{
    return notFoundPart(done) + (done.done ? QString() : waiting(done.keptAside, done.record, done.toolFolders));
}

} // namespace

QString RecoveryWords::earlierFile(const RecordText::Place& place, const QString& seen)
{
    const QString names = seen.isEmpty() ? QStringLiteral("%1 or %2").arg(place.temporary, place.aside) : seen;
    // The first format noted no size.
    if (place.old.device == 0 && place.old.size == 0 && place.old.modifiedNs == 0)
        return names;
    return QStringLiteral("%1 (%2 bytes)").arg(names).arg(place.old.size);
}

QStringList RecoveryWords::earlierFiles(const RecordText::Record& record)
{
    QStringList names;
    for (const RecordText::Place& place : record.places) {
        if (place.old.present())
            names << earlierFile(place);
    }
    return names;
}

QString RecoveryWords::recordLine(const Done& done)
{
    using Outcome = RunRecovery::Outcome;
    const QString places =
        QStringLiteral("The files of a run that was stopped while they took their places in %1").arg(done.where);
    const QString laterText = done.done ? QString()
                                        : QStringLiteral("; the record is left for a later start")
            + (done.failure.isEmpty() ? QString() : QStringLiteral(": ") + done.failure);
    if (!done.hasPlaces) {
        // Killed while it wrote: no target changed.
        if (!done.unfinishedRemoved && done.left.isEmpty())
            return QString();
        return QStringLiteral("The unfinished files of a run that was stopped while writing into %1 are ").arg(done.where)
            + (done.unfinishedRemoved ? QStringLiteral("removed") : QStringLiteral("not removed")) + leftPart(done);
    }
    if (done.outcome == Outcome::Gone) {
        // The very folder the run wrote into holds nothing of it: what is
        // gone is named, nothing is touched, and the record ends.
        return places
            + QStringLiteral(" are gone: nothing of the run is left in the %1 %2 it wrote into, none of its files and "
                             "nothing under its hidden names; no file is touched, and its record is removed; the "
                             "run's files were ")
                  .arg(done.goneFolders.size() == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
                       joined(done.goneFolders))
            + joined(done.goneFiles)
            + listed(QStringLiteral("; the earlier files, each kept aside under one of these hidden names (or its own "
                                    "name, where the run had not replaced it yet), were "),
                     done.goneEarlier)
            + listed(QStringLiteral("; the earlier files are kept as "), done.kept) + leftPart(done) + endPart(done);
    }
    if (done.outcome == Outcome::NewStands)
        return places + QStringLiteral(" are whole as it wrote them")
            + (done.done ? QString()
                         : QStringLiteral("; the earlier files kept aside are left for a later start: ") + done.failure)
            + savesPart(done) + leftPart(done) + endPart(done);
    if (done.outcome == Outcome::OldBack && !done.savedMeanwhile.isEmpty()) {
        // A file saved into a target while this start put the set back: it
        // stays; every other target is put back all the same.
        return places + QStringLiteral(" were changed while this start put them back: ")
            + (done.savedMeanwhile.size() == 1 ? QStringLiteral("%1 is kept as it was saved meanwhile")
                                               : QStringLiteral("%1 are kept as they were saved meanwhile"))
                  .arg(joined(done.savedMeanwhile))
            + listed(QStringLiteral("; put back as they were before it: "), done.putBack) + usersPart(done)
            + listed(QStringLiteral("; the earlier files are kept as "), done.kept) + savesPart(done)
            + hiddenPart(done) + laterText + leftPart(done) + endPart(done);
    }
    if (done.outcome == Outcome::OldBack && !done.putBack.isEmpty() && !done.notBack.isEmpty()) {
        // Stopped half-way by a target it could not move or read: which
        // are back, which are not and why, and that the next start goes on.
        return places + QStringLiteral(" are part put back: ")
            + (done.putBack.size() == 1 ? QStringLiteral("%1 is as it was before it")
                                        : QStringLiteral("%1 are as they were before it"))
                  .arg(joined(done.putBack))
            + QStringLiteral("; not yet put back: ") + joined(done.notBack) + usersPart(done)
            + listed(QStringLiteral("; the earlier files are kept as "), done.kept) + savesPart(done)
            + hiddenPart(done) + QStringLiteral("; the record is left for the next start, which goes on with the rest")
            + leftPart(done) + endPart(done);
    }
    if (done.outcome == Outcome::OldBack) {
        return places
            + (done.failure.isEmpty() ? QStringLiteral(" are put back as they were before it")
                                      : QStringLiteral(" are left for a later start: ") + done.failure)
            + usersPart(done) + listed(QStringLiteral("; the earlier files are kept as "), done.kept)
            + savesPart(done) + hiddenPart(done)
            + (done.hidden.isEmpty() ? QString() : QStringLiteral("; the record is left for a later start"))
            + leftPart(done) + endPart(done);
    }
    // A target was written, edited, moved or removed after the run: neither
    // set can be had whole without replacing that file. No target is
    // touched; the old files still kept aside come into view beside their
    // targets.
    return places
        + QLatin1String(done.version == 1 ? " were written by an earlier release: none of them is touched"
                                          : " were changed after it: none of them is touched")
        + listed(QStringLiteral("; the earlier files are kept as "), done.kept) + savesPart(done) + hiddenPart(done)
        + (done.hidden.isEmpty() ? QString() : QStringLiteral("; the record is left for a later start"))
        + leftPart(done) + endPart(done);
}

QString RecoveryWords::unknownFormat(const QString& record, const QString& aside)
{
    return aside.isEmpty() ? QStringLiteral("The record %1 of a stopped run is of an older format and left where it "
                                            "is; no file is touched")
                                 .arg(record)
                           : QStringLiteral("The record %1 of a stopped run is of an older format and set aside as "
                                            "%2; no file is touched")
                                 .arg(record, aside);
}

QString RecoveryWords::damaged(const QString& record, const QString& aside, const QStringList& kept,
                               const QStringList& hidden, const QStringList& left)
{
    QString text = aside.isEmpty()
        ? QStringLiteral("The record %1 of a stopped run is damaged and left where it is").arg(record)
        : QStringLiteral("The record %1 of a stopped run is damaged and set aside as %2").arg(record, aside);
    if (kept.isEmpty() && hidden.isEmpty() && left.isEmpty())
        return text + QStringLiteral("; no file is touched");
    return text + QStringLiteral("; no target is touched")
        + listed(QStringLiteral("; the earlier files it kept aside are kept as "), kept)
        + (hidden.isEmpty() ? QString() : QStringLiteral("; ") + hidden.join(QStringLiteral("; ")))
        + listed(QStringLiteral("; hidden files beside its files that it cannot tell are left as they are: "), left);
}

QString RecoveryWords::damagedBusy(const QString& record, const QString& busy, const QStringList& keptAside)
{
    // The line names the record already.
    return QStringLiteral("The record %1 of a stopped run is damaged and left for a later start: another run is "
                          "writing into %2")
               .arg(record, busy)
        + waiting(keptAside, QString());
}

QString RecoveryWords::busy(const QString& folder, const QStringList& keptAside, const QString& record,
                           const QStringList& toolFolders)
{
    return QStringLiteral("The files of a run that was stopped while writing into %1 are left for a later start: "
                          "another run is writing into that folder")
               .arg(folder)
        + waiting(keptAside, record, toolFolders);
}

QString RecoveryWords::later(const QString& where, const QString& why, const QStringList& keptAside,
                             const QStringList& toolFolders, const QString& record)
{
    return QStringLiteral("The files of a run that was stopped while writing into %1 are left for a later start: %2")
               .arg(where, why)
        + waiting(keptAside, record, toolFolders);
}

QString RecoveryWords::awayReason(const QString& folder, bool holdsNone)
{
    if (!FileIdentity::through(folder).present())
        return QStringLiteral("the folder %1 is not there").arg(folder);
    return (holdsNone ? QStringLiteral("the folder %1 holds none of the run's files")
                      : QStringLiteral("the folder %1 is not the one the run wrote into"))
               .arg(folder)
        + QStringLiteral(" (another disk, or a folder moved or linked in its place)");
}

QString RecoveryWords::unreadReason(const QString& file, int error)
{
    return QStringLiteral("%1 cannot be read: %2").arg(file, systemReason(error));
}

QString RecoveryWords::unrecorded(const QStringList& found)
{
    return QStringLiteral("Hidden files that a stopped run left beside its files without a record of them are not "
                          "removed: ")
        + joined(found);
}
