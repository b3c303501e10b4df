// Payload-sized buffers (a loaded firmware, a package) are written from end
// to end right after they are allocated. Asking the kernel for huge pages
// before that first write turns thousands of page faults, each far dearer
// than the bytes it maps, into a few.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Advises huge pages for the whole 2 MiB pages that lie inside
// [data, data + size). Only advice: where the kernel has none to give, or
// the buffer is too small to hold one, nothing changes.
inline void adviseHugePages(void* data, std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    if (!data || size < kHugePage || start > UINTPTR_MAX - size)
        return;
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}
