// The loader's road for the targets of the file readers: the input is
// written under the name that picks the reader and opened as the programs
// open their files, within the readers' heap bound.
#pragma once

#include <memory>

#include "FileManager.h"
#include "FuzzSupport.h"

namespace fuzz {

// Opens the `size` bytes at `data` as the file `name`; `inputSize` is the
// whole fuzz input, which the heap bound is measured against. Returns the
// file's path.
inline QString openThroughLoader(const QString& name, const std::uint8_t* data, std::size_t size,
                                 std::size_t inputSize, std::uint8_t fill = 0xFF, std::uint32_t offset = 0,
                                 std::uint32_t length = 0)
{
    const QString path = writeInput(name, data, size);
    HeapBound bound(inputSize, 16, 4 * kMiB);
    FileManager loader;
    std::unique_ptr<FileType> record;
    loader.Open(path.toStdWString(), record, fill, offset, length);
    return path;
}

} // namespace fuzz
