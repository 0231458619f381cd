// Instructions per call of every exported function and of its baseline
// (baseline.c), counted under callgrind: scripts/bench.sh --count runs this
// program under valgrind and scripts/instruction_count.py reads the counts.
//
// Each side of a pair is called once to bind its symbols and touch its
// memory, then once between two callgrind dumps. Each dump holds the
// instructions of that one call, by the object they ran in; the script
// keeps those of the library (or of the baseline) and leaves out the
// transport's, the C library's and this program's own. Outside valgrind
// the client requests do nothing and the program only runs the calls.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pairs.hpp"

int main() {
    const std::vector<bench::pair> ps = bench::pairs();
    for (const bench::pair& p : ps) {
        const std::string library = std::string("library|") + p.name;
        const std::string baseline = std::string("baseline|") + p.name;
        p.setup();
        static_cast<void>(p.library());
        static_cast<void>(p.baseline());

        CALLGRIND_ZERO_STATS;
        const std::int32_t library_result = p.library();
        CALLGRIND_DUMP_STATS_AT(library.c_str());
        const std::int32_t baseline_result = p.baseline();
        CALLGRIND_DUMP_STATS_AT(baseline.c_str());
        if (library_result != baseline_result) {
            std::printf("%s: library returned %d, baseline %d\n", p.name, static_cast<int>(library_result),
                        static_cast<int>(baseline_result));
            return 1;
        }
    }
    std::printf("%zu pairs counted\n", ps.size());
    return 0;
}
