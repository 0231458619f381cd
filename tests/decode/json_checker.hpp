// A small JSON checker for the output forms' tests: is a string exactly
// one JSON value, in the ASCII the escaper writes? Objects, arrays,
// strings, integers and fractions, true/false/null; newlines between values.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace snmpd_test {

class json_checker {
public:
    explicit json_checker(const std::string& s) : s_(s) {}
    bool whole_value() {
        if (!value()) return false;
        return at_ == s_.size();
    }

private:
    bool value() {  // NOLINT(misc-no-recursion): as JSON nests
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') return string();
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return word("true") || word("false") || word("null");
    }
    bool object() {  // NOLINT(misc-no-recursion): as JSON nests
        ++at_;
        if (peek('}')) return true;
        for (;;) {
            space();
            if (!string() || !peek(':') || !value()) return false;
            space();
            if (peek('}')) return true;
            if (!peek(',')) return false;
        }
    }
    bool array() {  // NOLINT(misc-no-recursion): as JSON nests
        ++at_;
        space();
        if (peek(']')) return true;
        for (;;) {
            space();
            if (!value()) return false;
            space();
            if (peek(']')) return true;
            if (!peek(',')) return false;
        }
    }
    bool string() {
        if (!peek('"')) return false;
        while (at_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20 || c > 0x7E) return false;  // the escaper writes ASCII only
            if (c != '\\') continue;
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (at_ >= s_.size() || std::isxdigit(static_cast<unsigned char>(s_[at_++])) == 0)
                        return false;
            } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                return false;
            }
        }
        return false;
    }
    bool number() {
        const std::size_t start = at_;
        if (s_[at_] == '-') ++at_;
        const auto digits = [this] {
            const std::size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (!digits()) return false;
        return !peek('.') || digits() ? at_ > start : false;
    }
    bool word(const char* w) {
        const std::string k(w);
        if (s_.compare(at_, k.size(), k) != 0) return false;
        at_ += k.size();
        return true;
    }
    // Newlines between values, as the timeline writes them.
    void space() {
        while (at_ < s_.size() && s_[at_] == '\n') ++at_;
    }
    bool peek(char c) {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

}  // namespace snmpd_test
