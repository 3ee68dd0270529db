// The audio thread must not allocate or lock: count both around processBlock by interposing the C
// allocator (or, under a sanitizer, through its allocation hook) and the mutex lock.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <cerrno>
#include <cstdlib>

namespace
{
thread_local bool watching = false;
thread_local int allocations = 0;
thread_local int locks = 0;
} // namespace

// GCC names the sanitizers with macros; Clang 14 only through __has_feature.
#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define ORVEL_SANITIZER_OWNS_MALLOC 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ORVEL_SANITIZER_OWNS_MALLOC)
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
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);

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

// The older aligned entry points reach the allocator without passing through the ones above.
void* memalign (size_t alignment, size_t n)
{
    if (watching)
        ++allocations;
    return __libc_memalign (alignment, n);
}

void* valloc (size_t n)
{
    if (watching)
        ++allocations;
    return __libc_valloc (n);
}

void* pvalloc (size_t n)
{
    if (watching)
        ++allocations;
    return __libc_pvalloc (n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    if (watching)
        ++allocations;
    // The same refusal as the C library's: a power of two, and a multiple of a pointer's size.
    if (alignment == 0 || alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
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

using Settings = std::vector<std::pair<const char*, float>>;

// Settings applied before the block that starts at `seconds`, outside the watch, as a host's other
// thread would; the block after it runs whatever the change starts.
struct Move
{
    double seconds;
    Settings set;
};

Counts watch (orvel::test::Host& h, const orvel::test::Signal& in, int block, bool hostBypassed, const std::vector<Move>& moves)
{
    // Copy the input first so the copy's allocation is not counted.
    juce::AudioBuffer<float> buffer (h.channels, block);
    juce::MidiBuffer midi;
    const int length = (int) in[0].size();
    size_t next = 0;
    allocations = locks = 0;
    for (int pos = 0; pos < length; pos += block)
    {
        for (; next < moves.size() && moves[next].seconds * h.rate <= pos; ++next)
            for (const auto& [id, v] : moves[next].set)
                h.set (id, v);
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

const Settings everything { { "squeeze", 8.0f }, { "ompf", 7.0f },    { "pum", 60.0f },     { "crushIn", 8.0f },
                            { "gritDrive", 9.0f }, { "gritColor", 2.0f }, { "mix", 40.0f },  { "bodyMono", 1.0f },
                            { "lowCut", 45.0f },  { "bodyTone", 4.0f },  { "neckTone", -3.0f } };

// Every path a parameter change starts, each in the blocks after it.
const std::vector<Move> moves {
    { 0.1, { { "gritColor", 0.0f } } },  // colour crossfades
    { 0.2, { { "gritColor", 1.0f } } },
    { 0.3, { { "gritDrive", 0.0f } } },  // GRIT rests long enough to hand over to the shortcut ...
    { 0.8, { { "gritDrive", 6.0f } } },  // ... and comes back, warming its oversampler
    { 0.9, { { "bodyTone", -5.0f }, { "neckTone", 6.0f } } },
    { 1.0, { { "link", 1.0f } } },
    { 1.05, { { "bodyLevel", -6.0f } } },
    { 1.1, { { "neckLevel", 5.0f } } },
    { 1.15, { { "bodyMute", 1.0f }, { "neckSolo", 1.0f }, { "link", 0.0f } } },
    { 1.2, { { "bodyMute", 0.0f }, { "neckSolo", 0.0f }, { "bodyMono", 0.0f } } },
    { 1.3, { { "bypassSqueeze", 1.0f }, { "bypassOmpf", 1.0f }, { "bypassPum", 1.0f }, { "bypassCrush", 1.0f }, { "bypassGrit", 1.0f } } },
    { 1.8, { { "bypassSqueeze", 0.0f }, { "bypassOmpf", 0.0f }, { "bypassPum", 0.0f }, { "bypassCrush", 0.0f }, { "bypassGrit", 0.0f } } },
    { 1.9, { { "mix", 100.0f } } },      // the dry path goes idle ...
    { 2.1, { { "mix", 25.0f } } },       // ... and restarts
    { 2.2, { { "xover", 50.0f }, { "lowCut", 25.0f } } },
    { 2.3, { { "xover", 190.0f }, { "ompfFocus", 1.0f }, { "pumSync", 2.0f } } },
    { 2.4, { { "bypass", 1.0f } } },
    { 2.6, { { "bypass", 0.0f }, { "inputTrim", -6.0f }, { "master", 3.0f } } },
};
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

// Every way into the C allocator counts, the aligned ones a SIMD buffer would take included.
TEST (RealtimeSafety, TheCounterSeesEveryAllocatorEntry)
{
    struct Entry
    {
        const char* name;
        void* (*allocate)();
    };
    const Entry entries[] = {
        { "malloc", [] { return malloc (64); } },
        { "calloc", [] { return calloc (8, 8); } },
        { "realloc", [] { return realloc (nullptr, 64); } },
        { "aligned_alloc", [] { return aligned_alloc (64, 64); } },
        { "memalign", [] { return memalign (64, 64); } },
        { "valloc", [] { return valloc (64); } },
        { "pvalloc", [] { return pvalloc (64); } },
        { "posix_memalign", []
          {
              void* p = nullptr;
              return posix_memalign (&p, 64, 64) == 0 ? p : nullptr;
          } },
    };
    for (const auto& e : entries)
    {
        allocations = 0;
        watching = true;
        void* p = e.allocate();
        asm volatile ("" : : "g" (p) : "memory");
        watching = false;
        EXPECT_NE (p, nullptr) << e.name;
        EXPECT_GT (allocations, 0) << e.name;
        free (p);
    }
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
        { "everything, stereo, 32", 2, 32, true, false },
        { "everything, mono, 1", 1, 1, true, false },
        { "everything, stereo, block far above the prepared size", 2, 4000, true, false },
        { "everything, host bypass, stereo, 64", 2, 64, true, true },
    };
    for (const auto& c : cases)
    {
        orvel::test::Host h (48000.0, c.channels, 512);
        if (c.engaged)
            for (const auto& [id, v] : everything)
                h.set (id, v);
        const auto in = orvel::test::makeSignal (c.channels, c.engaged ? (int) (2.8 * 48000.0) : 12000, 48000.0, 60.0);
        // The first block after prepare also performs the reset: it is watched too.
        const auto counts = watch (h, in, c.block, c.hostBypassed, c.engaged ? moves : std::vector<Move> {});
        EXPECT_EQ (counts.allocations, 0) << c.what;
        EXPECT_EQ (counts.locks, 0) << c.what;
    }
}
