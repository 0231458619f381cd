/*
 * Builds the expected record bytes and text for the operations and passes the final judgement on
 * each call. The byte helpers write into vectors the caller has already sized and check no bounds.
 * check_verdict reads the buffer and allocation counters in the shared st, so it has to run after
 * the library call has returned and before the next run clears them.
 */
#include "model.hpp"

#include <algorithm>
#include <cstring>

namespace transport_fuzz {

// Stops at the first zero byte, as a C reader would, even if the text goes on after it: "ab", a
// zero and "cd" with n = 4 gives "ab".
std::string cut(const string_arg& s, std::size_t n) {
    return s.text.substr(0, std::min(n, std::strlen(s.text.c_str())));
}
std::size_t length_of(const string_arg& s) { return std::strlen(s.text.c_str()); }

void put_be32(std::vector<unsigned char>& b, std::size_t off, std::uint32_t v) {
    b[off] = static_cast<unsigned char>(v >> 24);
    b[off + 1] = static_cast<unsigned char>(v >> 16);
    b[off + 2] = static_cast<unsigned char>(v >> 8);
    b[off + 3] = static_cast<unsigned char>(v);
}
std::uint32_t get_be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void put_text(std::vector<unsigned char>& b, std::size_t off, const std::string& s) {
    std::memcpy(b.data() + off, s.data(), s.size());
}
// Copied rather than dereferenced, because the pointer may be unaligned, as it is for an
// odd_record.
std::uint32_t host_word(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void check_verdict(const verdict& v, std::int32_t status, const std::string& output) {
    CHECK(status == v.status, "%s: returned 0x%08x, expected 0x%08x", v.fn, static_cast<unsigned>(status),
          static_cast<unsigned>(v.status));
    CHECK(output == v.output, "%s: printed \"%s\", expected \"%s\"", v.fn, output.c_str(), v.output.c_str());
    // Both directions count: a buffer named in v.freed must be freed exactly once, and one not
    // named must not be freed at all.
    for (std::size_t i = 0; i < st.buffers.size(); ++i) {
        bool must = false;
        for (int f : v.freed) must = must || f == static_cast<int>(i);
        CHECK(st.buffers[i].frees == (must ? 1 : 0), "%s: reply buffer of %zu bytes freed %d times, expected %d",
              v.fn, st.buffers[i].size, st.buffers[i].frees, must ? 1 : 0);
    }
    CHECK(st.own_count == v.own_allocations, "%s: %d heap allocations of its own, expected %d", v.fn,
          st.own_count, v.own_allocations);
    for (int i = 0; i < st.own_count && i < 8; ++i) {
        CHECK(st.own[i].frees == 1, "%s: its own heap block of %zu bytes freed %d times", v.fn, st.own[i].size,
              st.own[i].frees);
        CHECK(st.own[i].size == v.own_size, "%s: allocated %zu bytes, expected %u", v.fn, st.own[i].size,
              v.own_size);
    }
}

}  // namespace transport_fuzz
