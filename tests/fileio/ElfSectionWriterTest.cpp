// Sections added to 32-bit ELF files (AddSegToElf, the Tavrik insertion):
// readelf takes the result without a warning, the loader reads it back with
// the new segments, every other byte stays where it was, and a refused file
// is left untouched.
#include "LoaderTestSupport.h"

#include <QFileInfo>

#include "ElfFixtures.h"
#include "ElfSectionWriter.h"
#include "ExternalTool.h"
#include "SegmentBytes.h"
#include "TestFirmware.h"

namespace {

// Fixture for the AddSegToElf tests. Each helper takes a bare file name and resolves it through
// path() into the temporary folder `dir`.
class ElfSectionWriterTest : public LoaderTest {
protected:
    // A copy of fixture `fixture` in the temporary folder, as `name`.
    QString copyFixture(const char* fixture, const QString& name)
    {
        // Writes the fixture's bytes under the new name, so each test edits its own copy and the
        // fixture keeps its bytes.
        write(name, readFile(elfFixture(fixture)));
        return path(name);
    }

    // Opens the file through the loader and keeps the record only as a FileELF. It returns null
    // when open() gives nothing.
    std::unique_ptr<FileELF> loadElf(const QString& name)
    {
        auto record = open(name);
        if (!record)
            return nullptr;
        // dynamic_cast gives null when the opened record is not a FileELF, so a caller's
        // ASSERT_TRUE on the result fails in that case too.
        return std::unique_ptr<FileELF>(dynamic_cast<FileELF*>(record.release()));
    }

    // readelf -a -W must print neither a warning nor an error, and the
    // BFD-based tools (objdump here) must take the file too.
    void expectReadelfClean(const QString& name)
    {
        // readelf runs with the temporary folder as its working directory, so the bare name
        // resolves. ASSERT on `finished` stops the test before it reads the exit code and output
        // of a run that did not complete.
        const ToolRun run = runTool("readelf", {"-a", "-W", name}, dir.path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.errors.toStdString(), "");
        EXPECT_FALSE(run.output.contains("Warning")) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains("Error")) << run.output.toStdString();
        // objdump is forced to the elf32-little BFD target. A file that BFD cannot parse as a
        // 32-bit little-endian ELF then gives a non-zero exit or error text.
        const ToolRun bfd = runTool("objdump", {"-h", "-b", "elf32-little", name}, dir.path());
        ASSERT_TRUE(bfd.finished);
        EXPECT_EQ(bfd.exitCode, 0);
        EXPECT_EQ(bfd.errors.toStdString(), "");
    }

    // Returns the section's bytes as FileManager::GetDataFromSection extracts them. A negative
    // result fails the check and names the section; the buffer is then whatever the call left in
    // it.
    ByteBuffer section(const QString& name, const std::string& sectionName)
    {
        ByteBuffer bytes;
        EXPECT_GE(FileManager::GetDataFromSection(path(name).toStdString(), sectionName, bytes), 0) << sectionName;
        return bytes;
    }

    // Every section's bytes, by index, as the loader's ELF reader sees them.
    std::vector<ByteBuffer> sectionContents(const QString& name)
    {
        std::vector<ByteBuffer> out;
        const QByteArray file = readFile(path(name));
        auto elf = loadElf(name);
        if (!elf)
            return out;
        for (const section_header& s : elf->sections) {
            // Types 0 (SHT_NULL) and 8 (SHT_NOBITS) occupy no bytes in the file, so they get an
            // empty buffer. Every other section is cut from the raw file by its header's offset
            // and size.
            if (s.sectionType == 8 || s.sectionType == 0)
                out.emplace_back();
            else
                out.push_back(toBuffer(file.mid(static_cast<int>(s.offset), static_cast<int>(s.size))));
        }
        return out;
    }
};

TEST_F(ElfSectionWriterTest, AddedSectionLoadsAndReadelfTakesIt)
{
    copyFixture("firmware.elf", "fw.elf");
    auto before = loadElf("fw.elf");
    ASSERT_TRUE(before);
    const std::vector<ByteBuffer> oldSections = sectionContents("fw.elf");
    const ByteBuffer oldNames = section("fw.elf", ".shstrtab");
    const ByteBuffer added = toBuffer(firmware(9, 5));
    // Cleared here so that only messages from AddSegToElf and the later load count in the empty
    // checks.
    captured.clear();

    // 0xA5 is the fill byte. It shows up as the padding checked below, which tells padding apart
    // from zero bytes.
    ASSERT_TRUE(AddSegToElf(wpath("fw.elf"), added, 0x08008000, "added area", 0xA5));
    EXPECT_TRUE(captured.messages().empty());
    expectReadelfClean("fw.elf");

    auto after = loadElf("fw.elf");
    ASSERT_TRUE(after);
    EXPECT_TRUE(captured.messages().empty());
    // Exactly one section and one program header are added, and the new ones are the last entries.
    ASSERT_EQ(after->sections.size(), before->sections.size() + 1);
    const section_header& s = after->sections.back();
    EXPECT_EQ(s.name, "added area");
    // These are ELF standard values: type 1 is SHT_PROGBITS and flags 3 is SHF_WRITE | SHF_ALLOC.
    EXPECT_EQ(s.sectionType, 1u);
    EXPECT_EQ(s.flags, 3u);
    EXPECT_EQ(s.address, 0x08008000u);
    EXPECT_EQ(s.size, 9u);
    EXPECT_EQ(s.addrAlign, 4u);
    EXPECT_EQ(s.link, 0u);
    EXPECT_EQ(s.info, 0u);
    EXPECT_EQ(s.entrySize, 0u);
    ASSERT_EQ(after->programHeaders.size(), before->programHeaders.size() + 1);
    const program_header& p = after->programHeaders.back();
    // Type 1 is PT_LOAD and flags 4 is PF_R. Both addresses equal the requested one, and both
    // sizes equal the 9 data bytes.
    EXPECT_EQ(p.segmentType, 1u);
    EXPECT_EQ(p.virtualAddress, 0x08008000u);
    EXPECT_EQ(p.physicalAddress, 0x08008000u);
    EXPECT_EQ(p.fileSize, 9u);
    EXPECT_EQ(p.memorySize, 9u);
    EXPECT_EQ(p.flags, 4u);
    EXPECT_EQ(p.align, 4u);

    // The first loadable segment of odd size (.isr_vector and .text, 0x92
    // bytes) grows by two fill bytes, and .text with it.
    EXPECT_EQ(after->programHeaders[1].fileSize, 0x94u);
    EXPECT_EQ(after->programHeaders[1].memorySize, 0x94u);
    Segments expected = segmentsOf(*before);
    // Guards the index used next: the two fill bytes must go on the segment that starts at
    // 0x08000000.
    ASSERT_EQ(expected[0].address, 0x08000000u);
    expected[0].bytes.insert(expected[0].bytes.end(), {0xA5, 0xA5});
    // The added bytes form a new segment at the requested address, after all the existing ones.
    expected.push_back({0x08008000u, added});
    EXPECT_EQ(segmentsOf(*after), expected);

    // Every other section keeps its bytes; the name table gains the name and
    // 1 to 4 zero bytes.
    const std::vector<ByteBuffer> newSections = sectionContents("fw.elf");
    ASSERT_EQ(newSections.size(), oldSections.size() + 1);
    for (std::size_t i = 0; i < oldSections.size(); ++i) {
        SCOPED_TRACE(after->sections[i].name);
        ByteBuffer want = oldSections[i];
        // .text holds the end of the padded segment, so its contents grow by the same two fill
        // bytes.
        if (after->sections[i].name == ".text")
            want.insert(want.end(), {0xA5, 0xA5});
        // sectionNameIndex selects the section-name string table, the only other section whose
        // bytes change.
        if (i == after->sectionNameIndex) {
            const std::string name("added area");
            want.insert(want.end(), name.begin(), name.end());
            want.push_back(0);
            // Pads the table to a multiple of 4. At 21 bytes after the name and its terminator, 4
            // − 1 = 3 zeros are added, ending at 24. A table already at 24 bytes gets 4 more,
            // never 0.
            want.insert(want.end(), 4 - want.size() % 4, 0x00);
        }
        EXPECT_EQ(newSections[i], want);
    }
    // Cross-checks the name table's growth through GetDataFromSection, the second way these tests
    // read sections.
    EXPECT_NE(section("fw.elf", ".shstrtab").size(), oldNames.size());

    // objcopy finds the same bytes at the same load addresses.
    expectToolSucceeds("objcopy", {"-I", "elf32-little", "-O", "srec", "fw.elf", "objcopy.srec"}, dir.path());
    // The loader reads back the S-record that objcopy made and must get the same segments. That
    // shows objcopy places each byte at the same load address as the loader's ELF reader.
    auto converted = open("objcopy.srec");
    ASSERT_TRUE(converted);
    EXPECT_EQ(segmentsOf(*asData(converted)), segmentsOf(*after));
}

TEST_F(ElfSectionWriterTest, SectionsAddedOneAfterAnother)
{
    copyFixture("firmware.elf", "fw.elf");
    const qint64 originalSize = QFileInfo(path("fw.elf")).size();
    // The first call adds 9 bytes at an odd address with fill 0xFF. The second call then finds
    // that odd-sized segment and pads it.
    ASSERT_TRUE(AddSegToElf(wpath("fw.elf"), toBuffer(firmware(9, 1)), 0x08008001, "one", 0xFF));
    ASSERT_TRUE(AddSegToElf(wpath("fw.elf"), toBuffer(firmware(6, 2)), 0x08009000, "two", 0xFF));
    expectReadelfClean("fw.elf");
    auto elf = loadElf("fw.elf");
    ASSERT_TRUE(elf);
    // The second call pads the first one's odd segment.
    const std::size_t n = elf->sections.size();
    EXPECT_EQ(elf->sections[n - 2].name, "one");
    // The 9 bytes are padded with 3 fill bytes to 12, a multiple of 4, and the matching program
    // header's file size grows the same way.
    EXPECT_EQ(elf->sections[n - 2].size, 12u);
    EXPECT_EQ(elf->sections[n - 1].name, "two");
    EXPECT_EQ(elf->programHeaders[elf->programHeaders.size() - 2].fileSize, 12u);
    // The fifth segment is the first added one: its 9 bytes followed by three 0xFF fill bytes.
    EXPECT_EQ(segmentsOf(*elf).at(4), (SegmentBytes{0x08008001u, toBuffer(firmware(9, 1) + "\xff\xff\xff")}));
    // The tables written by the first call are not kept as dead copies.
    EXPECT_LT(QFileInfo(path("fw.elf")).size(), originalSize + 2 * (13 * 40 + 7 * 32 + 0x80) + 64);
}

// In zvl-limit.elf the odd segment is followed at once by another section:
// the segment moves to the end of the file to grow.
TEST_F(ElfSectionWriterTest, SegmentThatCannotGrowInPlaceMoves)
{
    copyFixture("zvl-limit.elf", "zvl.elf");
    auto before = loadElf("zvl.elf");
    ASSERT_TRUE(before);
    const ByteBuffer attributes = section("zvl.elf", ".ARM.attributes");
    ASSERT_TRUE(AddSegToElf(wpath("zvl.elf"), ByteBuffer{1, 2, 3, 4}, 0x080A0000, "CRCs area", 0x00));
    expectReadelfClean("zvl.elf");
    auto after = loadElf("zvl.elf");
    ASSERT_TRUE(after);
    Segments expected = segmentsOf(*before);
    // The second segment is odd-sized and gets three 0x00 bytes, the fill value passed to
    // AddSegToElf.
    expected[1].bytes.insert(expected[1].bytes.end(), 3, 0x00);
    expected.push_back({0x080A0000u, {1, 2, 3, 4}});
    EXPECT_EQ(segmentsOf(*after), expected);
    EXPECT_EQ(after->sections[2].size, 0x3ffd4u);
    // The moved section must start at a file offset that is a multiple of 0x100.
    EXPECT_EQ(after->sections[2].offset % 0x100, 0u);
    // The section that kept the segment from growing in place keeps its bytes unchanged.
    EXPECT_EQ(section("zvl.elf", ".ARM.attributes"), attributes);
}

TEST_F(ElfSectionWriterTest, FilePermissionsAreKept)
{
    copyFixture("firmware.elf", "fw.elf");
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup;
    // Sets owner read, write and execute plus group read before the call; the same set must be
    // there afterwards.
    ASSERT_TRUE(QFile::setPermissions(path("fw.elf"), permissions));
    ASSERT_TRUE(AddSegToElf(wpath("fw.elf"), ByteBuffer{1, 2, 3, 4}, 0x08008000, "x", 0xFF));
    // 0x7077 covers Qt's owner (0x7000), group (0x0070) and other (0x0007) bits. It leaves out the
    // user bits (0x0700), which Qt reports for the running user rather than from the file mode.
    const QFile::Permissions ownerAndOthers(0x7077);
    EXPECT_EQ(QFile::permissions(path("fw.elf")) & ownerAndOthers, permissions);
}

// Every offset, size and count read from the file is checked before use; a
// refused file keeps its bytes.
TEST_F(ElfSectionWriterTest, DamagedFilesAreRefusedUntouched)
{
    const QByteArray good = readFile(elfFixture("firmware.elf"));
    // Used as the byte offset of firmware.elf's section table. Each section header is 40 bytes, so
    // + 2 * 40 reaches the third entry.
    const int sectionTable = 1644;
    // Both helpers take the buffer by value and patch a copy in little-endian order, so every case
    // starts from the unmodified file.
    const auto put32 = [](QByteArray bytes, int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(v >> (8 * i));
        return bytes;
    };
    const auto put16 = [](QByteArray bytes, int at, std::uint16_t v) {
        bytes[at] = char(v);
        bytes[at + 1] = char(v >> 8);
        return bytes;
    };
    // Offsets follow the ELF32 header: 28 is the program-table offset, 32 the section-table
    // offset, 40 the header size, 42 and 46 the program and section entry sizes, 48 the section
    // count and 50 the name-table index. Program headers begin at 52 and are 32 bytes each, with
    // file offset at +4 and file size at +16. Section headers hold the offset at +16 and the size
    // at +20.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"section table beyond the end", put32(good, 32, static_cast<std::uint32_t>(good.size()) - 100)},
        {"program table beyond the end", put32(good, 28, static_cast<std::uint32_t>(good.size()) - 16)},
        {"section offset beyond the end", put32(good, sectionTable + 2 * 40 + 16, 0xFFFFFFF0u)},
        {"section size beyond the end", put32(good, sectionTable + 2 * 40 + 20, 0xFFFFFFFFu)},
        {"segment offset beyond the end", put32(good, 52 + 32 + 4, 0x7FFFFFFFu)},
        {"segment size beyond the end", put32(good, 52 + 32 + 16, 0x10000u)},
        {"name table index out of range", put16(good, 50, 13)},
        {"name table not a string table", put16(good, 50, 1)},
        {"no name table", put16(good, 50, 0)},
        {"wrong section entry size", put16(good, 46, 32)},
        {"wrong program entry size", put16(good, 42, 40)},
        {"header size beyond the file", put16(good, 40, 0xFFFF)},
        {"no sections", put16(good, 48, 0)},
        {"cut after the ELF header", good.left(60)},
        {"not an ELF file", "not an ELF file at all, but long enough to hold an ELF header....."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        captured.clear();
        write("bad.elf", c.second);
        EXPECT_FALSE(AddSegToElf(wpath("bad.elf"), ByteBuffer{1, 2, 3, 4}, 0x08008000, "x", 0xFF));
        // Every damaged case yields the same single error naming the path, and the file must keep
        // its exact bytes.
        EXPECT_EQ(captured.messages(), std::vector<Message>{error(wpath("bad.elf") + L" is an invalid ELF file")});
        EXPECT_EQ(readFile(path("bad.elf")), c.second);
    }

    // Well-formed ELF files of another class or byte order get their own messages instead of the
    // invalid-file one.
    const std::vector<std::tuple<const char*, const char*, std::wstring>> fixtures = {
        {"64-bit", "tiny64.o", L"64-bit ELF files are not supported"},
        {"big-endian", "object-be.o", L"Big-endian ELF files are not supported"},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(std::get<0>(f));
        captured.clear();
        const QByteArray bytes = readFile(elfFixture(std::get<1>(f)));
        write("other.elf", bytes);
        EXPECT_FALSE(AddSegToElf(wpath("other.elf"), ByteBuffer{1, 2, 3, 4}, 0x08008000, "x", 0xFF));
        EXPECT_EQ(captured.messages(), std::vector<Message>{error(std::get<2>(f))});
        EXPECT_EQ(readFile(path("other.elf")), bytes);
    }

    captured.clear();
    // A path that does not exist fails with a message that does not name the file.
    EXPECT_FALSE(AddSegToElf(wpath("missing.elf"), ByteBuffer{1}, 0, "x", 0xFF));
    EXPECT_EQ(captured.messages(), std::vector<Message>{error(L"Unable to open the file")});
}

// The Tavrik tests reuse these helpers. SetUp gives each test a firmware.elf copy as the user
// application, a zvl-limit.elf copy as the boot image and a 16-byte raw header.
class TavrikTest : public ElfSectionWriterTest {
protected:
    void SetUp() override
    {
        ElfSectionWriterTest::SetUp();
        copyFixture("firmware.elf", "user.elf");
        copyFixture("zvl-limit.elf", "boot.elf");
        write("header.bin", firmware(16, 9));
    }
};

TEST_F(TavrikTest, BootSegmentsAndHeaderAreAdded)
{
    auto user = loadElf("user.elf");
    auto boot = loadElf("boot.elf");
    ASSERT_TRUE(user && boot);
    captured.clear();
    // Takes the user application, the boot image and the header paths in that order, and writes
    // the result into the user application file.
    ASSERT_TRUE(loader.TavrikAddToUserAppli(wpath("user.elf"), wpath("boot.elf"), wpath("header.bin")));
    EXPECT_EQ(captured.messages(), (std::vector<Message>{{Warning, L"Warning: The ELF file will be overwritten"},
                                                         {Success, L"ELF file modified successfully"}}));
    expectReadelfClean("user.elf");

    auto after = loadElf("user.elf");
    ASSERT_TRUE(after);
    const std::size_t n = after->sections.size();
    EXPECT_EQ(after->sections[n - 3].name, "Tavrik0");
    EXPECT_EQ(after->sections[n - 2].name, "Tavrik1");
    EXPECT_EQ(after->sections[n - 1].name, "Header");
    // The header ends where the user application's second segment
    // (0x08000400) begins, so the loader joins the two; the odd boot
    // segment is padded with zeros when the header is added after it.
    Segments expected = segmentsOf(*user);
    Segments bootSegments = segmentsOf(*boot);
    // The boot image's second segment is odd-sized and gets three zero bytes when the header
    // section is added after it.
    bootSegments[1].bytes.insert(bootSegments[1].bytes.end(), 3, 0x00);
    // The user's first segment gets two padding bytes, as in the single-section test, here with
    // fill 0.
    expected[0].bytes.insert(expected[0].bytes.end(), 2, 0x00);
    ASSERT_EQ(expected[1].address, 0x08000400u);
    ByteBuffer joined = toBuffer(firmware(16, 9));
    joined.insert(joined.end(), expected[1].bytes.begin(), expected[1].bytes.end());
    // A 16-byte header ending at 0x08000400 starts at 0x08000400 − 0x10 = 0x080003F0.
    expected[1] = {0x080003F0u, joined};
    expected.insert(expected.end(), bootSegments.begin(), bootSegments.end());
    EXPECT_EQ(segmentsOf(*after), expected);
}

TEST_F(TavrikTest, RefusalsLeaveTheUserApplicationUntouched)
{
    copyFixture("overlap.elf", "clash.elf");
    copyFixture("object.o", "object.o");
    // 0x401 bytes ending at 0x08000400 would start at 0x07FFFFFF, below the user's first segment
    // at 0x08000000.
    write("big.bin", QByteArray(0x401, '\x11'));
    // This is Intel HEX text, which the header check refuses as not raw binary.
    write("header.hex", ":0400000001020304F2\n:00000001FF\n");
    const QByteArray original = readFile(path("user.elf"));
    // Expected messages name files by the same full wide path that is passed in.
    const auto shown = [this](const QString& name) { return wpath(name); };
    struct Case {
        const char* what;
        QString user;
        QString boot;
        QString header;
        std::vector<Message> messages;
    };
    const std::vector<Case> cases = {
        {"user application not an ELF file", "header.bin", "boot.elf", "header.bin",
         {error(shown("header.bin") + L" is not an elf file")}},
        {"user application without segments", "object.o", "boot.elf", "header.bin",
         {error(L"No LOAD segments found in " + shown("object.o"))}},
        {"boot image without segments", "user.elf", "object.o", "header.bin",
         {error(L"No segments found in " + shown("object.o"))}},
        {"header not a raw binary", "user.elf", "boot.elf", "header.hex",
         {error(shown("header.hex") + L" is not a bin file")}},
        {"boot segments on the user's", "user.elf", "clash.elf", "header.bin",
         {{Warning, L"Warning: File corrupted. Two or more segments defines the same memory zone"},
          error(L"Overlap between the two ELF files")}},
        {"header reaching into the first segment", "user.elf", "boot.elf", "big.bin",
         {error(L"The header cannot be placed below the second segment of " + shown("user.elf"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        EXPECT_FALSE(loader.TavrikAddToUserAppli(wpath(c.user), wpath(c.boot), wpath(c.header)));
        EXPECT_EQ(captured.reports(), c.messages);
        // After each refusal the user application must be byte for byte the copy made in SetUp.
        EXPECT_EQ(readFile(path("user.elf")), original);
    }
}

} // namespace
