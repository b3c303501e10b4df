// A flash-layout table read from a ".tsv" file: the rows as `partition`
// records, and the table cut to its first six columns wrapped in a 256-byte
// boot-image header. It has no segments: the wrapped table is one block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileRecords.h"

// The seven fields of one row, in column order.
struct partition {
    std::string column1;
    std::uint32_t column2 = 0;
    std::string column3;
    std::string column4;
    std::string column5;
    std::uint32_t column6 = 0;
    // Without its line end and carriage returns.
    std::wstring column7;
};

struct FileTSV : FileType {
    FileTSV() : FileType(FileTypeTsv) {}

    // The header and the six-column table, then one zero byte that `size`
    // does not count.
    ByteBuffer data;
    std::uint32_t size = 0;
    std::vector<partition> partitions;
};
