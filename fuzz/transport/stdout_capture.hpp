// Standard output of the library, captured: its lines go to a memory
// stream with a buffer of its own, so that printing allocates nothing and
// every line a call prints can be compared.
#pragma once

#include <string>

namespace transport_fuzz {

// Points stdout at the memory stream (once, at start).
void capture_stdout();

// Empties the stream before a call.
void begin_output();

// What the call printed.
std::string end_output();

}  // namespace transport_fuzz
