/*
 * Swaps stdout for a stream over a fixed array, which begin_output rewinds and end_output copies
 * out as a string.
 */
#include "stdout_capture.hpp"

#include <cstddef>
#include <cstdio>

#include "check.hpp"

namespace transport_fuzz {

namespace {

char out_data[16384];
char out_io[4096];
FILE* out_stream = nullptr;

}  // namespace

void capture_stdout() {
    out_stream = fmemopen(out_data, sizeof out_data, "w");
    CHECK(out_stream != nullptr, "no memory stream for standard output");
    // setvbuf must precede any other operation on the stream.
    CHECK(std::setvbuf(out_stream, out_io, _IOFBF, sizeof out_io) == 0, "no buffer for the memory stream");
    stdout = out_stream;
}

void begin_output() {
    CHECK(std::fflush(out_stream) == 0 && std::fseek(out_stream, 0, SEEK_SET) == 0,
          "standard output could not be emptied");
}

std::string end_output() {
    CHECK(std::fflush(out_stream) == 0, "standard output could not be flushed");
    const long n = std::ftell(out_stream);
    // Length comes from the position, as older, longer output may remain beyond it; ftell's -1
    // gives an empty string.
    return {out_data, static_cast<std::size_t>(n > 0 ? n : 0)};
}

}  // namespace transport_fuzz
