/*
 * Fills the package pages' file lists from batches of paths, keeping a list model's rows, the
 * owned records and the path list in step: each file that is kept appends one row, one record and
 * one path together. processFirmwareBatch serves files the user adds and asks the caller's `place`
 * whether each may go in. restoreFirmwareBatch serves paths from saved settings and hands raw
 * images their saved load addresses in turn. Both shrink the batch in place, so that afterwards it
 * holds just the paths that were listed.
 */
#include "pages/FileLists.h"

#include <QFileInfo>
#include <QStandardItemModel>

#include "FileManager.h"
#include "pages/PageContext.h"
#include "pages/PageWidgets.h"

namespace FileLists {

void processFirmwareBatch(PageContext& context, QStringList& batch, QStandardItemModel* model,
                          std::vector<std::unique_ptr<FileData>>& records, QStringList& paths,
                          const std::function<bool(const QString&, FileData&)>& place)
{
    // The index moves on only when a file stays; removeAt shifts the next path into position i, so
    // no path is skipped after a removal.
    for (int i = 0; i < batch.size();) {
        const QString path = batch[i];
        const QString name = QFileInfo(path).fileName();
        std::unique_ptr<FileType> loaded;
        // A file that fails to load is dropped without a further box from this loop.
        if (!context.loadRecord(path, loaded)) {
            batch.removeAt(i);
            continue;
        }
        std::unique_ptr<FileData> record;
        // Only a firmware type becomes a record; any other kind leaves `record` null and is
        // refused below.
        if (PageWidgets::isFirmwareType(loaded->type))
            record = takeRecord<FileData>(loaded);
        if (!record) {
            loaded.reset();
            context.error(QStringLiteral("Unable to create an KPV image from the format of : ") + name);
            batch.removeAt(i);
            continue;
        }
        // `place` may adjust the record before it is kept; a false answer drops the file without a
        // box from here.
        if (!place(name, *record)) {
            batch.removeAt(i);
            continue;
        }
        // Row, record and path are appended only after every check has passed, so a refused file
        // never leaves a partial entry.
        PageWidgets::appendListRow(model, path);
        records.push_back(std::move(record));
        paths.append(path);
        ++i;
    }
}

void restoreFirmwareBatch(PageContext& context, QStringList& batch, const QList<QVariant>& addresses,
                          QStandardItemModel* model, std::vector<std::unique_ptr<FileData>>& records,
                          QStringList& paths)
{
    // Index of the next saved address; raw images take them in list order. Example: addresses {A,
    // B} and raw images r1 (fails to load), r2, r3: r1 uses up A, r2 gets B, r3 finds none and is
    // dropped, and the file counts as corrupted.
    int nextAddress = 0;
    bool corrupted = false;
    for (int i = 0; i < batch.size();) {
        const QString path = batch[i];
        std::unique_ptr<FileType> loaded;
        std::unique_ptr<FileData> record;
        // restorable is asked first, so a path it rejects is never loaded.
        if (context.restorable(path) && context.loadRecord(path, loaded))
            record = takeRecord<FileData>(loaded);
        if (!record) {
            // A raw image that no longer loads still owns its saved
            // address: the next raw image must not take it.
            if (FileManager::isRawBinaryName(QFileInfo(path).fileName()) && nextAddress < addresses.size())
                ++nextAddress;
            batch.removeAt(i);
            continue;
        }
        if (record->type == FileTypeRaw) {
            if (nextAddress >= addresses.size()) {
                corrupted = true;
                batch.removeAt(i);
                continue;
            }
            // Every segment of a raw image gets the same saved address.
            const std::uint32_t address = addresses.at(nextAddress++).toUInt();
            for (SegmentData& segment : record->segments)
                segment.address = address;
        }
        PageWidgets::appendListRow(model, path);
        records.push_back(std::move(record));
        paths.append(path);
        ++i;
    }
    // Shown once after the loop, however many raw images lacked an address.
    if (corrupted)
        context.error(QStringLiteral("Corrupted settings file"));
}

void removeModelRow(QStandardItemModel* model, int row)
{
    model->removeRow(row);
}

} // namespace FileLists
