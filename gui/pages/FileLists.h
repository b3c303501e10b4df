// The file lists of the package pages: a list view's model, the loaded
// records and their paths, kept by position (row i of the model, record i
// and path i describe the same file).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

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
