#include "ModuleFileCheck.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <libintl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// The ELF header of the object this code is part of, as mapped: a module
// must share its class, byte order and machine. Null only if the system
// cannot say where this code lies.
const Header* ownHeader()
{
    static const Header* const header = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&ownHeader), &info) == 0)
            return static_cast<const Header*>(nullptr);
        return static_cast<const Header*>(info.dli_fbase);
    }();
    return header;
}

// Reads `size` bytes at `offset` of the file whole. A read that ends early
// leaves errno 0: the file became shorter than its size said.
bool readAt(int descriptor, void* into, std::size_t size, std::uint64_t offset)
{
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = 0;
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::string readFailure()
{
    const int error = errno;
    const std::string words = ModuleFileCheck::loaderWords("cannot read file data");
    return error != 0 ? words + ": " + std::strerror(error) : words;
}

std::string className(unsigned char elfClass)
{
    switch (elfClass) {
    case ELFCLASS32:
        return "ELFCLASS32";
    case ELFCLASS64:
        return "ELFCLASS64";
    default:
        return "class " + std::to_string(elfClass);
    }
}

// "<what> (<size> bytes from byte <offset>) <reach> past the end ...": the
// span is named by its start and length, which never overflow.
std::string pastTheEnd(const char* what, const char* reach, std::uint64_t size, std::uint64_t offset,
                       std::uint64_t fileSize)
{
    return ModuleFileCheck::loaderWords("file too short") + ": " + what + " (" + std::to_string(size)
           + " bytes from byte " + std::to_string(offset) + ") " + reach + " past the end of the file ("
           + std::to_string(fileSize) + " bytes)";
}

const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "a special file";
}

// Why what is not a regular file is not loaded: its kind, and whether a
// link led to it. A folder keeps the words the loader itself gives for it.
std::string notRegular(mode_t mode, bool throughLink)
{
    if (S_ISDIR(mode))
        return ModuleFileCheck::loaderWords("cannot read file data") + ": " + std::strerror(EISDIR);
    return std::string("not a regular file (") + (throughLink ? "a symbolic link to " : "") + kindOf(mode) + ")";
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::string cannotOpen(int error)
{
    return ModuleFileCheck::loaderWords("cannot open shared object file") + ": " + std::strerror(error);
}

} // namespace

int ModuleFileCheck::openModule(const char* path, std::string& refusal)
{
    refusal.clear();
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // opening a device may act on it.
    struct stat seen {};
    if (::stat(path, &seen) != 0) {
        // Nothing there (a link to nothing included) keeps no reason.
        if (errno != ENOENT)
            refusal = cannotOpen(errno);
        return -1;
    }
    if (!S_ISREG(seen.st_mode)) {
        struct stat link {};
        refusal = notRegular(seen.st_mode, ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode));
        return -1;
    }
    // A FIFO put in its place since would still not make this wait.
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        if (errno != ENOENT)
            refusal = cannotOpen(errno);
        return -1;
    }
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0)
        refusal = loaderWords("cannot stat shared object") + ": " + std::strerror(errno);
    else if (!S_ISREG(opened.st_mode))
        refusal = notRegular(opened.st_mode, false);
    else if (!sameFile(opened, seen))
        refusal = "file replaced while it was being checked";
    if (!refusal.empty()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

std::string ModuleFileCheck::replaced(const char* path, int descriptor)
{
    struct stat checked {};
    struct stat now {};
    if (::fstat(descriptor, &checked) != 0 || ::stat(path, &now) != 0 || !sameFile(checked, now))
        return "file replaced while it was being checked";
    return {};
}

std::string ModuleFileCheck::loaderWords(const char* words)
{
    // The loader's own messages are those of the C library's catalog.
    return dgettext("libc", words);
}

std::string ModuleFileCheck::refusal(int descriptor)
{
    struct stat file {};
    if (::fstat(descriptor, &file) != 0) {
        const int error = errno;
        return loaderWords("cannot stat shared object") + ": " + std::strerror(error);
    }
    if (!S_ISREG(file.st_mode))
        return notRegular(file.st_mode, false);
    const auto fileSize = static_cast<std::uint64_t>(file.st_size);

    Header header{};
    if (fileSize < sizeof header)
        return loaderWords("file too short");
    if (!readAt(descriptor, &header, sizeof header, 0))
        return readFailure();
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return loaderWords("invalid ELF header");
    const Header* own = ownHeader();
    if (!own)
        return "cannot tell the ELF class and machine of this program";
    if (header.e_ident[EI_CLASS] != own->e_ident[EI_CLASS])
        return loaderWords(("wrong ELF class: " + className(header.e_ident[EI_CLASS])).c_str());
    if (header.e_ident[EI_DATA] != own->e_ident[EI_DATA])
        return loaderWords(own->e_ident[EI_DATA] == ELFDATA2LSB ? "ELF file data encoding not little-endian"
                                                                : "ELF file data encoding not big-endian");
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
        return loaderWords("ELF file version does not match current one");
    if (header.e_machine != own->e_machine)
        return "ELF file built for another machine (ELF machine " + std::to_string(header.e_machine)
               + ", this machine is " + std::to_string(own->e_machine) + ")";
    if (header.e_type != ET_DYN)
        return "not a shared object (ELF file type " + std::to_string(header.e_type) + ")";
    if (header.e_phentsize != sizeof(ProgramHeader))
        return loaderWords("ELF file's phentsize not the expected size");

    // At most 65535 entries of a fixed size: the table's size cannot
    // overflow; its end is compared without adding to the offset.
    const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
    const std::uint64_t tableOffset = header.e_phoff;
    if (tableOffset > fileSize || tableSize > fileSize - tableOffset)
        return pastTheEnd("the program headers", "reach", tableSize, tableOffset, fileSize);
    // The table is read in runs of entries: usually one read holds it all.
    ProgramHeader entries[32];
    constexpr std::uint64_t kRun = sizeof entries / sizeof entries[0];
    for (std::uint64_t first = 0; first < header.e_phnum; first += kRun) {
        const std::uint64_t count = std::min<std::uint64_t>(kRun, header.e_phnum - first);
        if (!readAt(descriptor, entries, count * sizeof(ProgramHeader), tableOffset + first * sizeof(ProgramHeader)))
            return readFailure();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (entries[i].p_type != PT_LOAD)
                continue;
            const std::uint64_t offset = entries[i].p_offset;
            const std::uint64_t size = entries[i].p_filesz;
            if (offset > fileSize || size > fileSize - offset)
                return pastTheEnd("a loadable segment", "reaches", size, offset, fileSize);
        }
    }
    return {};
}
