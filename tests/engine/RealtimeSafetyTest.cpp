// The audio thread must not allocate or lock: count both around processBlock by interposing the C
// allocator (or, under a sanitizer, through its allocation hook) and the mutex lock.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <dlfcn.h>
#include <pthread.h>
#include <cstdlib>

namespace
{
thread_local bool watching = false;
thread_local int allocations = 0;
thread_local int locks = 0;
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer owns the allocator; it reports every allocation to this hook instead. (Its
// interface header is not packaged with GCC here, so the one function is declared by hand.)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));

namespace
{
void countAllocation (const volatile void*, size_t)
{
    if (watching)
        ++allocations;
}

void ignoreFree (const volatile void*) {}

// Both hooks are needed: the sanitizer refuses a pair with an empty one.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, ignoreFree);
} // namespace

extern "C"
{
#else
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t n)
{
    if (watching)
        ++allocations;
    return __libc_malloc (n);
}

void* calloc (size_t count, size_t n)
{
    if (watching)
        ++allocations;
    return __libc_calloc (count, n);
}

void* realloc (void* p, size_t n)
{
    if (watching)
        ++allocations;
    return __libc_realloc (p, n);
}

void* aligned_alloc (size_t alignment, size_t n)
{
    if (watching)
        ++allocations;
    return __libc_memalign (alignment, n);
}
#endif

int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (watching)
        ++locks;
    using Lock = int (*) (pthread_mutex_t*);
    static const Lock real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return real (m);
}
}

namespace
{
// Resolve the real lock before anything is watched.
const int primeLock = []
{
    // PTHREAD_MUTEX_INITIALIZER spells its null list pointers as 0.
    pthread_mutex_t m;
    pthread_mutex_init (&m, nullptr);
    pthread_mutex_lock (&m);
    pthread_mutex_unlock (&m);
    pthread_mutex_destroy (&m);
    return 0;
}();

struct Counts
{
    int allocations, locks;
};

Counts watch (orvel::test::Host& h, const orvel::test::Signal& in, int block, bool hostBypassed)
{
    // Copy the input first so the copy's allocation is not counted.
    juce::AudioBuffer<float> buffer (h.channels, block);
    juce::MidiBuffer midi;
    const int length = (int) in[0].size();
    allocations = locks = 0;
    for (int pos = 0; pos < length; pos += block)
    {
        const int n = std::min (block, length - pos);
        buffer.setSize (h.channels, n, false, false, true);
        for (int ch = 0; ch < h.channels; ++ch)
            buffer.copyFrom (ch, 0, in[(size_t) ch].data() + pos, n);
        watching = true;
        if (hostBypassed)
            h.processor.processBlockBypassed (buffer, midi);
        else
            h.processor.processBlock (buffer, midi);
        watching = false;
    }
    return { allocations, locks };
}
} // namespace

TEST (RealtimeSafety, TheCounterSeesAllocationsAndLocks)
{
    watching = true;
    allocations = locks = 0;
    std::vector<int> v (100);
    // The buffer escapes, or Clang drops an allocation that nothing reads and there is nothing to count.
    asm volatile ("" : : "g" (v.data()) : "memory");
    std::mutex m;
    m.lock();
    m.unlock();
    watching = false;
    EXPECT_GT (allocations, 0);
    EXPECT_GT (locks, 0);
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    struct Case
    {
        const char* what;
        int channels, block;
        bool engaged, hostBypassed;
    };
    const Case cases[] = {
        { "defaults, stereo, 512", 2, 512, false, false },
        { "everything, stereo, 64", 2, 64, true, false },
        { "everything, mono, 1", 1, 1, true, false },
        { "everything, stereo, block far above the prepared size", 2, 4000, true, false },
        { "everything, host bypass, stereo, 64", 2, 64, true, true },
    };
    for (const auto& c : cases)
    {
        orvel::test::Host h (48000.0, c.channels, 512);
        if (c.engaged)
            for (const auto& [id, v] : { std::pair { "squeeze", 8.0f }, { "ompf", 7.0f }, { "pum", 60.0f }, { "crushIn", 8.0f },
                                         { "gritDrive", 9.0f }, { "gritColor", 2.0f }, { "mix", 40.0f }, { "bodyMono", 1.0f },
                                         { "lowCut", 45.0f }, { "bodyTone", 4.0f }, { "neckTone", -3.0f } })
                h.set (id, v);
        const auto in = orvel::test::makeSignal (c.channels, 12000, 48000.0, 60.0);
        // The first block after prepare also performs the reset: it is watched too.
        const auto counts = watch (h, in, c.block, c.hostBypassed);
        EXPECT_EQ (counts.allocations, 0) << c.what;
        EXPECT_EQ (counts.locks, 0) << c.what;
    }
}
