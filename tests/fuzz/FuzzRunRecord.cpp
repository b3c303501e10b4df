// The intent record's reader: any text as the state folder may hold it. A
// record read whole of the current format is written again line by line,
// each line taken by the same order check the writer uses, which must take
// every one of them: what the reader accepts, the writer can write.
#include <cstdlib>

#include "FuzzSupport.h"
#include "RecordText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::folder();
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // The lines are read one by one through hashes of what came before.
    fuzz::HeapBound bound(size, 64, 8 * fuzz::kMiB);
    RecordText::Record record;
    if (RecordText::parse(content, record) != RecordText::Parsed::Whole || record.version != RecordText::kVersion)
        return 0;
    RecordText::Record again;
    again.version = RecordText::kVersion;
    RecordText::Lines lines(RecordText::kVersion, again);
    const auto take = [&](const QByteArray& line) {
        if (!lines.take(line.left(line.size() - 1)))
            std::abort();
    };
    for (const RecordText::Hidden& hidden : record.hidden) {
        take(hidden.folder ? RecordText::folderLine(hidden.target, hidden.path)
                           : RecordText::temporaryLine(hidden.target, hidden.path));
        if (hidden.identity.present())
            take(RecordText::madeLine(hidden.path, hidden.identity));
    }
    for (const RecordText::Place& place : record.places)
        take(RecordText::placeLine(place));
    if (again.places.size() != record.places.size() || again.hidden.size() != record.hidden.size())
        std::abort();
    return 0;
}
