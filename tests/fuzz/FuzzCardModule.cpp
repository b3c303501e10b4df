// The check the HSM bridge makes of a card module file before loading it:
// the input is the file, handed over through a descriptor as the bridge
// hands it. A file the check accepts must have every loadable segment
// inside it, which is verified here on its own. The check reads the ELF
// header, then the program headers in runs of at most 32 entries, into
// fixed buffers on its stack, and never holds the file: the heap it uses
// while one input is handled (the reason's text) stays within a fixed
// bound, whatever the input's size.
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HeapPeak.h"
#include "ModuleFileCheck.h"

namespace {

// Room for the reason's text.
constexpr std::uint64_t kHeapBound = 4096;

int moduleFile()
{
    static const int descriptor = [] {
        const int fd = memfd_create("module", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return fd;
    }();
    return descriptor;
}

// Every loadable segment of the accepted input lies inside it.
void checkAccepted(const std::uint8_t* data, std::size_t size)
{
    ElfW(Ehdr) header;
    if (size < sizeof header)
        std::abort();
    std::memcpy(&header, data, sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        std::uint64_t at = 0;
        if (__builtin_mul_overflow(std::uint64_t{i}, sizeof(ElfW(Phdr)), &at)
            || __builtin_add_overflow(at, header.e_phoff, &at) || at > size || size - at < sizeof(ElfW(Phdr)))
            std::abort();
        ElfW(Phdr) segment;
        std::memcpy(&segment, data + at, sizeof segment);
        std::uint64_t end = 0;
        if (segment.p_type == PT_LOAD
            && (__builtin_add_overflow(segment.p_offset, segment.p_filesz, &end) || end > size))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = moduleFile();
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("cannot write the fuzz input");
        std::abort();
    }
    bool accepted = false;
    {
        HeapPeak peak;
        accepted = ModuleFileCheck::refusal(fd).empty();
        if (peak.peak() > kHeapBound) {
            std::fprintf(stderr, "heap peak of %llu bytes exceeds the bound of %llu bytes\n",
                         static_cast<unsigned long long>(peak.peak()), static_cast<unsigned long long>(kHeapBound));
            std::abort();
        }
    }
    if (accepted)
        checkAccepted(data, size);
    return 0;
}
