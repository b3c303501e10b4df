// The file lists of the package pages: a list view's model, the loaded
// records and their paths, kept by position (row i of the model, record i
// and path i describe the same file).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QList>
#include <QStringList>
#include <QVariant>

#include "FileRecords.h"

class PageContext;
class QStandardItemModel;

namespace FileLists {

// Loads each firmware file of `batch` and appends those that `place`
// accepts to a list; the others leave the batch. Files of other kinds are
// refused with a box.
void processFirmwareBatch(PageContext& context, QStringList& batch, QStandardItemModel* model,
                          std::vector<std::unique_ptr<FileData>>& records, QStringList& paths,
                          const std::function<bool(const QString&, FileData&)>& place);

// Loads each path of `batch` that the settings restore handed over and
// appends the files that load to a list; a path that fails to load leaves
// the batch. A raw binary takes the next of the saved `addresses`; when raw
// binaries outnumber them, those left without one are dropped too, no entry
// is read past the list's end, and one "Corrupted settings file" box shows.
void restoreFirmwareBatch(PageContext& context, QStringList& batch, const QList<QVariant>& addresses,
                          QStandardItemModel* model, std::vector<std::unique_ptr<FileData>>& records,
                          QStringList& paths);

void removeModelRow(QStandardItemModel* model, int row);

// Drops position `row` of a file list: the model's row, the record
// (released with its buffers) and the path.
template <typename Record>
void dropEntry(QStandardItemModel* model, std::vector<std::unique_ptr<Record>>& records, QStringList& paths, int row)
{
    removeModelRow(model, row);
    if (row >= 0 && row < static_cast<int>(records.size()))
        records.erase(records.begin() + row);
    if (row >= 0 && row < paths.size())
        paths.removeAt(row);
}

// Non-owning views of the records, as the loader and the engine take them.
template <typename Record, typename List>
List recordViews(const std::vector<std::unique_ptr<Record>>& records)
{
    List views;
    for (const std::unique_ptr<Record>& record : records)
        views.push_back(record.get());
    return views;
}

} // namespace FileLists
