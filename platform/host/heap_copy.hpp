// A reply buffer handed to a caller that frees it with free(): the one way
// the host transports copy bytes into one.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#pragma GCC visibility push(hidden)

namespace snmpd::host {

// A malloc buffer holding exactly `size` bytes of `data` (at least one byte
// is taken, so an empty reply is still a buffer), or null when the
// allocation fails. What the allocator adds beyond `size` is zeroed: the
// library's only measure of a reply is the buffer's usable size, so a
// short reply must read the same whatever the heap held before.
inline void* heap_copy(const void* data, std::size_t size) {
    void* buffer = std::malloc(size == 0 ? 1 : size);
    if (buffer == nullptr) return nullptr;
    if (size != 0) std::memcpy(buffer, data, size);
    const std::size_t usable = malloc_usable_size(buffer);
    if (usable > size) std::memset(static_cast<unsigned char*>(buffer) + size, 0, usable - size);
    return buffer;
}

}  // namespace snmpd::host

#pragma GCC visibility pop
