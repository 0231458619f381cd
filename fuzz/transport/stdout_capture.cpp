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
    std::setvbuf(out_stream, out_io, _IOFBF, sizeof out_io);
    stdout = out_stream;
}

void begin_output() {
    std::fflush(out_stream);
    std::fseek(out_stream, 0, SEEK_SET);
}

std::string end_output() {
    std::fflush(out_stream);
    const long n = std::ftell(out_stream);
    return std::string(out_data, static_cast<std::size_t>(n > 0 ? n : 0));
}

}  // namespace transport_fuzz
