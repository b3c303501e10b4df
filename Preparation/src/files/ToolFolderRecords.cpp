/*
 * Indexes the ended records that name nothing but tools' folders by the target each folder was
 * made beside, then ties each record's fate to the set record of its run. `read` must run before
 * any set record is dealt with. `waitWith` and `endWith` then fill `waiting_` and `settled_` as
 * each set's record waits or ends. `settle` runs last: it discards a record whose folders all
 * settled, keeps one beside a waiting target, and hands every other to the judge.
 */
#include "ToolFolderRecords.h"

#include "ToolFolderRemoval.h"

using Files = RecoveryFiles;

bool ToolFolderRecords::namesFoldersAlone(const RecordStore::Ended& run)
{
    // A record not read whole, one with places, or one that hides nothing is not a tool's; without
    // the empty check, an empty hidden list would pass the loop below as all folders.
    if (run.parsed != RecordText::Parsed::Whole || !run.record.places.empty() || run.record.hidden.empty())
        return false;
    for (const RecordText::Hidden& hidden : run.record.hidden) {
        if (!hidden.folder)
            return false;
    }
    return true;
}

void ToolFolderRecords::read()
{
    RecordStore::forEachEnded(
        [&](RecordStore::Ended& run) {
            if (!namesFoldersAlone(run))
                return;
            // One record may name several folders, each filed under its own target, so the same
            // record path can appear under several targets.
            for (const RecordText::Hidden& hidden : run.record.hidden)
                beside_[hidden.target] << Tool{hidden, run.path};
        },
        [](const QByteArray&) {});
}

QList<RecoveryFiles::Sized> ToolFolderRecords::folders(const RecordText::Record& set) const
{
    QStringList paths;
    for (const RecordText::Hidden& hidden : set.hidden) {
        if (hidden.folder)
            paths << hidden.path;
    }
    for (const RecordText::Place& place : set.places) {
        for (const Tool& tool : beside_.value(place.target))
            paths << tool.folder.path;
    }
    // A folder named by the set itself and also by a tool record beside one of its targets would
    // otherwise be listed twice.
    paths.removeDuplicates();
    QList<Files::Sized> named;
    for (const QString& path : paths) {
        const QList<Files::Sized> there = Files::foldersThere({path});
        // A folder no longer found is still named, by its path alone.
        named << (there.isEmpty() ? Files::Sized{path} : there.first());
    }
    return named;
}

QStringList ToolFolderRecords::records(const RecordText::Record& set) const
{
    QStringList paths;
    for (const RecordText::Place& place : set.places) {
        for (const Tool& tool : beside_.value(place.target))
            paths << tool.record;
    }
    paths.removeDuplicates();
    // Sorted, so the order does not depend on the hash's order of targets.
    paths.sort();
    return paths;
}

void ToolFolderRecords::waitWith(const RecordText::Record& set)
{
    for (const RecordText::Place& place : set.places)
        waiting_.insert(place.target);
}

void ToolFolderRecords::endWith(const RecordText::Record& set, QList<RecoveryFiles::Sized>& removed,
                                QList<RecoveryFiles::Sized>& left)
{
    for (const RecordText::Place& place : set.places) {
        // The set's disk: its folder's where that is present, else its fresh file's; 0 when
        // neither is known, which turns off the disk check below.
        const dev_t device = place.folder.present() ? place.folder.device : place.fresh.device;
        for (const Tool& tool : beside_.value(place.target)) {
            const RecordText::Hidden& folder = tool.folder;
            // Only a folder noted with an identity on another disk is skipped; it stays out of
            // `settled_`, so `settle` judges its record alone.
            if (folder.identity.present() && device != 0 && folder.identity.device != device)
                continue;
            settled_.insert(folder.path);
            // Its size as it was before it went.
            const QList<Files::Sized> there = Files::foldersThere({folder.path});
            // Where removal fails, whatever is found at the path now is named as left.
            if (ToolFolderRemoval::removeToolFolder(folder.path, Files::nameOf(folder.target), folder.identity))
                removed << there;
            else
                left << Files::foldersThere({folder.path});
        }
    }
}

void ToolFolderRecords::settle(const std::function<void(RecordStore::Ended&)>& judge)
{
    RecordStore::forEachEnded(
        [&](RecordStore::Ended& run) {
            if (!namesFoldersAlone(run))
                return;
            bool allSettled = true;
            for (const RecordText::Hidden& hidden : run.record.hidden) {
                // One folder beside a set that waits keeps the whole record, neither discarded nor
                // judged.
                if (waiting_.contains(hidden.target))
                    return;
                allSettled = allSettled && settled_.contains(hidden.path);
            }
            // Any folder not settled sends the whole record to `judge`.
            if (allSettled)
                RecordStore::discard(run);
            else
                judge(run);
        },
        [](const QByteArray&) {});
}
