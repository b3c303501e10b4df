// Flash-layout tables (".tsv"): the rows, the six-column table wrapped in
// its boot-image header, and the files that are refused.
#include "LoaderTestSupport.h"

#include "BootImageHeader.h"
#include "FileTSV.h"

namespace {

using FlashLayoutTest = LoaderTest;

// The 256-byte header written field by field, for a payload of `sum` and
// `length`.
ByteBuffer expectedHeader(std::uint32_t sum, std::uint32_t length)
{
    // All 256 bytes start at 0; only the four marker bytes and the four little-endian words below
    // are set.
    ByteBuffer h(256, 0);
    h[0] = 'V';
    h[1] = 'L';
    h[2] = 'M';
    h[3] = '2';
    // Stores little-endian, so a sum of 0x126 at 68 gives the bytes 26 01 00 00.
    const auto put = [&h](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The payload checksum goes at 68, a constant word at 72, the payload length at 76 and the
    // value 1 at 100.
    put(68, sum);
    put(72, 0x00010000);
    put(76, length);
    put(100, 1);
    return h;
}

// Each char is taken as unsigned, so 0xFF adds 255 rather than −1; the sum wraps modulo 2^32.
std::uint32_t byteSum(const QByteArray& bytes)
{
    std::uint32_t sum = 0;
    for (char c : bytes)
        sum += static_cast<std::uint8_t>(c);
    return sum;
}

TEST_F(FlashLayoutTest, RowsBecomePartitionsAndSixColumnsTheWrappedTable)
{
    // The first line starts with '#' and is skipped. The last row ends in CRLF, and the CR must
    // not end up in column 7.
    const QByteArray text = "#Opt\tId\tName\tType\tIP\tOffset\tBinary\n"
                            "P\t0x01\tfsbl1\tBinary\tnone\t0x0\tfsbl.bin\n"
                            "PE\t03\tssbl\tBinary\tmmc0\t0x00080000\tssbl.img\r\n";
    write("layout.tsv", text);
    auto record = open("layout.tsv");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(captured.messages().empty());
    EXPECT_EQ(record->type, FileTypeTsv);
    const auto* tsv = dynamic_cast<const FileTSV*>(record.get());
    ASSERT_NE(tsv, nullptr);

    ASSERT_EQ(tsv->partitions.size(), 2u);
    const partition& first = tsv->partitions[0];
    EXPECT_EQ(first.column1, "P");
    // Columns 2 and 6 are read as hexadecimal with or without 0x: "0x01" gives 1, "03" gives 3 and
    // "0x00080000" gives 0x80000.
    EXPECT_EQ(first.column2, 1u);
    EXPECT_EQ(first.column3, "fsbl1");
    EXPECT_EQ(first.column4, "Binary");
    EXPECT_EQ(first.column5, "none");
    EXPECT_EQ(first.column6, 0u);
    EXPECT_EQ(first.column7, L"fsbl.bin");
    const partition& second = tsv->partitions[1];
    EXPECT_EQ(second.column1, "PE");
    EXPECT_EQ(second.column2, 3u);
    EXPECT_EQ(second.column6, 0x80000u);
    EXPECT_EQ(second.column7, L"ssbl.img");

    // The wrapped table holds only columns 1 to 6 of each row as written, joined by single tabs
    // and ended by LF. It drops the comment line and the CR.
    const QByteArray table = "P\t0x01\tfsbl1\tBinary\tnone\t0x0\n"
                             "PE\t03\tssbl\tBinary\tmmc0\t0x00080000\n";
    // size counts the 256-byte header plus the table. data holds one byte more, a closing 0.
    ASSERT_EQ(tsv->size, 256u + table.size());
    ASSERT_EQ(tsv->data.size(), tsv->size + 1u);
    EXPECT_EQ(tsv->data.back(), 0);
    // The header's checksum and length describe the table alone, not the header.
    EXPECT_EQ(ByteBuffer(tsv->data.begin(), tsv->data.begin() + 256),
              expectedHeader(byteSum(table), static_cast<std::uint32_t>(table.size())));
    EXPECT_EQ(ByteBuffer(tsv->data.begin() + 256, tsv->data.end() - 1), toBuffer(table));
}

TEST_F(FlashLayoutTest, RowVariantsThatLoad)
{
    struct Case {
        const char* what;
        QByteArray text;
        std::uint32_t column2;
        std::uint32_t column6;
        std::wstring column7;
        QByteArray table;
    };
    // 2000 characters push one row well past 1024 bytes.
    const QByteArray longName(2000, 'x');
    const std::vector<Case> cases = {
        {"runs of tabs are one separator", "a\t\t1\tb\t\t\tc\td\t2\t\te\n", 1, 2, L"e", "a\t1\tb\tc\td\t2\n"},
        {"no line feed after the last row", "a\t1\tb\tc\td\t2\te", 1, 2, L"e", "a\t1\tb\tc\td\t2\n"},
        {"carriage returns leave column 7", "a\t1\tb\tc\td\t2\te\r\r\n", 1, 2, L"e", "a\t1\tb\tc\td\t2\n"},
        {"hex digits up to the first other character", "a\t12g4\tb\tc\td\t0XfF\te\n", 0x12, 0xFF, L"e",
         "a\t12g4\tb\tc\td\t0XfF\n"},
        {"no digit gives 0", "a\tzz\tb\tc\td\t-\te\n", 0, 0, L"e", "a\tzz\tb\tc\td\t-\n"},
        {"beyond 32 bits gives the largest value", "a\t0x123456789\tb\tc\td\t1\te\n", 0xFFFFFFFFu, 1, L"e",
         "a\t0x123456789\tb\tc\td\t1\n"},
        {"a line longer than 1024 bytes is one row", "a\t1\tb\tc\td\t2\t" + longName + "\n", 1, 2,
         std::wstring(2000, L'x'), "a\t1\tb\tc\td\t2\n"},
        {"UTF-8 fields", "Pr\xc3\xbc" "f\t1\tb\tc\td\t2\t\xe5\x9b\xba\xe4\xbb\xb6\n", 1, 2, L"\u56fa\u4ef6",
         "Pr\xc3\xbc" "f\t1\tb\tc\td\t2\n"},
    };
    // Each variant must load as a single row with no message. The checks cover columns 2, 6 and 7
    // and the wrapped table text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        write("layout.tsv", c.text);
        auto record = open("layout.tsv");
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(captured.messages().empty());
        const auto* tsv = dynamic_cast<const FileTSV*>(record.get());
        ASSERT_EQ(tsv->partitions.size(), 1u);
        EXPECT_EQ(tsv->partitions[0].column2, c.column2);
        EXPECT_EQ(tsv->partitions[0].column6, c.column6);
        EXPECT_EQ(tsv->partitions[0].column7, c.column7);
        EXPECT_EQ(ByteBuffer(tsv->data.begin() + 256, tsv->data.end() - 1), toBuffer(c.table));
    }
    // Column 1 keeps the raw UTF-8 bytes of the last case; only column 7 becomes a wide string.
    EXPECT_EQ(dynamic_cast<const FileTSV*>(open("layout.tsv").get())->partitions[0].column1, "Pr\xc3\xbc" "f");
}

TEST_F(FlashLayoutTest, FilesThatAreRefused)
{
    // A row needs exactly seven non-empty fields. Empty lines, stray tabs and files without a data
    // row are all refused.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"six fields", "a\t1\tb\tc\td\t2\n"},
        {"eight fields", "a\t1\tb\tc\td\t2\te\tf\n"},
        {"a tab after column 7", "a\t1\tb\tc\td\t2\te\t\n"},
        {"an empty field between two tabs", "a\t1\t\tc\td\t2\te\n"},
        {"a trailing empty line", "a\t1\tb\tc\td\t2\te\n\n"},
        {"an empty line between rows", "a\t1\tb\tc\td\t2\te\n\na\t1\tb\tc\td\t2\te\n"},
        {"only comments", "#a\t1\tb\tc\td\t2\te\n# nothing\n"},
        {"a bad row after a good one", "a\t1\tb\tc\td\t2\te\nbroken\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        captured.clear();
        write("bad.tsv", c.second);
        open("bad.tsv");
        EXPECT_FALSE(loaded);
        // Each refusal gives one error naming the file and leaves nothing loaded.
        EXPECT_EQ(captured.messages(),
                  std::vector<Message>{error(L"TSV file " + wpath("bad.tsv")
                                             + L" not conform: it may miss some columns or fields")});
    }
}

TEST(BootImageHeader, HeaderBytes)
{
    struct Case {
        const char* what;
        QByteArray payload;
        std::uint32_t sum;
    };
    // "abc" sums to 0x61 + 0x62 + 0x63 = 294 = 0x126, and 1000 bytes of 0xFF sum to 255000.
    const std::vector<Case> cases = {
        {"empty payload", QByteArray(), 0},
        {"abc", "abc", 0x126},
        {"bytes taken unsigned", QByteArray(1000, '\xff'), 255000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ByteBuffer payload = toBuffer(c.payload);
        EXPECT_EQ(checksum(payload.data(), payload.size()), c.sum);
        // The first argument is the header size. The result must match the field-by-field layout
        // built by expectedHeader.
        const ByteBuffer header = createDummyHeader(256, c.sum, static_cast<std::uint32_t>(payload.size()));
        EXPECT_EQ(header, expectedHeader(c.sum, static_cast<std::uint32_t>(payload.size())));

        ByteBuffer image = payload;
        // The image must come back as the 256-byte header built from the payload's checksum and
        // length, followed by the payload.
        createSignedImage(image);
        ASSERT_EQ(image.size(), 256 + payload.size());
        EXPECT_EQ(ByteBuffer(image.begin(), image.begin() + 256), header);
        EXPECT_EQ(ByteBuffer(image.begin() + 256, image.end()), payload);
    }
    // The fields of "abc" as bytes.
    const ByteBuffer abc = createDummyHeader(256, 0x126, 3);
    // Bytes 68 to 79 hold the sum 0x126, the constant 0x00010000 and the length 3, each
    // little-endian.
    EXPECT_EQ(ByteBuffer(abc.begin() + 68, abc.begin() + 80),
              (ByteBuffer{0x26, 0x01, 0, 0, 0, 0, 0x01, 0, 0x03, 0, 0, 0}));
}

} // namespace
