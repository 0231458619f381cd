// The host tools' safe opening of their files: what an output refuses
// (symbolic links, other users' files, FIFOs, devices, directories) without
// blocking or emptying what it refuses, and what an input refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "case_table.hpp"
#include "safe_file.hpp"

namespace {

using snmpd::host::file_refusal;
using snmpd::host::open_input_file;
using snmpd::host::open_output_file;
using snmpd::host::output_mode;
using ::testing::HasSubstr;

// A temporary directory of the test's own, removed with what it holds.
class scratch_dir {
public:
    // A relative or unset TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place,
    // hence the writable string, and on failure path_ stays empty, which made() reports.
    scratch_dir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/safe_file.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // Runs also when a failed ASSERT leaves the test early. The error_code overload keeps a failed
    // removal from throwing out of the destructor, and remove_all deletes symbolic links without
    // following them.
    ~scratch_dir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the first object still
    // uses it.
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string operator/(const char* name) const { return path_ + "/" + name; }
    [[nodiscard]] bool made() const { return !path_.empty(); }

private:
    std::string path_;
};

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Streaming an empty file sets the failbit on s, but str() still returns the empty string the
// truncation case expects.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target does
// not.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// One output case: what is at the path before, how it is opened, and what
// must hold after.
struct output_case {
    const char* label;
    // Prepares the path; false: the case cannot be set up here (skipped).
    std::function<bool(const scratch_dir&)> prepare;
    output_mode mode;
    // Matched as a substring of the reason, so the text around it may change freely.
    const char* refusal;  // null: opened
    // Checks what is left on disk, after opened and refused cases alike; may be null when there is
    // nothing more to check.
    std::function<void(const scratch_dir&)> then;
};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

const output_case output_cases[] = {
    {"NewFileIsPrivate", [](const scratch_dir&) { return true; }, output_mode::truncate, nullptr,
     [](const scratch_dir& d) {
         // Only the permission bits are compared: the file must be readable and writable by its
         // owner and closed to everyone else.
         struct stat st {};
         ASSERT_EQ(stat((d / "out").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0600u);
     }},
    {"OwnFileIsTruncated",
     [](const scratch_dir& d) {
         // The old text makes truncation visible; the append case below starts the same way and
         // must still find it.
         write_text(d / "out", "old");
         return true;
     },
     output_mode::truncate, nullptr, [](const scratch_dir& d) { EXPECT_EQ(read_text(d / "out"), ""); }},
    {"OwnFileIsAppendedTo",
     [](const scratch_dir& d) {
         write_text(d / "out", "old");
         return true;
     },
     output_mode::append, nullptr, [](const scratch_dir& d) { EXPECT_EQ(read_text(d / "out"), "old"); }},
    {"SymlinkToAFile",
     [](const scratch_dir& d) {
         write_text(d / "target", "kept");
         return symlink((d / "target").c_str(), (d / "out").c_str()) == 0;
     },
     output_mode::truncate, "a symbolic link, not followed",
     [](const scratch_dir& d) { EXPECT_EQ(read_text(d / "target"), "kept") << "the target is not emptied"; }},
    {"DanglingSymlink",
     [](const scratch_dir& d) { return symlink((d / "target").c_str(), (d / "out").c_str()) == 0; },
     output_mode::append, "a symbolic link, not followed",
     [](const scratch_dir& d) { EXPECT_FALSE(exists(d / "target")) << "its target is not created"; }},
    {"AnotherUsersFile",
     [](const scratch_dir& d) {
         // The text is written before the file is given away, so there is something to lose if it
         // were truncated. Mode 0666 leaves it writable by everyone, so the owner is the remaining
         // ground for refusal.
         write_text(d / "out", "theirs");
         // Only a privileged test can give a file away; elsewhere the case
         // is skipped.
         return geteuid() == 0 && chown((d / "out").c_str(), 65534, 65534) == 0 &&
                chmod((d / "out").c_str(), 0666) == 0;
     },
     output_mode::truncate, "owned by another user (uid 65534)",
     [](const scratch_dir& d) { EXPECT_EQ(read_text(d / "out"), "theirs") << "their file is not emptied"; }},
    {"FifoWithoutReader", [](const scratch_dir& d) { return mkfifo((d / "out").c_str(), 0600) == 0; },
     output_mode::append, "a FIFO or device without a reader", nullptr},
    {"Directory", [](const scratch_dir& d) { return mkdir((d / "out").c_str(), 0700) == 0; }, output_mode::append,
     "Is a directory", nullptr},
};

class output_file : public ::testing::TestWithParam<output_case> {};

// Each run gets a fresh directory, prepares the name out in it, opens that path and then compares
// either the descriptor's flags or the refusal reason.
TEST_P(output_file, opens_only_a_regular_file_of_its_own) {
    const output_case& c = GetParam();
    scratch_dir dir;
    ASSERT_TRUE(dir.made());
    // Skipping comes before the open, so a half-prepared path is never judged.
    if (!c.prepare(dir)) GTEST_SKIP() << "cannot prepare the case here";
    file_refusal why{};
    const int fd = open_output_file((dir / "out").c_str(), c.mode, &why);
    if (c.refusal == nullptr) {
        ASSERT_GE(fd, 0) << why.reason;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not inherited by a command the tool runs";
        // Later writes must block as usual, so a non-blocking flag must not remain on the returned
        // descriptor.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        close(fd);
    } else {
        EXPECT_EQ(fd, -1);
        // Reached with an open descriptor only when the expectation above has failed; closing it
        // keeps that failure from leaking into later cases.
        if (fd >= 0) close(fd);
        EXPECT_THAT(why.reason, HasSubstr(c.refusal));
    }
    // Comes after the close, and before dir goes out of scope and removes the files being checked.
    if (c.then) c.then(dir);
}

INSTANTIATE_TEST_SUITE_P(cases, output_file, ::testing::ValuesIn(output_cases), snmpd_test::case_label{});

// A FIFO someone reads is still no file: refused, not written to.
TEST(output_file_fifo, with_a_reader_is_refused) {
    scratch_dir dir;
    ASSERT_TRUE(dir.made());
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open at once instead of waiting for a writer. It must stay open
    // until the call below returns, or the path would turn into the FIFO without a reader, which
    // has a different reason.
    const int reader = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK);
    // cppcheck-suppress resourceLeak ; it returns only when nothing was opened
    ASSERT_GE(reader, 0);
    file_refusal why{};
    const int fd = open_output_file((dir / "out").c_str(), output_mode::append, &why);
    EXPECT_EQ(fd, -1);
    if (fd >= 0) close(fd);
    EXPECT_THAT(why.reason, HasSubstr("a FIFO, not a regular file"));
    close(reader);
}

TEST(output_file_device, is_refused) {
    file_refusal why{};
    // The same path is accepted by open_output_file_or_device in the next test, so the two
    // functions differ in just this point.
    EXPECT_EQ(open_output_file("/dev/null", output_mode::append, &why), -1);
    EXPECT_THAT(why.reason, HasSubstr("a character device, not a regular file"));
}

// The tracer's output may be /dev/null or a terminal; everything else is
// refused as for any output (a FIFO with a reader here).
TEST(output_file_device, is_kept_when_asked_for) {
    file_refusal why{};
    const int fd = snmpd::host::open_output_file_or_device("/dev/null", output_mode::append, &why);
    EXPECT_GE(fd, 0) << why.reason;
    if (fd >= 0) {
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        close(fd);
    }
    scratch_dir dir;
    ASSERT_TRUE(dir.made());
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
    const int reader = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK);
    // cppcheck-suppress resourceLeak ; it returns only when nothing was opened
    ASSERT_GE(reader, 0);
    // why is reused from the successful open above, so the reason checked below has to come from
    // this call.
    const int fifo = snmpd::host::open_output_file_or_device((dir / "out").c_str(), output_mode::append, &why);
    EXPECT_EQ(fifo, -1);
    if (fifo >= 0) close(fifo);
    EXPECT_THAT(why.reason, HasSubstr("a FIFO, not a regular file"));
    close(reader);
}

struct input_case {
    const char* label;
    // Returns the path instead of a success flag, because some cases open a name outside the
    // scratch directory or one that was never created.
    std::function<std::string(const scratch_dir&)> prepare;  // the path to open
    const char* refusal;                                     // null: opened
};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

const input_case input_cases[] = {
    {"RegularFile",
     [](const scratch_dir& d) {
         write_text(d / "in", "x");
         return d / "in";
     },
     nullptr},
    {"SymlinkToARegularFile",
     [](const scratch_dir& d) {
         // Unlike an output, an input may be reached through a symbolic link, as long as the link
         // leads to a regular file.
         write_text(d / "target", "x");
         EXPECT_EQ(symlink((d / "target").c_str(), (d / "in").c_str()), 0);
         return d / "in";
     },
     nullptr},
    {"FifoWithoutWriter",
     [](const scratch_dir& d) {
         // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test
         // instead of failing it.
         EXPECT_EQ(mkfifo((d / "in").c_str(), 0600), 0);
         return d / "in";
     },
     "a FIFO, not a regular file"},
    {"Directory", [](const scratch_dir& d) { return d / ""; }, "a directory, not a regular file"},
    {"Device", [](const scratch_dir&) { return std::string("/dev/zero"); },
     "a character device, not a regular file"},
    {"Missing", [](const scratch_dir& d) { return d / "none"; }, "No such file or directory"},
};

class input_file : public ::testing::TestWithParam<input_case> {};

TEST_P(input_file, opens_only_a_regular_file) {
    scratch_dir dir;
    ASSERT_TRUE(dir.made());
    // A failed EXPECT inside prepare is recorded but does not stop the case; the path is still
    // returned and opened.
    const std::string path = GetParam().prepare(dir);
    file_refusal why{};
    const int fd = open_input_file(path.c_str(), &why);
    if (GetParam().refusal == nullptr) {
        ASSERT_GE(fd, 0) << why.reason;
        // The descriptor must meet the same terms as an output's: closed on exec, and blocking for
        // the reads that follow.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        close(fd);
    } else {
        EXPECT_EQ(fd, -1);
        if (fd >= 0) close(fd);
        EXPECT_THAT(why.reason, HasSubstr(GetParam().refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, input_file, ::testing::ValuesIn(input_cases), snmpd_test::case_label{});

}  // namespace
