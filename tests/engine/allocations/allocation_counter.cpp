/*
 * Replaces the program's global allocation functions with ones that count requests while a flag is
 * set and then forward them. Arming zeroes the shared counter and raises the flag; disarming
 * lowers it and returns the total. Outside AddressSanitizer builds operator new also passes
 * through the replaced malloc, so one plain new counts as two.
 */
#include "tests/engine/allocations/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN_BUILD 1
#endif
#endif

namespace {

// Atomic because several threads may allocate at once; constant initialisation makes both usable
// by allocations that run before dynamic initialisers.
std::atomic<bool> g_armed{false};
std::atomic<size_t> g_count{0};

void Note() {
    if (g_armed.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace kxtest {

void ArmAllocationCounter() {
    // Zeroed before the flag goes up, so that an allocation noted in between is not wiped.
    g_count.store(0);
    g_armed.store(true);
}

size_t DisarmAllocationCounter() {
    g_armed.store(false);
    return g_count.load();
}

bool MallocIsCounted() {
#ifdef KX_ASAN_BUILD
    return false;
#else
    return true;
#endif
}

}  // namespace kxtest

#ifndef KX_ASAN_BUILD
// glibc's own allocator entry points, so that the replacements below can
// forward to them.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t size) {
    Note();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    Note();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, size_t size) {
    Note();
    return __libc_realloc(pointer, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
    Note();
    void* p = __libc_memalign(alignment, size);
    // The error comes back as the return value, and out is left unwritten.
    if (p == nullptr) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

extern "C" void free(void* pointer) { __libc_free(pointer); }
#endif

void* operator new(size_t size) {
    Note();
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which would be taken here for exhaustion.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size) {
    Note();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Note();
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    Note();
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new(size_t size, std::align_val_t alignment) {
    Note();
    void* p = nullptr;
    // posix_memalign needs a multiple of the pointer size: with 8-byte pointers, an alignment of 4
    // is raised to 8 and 64 stays.
    const size_t a = static_cast<size_t>(alignment) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(alignment);
    if (posix_memalign(&p, a, size == 0 ? 1 : size) == 0) return p;
    throw std::bad_alloc();
}

// No Note here: the single-object form it calls already counts the request.
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }

// The operator new forms above take their memory from malloc or posix_memalign, so free fits all
// these deletes.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
