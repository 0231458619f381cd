// The two string copy rules, at and around every bound, in a field that
// lies between guard bytes. The field starts filled with a marker instead
// of zeros, so the expected bytes show exactly which bytes a copy wrote.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "string_copy.hpp"
#include "transport_fixture.hpp"

namespace {

using snmpd::frame::bounded_copy;
using snmpd::frame::exact_copy;
using snmpd::frame::exact_copy_cut;
using snmpd_test::lettered;

constexpr char marker = '~';
constexpr char guard_byte = static_cast<char>(0xA5);
constexpr std::size_t guard = 32;

// A field of Width bytes with guard bytes on both sides.
template <std::size_t Width>
class guarded_field {
public:
    guarded_field() {
        buf_.fill(guard_byte);
        for (std::size_t i = 0; i < Width; ++i) buf_[guard + i] = marker;
    }
    std::span<char, Width> field() { return std::span<char, Width>(buf_.data() + guard, Width); }
    std::span<char> dynamic_field() { return std::span<char>(buf_.data() + guard, Width); }
    [[nodiscard]] std::string contents() const { return std::string(buf_.data() + guard, Width); }
    [[nodiscard]] bool guards_intact() const {
        for (std::size_t i = 0; i < guard; ++i) {
            if (buf_[i] != guard_byte || buf_[guard + Width + i] != guard_byte) return false;
        }
        return true;
    }

private:
    std::array<char, guard + Width + guard> buf_{};
};

// A heap copy of the first n letters with no terminator, so that a read
// past n characters shows under AddressSanitizer.
std::unique_ptr<char[]> unterminated(std::size_t n) {
    std::unique_ptr<char[]> p(new char[n]);
    const std::string s = lettered(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
    return p;
}

// ---- Bounded copy ----------------------------------------------------------

struct bounded_case {
    std::size_t limit;
    std::size_t length;    // of the source, lettered
    const char* expected;  // the 8 field bytes after the copy
};

class BoundedCopyWidth8 : public ::testing::TestWithParam<bounded_case> {};

TEST_P(BoundedCopyWidth8, CopiesAtMostLimitCharactersAndWritesNothingElse) {
    const bounded_case& c = GetParam();
    guarded_field<8> f;
    const std::string source = lettered(c.length);
    bounded_copy(f.field(), source.c_str(), c.limit);
    EXPECT_EQ(f.contents(), std::string(c.expected, 8));
    EXPECT_TRUE(f.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Bounds, BoundedCopyWidth8,
                         ::testing::Values(
                             // limit below the width: the terminator comes from the zero fill
                             bounded_case{7, 0, "~~~~~~~~"}, bounded_case{7, 1, "A~~~~~~~"},
                             bounded_case{7, 6, "ABCDEF~~"}, bounded_case{7, 7, "ABCDEFG~"},
                             bounded_case{7, 8, "ABCDEFG~"}, bounded_case{7, 9, "ABCDEFG~"},
                             bounded_case{7, 1000, "ABCDEFG~"},
                             // limit equal to the width: a long string fills the field
                             bounded_case{8, 7, "ABCDEFG~"}, bounded_case{8, 8, "ABCDEFGH"},
                             bounded_case{8, 9, "ABCDEFGH"}, bounded_case{8, 1000, "ABCDEFGH"},
                             // limit 0 copies nothing
                             bounded_case{0, 0, "~~~~~~~~"}, bounded_case{0, 5, "~~~~~~~~"},
                             // a limit beyond the width is held to the width
                             bounded_case{9, 20, "ABCDEFGH"}, bounded_case{1000, 20, "ABCDEFGH"},
                             bounded_case{1000, 3, "ABC~~~~~"}));

// The bounds the records use: a string of N-1, N and N+1 characters and a
// very long one, N less than or equal to the width.
template <std::size_t Width>
void check_bounded_copy(std::size_t limit) {
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, limit - 1, limit, limit + 1, std::size_t{10000}}) {
        SCOPED_TRACE("width " + std::to_string(Width) + ", limit " + std::to_string(limit) + ", length " +
                     std::to_string(length));
        guarded_field<Width> f;
        const std::string source = lettered(length);
        bounded_copy(f.field(), source.c_str(), limit);
        const std::size_t copied = length < limit ? length : limit;
        EXPECT_EQ(f.contents(), lettered(copied) + std::string(Width - copied, marker));
        EXPECT_TRUE(f.guards_intact());
    }
}

TEST(BoundedCopy, RecordBounds) {
    check_bounded_copy<256>(254);  // feature name
    check_bounded_copy<32>(32);    // ASAP MIB name
    check_bounded_copy<64>(63);    // trap group
    check_bounded_copy<256>(255);  // trap name
}

TEST(BoundedCopy, ReadsNoMoreThanLimitCharactersOfTheSource) {
    const auto source = unterminated(8);
    guarded_field<8> below;
    bounded_copy(below.field(), source.get(), 7);
    EXPECT_EQ(below.contents(), "ABCDEFG~");
    guarded_field<8> equal;
    bounded_copy(equal.field(), source.get(), 8);
    EXPECT_EQ(equal.contents(), "ABCDEFGH");
}

// ---- Exact copy --------------------------------------------------------------

struct exact_case {
    std::size_t length;    // characters to copy out of a 20-letter source
    const char* expected;  // the 8 field bytes after the copy
};

class ExactCopyWidth8 : public ::testing::TestWithParam<exact_case> {};

TEST_P(ExactCopyWidth8, CopiesLengthCharactersAndOneTerminatorOnly) {
    const exact_case& c = GetParam();
    guarded_field<8> f;
    const std::string source = lettered(20);
    exact_copy(f.dynamic_field(), source.c_str(), c.length);
    EXPECT_EQ(f.contents(), std::string(c.expected, 8));
    EXPECT_TRUE(f.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Bounds, ExactCopyWidth8,
                         ::testing::Values(exact_case{0, "\0~~~~~~~"}, exact_case{1, "A\0~~~~~~"},
                                           exact_case{3, "ABC\0~~~~"}, exact_case{6, "ABCDEF\0~"},
                                           exact_case{7, "ABCDEFG\0"},
                                           // no room for the terminator: nothing is written at all
                                           exact_case{8, "~~~~~~~~"}, exact_case{9, "~~~~~~~~"},
                                           exact_case{1000, "~~~~~~~~"}));

// The user name (at most 31 in 32) and password (at most 80 in 81) fields.
template <std::size_t Width>
void check_exact_copy() {
    const std::string source = lettered(Width + 10);
    {
        SCOPED_TRACE("width " + std::to_string(Width) + ", longest that fits");
        guarded_field<Width> f;
        exact_copy(f.dynamic_field(), source.c_str(), Width - 1);
        EXPECT_EQ(f.contents(), lettered(Width - 1) + std::string(1, '\0'));
        EXPECT_TRUE(f.guards_intact());
    }
    {
        SCOPED_TRACE("width " + std::to_string(Width) + ", one too long");
        guarded_field<Width> f;
        exact_copy(f.dynamic_field(), source.c_str(), Width);
        EXPECT_EQ(f.contents(), std::string(Width, marker));
        EXPECT_TRUE(f.guards_intact());
    }
}

TEST(ExactCopy, RecordBounds) {
    check_exact_copy<32>();
    check_exact_copy<81>();
}

// ---- Exact copy cut to a length ---------------------------------------------

struct cut_case {
    std::size_t length;  // of the source, lettered
    std::size_t copied;  // characters expected in the field and returned
};

class ExactCopyCutWidth33 : public ::testing::TestWithParam<cut_case> {};

TEST_P(ExactCopyCutWidth33, CopiesTheNameCutTo32WithItsTerminator) {
    const cut_case& c = GetParam();
    guarded_field<33> f;
    const std::string source = lettered(c.length);
    EXPECT_EQ(exact_copy_cut(f.field(), source.c_str(), 32), c.copied);
    EXPECT_EQ(f.contents(), lettered(c.copied) + std::string(1, '\0') + std::string(32 - c.copied, marker));
    EXPECT_TRUE(f.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Bounds, ExactCopyCutWidth33,
                         ::testing::Values(cut_case{0, 0}, cut_case{1, 1}, cut_case{11, 11}, cut_case{31, 31},
                                           cut_case{32, 32}, cut_case{33, 32}, cut_case{40, 32},
                                           cut_case{10000, 32}));

TEST(ExactCopyCut, LimitBelowTheFieldCutsThere) {
    guarded_field<8> f;
    EXPECT_EQ(exact_copy_cut(f.field(), "ABCDE", 3), 3u);
    EXPECT_EQ(f.contents(), std::string("ABC\0~~~~", 8));
    EXPECT_TRUE(f.guards_intact());
}

TEST(ExactCopyCut, LimitBeyondTheFieldLeavesRoomForTheTerminator) {
    for (std::size_t limit : {std::size_t{8}, std::size_t{100}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        guarded_field<8> f;
        EXPECT_EQ(exact_copy_cut(f.field(), lettered(20).c_str(), limit), 7u);
        EXPECT_EQ(f.contents(), std::string("ABCDEFG\0", 8));
        EXPECT_TRUE(f.guards_intact());
    }
}

TEST(ExactCopyCut, ReadsNoMoreThanLimitCharactersOfTheSource) {
    const auto source = unterminated(32);
    guarded_field<33> f;
    EXPECT_EQ(exact_copy_cut(f.field(), source.get(), 32), 32u);
    EXPECT_EQ(f.contents(), lettered(32) + std::string(1, '\0'));
}

}  // namespace
