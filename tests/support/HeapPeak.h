// The most heap bytes in use at once, above what was in use when the
// measurement began: a check that a load stays within a small multiple of
// its input. It needs the sanitizer allocator's hooks; elsewhere
// `available()` is false and the tests that need it skip.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_HEAP_HOOKS 1
#endif
#endif

#ifdef QUILLON_HEAP_HOOKS
// The sanitizer runtime's allocator interface (GCC installs no header for
// it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

class HeapPeak {
public:
    static bool available()
    {
#ifdef QUILLON_HEAP_HOOKS
        return true;
#else
        return false;
#endif
    }

    HeapPeak()
    {
#ifdef QUILLON_HEAP_HOOKS
        // The hooks stay installed for the rest of the process; they count
        // only while a measurement runs.
        static const bool installed = [] {
            __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
            return true;
        }();
        (void)installed;
#endif
        state().current = 0;
        state().peak = 0;
        state().active = true;
    }

    ~HeapPeak() { state().active = false; }

    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    std::uint64_t peak() const { return static_cast<std::uint64_t>(state().peak.load()); }

private:
    struct State {
        std::atomic<bool> active{false};
        std::atomic<std::int64_t> current{0};
        std::atomic<std::int64_t> peak{0};
    };

    static State& state()
    {
        static State s;
        return s;
    }

#ifdef QUILLON_HEAP_HOOKS
    static void onMalloc(const volatile void*, std::size_t size)
    {
        State& s = state();
        if (!s.active)
            return;
        const std::int64_t now = s.current += static_cast<std::int64_t>(size);
        std::int64_t seen = s.peak;
        while (now > seen && !s.peak.compare_exchange_weak(seen, now)) {
        }
    }

    static void onFree(const volatile void* p)
    {
        State& s = state();
        if (s.active && p)
            s.current -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
    }
#endif
};
