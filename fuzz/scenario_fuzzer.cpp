// The scenario loader and its JSON reader on any bytes: nothing crashes or
// reads past the input, and every document that loads prints (through the
// state writer) a document that loads back to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim_scenario.hpp"
#include "sim_state_json.hpp"

namespace {

sim_core::host_state host_of(const sim_core::scenario& s) {
    sim_core::host_state h;
    for (const auto& [name, value] : s.host_knobs) h.knobs.emplace_back(name, value);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built per input: a vector at namespace scope could throw before the
    // fuzzer runs, where nothing catches it.
    const std::vector<sim_core::host_knob> knobs{{"delay_ms", 0, 600000, ""}, {"stall", 0, 1, ""}};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto s = sim_core::load_scenario(text, sim_core::limits{}, knobs, &error);
    if (!s) {
        if (error.empty() || error[0] != '$') std::abort();  // every refusal says where
        return 0;
    }
    const std::string written = sim_core::state_json(s->state, host_of(*s));
    const auto again = sim_core::load_scenario(written, sim_core::limits{}, knobs, &error);
    if (!again || sim_core::state_json(again->state, host_of(*again)) != written) std::abort();
    return 0;
}
