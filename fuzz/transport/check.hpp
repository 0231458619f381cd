// Failure reporting of the transport fuzzer: a broken invariant aborts, so
// that libFuzzer keeps the input.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace transport_fuzz {

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    // Nothing is left to do when stderr fails: the abort keeps the input.
    (void)std::fputs("INVARIANT VIOLATED: ", stderr);
    (void)std::vfprintf(stderr, fmt, ap);
    (void)std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

#define CHECK(cond, ...)                                \
    do {                                                \
        if (!(cond)) transport_fuzz::fail(__VA_ARGS__); \
    } while (0)

inline std::size_t idx(int i) { return static_cast<std::size_t>(i); }

}  // namespace transport_fuzz
