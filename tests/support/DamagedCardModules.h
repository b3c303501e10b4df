// Card module files damaged as a disk may hold them, made from the stand-in
// card module: cut short inside the ELF header, inside the program headers,
// inside a loadable segment and one byte before the end of the last one;
// with a header of another class, byte order, version or machine; of another
// ELF file type; and with offsets whose sum overflows. Each comes with the
// reason the HSM bridge gives for it (what follows "./libnrvp11_SAM.so: ").
// The lengths and offsets in the reasons are read here from the stand-in's
// own headers, so the table holds for any build of it. The loader's own
// words in them are said in the language of the environment's locale, as
// the loader and the bridge say them.
//
// Also the stand-in cut right after its last loadable segment, which loses
// only what the loader never maps and still loads.
#pragma once

#include <elf.h>
#include <libintl.h>
#include <link.h>
#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

struct DamagedCardModule {
    std::string name;
    std::string bytes;
    std::string reason;
};

namespace damagedcardmodules {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// One of the dynamic loader's messages ("invalid ELF header") in the words
// of the C library's catalog for the environment's locale (the English
// message in the C locale or where that locale is not installed).
inline std::string loaderWords(const std::string& words)
{
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0))
        return words;
    const locale_t previous = uselocale(user);
    std::string said = dgettext("libc", words.c_str());
    uselocale(previous);
    freelocale(user);
    return said;
}

inline std::string readModule(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < sizeof(Header))
        throw std::runtime_error("the stand-in card module cannot be read: " + path);
    return bytes;
}

inline Header headerOf(const std::string& bytes)
{
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// Where the stand-in's loadable segments are described: the file offsets of
// their program headers, in order.
inline std::vector<std::size_t> loadableEntries(const std::string& bytes)
{
    const Header header = headerOf(bytes);
    std::vector<std::size_t> entries;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::size_t at = header.e_phoff + i * sizeof(ProgramHeader);
        ProgramHeader segment;
        std::memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type == PT_LOAD)
            entries.push_back(at);
    }
    if (entries.size() < 2)
        throw std::runtime_error("the stand-in card module has fewer than two loadable segments");
    return entries;
}

inline ProgramHeader entryAt(const std::string& bytes, std::size_t at)
{
    ProgramHeader segment;
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    return segment;
}

inline std::string pastTheEnd(const std::string& what, std::uint64_t size, std::uint64_t offset,
                              std::uint64_t fileSize)
{
    return loaderWords("file too short") + ": " + what + " (" + std::to_string(size) + " bytes from byte " + std::to_string(offset)
           + ") " + (what == "the program headers" ? "reach" : "reaches") + " past the end of the file ("
           + std::to_string(fileSize) + " bytes)";
}

// The reason for the stand-in cut to its first `length` bytes.
inline std::string cutReason(const std::string& bytes, std::size_t length)
{
    if (length < sizeof(Header))
        return loaderWords("file too short");
    const Header header = headerOf(bytes);
    const std::uint64_t table = std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
    if (header.e_phoff + table > length)
        return pastTheEnd("the program headers", table, header.e_phoff, length);
    for (const std::size_t at : loadableEntries(bytes)) {
        const ProgramHeader segment = entryAt(bytes, at);
        if (segment.p_offset + segment.p_filesz > length)
            return pastTheEnd("a loadable segment", segment.p_filesz, segment.p_offset, length);
    }
    return "";
}

template <typename Field>
std::string withField(std::string bytes, std::size_t offset, Field value)
{
    std::memcpy(&bytes[offset], &value, sizeof value);
    return bytes;
}

} // namespace damagedcardmodules

// The damaged modules made from the stand-in at `standInPath`.
inline std::vector<DamagedCardModule> damagedCardModules(const std::string& standInPath)
{
    using namespace damagedcardmodules;
    const std::string module = readModule(standInPath);
    const Header header = headerOf(module);
    const std::vector<std::size_t> entries = loadableEntries(module);
    const ProgramHeader first = entryAt(module, entries.front());
    const ProgramHeader last = entryAt(module, entries.back());
    const std::uint64_t tableEnd = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);

    std::vector<DamagedCardModule> modules;
    auto cut = [&](const std::string& name, std::size_t length) {
        modules.push_back({name + " (" + std::to_string(length) + " bytes)", module.substr(0, length),
                           cutReason(module, length)});
    };
    cut("cut inside the ELF header", 40);
    cut("cut inside the program headers", 100);
    cut("cut one byte before the program headers end", tableEnd - 1);
    for (std::size_t length : {1000, 30000, 60000})
        cut("cut short", length);
    cut("cut inside the last loadable segment", last.p_offset + last.p_filesz / 2);
    cut("cut one byte before the last loadable segment ends", last.p_offset + last.p_filesz - 1);

    const std::size_t size = module.size();
    const std::string otherClass = header.e_ident[EI_CLASS] == ELFCLASS64 ? "ELFCLASS32" : "ELFCLASS64";
    modules.push_back({"of the other ELF class",
                       withField<unsigned char>(module, EI_CLASS, otherClass == "ELFCLASS32" ? ELFCLASS32 : ELFCLASS64),
                       loaderWords("wrong ELF class: " + otherClass)});
    const bool little = header.e_ident[EI_DATA] == ELFDATA2LSB;
    modules.push_back({"of the other byte order",
                       withField<unsigned char>(module, EI_DATA, little ? ELFDATA2MSB : ELFDATA2LSB),
                       loaderWords(little ? "ELF file data encoding not little-endian"
                                          : "ELF file data encoding not big-endian")});
    modules.push_back({"of another ELF version", withField<std::uint32_t>(module, offsetof(Header, e_version), 2),
                       loaderWords("ELF file version does not match current one")});
    const std::uint16_t otherMachine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    modules.push_back({"built for another machine", withField(module, offsetof(Header, e_machine), otherMachine),
                       "ELF file built for another machine (ELF machine " + std::to_string(otherMachine)
                           + ", this machine is " + std::to_string(header.e_machine) + ")"});
    modules.push_back({"an executable", withField<std::uint16_t>(module, offsetof(Header, e_type), ET_EXEC),
                       "not a shared object (ELF file type 2)"});
    modules.push_back({"a relocatable object", withField<std::uint16_t>(module, offsetof(Header, e_type), ET_REL),
                       "not a shared object (ELF file type 1)"});
    modules.push_back({"program header entries of another size",
                       withField<std::uint16_t>(module, offsetof(Header, e_phentsize), sizeof(ProgramHeader) / 2),
                       loaderWords("ELF file's phentsize not the expected size")});

    // Offsets near the top of the range, whose sums with the sizes wrap
    // round to a place inside the file.
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t wrappingTable = kTop - sizeof(ProgramHeader) + 1;
    modules.push_back({"program headers whose end wraps round",
                       withField(module, offsetof(Header, e_phoff), wrappingTable),
                       pastTheEnd("the program headers", std::uint64_t{header.e_phnum} * sizeof(ProgramHeader),
                                  wrappingTable, size)});
    const std::uint64_t wrappingOffset = kTop - 0xFFF;
    modules.push_back({"a loadable segment whose end wraps round",
                       withField(module, entries.front() + offsetof(ProgramHeader, p_offset), wrappingOffset),
                       pastTheEnd("a loadable segment", first.p_filesz, wrappingOffset, size)});
    modules.push_back({"a loadable segment of the largest size",
                       withField(module, entries.back() + offsetof(ProgramHeader, p_filesz), kTop),
                       pastTheEnd("a loadable segment", kTop, last.p_offset, size)});
    return modules;
}

// The stand-in cut right after its last loadable segment.
inline std::string cardModuleCutAfterItsSegments(const std::string& standInPath)
{
    using namespace damagedcardmodules;
    const std::string module = readModule(standInPath);
    const ProgramHeader last = entryAt(module, loadableEntries(module).back());
    return module.substr(0, last.p_offset + last.p_filesz);
}
