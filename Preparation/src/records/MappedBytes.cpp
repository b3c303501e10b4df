#include "MappedBytes.h"

#include <atomic>
#include <csignal>
#include <limits>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The live mappings, as the fault handler sees them. A handler may only
// read plain lock-free atomics, so the table has a fixed size; a file that
// finds no free slot is read instead of mapped. The program maps one image
// at a time.
constexpr int kSlots = 16;

struct Slot {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> cutShort{false};
    const MappedBytes* owner = nullptr;
};

Slot slotTable[kSlots];
std::size_t pageSize = 0;
struct sigaction previousHandler;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the fault handler reads the table without locks");

void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slotTable) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start || address - start >= slot.length.load(std::memory_order_acquire))
            continue;
        // A page of zeros where the file's page was: the faulting access
        // runs again and reads it. mmap is a plain system call, safe here.
        void* page = reinterpret_cast<void*>(address & ~(static_cast<std::uintptr_t>(pageSize) - 1));
        if (::mmap(page, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED) {
            slot.cutShort.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not a page of ours (or no page could be put there): whatever handled
    // the signal before handles it, by default the end of the process.
    if ((previousHandler.sa_flags & SA_SIGINFO) && previousHandler.sa_sigaction) {
        previousHandler.sa_sigaction(signal, info, context);
        return;
    }
    if (previousHandler.sa_handler != SIG_DFL && previousHandler.sa_handler != SIG_IGN) {
        previousHandler.sa_handler(signal);
        return;
    }
    // The faulting access runs again and ends the process as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

bool installHandler()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page <= 0)
            return;
        pageSize = static_cast<std::size_t>(page);
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &previousHandler) == 0;
    });
    return installed;
}

int takeSlot()
{
    for (int i = 0; i < kSlots; ++i) {
        if (!slotTable[i].owner)
            return i;
    }
    return -1;
}

} // namespace

std::shared_ptr<MappedBytes> MappedBytes::map(int fd, std::uint64_t position, std::uint64_t length,
                                              const QString& name)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    if (fd < 0 || length == 0 || page <= 0)
        return nullptr;
    const std::uint64_t lead = position % static_cast<std::uint64_t>(page);
    if (length > std::numeric_limits<std::size_t>::max() - lead
        || position - lead > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return nullptr;
    // Without the handler, or without a free slot for it to find the
    // mapping, a file cut short would end the process: it is read instead.
    const int slot = installHandler() ? takeSlot() : -1;
    if (slot < 0)
        return nullptr;
    const std::size_t mapped = static_cast<std::size_t>(lead + length);
    // Private and writable, so that a writer of a segment's bytes changes
    // its own copy of a page and never the file.
    void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(position - lead));
    if (start == MAP_FAILED)
        return nullptr;
    std::shared_ptr<MappedBytes> bytes(new MappedBytes(static_cast<std::uint8_t*>(start), static_cast<std::size_t>(lead),
                                                       static_cast<std::size_t>(length), slot, name));
    Slot& entry = slotTable[slot];
    entry.owner = bytes.get();
    entry.cutShort.store(false, std::memory_order_relaxed);
    entry.length.store(mapped, std::memory_order_release);
    entry.start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
#if defined(MADV_POPULATE_READ)
    // Every byte is read (searched, hashed, written out): the page tables
    // are filled in one call rather than one fault at a time. Reading keeps
    // the file's pages shared; MAP_POPULATE would copy every page of a
    // writable private mapping. Only advice: an older kernel faults instead.
    ::madvise(start, mapped, MADV_POPULATE_READ);
#endif
    return bytes;
}

MappedBytes::~MappedBytes()
{
    Slot& entry = slotTable[slot_];
    // Out of the handler's sight before the range may be reused.
    entry.start.store(0, std::memory_order_release);
    entry.length.store(0, std::memory_order_release);
    entry.owner = nullptr;
    ::munmap(start_, lead_ + size_);
}

bool MappedBytes::cutShort() const
{
    return slotTable[slot_].cutShort.load(std::memory_order_acquire);
}

const MappedBytes* MappedBytes::holding(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (const Slot& slot : slotTable) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (slot.owner && start != 0 && at >= start && at - start < slot.length.load(std::memory_order_acquire))
            return slot.owner;
    }
    return nullptr;
}
