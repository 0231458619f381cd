// The conversation of `snmpd-replay report`, read from a tracer capture
// (pcap) or a trace-events timeline, whichever the file is.
#pragma once

#include <string>

#include "html_report.hpp"

namespace snmpd_replay {

// False, with the reason in `error`, when the file cannot be read, is
// larger than a capture may be, or is neither a valid capture nor a
// trace-events document.
bool read_report_input(const char* path, snmpd::report::conversation& out, std::string& error);

}  // namespace snmpd_replay
