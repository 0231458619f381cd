// A reply buffer handed to a caller that frees it with free(): the one way
// the host transports copy bytes into one.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#pragma GCC visibility push(hidden)

namespace snmpd::host {

// A malloc buffer holding exactly `size` bytes of `data` (at least one byte
// is taken, so an empty reply is still a buffer), or null when the
// allocation fails.
inline void* heap_copy(const void* data, std::size_t size) {
    void* buffer = std::malloc(size == 0 ? 1 : size);
    if (buffer != nullptr && size != 0) std::memcpy(buffer, data, size);
    return buffer;
}

}  // namespace snmpd::host

#pragma GCC visibility pop
