// What a function writes to one of the process's descriptors while it
// runs: the library prints its lines on standard output, the stand-in its
// debug lines on standard error. The descriptor points at a temporary file
// meanwhile, so that output of the C library, of C++ streams and of plain
// write(2) are all caught.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace snmpd_test {

// The bytes written to descriptor fd while f runs. Every C stream is
// flushed before and after, so that a line buffered before lands where it
// was going and one buffered by f is caught. A capture that cannot be set
// up fails the test; f then runs with the descriptor as it was.
inline std::string written_to(int fd, const std::function<void()>& f) {
    static_cast<void>(std::fflush(nullptr));
    std::FILE* file = std::tmpfile();
    const int saved = file != nullptr ? ::dup(fd) : -1;
    if (saved < 0 || ::dup2(::fileno(file), fd) < 0) {
        ADD_FAILURE() << "descriptor " << fd << " cannot be captured";
        if (saved >= 0) static_cast<void>(::close(saved));
        if (file != nullptr) static_cast<void>(std::fclose(file));
        f();
        return {};
    }
    f();
    static_cast<void>(std::fflush(nullptr));
    static_cast<void>(::dup2(saved, fd));
    static_cast<void>(::close(saved));
    std::rewind(file);
    std::string out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
    static_cast<void>(std::fclose(file));
    return out;
}

}  // namespace snmpd_test
