#include "MappedBytes.h"

#include <limits>

#include <sys/mman.h>
#include <unistd.h>

std::shared_ptr<MappedBytes> MappedBytes::map(int fd, std::uint64_t position, std::uint64_t length)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    if (fd < 0 || length == 0 || page <= 0)
        return nullptr;
    const std::uint64_t lead = position % static_cast<std::uint64_t>(page);
    if (length > std::numeric_limits<std::size_t>::max() - lead
        || position - lead > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return nullptr;
    const std::size_t mapped = static_cast<std::size_t>(lead + length);
    // Private and writable, so that a writer of a segment's bytes changes
    // its own copy of a page and never the file.
    void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(position - lead));
    if (start == MAP_FAILED)
        return nullptr;
#if defined(MADV_POPULATE_READ)
    // Every byte is read (searched, hashed, written out): the page tables
    // are filled in one call rather than one fault at a time. Reading keeps
    // the file's pages shared; MAP_POPULATE would copy every page of a
    // writable private mapping. Only advice: an older kernel faults instead.
    ::madvise(start, mapped, MADV_POPULATE_READ);
#endif
    return std::shared_ptr<MappedBytes>(
        new MappedBytes(static_cast<std::uint8_t*>(start), static_cast<std::size_t>(lead), static_cast<std::size_t>(length)));
}

MappedBytes::~MappedBytes()
{
    ::munmap(start_, lead_ + size_);
}
