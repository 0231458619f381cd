// A scenario file's text, read the safe way (platform/host/safe_file.hpp)
// and within a bound: what the scenario loader and snmpd-simctl's `load`
// read, apart from the simulation, so that snmpd-simctl reads a file
// without linking it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sim_core {

// The longest scenario file read (a full state with the longest names
// written out is well below).
inline constexpr std::size_t MAX_SCENARIO_BYTES = 32u << 20;

// The text of a scenario file: a regular file (a FIFO, device or
// directory is refused without blocking), at most MAX_SCENARIO_BYTES.
// nullopt and *error (the reason, without the path) otherwise.
std::optional<std::string> read_scenario_file(const char* path, std::string* error);

}  // namespace sim_core
