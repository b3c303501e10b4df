/*
 * Checks that Preparation turns an ELF section into encrypted ZVL modules and a clear copy of the
 * file. A section is cut into chunks of at most 0x3FFD0 bytes, and checkModule takes each module
 * apart (magic, load address, size, tag, security version, optional hash) and decrypts it
 * independently. The same calls leave fields that are read back here: the clear copy with the
 * section's file range set to 0xFF, the section bytes and address, and four flash-word flags from
 * ProtectedCodeExtractor. A refusal must report exactly one error and reset all of those fields,
 * even after an earlier successful call on the same engine.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include "CapturedMessages.h"
#include "CryptoReference.h"
#include "ElfFixtures.h"
#include "FileManager.h"
#include "FileRecords.h"
#include "LittleEndianFields.h"
#include "Preparation.h"

namespace {

using Message = CapturedMessages::Message;

// The most plaintext one module takes, 262096 bytes; with the 32-byte header, the 16-byte security
// version and no hash, a full module is 262144 = 0x40000 bytes.
constexpr int kChunk = 0x3FFD0;

// Byte i is (i * 7 + seed) & 0xFF, so seed 3 gives 3, 10, 17; since 7 is odd, any 256 bytes in a
// row are all different, and a chunk taken from the wrong offset cannot match.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// Longer than an IV: only its first 12 bytes count.
const QByteArray kNonce = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
// 16 bytes placed at offset 32 of every module and at the start of its additional data.
const QByteArray kSecurityVersion = QByteArray::fromHex("01000000020000000300000004000000");

// One module taken apart and checked: header fields, security version,
// hash, and a ciphertext that decrypts to `chunk` under the key and the
// first 12 nonce bytes with the security version (and hash) as additional
// data.
void checkModule(const QByteArray& module, std::uint32_t address, const QByteArray& chunk, bool withHash)
{
    // The hash, when asked for, is the first 16 bytes of the chunk's SHA-256.
    const int hashBytes = withHash ? 16 : 0;
    // GCM keeps the ciphertext as long as the chunk: 32 + 16 + 16 + 40 = 104 bytes for the 40-byte
    // section with a hash.
    ASSERT_EQ(module.size(), 32 + kSecurityVersion.size() + hashBytes + chunk.size());
    EXPECT_EQ(module.left(8), QByteArray("ZVLMAGIC"));
    EXPECT_EQ(le32(module, 8), address);
    EXPECT_EQ(le32(module, 12), static_cast<std::uint32_t>(chunk.size()));
    EXPECT_EQ(module.mid(32, kSecurityVersion.size()), kSecurityVersion);
    // The additional data is the security version and the hash, right after the header, so the
    // ciphertext begins at 32 + aad.size().
    const QByteArray aad = module.mid(32, kSecurityVersion.size() + hashBytes);
    if (withHash) {
        EXPECT_EQ(aad.mid(kSecurityVersion.size()), sha256(chunk).left(16));
    }
    // The tag sits in header bytes 16 to 31.
    const std::optional<QByteArray> plain =
        gcmOpen(kKey, kNonce.left(12), aad, module.mid(32 + aad.size()), module.mid(16, 16));
    ASSERT_TRUE(plain.has_value()) << "tag does not authenticate module at " << std::hex << address;
    EXPECT_TRUE(*plain == chunk);
}

// The ELF record and the section bytes, loaded the way the front ends do.
struct LoadedSection {
    std::unique_ptr<FileType> record;
    FileELF* elf = nullptr;
    ByteBuffer bytes;
};

// Failures are EXPECTs because gtest's ASSERT macros need a void function; a failed load leaves
// elf null or bytes empty for the caller's size checks to stop on.
std::unique_ptr<LoadedSection> loadSection(const std::string& path, const char* section)
{
    auto loaded = std::make_unique<LoadedSection>();
    FileManager loader;
    EXPECT_TRUE(loader.Open(QString::fromStdString(path).toStdWString(), loaded->record, 0xFF, 0, 0));
    loaded->elf = dynamic_cast<FileELF*>(loaded->record.get());
    EXPECT_NE(loaded->elf, nullptr);
    EXPECT_GE(FileManager::GetDataFromSection(path, section, loaded->bytes), 0);
    return loaded;
}

QList<QByteArray> prepare(Preparation& engine, const std::string& path, LoadedSection& s, const char* section,
                          bool withHash)
{
    return engine.ZVLPreparation(path, s.elf, s.bytes.data(), withHash, static_cast<unsigned int>(s.bytes.size()),
                                 section, kKey, kNonce, kSecurityVersion);
}

// In the order of the Case comment in SetsTheFlashWordFlags: start unaligned, too small, end
// unaligned, next section in the last word.
std::vector<std::uint8_t> flagsOf(const Preparation& engine)
{
    return {engine.sectionStartUnaligned, engine.sectionTooSmall, engine.sectionEndUnaligned,
            engine.nextSectionInLastWord};
}

// A 40-byte section gives one module, log lines without a module number, and a clear copy with
// that section's file bytes erased.
TEST(ZvlPreparation, BuildsOneModuleAndTheClearCopyOfASection)
{
    const std::string path = elfFixture("firmware.elf").toStdString();
    auto s = loadSection(path, ".protected");
    ASSERT_EQ(s->bytes.size(), 40u);
    const QByteArray section(reinterpret_cast<const char*>(s->bytes.data()), 40);

    CapturedMessages messages;
    Preparation engine;
    const QList<QByteArray> modules = prepare(engine, path, *s, ".protected", true);
    ASSERT_EQ(modules.size(), 1);
    checkModule(modules[0], 0x08004010, section, true);
    EXPECT_EQ(messages.messages(), (std::vector<Message>{{Verbose3, L"ZVL preparation started"},
                                                         {Verbose3, L"1 ZVL to prepare"},
                                                         {Verbose3, L"ZVL data prepared with size 40"},
                                                         {Verbose3, L"ZVL header prepared"},
                                                         {Verbose3, L"ZVL preparation finished"}}));

    // The section runs from 0x08004010 to 0x08004038: 16 bytes into a 32-byte flash word and
    // ending 24 bytes into another, so both its start and its end are unaligned, while 40 bytes do
    // not count as too small.
    EXPECT_EQ(engine.protectedCodeAddress, 0x08004010u);
    EXPECT_EQ(engine.protectedCode, section);
    // Starts half-way into a flash word, ends inside one, and .after starts
    // in that last word.
    EXPECT_EQ(flagsOf(engine), (std::vector<std::uint8_t>{1, 0, 1, 1}));

    // The clear copy is the fixture file with its 40 bytes at file offset 0x210, where the section
    // lies, replaced by 0xFF.
    QByteArray clear = readFile(QString::fromStdString(path));
    clear.replace(0x210, 40, QByteArray(40, '\xFF'));
    EXPECT_TRUE(engine.clearElf == clear);
}

// Sections exactly at and one byte over the module limit, with and without
// the hash.
TEST(ZvlPreparation, CutsSectionsAtTheModuleLimit)
{
    // The same .zvl_fit and .zvl_over sections are prepared without and with the hash, so both
    // module sizes are covered.
    const std::string path = elfFixture("zvl-limit.elf").toStdString();
    for (const bool withHash : {false, true}) {
        SCOPED_TRACE(withHash);
        auto fit = loadSection(path, ".zvl_fit");
        ASSERT_EQ(fit->bytes.size(), static_cast<std::size_t>(kChunk));
        CapturedMessages messages;
        Preparation engine;
        QList<QByteArray> modules = prepare(engine, path, *fit, ".zvl_fit", withHash);
        ASSERT_EQ(modules.size(), 1);
        if (!withHash) {
            // Without a hash a full chunk fills exactly 0x40000 bytes; with one it is 16 bytes
            // more.
            EXPECT_EQ(modules[0].size(), 0x40000);
        }
        checkModule(modules[0], 0x08010000, engine.protectedCode, withHash);
        EXPECT_EQ(messages.messages()[1], (Message{Verbose3, L"1 ZVL to prepare"}));
        // Aligned start, ends inside a flash word that no other section
        // enters.
        EXPECT_EQ(flagsOf(engine), (std::vector<std::uint8_t>{0, 0, 1, 0}));

        auto over = loadSection(path, ".zvl_over");
        ASSERT_EQ(over->bytes.size(), static_cast<std::size_t>(kChunk + 1));
        // The same engine is reused: only the second call's messages are compared, and its flags
        // replace those of the first.
        messages.clear();
        modules = prepare(engine, path, *over, ".zvl_over", withHash);
        ASSERT_EQ(modules.size(), 2);
        const QByteArray section(reinterpret_cast<const char*>(over->bytes.data()), kChunk + 1);
        checkModule(modules[0], 0x08060000, section.left(kChunk), withHash);
        // The second module's load address is 0x08060000 + 0x3FFD0 = 0x0809FFD0, holding the one
        // byte left over.
        checkModule(modules[1], 0x08060000 + kChunk, section.mid(kChunk), withHash);
        EXPECT_EQ(engine.protectedCodeAddress, 0x08060000u);
        EXPECT_EQ(flagsOf(engine), (std::vector<std::uint8_t>{0, 0, 1, 0}));
        // With more than one module the data and header lines carry the module's number from 1;
        // with one they carry none.
        EXPECT_EQ(messages.messages(), (std::vector<Message>{{Verbose3, L"ZVL preparation started"},
                                                             {Verbose3, L"2 ZVL to prepare"},
                                                             {Verbose3, L"ZVL 1 data prepared with size 262096"},
                                                             {Verbose3, L"ZVL 1 header prepared"},
                                                             {Verbose3, L"ZVL 2 data prepared with size 1"},
                                                             {Verbose3, L"ZVL 2 header prepared"},
                                                             {Verbose3, L"ZVL preparation finished"}}));
    }
}

// A section at address 0 makes relocatable modules; in chunked form module
// k carries k x 0x3FFD0. The erased range here runs past the end of the
// file, so the clear copy grows.
TEST(ZvlPreparation, SectionAtAddressZeroGivesRelocatableModules)
{
    // Section 1 is the .text loaded above, at address 0; its real bytes give one module with load
    // address 0.
    const std::string path = elfFixture("object.o").toStdString();
    auto s = loadSection(path, ".text");
    ASSERT_EQ(s->elf->sections[1].address, 0u);
    Preparation engine;
    {
        CapturedMessages messages;
        const QList<QByteArray> modules = prepare(engine, path, *s, ".text", false);
        ASSERT_EQ(modules.size(), 1);
        checkModule(modules[0], 0, engine.protectedCode, false);
    }

    // 2 * 0x3FFD0 + 5 = 524197 bytes give three modules at 0, 0x3FFD0 and 0x7FFA0, the last
    // holding 5 bytes.
    QByteArray big = pattern(kChunk * 2 + 5, 3);
    CapturedMessages messages;
    // These bytes are far more than .text holds, so the erased range starting at .text's file
    // offset runs past the end of object.o.
    const QList<QByteArray> modules =
        engine.ZVLPreparation(path, s->elf, reinterpret_cast<unsigned char*>(big.data()), false,
                              static_cast<unsigned int>(big.size()), ".text", kKey, kNonce, kSecurityVersion);
    ASSERT_EQ(modules.size(), 3);
    EXPECT_EQ(messages.messages()[1], (Message{Verbose3, L"3 ZVL to prepare"}));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        checkModule(modules[k], static_cast<std::uint32_t>(k * kChunk), big.mid(k * kChunk, kChunk), false);
    }
    const QByteArray file = readFile(QString::fromStdString(path));
    const int offset = static_cast<int>(s->elf->sections[1].offset);
    // The clear copy ends where the erased range ends: the file's bytes up to .text's offset, then
    // big.size() bytes of 0xFF.
    ASSERT_EQ(engine.clearElf.size(), offset + big.size());
    EXPECT_TRUE(engine.clearElf.left(offset) == file.left(offset));
    EXPECT_TRUE(engine.clearElf.mid(offset) == QByteArray(big.size(), '\xFF'));
}

// A record that kept the bytes its load read gives the clear copy without
// the file being read again (the path here names nothing). While its
// segments view those bytes they are copied and stay as they were; once
// the record alone holds them, they become the clear copy in place, even
// when the section bytes handed in view them.
TEST(ZvlPreparation, ClearCopyComesFromTheBytesTheLoadRead)
{
    const std::string path = elfFixture("firmware.elf").toStdString();
    const QByteArray file = readFile(QString::fromStdString(path));
    QByteArray clear = file;
    clear.replace(0x210, 40, QByteArray(40, '\xFF'));
    const QByteArray section = file.mid(0x210, 40);

    std::unique_ptr<FileType> record;
    FileManager loader;
    // keepElfFile makes the record keep the bytes its load read, in fileBytes.
    loader.keepElfFile = true;
    ASSERT_TRUE(loader.Open(QString::fromStdString(path).toStdWString(), record, 0xFF, 0, 0));
    auto* elf = dynamic_cast<FileELF*>(record.get());
    ASSERT_NE(elf, nullptr);
    ASSERT_TRUE(elf->fileBytes);
    const std::uint8_t* bytes = nullptr;
    // bytes is set to the section's 40 bytes; the last check shows they sit inside the buffer that
    // becomes clearElf.
    ASSERT_EQ(FileManager::GetDataFromSection(*elf, path, ".protected", bytes), 40);

    // A path that names no file, so any fresh read of the file would fail the call.
    const std::string gone = path + ".gone";
    {
        // While the segments still view the kept bytes, the clear copy is made apart from them and
        // the record's bytes stay as the file was.
        Preparation engine;
        const QList<QByteArray> modules =
            engine.ZVLPreparation(gone, elf, const_cast<unsigned char*>(bytes), true, 40, ".protected", kKey, kNonce,
                                  kSecurityVersion);
        ASSERT_EQ(modules.size(), 1);
        checkModule(modules[0], 0x08004010, section, true);
        EXPECT_TRUE(engine.clearElf == clear);
        ASSERT_TRUE(elf->fileBytes);
        EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(elf->fileBytes->data()), file.size()) == file);
    }

    // With the segments gone the record alone holds the bytes, and the call takes them: fileBytes
    // ends empty, clearElf's byte 0x210 is the very address bytes points at, and protectedCode is
    // expected empty in this case.
    elf->segments.clear();
    Preparation engine;
    const QList<QByteArray> modules = engine.ZVLPreparation(gone, elf, const_cast<unsigned char*>(bytes), true, 40,
                                                            ".protected", kKey, kNonce, kSecurityVersion);
    ASSERT_EQ(modules.size(), 1);
    checkModule(modules[0], 0x08004010, section, true);
    EXPECT_TRUE(engine.clearElf == clear);
    EXPECT_FALSE(elf->fileBytes);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(engine.clearElf.constData()) + 0x210, bytes);
    EXPECT_TRUE(engine.protectedCode.isEmpty());
}

// A section whose file range begins past the end of the file: the clear
// copy grows with zero bytes up to the range, which is erased; an empty
// range changes nothing.
TEST(ZvlPreparation, ClearCopyGrowsToARangePastTheEnd)
{
    // A hand-built record with one section whose file offset is 16 bytes past the end of
    // firmware.elf.
    const std::string path = elfFixture("firmware.elf").toStdString();
    const QByteArray file = readFile(QString::fromStdString(path));
    for (const unsigned int size : {8u, 0u}) {
        SCOPED_TRACE(size);
        FileELF elf;
        section_header section;
        section.name = ".late";
        section.address = 0x100;
        section.offset = static_cast<std::uint64_t>(file.size()) + 16;
        elf.sections.push_back(section);
        elf.sectionCount = 1;
        QByteArray bytes = pattern(static_cast<int>(size), 5);
        Preparation engine;
        ASSERT_TRUE(engine.ProtectedCodeExtractor(path, &elf, ".late", reinterpret_cast<unsigned char*>(bytes.data()),
                                                  size));
        QByteArray expected = file;
        // For 8 bytes: the file, 16 zero bytes to reach the offset, then 8 bytes of 0xFF; for 0
        // bytes the file stays as it was read.
        if (size != 0)
            expected += QByteArray(16, '\0') + QByteArray(static_cast<int>(size), '\xFF');
        EXPECT_TRUE(engine.clearElf == expected);
    }
}

// Flash words are 32 bytes here. For 8 + 16 the section ends at 24, inside the word 0..32: start
// and end are unaligned, it is too small, and a section at 9, 24 or 31 starts in that word after
// the section's start, while one at 32 lies in the next word and ones at 0 or 8 do not start after
// it. Once the end is aligned, as at 16 + 16, no other section sets the last flag.
TEST(ZvlPreparation, SetsTheFlashWordFlags)
{
    struct Case {
        std::uint64_t address;
        unsigned int size;
        std::vector<std::uint64_t> others;
        std::vector<std::uint8_t> flags; // start unaligned, too small, end unaligned, next in last word
    };
    const Case cases[] = {
        {8, 16, {24}, {1, 1, 1, 1}},
        {8, 16, {9}, {1, 1, 1, 1}},
        {8, 16, {31}, {1, 1, 1, 1}},
        {8, 16, {32}, {1, 1, 1, 0}},
        {8, 16, {0, 8}, {1, 1, 1, 0}},
        {8, 16, {}, {1, 1, 1, 0}},
        {16, 16, {20, 31}, {1, 1, 0, 0}},
        {0x40, 0x40, {0x70, 0x78, 0x81}, {0, 0, 0, 0}},
        {0x20, 31, {0x3F}, {0, 1, 1, 1}},
        {0x20, 32, {0x30}, {0, 0, 0, 0}},
        {0x1000, 0x21, {0x1021, 0x1040}, {0, 0, 1, 1}},
        {0x1000, 0x21, {0x1040}, {0, 0, 1, 0}},
        // The last flash word of the address space ends at 4 GiB.
        {0xFFFFFFE8ull, 16, {0xFFFFFFF8ull}, {1, 1, 1, 1}},
        {0xFFFFFFE0ull, 32, {0xFFFFFFF8ull}, {0, 0, 0, 0}},
    };
    const std::string path = elfFixture("firmware.elf").toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " + " << c.size);
        FileELF elf;
        section_header target;
        target.name = ".code";
        target.address = c.address;
        // Offset 0x10 lies inside firmware.elf, so the clear copy can be made from it.
        target.offset = 0x10;
        elf.sections.push_back(target);
        for (std::uint64_t other : c.others) {
            section_header s;
            s.name = ".other";
            s.address = other;
            elf.sections.push_back(s);
        }
        elf.sectionCount = static_cast<std::uint16_t>(elf.sections.size());
        QByteArray bytes = pattern(static_cast<int>(c.size), 1);
        Preparation engine;
        ASSERT_TRUE(engine.ProtectedCodeExtractor(path, &elf, ".code", reinterpret_cast<unsigned char*>(bytes.data()),
                                                  c.size));
        EXPECT_EQ(flagsOf(engine), c.flags);
        EXPECT_EQ(engine.protectedCodeAddress, static_cast<std::uint32_t>(c.address));
    }
}

// The modules carry the section's address as their load address: a
// section that runs past 0xFFFFFFFF is refused with one line naming it.
TEST(ZvlPreparation, SectionPastTheAddressSpaceIsRefused)
{
    const std::string path = elfFixture("firmware.elf").toStdString();
    // 0xFFFFFFF8 + 16 ends at 0x100000008, past 4 GiB; the message gives the address in hex and
    // the size in decimal, and nothing is kept.
    const struct {
        std::uint64_t address;
        unsigned int size;
        std::wstring message;
    } cases[] = {
        {0xFFFFFFF8ull, 16, L"Error: section .code at 0xFFFFFFF8 with 16 bytes runs past address 0xFFFFFFFF"},
        {0x100000008ull, 16, L"Error: section .code at 0x100000008 with 16 bytes runs past address 0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        FileELF elf;
        section_header target;
        target.name = ".code";
        target.address = c.address;
        target.offset = 0x10;
        elf.sections.push_back(target);
        elf.sectionCount = 1;
        QByteArray bytes = pattern(static_cast<int>(c.size), 1);
        Preparation engine;
        CapturedMessages messages;
        EXPECT_FALSE(engine.ProtectedCodeExtractor(path, &elf, ".code", reinterpret_cast<unsigned char*>(bytes.data()),
                                                   c.size));
        EXPECT_EQ(messages.messages(), (std::vector<Message>{{Error, c.message}}));
        EXPECT_TRUE(engine.protectedCode.isEmpty());
        EXPECT_EQ(engine.protectedCodeAddress, 0u);
    }
}

// A second call on the same engine must not keep flags from the first: .isr_vector at 0x08000000
// with 0x40 bytes is aligned at both ends.
TEST(ZvlPreparation, EachCallStartsFromClearedFields)
{
    const std::string path = elfFixture("firmware.elf").toStdString();
    auto s = loadSection(path, ".protected");
    Preparation engine;
    CapturedMessages messages;
    ASSERT_EQ(prepare(engine, path, *s, ".protected", true).size(), 1);
    ASSERT_EQ(flagsOf(engine), (std::vector<std::uint8_t>{1, 0, 1, 1}));

    // A later call on an aligned section clears the earlier flags.
    auto aligned = loadSection(path, ".isr_vector");
    ASSERT_TRUE(engine.ProtectedCodeExtractor(path, aligned->elf, ".isr_vector", aligned->bytes.data(),
                                              static_cast<unsigned int>(aligned->bytes.size())));
    EXPECT_EQ(flagsOf(engine), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(engine.protectedCodeAddress, 0x08000000u);
    EXPECT_EQ(engine.protectedCode.size(), 0x40);
}

TEST(ZvlPreparation, RefusesWhatItCannotPrepareAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = elfFixture("firmware.elf").toStdString();
    const std::string gone = dir.filePath("gone.elf").toStdString();
    auto s = loadSection(path, ".protected");

    struct Case {
        const char* what;
        std::string path;
        const char* section;
        QByteArray key;
        QByteArray nonce;
        std::wstring message;
    };
    // ".protect" is a prefix of ".protected" and must not match it; a 17-byte key is refused like
    // a 15-byte one, since the key has to be exactly 16 bytes.
    const Case cases[] = {
        {"no such section", path, ".protect", kKey, kNonce, L"Error: .protect does not name a section in this file"},
        {"file gone", gone, ".protected", kKey, kNonce,
         L"Error: Unable to open the file " + QString::fromStdString(gone).toStdWString()},
        {"short key", path, ".protected", kKey.left(15), kNonce,
         L"Error: The key must be 16 bytes and the nonce at least 12 bytes"},
        {"long key", path, ".protected", kKey + "x", kNonce,
         L"Error: The key must be 16 bytes and the nonce at least 12 bytes"},
        {"short nonce", path, ".protected", kKey, kNonce.left(11),
         L"Error: The key must be 16 bytes and the nonce at least 12 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Preparation engine;
        // A successful call first sets every field, so the checks below show that the failed call
        // resets them, not merely that it never set them.
        ASSERT_EQ(prepare(engine, path, *s, ".protected", true).size(), 1); // leaves fields set
        CapturedMessages messages;
        const QList<QByteArray> modules =
            engine.ZVLPreparation(c.path, s->elf, s->bytes.data(), true, static_cast<unsigned int>(s->bytes.size()),
                                  c.section, c.key, c.nonce, kSecurityVersion);
        EXPECT_TRUE(modules.isEmpty());
        EXPECT_EQ(messages.messages(), (std::vector<Message>{{Error, c.message}}));
        // Nothing of the earlier call or of this one is left to write.
        EXPECT_TRUE(engine.clearElf.isEmpty());
        EXPECT_TRUE(engine.protectedCode.isEmpty());
        EXPECT_EQ(engine.protectedCodeAddress, 0u);
        EXPECT_EQ(flagsOf(engine), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }

    // The extractor on its own reports a missing section the same way,
    // and a record with no sections has none.
    Preparation engine;
    CapturedMessages messages;
    // A null record has no sections, so the name cannot be found and the same error is reported.
    EXPECT_FALSE(engine.ProtectedCodeExtractor(path, nullptr, ".protected", s->bytes.data(), 40));
    EXPECT_EQ(messages.messages(),
              (std::vector<Message>{{Error, L"Error: .protected does not name a section in this file"}}));
}

} // namespace
