#include "RecoveryWords.h"

#include <algorithm>
#include <initializer_list>

#include "SystemReason.h"

#include "DisplayMng.h"
#include "FileIdentity.h"

RecoveryWords::Lines::~Lines()
{
    for (const QString& line : lines_)
        DisplayMng::getInstance()->logMessage(Warning, L"%s", line.toUtf8().constData());
}

namespace {

using Sized = RecoveryFiles::Sized;
using Found = RecoveryWords::Found;
using Outcome = RunRecovery::Outcome;

// The one rule of every list a line names: the first `kNamed` items, then
// how many more there are, with their total size where each of them has
// one (`bytes`, one per item; empty where none has).
QString bounded(const QStringList& texts, const QList<qint64>& bytes, const QString& separator = QStringLiteral(", "))
{
    const int named = RecoveryWords::kNamed;
    if (texts.size() <= named)
        return texts.join(separator);
    bool sized = bytes.size() == texts.size();
    qint64 total = 0;
    for (int i = named; sized && i < bytes.size(); ++i) {
        sized = bytes[i] >= 0;
        total += bytes[i];
    }
    return texts.mid(0, named).join(separator) + separator
        + RecoveryWords::sized({QStringLiteral("and %1 more").arg(texts.size() - named), sized ? total : -1});
}

QString listed(const QString& lead, const QStringList& items)
{
    return items.isEmpty() ? QString() : lead + RecoveryWords::joined(items);
}

QString listed(const QString& lead, const QList<Sized>& items)
{
    return items.isEmpty() ? QString() : lead + RecoveryWords::joined(items);
}

// An earlier file where `found` says it is: under the hidden name that
// holds it, its own name, or one of its two hidden names; with the size
// the record noted (the first format noted none).
Sized earlierSized(const RecoveryWords::Earlier& earlier)
{
    const RecordText::Place& place = earlier.place;
    const QString names = earlier.found == Found::Hidden ? earlier.at
        : earlier.found == Found::OwnName              ? place.target
                                                        : QStringLiteral("%1 or %2").arg(place.temporary, place.aside);
    const bool noted = place.old.device != 0 || place.old.size != 0 || place.old.modifiedNs != 0;
    return {names, noted ? place.old.size : -1};
}

// The earlier files of `done` found as `kinds` say, as one list.
QString earlierList(const QString& lead, const RecoveryWords::Done& done, std::initializer_list<Found> kinds)
{
    QStringList texts;
    QList<qint64> bytes;
    for (const RecoveryWords::Earlier& earlier : done.earlier) {
        if (std::find(kinds.begin(), kinds.end(), earlier.found) == kinds.end())
            continue;
        const Sized item = earlierSized(earlier);
        texts << RecoveryWords::sized(item, earlier.found == Found::OwnName
                                                ? QStringLiteral("its own name, which the run had not replaced yet")
                                                : QString());
        bytes << item.bytes;
    }
    return texts.isEmpty() ? QString() : lead + bounded(texts, bytes);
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

QString keptPart(const RecoveryWords::Done& done)
{
    return listed(QStringLiteral("; the earlier files are kept as "), done.kept);
}

QString savesPart(const RecoveryWords::Done& done)
{
    return listed(QStringLiteral("; files saved into them while a start put them back are kept as "), done.saves);
}

QString hiddenPart(const QStringList& hidden)
{
    QStringList items = hidden;
    items.removeDuplicates();
    return items.isEmpty() ? QString() : QStringLiteral("; ") + bounded(items, {}, QStringLiteral("; "));
}

QString leftPart(const RecoveryWords::Done& done)
{
    return listed(QStringLiteral("; hidden files it does not show as the run's are left as they are: "), done.left);
}

// The earlier files the run kept aside that a record ends without finding:
// where the folder may not be the run's, where the run's folder went; in
// the very folder it wrote into, removed from it.
QString notFoundPart(const RecoveryWords::Done& done)
{
    return earlierList(QStringLiteral("; the earlier files it kept aside are not found: look for them where the run's "
                                      "folder went, each under one of these hidden names (or its own name, where the "
                                      "run had not replaced it yet): "),
                       done, {Found::NotFound})
        + earlierList(QStringLiteral("; the earlier files it kept aside are no longer in the folder it wrote into, "
                                     "where each was under one of these hidden names (or its own name, where the run "
                                     "had not replaced it yet): "),
                      done, {Found::Removed});
}

// Every record whose removal ends the wait, whole: followed literally, the
// advice leaves no record waiting.
QString recordsPart(const QStringList& records)
{
    if (records.isEmpty())
        return QString();
    if (records.size() == 1)
        return QStringLiteral("; its record is %1: removing it ends the wait, and no later start then puts back or "
                              "removes the run's files")
            .arg(records[0]);
    return QStringLiteral("; its records are %1 and %2: removing them ends the wait, and no later start then puts "
                          "back or removes the run's files")
        .arg(records.mid(0, records.size() - 1).join(QStringLiteral(", ")), records.last());
}

// The end of every line that leaves a record for a later start: where each
// earlier file is meanwhile (where the start found it, or, where it could
// not look, under one of its hidden names or its own name; where the folder
// at the path is not the run's, in the run's folder, if anywhere), its
// tools' private folders, and every record that waits, so that a user who
// removed the run's folder for good knows what ends the wait.
QString waitingPart(const RecoveryWords::Done& done, bool withRecords = true)
{
    if (done.done)
        return QString();
    const QString unlooked = earlierList(QStringLiteral("; each earlier file is under one of these hidden names (or "
                                                        "its own name, where the run had not replaced it yet): "),
                                         done, {Found::Unlooked});
    const QString tools = listed(QStringLiteral("; the private folders of its tools are "), done.toolFolders);
    const bool kept = !unlooked.isEmpty() || !tools.isEmpty();
    return (done.away && kept ? QStringLiteral("; what the run kept aside is where the run's folder is, if anywhere")
                              : QString())
        + unlooked
        + earlierList(QStringLiteral("; each earlier file is where this start found it: "), done,
                      {Found::Hidden, Found::OwnName})
        + tools + (withRecords ? recordsPart(done.records) : QString());
}

// How the head of a line speaks of the record's wait.
enum class Wait {
    Unsaid,     // the parts say it, where the record waits
    Said,       // the head said it, with the failure
    NextStart,  // a put-back stopped half-way: the next start goes on with it
};
struct Head {
    QString text;
    Wait wait = Wait::Unsaid;
};

// What the run's record says of the unfinished files of a run killed
// while it wrote, no target changed.
Head unfinishedHead(const RecoveryWords::Done& done)
{
    const QString files =
        QStringLiteral("The unfinished files of a run that was stopped while writing into %1 are ").arg(done.where);
    if (!done.unfinishedAway.isEmpty())
        return {files
                + QStringLiteral("not removed: %1; its record is removed, as they hold nothing of the user's: they "
                                 "are left, wherever that folder is, under these hidden names: ")
                      .arg(done.why)
                + RecoveryWords::joined(done.unfinishedAway)
                + (done.unfinishedRemoved ? QStringLiteral("; those in its other folders are removed") : QString())};
    if (!done.unfinishedRemoved && done.left.isEmpty())
        return {};
    return {files + (done.unfinishedRemoved ? QStringLiteral("removed") : QStringLiteral("not removed"))};
}

// What the run's files are gone from, what they were, and what of the
// run's own the start removed with the record.
Head goneHead(const RecoveryWords::Done& done, const QString& places)
{
    bool folders = true;
    for (const Sized& item : done.removed)
        folders = folders && item.folder;
    const QString touched = done.removed.isEmpty()
        ? QStringLiteral("no file is touched, and its record is removed")
        : (folders ? QStringLiteral("no file is touched but the private folders of its tools, which are removed with "
                                    "its record: ")
                   : QStringLiteral("no file is touched but the run's own hidden files and folders, which are removed "
                                    "with its record: "))
            + RecoveryWords::joined(done.removed);
    return {places
            + QStringLiteral(" are gone: nothing of the run is left in the %1 %2 it wrote into, none of its files and "
                             "nothing under its hidden names; %3; the run's files were ")
                  .arg(done.goneFolders.size() == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
                       RecoveryWords::joined(done.goneFolders), touched)
            + RecoveryWords::joined(done.goneFiles)
            + earlierList(QStringLiteral("; the earlier files, each kept aside under one of these hidden names (or "
                                         "its own name, where the run had not replaced it yet), were "),
                          done, {Found::Gone})};
}

// The head of the line: what became of the set.
Head headOf(const RecoveryWords::Done& done)
{
    if (done.outcome == Outcome::Later)
        return {QStringLiteral("The files of a run that was stopped while writing into %1 are left for a later "
                               "start: %2")
                    .arg(done.where, done.why),
                Wait::Said};
    if (!done.hasPlaces)
        return unfinishedHead(done);
    const QString places =
        QStringLiteral("The files of a run that was stopped while they took their places in %1").arg(done.where);
    const bool failed = !done.done && !done.failure.isEmpty();
    switch (done.outcome) {
    case Outcome::Gone:
        // The very folder the run wrote into holds nothing of it: what is
        // gone is named, nothing of the user's is touched, and the record
        // ends.
        return goneHead(done, places);
    case Outcome::NewStands:
        if (failed)
            return {places + QStringLiteral(" are whole as it wrote them; the earlier files kept aside are left for a "
                                            "later start: ")
                        + done.failure,
                    Wait::Said};
        return {places + QStringLiteral(" are whole as it wrote them")};
    case Outcome::OldBack:
        if (!done.savedMeanwhile.isEmpty()) {
            // A file saved into a target while this start put the set back:
            // it stays; every other target is put back all the same.
            return {places + QStringLiteral(" were changed while this start put them back: ")
                    + (done.savedMeanwhile.size() == 1 ? QStringLiteral("%1 is kept as it was saved meanwhile")
                                                       : QStringLiteral("%1 are kept as they were saved meanwhile"))
                          .arg(RecoveryWords::joined(done.savedMeanwhile))
                    + listed(QStringLiteral("; put back as they were before it: "), done.putBack)};
        }
        if (!done.putBack.isEmpty() && !done.notBack.isEmpty()) {
            // Stopped half-way by a target it could not move or read: which
            // are back, which are not and why, and that the next start goes
            // on.
            return {places + QStringLiteral(" are part put back: ")
                        + (done.putBack.size() == 1 ? QStringLiteral("%1 is as it was before it")
                                                    : QStringLiteral("%1 are as they were before it"))
                              .arg(RecoveryWords::joined(done.putBack))
                        + QStringLiteral("; not yet put back: ") + RecoveryWords::joined(done.notBack),
                    Wait::NextStart};
        }
        if (failed)
            return {places + QStringLiteral(" are left for a later start: ") + done.failure, Wait::Said};
        if (!done.putBack.isEmpty())
            return {places + QStringLiteral(" are put back as they were before it")};
        // Nothing needed putting back: every target holds its earlier file,
        // nothing where it had nothing, or what the user left there.
        return {places
                + (done.usersFiles.isEmpty() && done.usersOther.isEmpty()
                       ? QStringLiteral(" are as they were before it")
                       : QStringLiteral(" are as they were before it but for the user's changes after it"))};
    case Outcome::Changed:
    case Outcome::Later:
        break;
    }
    // A target was written, edited, moved or removed after the run: neither
    // set can be had whole without replacing that file. No target is
    // touched; the old files still kept aside come into view beside their
    // targets.
    return {places
            + QLatin1String(done.version == 1 ? " were written by an earlier release: none of them is touched"
                                              : " were changed after it: none of them is touched")};
}

// That the record waits, where the head did not say so.
QString waitPart(const RecoveryWords::Done& done, Wait wait)
{
    if (done.done || wait == Wait::Said)
        return QString();
    if (wait == Wait::NextStart)
        return QStringLiteral("; the record is left for the next start, which goes on with the rest");
    return QStringLiteral("; the record is left for a later start")
        + (done.failure.isEmpty() ? QString() : QStringLiteral(": ") + done.failure);
}

} // namespace

QString RecoveryWords::joined(QStringList items)
{
    items.removeDuplicates();
    return bounded(items, {});
}

QString RecoveryWords::joined(const QList<Sized>& items)
{
    QStringList texts;
    QList<qint64> bytes;
    QStringList paths;
    for (const Sized& item : items) {
        if (paths.contains(item.path))
            continue;
        paths << item.path;
        texts << sized(item);
        bytes << item.bytes;
    }
    return bounded(texts, bytes);
}

QString RecoveryWords::sized(const Sized& item, const QString& note)
{
    if (item.bytes < 0)
        return note.isEmpty() ? item.path : QStringLiteral("%1 (%2)").arg(item.path, note);
    const QString size =
        (item.folder ? QStringLiteral("a folder of %1 bytes") : QStringLiteral("%1 bytes")).arg(item.bytes);
    return QStringLiteral("%1 (%2)").arg(item.path, note.isEmpty() ? size : size + QStringLiteral(", ") + note);
}

std::vector<RecoveryWords::Earlier> RecoveryWords::unlooked(const RecordText::Record& record)
{
    std::vector<Earlier> earlier;
    for (const RecordText::Place& place : record.places) {
        if (place.old.present())
            earlier.push_back({place, Found::Unlooked, QString()});
    }
    return earlier;
}

QString RecoveryWords::recordLine(const Done& done)
{
    const Head head = headOf(done);
    if (head.text.isEmpty())
        return QString();
    // The same parts, in the same order, after every head.
    return head.text + usersPart(done) + keptPart(done) + savesPart(done) + hiddenPart(done.hidden)
        + waitPart(done, head.wait) + leftPart(done) + notFoundPart(done) + waitingPart(done);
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
                               const QStringList& hidden, const QList<Sized>& left)
{
    QString text = aside.isEmpty()
        ? QStringLiteral("The record %1 of a stopped run is damaged and left where it is").arg(record)
        : QStringLiteral("The record %1 of a stopped run is damaged and set aside as %2").arg(record, aside);
    if (kept.isEmpty() && hidden.isEmpty() && left.isEmpty())
        return text + QStringLiteral("; no file is touched");
    return text + QStringLiteral("; no target is touched")
        + listed(QStringLiteral("; the earlier files it kept aside are kept as "), kept) + hiddenPart(hidden)
        + listed(QStringLiteral("; hidden files beside its files that it cannot tell are left as they are: "), left);
}

QString RecoveryWords::damagedBusy(const QString& record, const QString& busy, const std::vector<Earlier>& earlier)
{
    Done waiting;
    waiting.done = false;
    waiting.earlier = earlier;
    // The line names the record already.
    return QStringLiteral("The record %1 of a stopped run is damaged and left for a later start: another run is "
                          "writing into %2")
               .arg(record, busy)
        + waitingPart(waiting, false);
}

QString RecoveryWords::awayReason(const QString& folder)
{
    if (!FileIdentity::through(folder).present())
        return QStringLiteral("the folder %1 is not there").arg(folder);
    return QStringLiteral("the folder %1 is not the run's folder (the run's was removed, moved away, or is on a disk "
                          "not mounted there)")
        .arg(folder);
}

QString RecoveryWords::holdsNoneReason(const QString& folder)
{
    return QStringLiteral("the folder %1 holds none of the run's files").arg(folder);
}

QString RecoveryWords::untoldReason(const QString& folder)
{
    return QStringLiteral("the folder %1 holds none of the run's files, and nothing it shows tells whether it is the "
                          "run's folder or another one in its place (a folder made anew, or another disk made alike)")
        .arg(folder);
}

QString RecoveryWords::unreadReason(const QString& file, int error)
{
    return QStringLiteral("%1 cannot be read: %2").arg(file, systemReason(error));
}

QString RecoveryWords::busyReason()
{
    return QStringLiteral("another run is writing into that folder");
}

QString RecoveryWords::unrecorded(const QList<Sized>& found)
{
    return QStringLiteral("Hidden files that a stopped run left beside its files without a record of them are not "
                          "removed: ")
        + joined(found);
}
