#include "ElfReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

#include <QFile>
#include <QFileInfo>

#include <gelf.h>
#include <libelf.h>

#include "AddressSpace.h"
#include "DisplayMng.h"

namespace {

DisplayMng* const Display = DisplayMng::getInstance();

// An ELF file held in memory. `bytes` is the file as read, shared with the
// segments that view it; libelf parses a copy of its own, because it may
// convert data in place in the buffer it is given.
class LoadedElf {
public:
    // False when the file cannot be read or libelf does not take it for an
    // ELF file.
    bool load(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const qint64 size = file.size();
        if (size < 0 || size > std::numeric_limits<int>::max())
            return false;
        bytes = std::make_shared<ByteBuffer>(static_cast<std::size_t>(size));
        if (size > 0 && file.read(reinterpret_cast<char*>(bytes->data()), size) != size)
            return false;
        if (elf_version(EV_CURRENT) == EV_NONE)
            return false;
        parsed = QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size()));
        elf.reset(elf_memory(parsed.data(), static_cast<std::size_t>(parsed.size())));
        return elf && elf_kind(elf.get()) == ELF_K_ELF;
    }

    Elf* get() const { return elf.get(); }

    std::uint64_t size() const { return bytes->size(); }

    const std::shared_ptr<ByteBuffer>& whole() const { return bytes; }

    // True when [offset, offset + size) lies inside the file.
    bool holds(std::uint64_t offset, std::uint64_t size) const
    {
        const std::uint64_t fileSize = bytes->size();
        return size <= fileSize && offset <= fileSize - size;
    }

    // Copy of a range that `holds` accepted; throws std::bad_alloc.
    ByteBuffer copy(std::uint64_t offset, std::uint64_t size) const
    {
        const std::uint8_t* begin = bytes->data() + offset;
        return ByteBuffer(begin, begin + size);
    }

    // A segment at `address` viewing a range that `holds` accepted.
    SegmentData view(std::uint32_t address, std::uint64_t offset, std::uint64_t size) const
    {
        SegmentData s;
        s.address = address;
        s.size = static_cast<std::uint32_t>(size);
        s.buffer = bytes;
        s.offset = static_cast<std::size_t>(offset);
        return s;
    }

    // True when the section's bytes, if it has any in the file, lie inside
    // the file.
    bool holdsSection(const GElf_Shdr& header) const
    {
        if (header.sh_type == SHT_NOBITS || header.sh_type == SHT_NULL)
            return true;
        return holds(header.sh_offset, header.sh_size);
    }

private:
    std::shared_ptr<ByteBuffer> bytes = std::make_shared<ByteBuffer>();
    QByteArray parsed;
    std::unique_ptr<Elf, int (*)(Elf*)> elf{nullptr, &elf_end};
};

std::string sectionName(Elf* elf, std::size_t nameTable, const GElf_Shdr& header)
{
    const char* name = elf_strptr(elf, nameTable, header.sh_name);
    return name ? std::string(name) : std::string();
}

void copyHeader(const unsigned char* ident, const GElf_Ehdr& header, std::size_t sections, std::size_t programs,
                std::size_t nameTable, FileELF& elf)
{
    elf.elfClass = ident[EI_CLASS];
    elf.encoding = ident[EI_DATA];
    elf.elfVersion = ident[EI_VERSION];
    elf.osAbi = ident[EI_OSABI];
    elf.abiVersion = ident[EI_ABIVERSION];
    elf.version = header.e_version;
    elf.headerSize = header.e_ehsize;
    elf.sectionEntrySize = header.e_shentsize;
    elf.sectionCount = static_cast<std::uint16_t>(sections);
    elf.programEntrySize = header.e_phentsize;
    elf.programHeaderCount = static_cast<std::uint16_t>(programs);
    elf.fileType = header.e_type;
    elf.machine = header.e_machine;
    elf.flags = header.e_flags;
    elf.entry = header.e_entry;
    elf.sectionsOffset = header.e_shoff;
    elf.programHeadersOffset = header.e_phoff;
    elf.sectionNameIndex = static_cast<std::uint16_t>(nameTable);
}

bool readSections(const LoadedElf& file, std::size_t count, std::size_t nameTable, FileELF& elf)
{
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Shdr header;
        Elf_Scn* scn = elf_getscn(file.get(), i);
        // A section's file range is checked where its bytes are used (the
        // tables below, a section copy): a stray range in a section that
        // nothing reads leaves the firmware usable, as other ELF tools do.
        if (!scn || !gelf_getshdr(scn, &header))
            return false;
        section_header s;
        s.index = static_cast<std::uint16_t>(i);
        s.name = sectionName(file.get(), nameTable, header);
        s.offset = header.sh_offset;
        s.sectionType = header.sh_type;
        s.flags = header.sh_flags;
        s.info = header.sh_info;
        s.link = header.sh_link;
        s.addrAlign = header.sh_addralign;
        s.entrySize = header.sh_entsize;
        s.address = header.sh_addr;
        s.size = header.sh_size;
        s.nameOffset = header.sh_name;
        elf.sections.push_back(std::move(s));
    }
    return true;
}

// True when the program-header table that the file header announces lies
// whole inside the file, with entries of the size its class needs, and
// libelf found every entry; an executable must have one. libelf reports no
// program header at all for a table it cannot read, which would otherwise
// make every firmware area of a damaged file vanish without a word.
bool programTableWhole(const LoadedElf& file, const GElf_Ehdr& header, std::size_t count)
{
    if (header.e_phnum == 0)
        return header.e_type != ET_EXEC;
    const std::uint64_t entrySize = gelf_fsize(file.get(), ELF_T_PHDR, 1, EV_CURRENT);
    if (count == 0 || header.e_phoff == 0 || entrySize == 0 || header.e_phentsize != entrySize)
        return false;
    return count <= file.size() / entrySize && file.holds(header.e_phoff, count * entrySize);
}

enum class Outcome { Done, Invalid, NoMemory, Told };

Outcome readProgramHeaders(const LoadedElf& file, std::size_t count, const std::wstring& name, FileELF& elf)
{
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr header;
        if (!gelf_getphdr(file.get(), static_cast<int>(i), &header))
            return Outcome::Invalid;
        program_header p;
        p.segmentType = header.p_type;
        p.flags = header.p_flags;
        p.align = header.p_align;
        p.virtualAddress = header.p_vaddr;
        p.physicalAddress = header.p_paddr;
        p.fileSize = header.p_filesz;
        p.memorySize = header.p_memsz;
        elf.programHeaders.push_back(p);
        if (header.p_type != PT_LOAD)
            continue;
        if (!file.holds(header.p_offset, header.p_filesz) || header.p_filesz > std::numeric_limits<std::uint32_t>::max())
            return Outcome::Invalid;
        // The segment occupies its memory size from its load address, its
        // file bytes first: neither may run past the address space.
        if (!AddressSpace::check(header.p_paddr, std::max(header.p_filesz, header.p_memsz), L"load segment of " + name))
            return Outcome::Told;
        // The segment views the file's bytes: program headers that cover
        // the same bytes many times cost no copy each.
        try {
            elf.segments.push_back(file.view(static_cast<std::uint32_t>(header.p_paddr), header.p_offset, header.p_filesz));
        } catch (const std::bad_alloc&) {
            return Outcome::NoMemory;
        }
    }
    return Outcome::Done;
}

// The number of entries of a table section, 0 for one whose entry size
// is 0 (it is not read).
std::uint64_t entryCount(const GElf_Shdr& header)
{
    return header.sh_entsize == 0 ? 0 : header.sh_size / header.sh_entsize;
}

// The string tables that the symbol tables link to, each copied once into
// one text that the symbols' names view. A linker writes a name that many
// symbols share (a static helper in every file, a template from a header)
// once, and the record keeps it once too: the names cost no more than
// their string tables, and those together no more than the file.
class SymbolNames {
public:
    // False when the string tables linked from symbol tables that are read
    // hold more bytes together than the file, or libelf cannot give one.
    bool load(const LoadedElf& file)
    {
        Elf* elf = file.get();
        std::vector<std::pair<std::size_t, Elf_Data*>> tables;
        std::uint64_t total = 0;
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr header;
            if (!gelf_getshdr(scn, &header))
                return false;
            if (header.sh_type != SHT_SYMTAB || entryCount(header) == 0 || tableAt(header.sh_link))
                continue;
            // A link to a section that is no string table gives no names,
            // as libelf's own name lookup does.
            Elf_Scn* strings = elf_getscn(elf, header.sh_link);
            GElf_Shdr stringsHeader;
            if (!strings || !gelf_getshdr(strings, &stringsHeader) || stringsHeader.sh_type != SHT_STRTAB)
                continue;
            if (!file.holdsSection(stringsHeader))
                return false;
            Elf_Data* data = elf_getdata(strings, nullptr);
            if (!data)
                return false;
            total += data->d_size;
            if (total > file.size())
                return false;
            tables.emplace_back(static_cast<std::size_t>(header.sh_link), data);
            tables_[header.sh_link] = {0, data->d_buf ? data->d_size : 0};
        }
        auto text = std::make_shared<std::string>();
        text->reserve(static_cast<std::size_t>(total));
        for (const auto& [section, data] : tables) {
            tables_[section].offset = text->size();
            if (data->d_buf)
                text->append(static_cast<const char*>(data->d_buf), data->d_size);
        }
        text_ = std::move(text);
        return true;
    }

    // The name at `offset` in the string table of section `link`: empty
    // when the table gives none there (no string table, an offset past its
    // end, a name without its closing zero byte).
    std::string_view name(std::size_t link, std::uint64_t offset) const
    {
        const Table* table = tableAt(link);
        if (!table || offset >= table->size)
            return {};
        const char* begin = text_->data() + table->offset + offset;
        const void* end = std::memchr(begin, '\0', static_cast<std::size_t>(table->size - offset));
        if (!end)
            return {};
        return std::string_view(begin, static_cast<std::size_t>(static_cast<const char*>(end) - begin));
    }

    const std::shared_ptr<const std::string>& text() const { return text_; }

private:
    struct Table {
        std::size_t offset; // in text_
        std::uint64_t size;
    };

    const Table* tableAt(std::size_t section) const
    {
        const auto found = tables_.find(section);
        return found == tables_.end() ? nullptr : &found->second;
    }

    // By section index: a damaged file may have as many symbol tables as
    // it has room for.
    std::unordered_map<std::size_t, Table> tables_;
    std::shared_ptr<const std::string> text_ = std::make_shared<std::string>();
};

// Entries of one table section whose entry size is not 0; `take` turns
// entry `index` of the section's data into a record entry and returns false
// when libelf cannot decode it.
template <typename Take>
bool readTable(Elf_Scn* scn, const GElf_Shdr& header, Take take)
{
    const std::uint64_t count = entryCount(header);
    if (count == 0)
        return true;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) || !take(data, static_cast<int>(i)))
            return false;
    }
    return true;
}

bool readSymbols(Elf_Scn* scn, const GElf_Shdr& header, const SymbolNames& names, FileELF& record)
{
    return readTable(scn, header, [&](Elf_Data* data, int i) {
        GElf_Sym sym;
        if (!gelf_getsym(data, i, &sym))
            return false;
        ElfSymbol s;
        s.name = names.name(header.sh_link, sym.st_name);
        s.value = sym.st_value;
        s.size = sym.st_size;
        s.bind = GELF_ST_BIND(sym.st_info);
        s.symbolType = GELF_ST_TYPE(sym.st_info);
        s.sectionIndex = sym.st_shndx;
        s.other = sym.st_other;
        record.symbols.push_back(s);
        return true;
    });
}

bool readRelocations(Elf_Scn* scn, const GElf_Shdr& header, FileELF& record)
{
    return readTable(scn, header, [&](Elf_Data* data, int i) {
        GElf_Rela rela;
        if (!gelf_getrela(data, i, &rela))
            return false;
        ElfRelocation r;
        r.offset = rela.r_offset;
        // libelf hands the info word back in its 64-bit form whatever the
        // file's class, so symbol and type are taken with the 64-bit macros.
        r.symbol = static_cast<std::uint32_t>(GELF_R_SYM(rela.r_info));
        r.relocationType = static_cast<std::uint8_t>(GELF_R_TYPE(rela.r_info));
        r.addend = rela.r_addend;
        record.relocations.push_back(r);
        return true;
    });
}

// Walks the whole notes of a note section's data, handing each to `take`
// with the offsets of its name and descriptor in the data.
template <typename Take>
void forEachNote(Elf_Data* data, Take take)
{
    std::size_t offset = 0;
    while (offset < data->d_size) {
        GElf_Nhdr note;
        std::size_t nameOffset = 0;
        std::size_t descOffset = 0;
        const std::size_t next = gelf_getnote(data, offset, &note, &nameOffset, &descOffset);
        // Whatever follows the last whole note (alignment padding) is not a
        // note.
        if (next == 0)
            break;
        take(note, nameOffset, descOffset);
        offset = next;
    }
}

bool readNotes(Elf_Scn* scn, FileELF& record)
{
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data)
        return false;
    const auto* base = static_cast<const char*>(data->d_buf);
    // Counted first, so that the list is sized once: a note is only 12
    // bytes in the file but several times that in the record.
    std::size_t count = 0;
    forEachNote(data, [&](const GElf_Nhdr&, std::size_t, std::size_t) { ++count; });
    record.notes.reserve(record.notes.size() + count);
    forEachNote(data, [&](const GElf_Nhdr& note, std::size_t nameOffset, std::size_t descOffset) {
        ElfNote n;
        n.noteType = note.n_type;
        n.name.assign(base + nameOffset, strnlen(base + nameOffset, note.n_namesz));
        n.descriptor.assign(base + descOffset, base + descOffset + note.n_descsz);
        n.descriptorSize = note.n_descsz;
        record.notes.push_back(std::move(n));
    });
    return true;
}

int notFound(const std::string& wanted)
{
    Display->logMessage(Error, L"%s does not name a section in this file", wanted.c_str());
    return -1;
}

// False, after its message, for a section without a byte in the file:
// one that only reserves memory, or an empty one.
bool sectionHoldsBytes(std::uint32_t type, std::uint64_t size, const std::string& wanted)
{
    if (type == SHT_NOBITS || size == 0) {
        Display->logMessage(Error, L"The section %s has no content in this file", wanted.c_str());
        return false;
    }
    return true;
}

bool isTable(const GElf_Shdr& header)
{
    return header.sh_type == SHT_SYMTAB || header.sh_type == SHT_RELA || header.sh_type == SHT_NOTE;
}

// True when no two of the tables share a byte of the file. The tables of a
// sound file never do, so together they hold no more than the file: tables
// laid over the same bytes again and again would cost memory many times
// the file's size for nothing.
bool tablesApart(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        // Both lie inside the file, so neither end passes 64 bits.
        if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second)
            return false;
    }
    return true;
}

// Symbols, then relocations with addends, then notes, each in section
// order. False when a table does not lie inside the file, shares bytes with
// another table, or libelf cannot decode it.
bool readTables(const LoadedElf& file, FileELF& record)
{
    Elf* elf = file.get();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t symbolCount = 0;
    std::uint64_t relocationCount = 0;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header))
            return false;
        if (!isTable(header))
            continue;
        if (!file.holdsSection(header))
            return false;
        if (header.sh_size != 0)
            ranges.emplace_back(header.sh_offset, header.sh_size);
        if (header.sh_type == SHT_SYMTAB)
            symbolCount += entryCount(header);
        else if (header.sh_type == SHT_RELA)
            relocationCount += entryCount(header);
    }
    if (!tablesApart(std::move(ranges)))
        return false;
    record.symbols.reserve(static_cast<std::size_t>(symbolCount));
    record.relocations.reserve(static_cast<std::size_t>(relocationCount));

    SymbolNames names;
    if (!names.load(file))
        return false;
    record.symbolNames = names.text();
    for (const Elf64_Word wanted : {SHT_SYMTAB, SHT_RELA, SHT_NOTE}) {
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr header;
            if (!gelf_getshdr(scn, &header))
                return false;
            if (header.sh_type != wanted)
                continue;
            const bool ok = wanted == SHT_SYMTAB ? readSymbols(scn, header, names, record)
                : wanted == SHT_RELA             ? readRelocations(scn, header, record)
                                                 : readNotes(scn, record);
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace

bool ElfReader::read(const QString& path, FileELF& elf)
{
    elf = FileELF();
    const std::wstring shownPath = path.toStdWString();
    const auto invalid = [&] {
        Display->logMessage(Error, L"%ls is an invalid ELF file", shownPath.c_str());
        return false;
    };

    LoadedElf file;
    if (!file.load(path))
        return invalid();
    const unsigned char* ident = reinterpret_cast<const unsigned char*>(elf_getident(file.get(), nullptr));
    if (!ident)
        return invalid();
    if (ident[EI_CLASS] == ELFCLASS64) {
        Display->logMessage(Error, L"64-bit ELF files are not supported");
        return false;
    }

    try {
        GElf_Ehdr header;
        std::size_t sectionCount = 0;
        std::size_t programCount = 0;
        std::size_t nameTable = 0;
        if (!gelf_getehdr(file.get(), &header) || elf_getshdrnum(file.get(), &sectionCount) != 0
            || elf_getphdrnum(file.get(), &programCount) != 0 || elf_getshdrstrndx(file.get(), &nameTable) != 0)
            return invalid();
        if (!programTableWhole(file, header, programCount))
            return invalid();
        copyHeader(ident, header, sectionCount, programCount, nameTable, elf);
        if (!readSections(file, sectionCount, nameTable, elf))
            return invalid();
        switch (readProgramHeaders(file, programCount, QFileInfo(path).fileName().toStdWString(), elf)) {
        case Outcome::Invalid:
            return invalid();
        case Outcome::Told:
            return false;
        case Outcome::NoMemory:
            Display->logMessage(Error, L"Unable to allocate memory");
            return false;
        case Outcome::Done:
            break;
        }
        if (!readTables(file, elf))
            return invalid();
        elf.fileBytes = file.whole();
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate memory");
        return false;
    }
    return true;
}

int ElfReader::sectionBytes(const std::string& path, const std::string& wanted, ByteBuffer& bytes)
{
    const auto invalid = [&] {
        Display->logMessage(Error, L"%s is not a valid ELF file", path.c_str());
        return -1;
    };
    LoadedElf file;
    std::size_t nameTable = 0;
    if (!file.load(QString::fromStdString(path)) || elf_getshdrstrndx(file.get(), &nameTable) != 0)
        return invalid();
    // An empty name names no section (see FileELF::sectionNamed).
    if (wanted.empty())
        return notFound(wanted);

    for (Elf_Scn* scn = elf_nextscn(file.get(), nullptr); scn; scn = elf_nextscn(file.get(), scn)) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header))
            return invalid();
        if (sectionName(file.get(), nameTable, header) != wanted)
            continue;
        if (!sectionHoldsBytes(header.sh_type, header.sh_size, wanted))
            return -1;
        if (!file.holds(header.sh_offset, header.sh_size)
            || header.sh_size > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return invalid();
        try {
            bytes = file.copy(header.sh_offset, header.sh_size);
        } catch (const std::bad_alloc&) {
            Display->logMessage(Error, L"Unable to allocate memory");
            return 0;
        }
        return static_cast<int>(header.sh_size);
    }
    return notFound(wanted);
}

int ElfReader::sectionView(const FileELF& elf, const std::string& path, const std::string& wanted,
                           const std::uint8_t*& bytes)
{
    const section_header* section = elf.sectionNamed(wanted);
    if (!section)
        return notFound(wanted);
    if (!sectionHoldsBytes(section->sectionType, section->size, wanted))
        return -1;
    const std::uint64_t fileSize = elf.fileBytes ? elf.fileBytes->size() : 0;
    if (!elf.fileBytes || section->size > fileSize || section->offset > fileSize - section->size
        || section->size > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        Display->logMessage(Error, L"%s is not a valid ELF file", path.c_str());
        return -1;
    }
    bytes = elf.fileBytes->data() + section->offset;
    return static_cast<int>(section->size);
}
