// Allocation hooks for test programs: every heap call of the process, the
// library's and the transport stand-in's included, passes through here.
//
// A test program that links alloc_hooks.cpp defines malloc, free, calloc,
// realloc and the aligned allocators itself and forwards them to the C
// library's allocator. Definitions in the executable take precedence over
// the C library's for the shared libraries too, so a test can
//   - make the next allocation of exactly N bytes fail, and
//   - see which pointers were handed out and freed, and how often.
// Sanitizers bring allocators of their own: build such a program only
// without them, and keep it out of valgrind runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace alloc_hooks {

enum class kind : std::uint8_t { malloc, calloc, realloc, aligned, free };

// One heap call. For realloc, `old` is the pointer given and `ptr` the one
// returned; a failed allocation has ptr null.
struct event {
    kind what{};
    void* ptr = nullptr;
    std::size_t size = 0;
    void* old = nullptr;
};

// Starts a fresh record (and disarms any pending failure); stop() ends it.
void start();
void stop();

// The next malloc or calloc of exactly `size` bytes (calloc: the product)
// returns null with errno ENOMEM. Only that one call fails.
void fail_next_allocation(std::size_t size);
// True once the armed failure has been dealt out.
bool failure_dealt();

// The heap calls recorded since start(), in order. Calls made by this
// interface itself are not recorded.
std::vector<event> events();
// Successful allocations of exactly `size` bytes since start().
std::vector<void*> allocations_of_size(std::size_t size);
// How often `p` was released (free, or realloc moving away from it) after
// it was handed out; for a pointer handed out before start(), every release
// since start(). Stops counting when the allocator hands `p` out again.
std::size_t releases_of(const void* p);
// Calls of free(nullptr) since start(): harmless to the allocator, but a
// release of nothing that a program asked for no buffer would not make.
std::size_t null_releases();
// True when the record filled up and later calls were lost.
bool overflowed();

// Records start() on construction and stop() on destruction.
class recording {
public:
    recording() { start(); }
    ~recording() { stop(); }
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;
};

}  // namespace alloc_hooks
