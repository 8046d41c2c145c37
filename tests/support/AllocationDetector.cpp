/*
 * Counts heap allocations by replacing the global operator new and, with glibc, malloc, calloc and
 * realloc as well. Arming sets a thread-local flag, so only the arming thread is counted, and
 * disarm must be called on that same thread to get its count. Each counted call also raises a
 * total shared by all threads, which runs on until reset.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <new>

// Under ThreadSanitizer nothing is replaced: an interposed malloc runs before the sanitizer
// has started and crashes the program. Counts then stay zero; allocation tests run elsewhere.
#if defined(__SANITIZE_THREAD__)
 #define QUORVIN_REPLACE_ALLOCATION 0
#else
 #define QUORVIN_REPLACE_ALLOCATION 1
#endif

#if QUORVIN_REPLACE_ALLOCATION && ! defined(__SANITIZE_ADDRESS__) && defined(__GLIBC__)
 #define QUORVIN_INTERPOSE_MALLOC 1
// The C library's own entry points; calling malloc from its replacement would recurse without end.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
#endif

namespace
{
thread_local bool armedOnThisThread = false;
thread_local int64_t countOnThisThread = 0;
std::atomic<int64_t> totalCount { 0 };

inline void noteAllocation() noexcept
{
    if (armedOnThisThread)
    {
        ++countOnThisThread;
        // Relaxed is enough, as the number orders no other data.
        totalCount.fetch_add (1, std::memory_order_relaxed);
    }
}
} // namespace

#if QUORVIN_REPLACE_ALLOCATION
namespace
{

void* allocate (size_t size)
{
    noteAllocation();

   #if QUORVIN_INTERPOSE_MALLOC
    // Goes past the replaced malloc, so one new counts once, not twice. A size of 0 becomes 1
    // because operator new must not return null, which malloc (0) may.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
   #else
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
   #endif

    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;

    // posix_memalign refuses alignments below a pointer's size, so 4 is raised to 8 on a 64-bit
    // system.
    if (posix_memalign (&p, juce::jmax (sizeof (void*), (size_t) alignment), size == 0 ? 1 : size) == 0)
        return p;

    throw std::bad_alloc();
}
} // namespace

#if QUORVIN_INTERPOSE_MALLOC
// malloc itself counts when armed; operator new then counts through it.
extern "C" void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

// Every armed call counts, even one that shrinks the block or leaves it in place.
extern "C" void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

#endif

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }

void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    // Counts through the throwing form and turns its exception into null.
    try { return operator new (size); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try { return operator new (size); } catch (...) { return nullptr; }
}
// free suits all the delete forms, since plain and aligned blocks both come from the malloc
// family.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
#endif

namespace QuorvinTest
{
void AllocationDetector::arm() noexcept
{
    // Arming again starts the thread's count over but leaves the shared total alone.
    countOnThisThread = 0;
    armedOnThisThread = true;
}

int64_t AllocationDetector::disarm() noexcept
{
    armedOnThisThread = false;
    return countOnThisThread;
}

int64_t AllocationDetector::total() noexcept
{
    return totalCount.load();
}

void AllocationDetector::reset() noexcept
{
    totalCount.store (0);
}
} // namespace QuorvinTest
