// Reading the fuzz input: the arguments of a call and everything the
// hostile transport answers come from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace transport_fuzz {


// Reads from the front; an exhausted input reads as zeros, so every input,
// however short, is a complete script.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    [[nodiscard]] bool empty() const { return n_ == 0; }
    std::uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};


extern input* in;  // the input of the running operation

std::int32_t take_i32();
std::uint32_t take_u32();

// A string argument; nullable ones are null for about one selector in eight.
struct string_arg {
    bool null = false;
    std::string text;
    [[nodiscard]] const char* get() const { return null ? nullptr : text.c_str(); }
};

string_arg take_string(bool nullable);

// A transport token: 0, 1, all ones or any.
std::uint32_t take_token();

// A heap block of exactly `size` bytes with fuzzed content, or null.
unsigned char* take_heap_bytes(std::size_t size);

// The size of a reply buffer, around the records' sizes.
std::size_t take_buffer_size();

}  // namespace transport_fuzz
