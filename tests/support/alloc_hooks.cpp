// The heap functions of a hooked test program, forwarded to the C library's
// allocator (its __libc_* entry points), with a record of every call and a
// one-shot allocation failure. Nothing in the hooks allocates.
#include "alloc_hooks.hpp"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C library's own names
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* ptr);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace alloc_hooks {
namespace {

// A fixed array, because a record that grew would call malloc from inside malloc.
constexpr std::size_t capacity = 16384;
// No armed size can equal this value, so it doubles as "nothing pending".
constexpr std::size_t disarmed = SIZE_MAX;

// The record: the heap functions are called with no context to hold it.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
event record[capacity];
std::atomic<std::size_t> recorded{0};
std::atomic<bool> active{false};
std::atomic<bool> lost{false};
std::atomic<std::size_t> armed_size{disarmed};
std::atomic<bool> dealt{false};
std::atomic<std::size_t> null_frees{0};
// Set while this interface itself runs, so that its own allocations (the
// vectors it returns) are not recorded.
thread_local bool inside_interface = false;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void note(kind what, void* ptr, std::size_t size, void* old = nullptr) {
    // The acquire pairs with the release store in start(), so a thread that sees recording on also
    // sees the counters reset.
    if (!active.load(std::memory_order_acquire) || inside_interface) return;
    // Each call gets a slot of its own, even with several threads allocating. The counter keeps
    // rising once the record is full, so readers go through recorded_count().
    const std::size_t slot = recorded.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= capacity) {
        lost.store(true);
        return;
    }
    record[slot] = event{what, ptr, size, old};
}

// True when this allocation is the one to fail.
bool take_failure(std::size_t size) {
    std::size_t expected = size;
    // malloc(SIZE_MAX) would otherwise match the disarmed value and fail with nothing armed.
    if (size == disarmed || armed_size.load(std::memory_order_relaxed) != size) return false;
    // If two threads ask for the armed size at once, the exchange lets just one of them fail. With
    // 64 armed, malloc(32) passes, the first malloc(64) fails and the next one goes through.
    if (!armed_size.compare_exchange_strong(expected, disarmed)) return false;
    dealt.store(true);
    return true;
}

std::size_t recorded_count() {
    const std::size_t n = recorded.load(std::memory_order_acquire);
    // After 16390 calls the counter says 16390, but only 16384 slots exist.
    return n < capacity ? n : capacity;
}

bool hands_out(const event& e, const void* p) { return e.what != kind::free && e.ptr == p && p != nullptr; }

bool releases(const event& e, const void* p) {
    if (e.what == kind::free) return e.ptr == p;
    // A realloc releases the old block only when it moved: a null result leaves the old block with
    // the caller, and an unchanged pointer is the same block.
    return e.what == kind::realloc && e.old == p && e.ptr != p && e.ptr != nullptr;
}

class interface_scope {
public:
    interface_scope() : outer_(inside_interface) { inside_interface = true; }
    // Restores the earlier value instead of false, so a nested scope does not switch recording
    // back on early.
    ~interface_scope() { inside_interface = outer_; }
    interface_scope(const interface_scope&) = delete;
    interface_scope& operator=(const interface_scope&) = delete;

private:
    bool outer_;
};

}  // namespace

void start() {
    // Off before the resets, so that calls arriving meanwhile are not entered into a half-cleared
    // record.
    active.store(false);
    recorded.store(0);
    lost.store(false);
    armed_size.store(disarmed);
    dealt.store(false);
    null_frees.store(0);
    active.store(true, std::memory_order_release);
}

void stop() {
    // The record and its counters stay readable until the next start().
    active.store(false, std::memory_order_release);
    armed_size.store(disarmed);
}

void fail_next_allocation(std::size_t size) {
    // Cleared before arming: the other way round, a failure dealt in between would be wiped out.
    // Call this after start(), which disarms.
    dealt.store(false);
    armed_size.store(size);
}

bool failure_dealt() { return dealt.load(); }

bool overflowed() { return lost.load(); }

std::size_t null_releases() { return null_frees.load(); }

std::vector<event> events() {
    const interface_scope scope;
    const std::size_t n = recorded_count();
    return {record, record + n};
}

std::vector<void*> allocations_of_size(std::size_t size) {
    const interface_scope scope;
    std::vector<void*> out;
    const std::size_t n = recorded_count();
    for (std::size_t i = 0; i < n; ++i) {
        const event& e = record[i];
        if (e.what != kind::free && e.ptr != nullptr && e.size == size) out.push_back(e.ptr);
    }
    return out;
}

std::size_t releases_of(const void* p) {
    const interface_scope scope;
    const std::size_t n = recorded_count();
    std::size_t i = 0;
    // From the allocation that handed p out, if the record holds one.
    for (std::size_t j = 0; j < n; ++j) {
        if (hands_out(record[j], p)) {
            // Counting starts just past the allocation. For malloc giving p, free(p), free(p),
            // malloc giving p again, i starts at 1, two releases are counted and the loop stops at
            // index 3.
            i = j + 1;
            break;
        }
    }
    std::size_t count = 0;
    for (; i < n; ++i) {
        if (hands_out(record[i], p)) break;
        if (releases(record[i], p)) ++count;
    }
    return count;
}

}  // namespace alloc_hooks

using alloc_hooks::kind;
using alloc_hooks::note;

extern "C" {

void* malloc(std::size_t size) noexcept {
    if (alloc_hooks::take_failure(size)) {
        // The failed attempt is recorded too, with a null pointer, which allocations_of_size()
        // skips.
        note(kind::malloc, nullptr, size);
        errno = ENOMEM;
        return nullptr;
    }
    void* p = __libc_malloc(size);
    note(kind::malloc, p, size);
    return p;
}

void* calloc(std::size_t nmemb, std::size_t size) noexcept {
    std::size_t total = 0;
    // A product that overflows never uses up the armed failure; the call goes on to the C
    // library's calloc.
    if (!__builtin_mul_overflow(nmemb, size, &total) && alloc_hooks::take_failure(total)) {
        note(kind::calloc, nullptr, total);
        errno = ENOMEM;
        return nullptr;
    }
    void* p = __libc_calloc(nmemb, size);
    note(kind::calloc, p, total);
    return p;
}

void* realloc(void* ptr, std::size_t size) noexcept {
    void* p = __libc_realloc(ptr, size);
    if (ptr == nullptr) {
        note(kind::malloc, p, size);
    } else if (size == 0 && p == nullptr) {
        note(kind::free, ptr, 0);  // realloc(p, 0) releases p
    } else {
        // A null p here is a failed resize, and ptr is still allocated.
        note(kind::realloc, p, size, ptr);
    }
    return p;
}

void free(void* ptr) noexcept {
    if (ptr != nullptr) {
        // Recorded before the block is given back: afterwards another thread could be handed the
        // same address and record that first.
        note(kind::free, ptr, 0);
    } else if (alloc_hooks::active.load(std::memory_order_acquire) && !alloc_hooks::inside_interface) {
        alloc_hooks::null_frees.fetch_add(1);
    }
    __libc_free(ptr);
}

// The aligned allocators do not consult take_failure(), so an armed failure stays pending across
// them.
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    note(kind::aligned, p, size);
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    note(kind::aligned, p, size);
    return p;
}

int posix_memalign(void** memptr, std::size_t alignment, std::size_t size) noexcept {
    // 24 is a multiple of 8 but 24 & 23 is 16, so it is refused. Zero passes the first two tests
    // and needs the third.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
        return EINVAL;
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    note(kind::aligned, p, size);
    *memptr = p;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    void* p = __libc_valloc(size);
    note(kind::aligned, p, size);
    return p;
}

void* pvalloc(std::size_t size) noexcept {
    void* p = __libc_pvalloc(size);
    // Records the size asked for, not the whole pages pvalloc rounds it up to.
    note(kind::aligned, p, size);
    return p;
}

}  // extern "C"
