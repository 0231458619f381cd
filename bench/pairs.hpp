// The benchmark's pairs: each exported function's call and its baseline's
// (baseline.c) with the same arguments, and the transport's answers for
// both. Shared by the timing benchmark and the instruction count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

struct pair {
    const char* name;             // the exported function, with what sets this case apart
    std::function<void()> setup;  // the transport's answers for both sides
    std::function<std::int32_t()> library, baseline;
};

std::vector<pair> pairs();

}  // namespace bench
