// The text of an errno value, as strerror gives it, but in a buffer of its
// own: strerror's is shared by every thread of the process, and the host
// world's libraries run in programs with many. error_text(errno).c_str()
// is valid as long as the error_text lives (a temporary: to the end of the
// full expression).
#pragma once

#include <cstring>

#pragma GCC visibility push(hidden)

namespace snmpd::host {

namespace detail {
// strerror_r is POSIX's (an int; the text in the buffer) or GNU's (the text).
inline const char* strerror_r_text(int /*result*/, const char* buffer) { return buffer; }
inline const char* strerror_r_text(const char* result, const char* /*buffer*/) { return result; }
}  // namespace detail

class error_text {
public:
    explicit error_text(int error)
        : text_(detail::strerror_r_text(strerror_r(error, buffer_, sizeof buffer_), buffer_)) {}
    error_text(const error_text&) = delete;
    error_text& operator=(const error_text&) = delete;
    ~error_text() = default;

    [[nodiscard]] const char* c_str() const { return text_; }

private:
    char buffer_[128]{};
    const char* text_;  // buffer_, or a text of the C library's own
};

}  // namespace snmpd::host

#pragma GCC visibility pop
