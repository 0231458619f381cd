// The capture format as bytes: a capture written out by hand is what the
// tracer's writers produce and what the reader reads (an offset wrong on
// either side shows here, where a round trip through both would hide it);
// strings as long as the tracer writes them; and no read past the end of a
// capture cut anywhere, watched by a guard page in every build.
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture_builder.hpp"
#include "constants.hpp"
#include "library_records.hpp"
#include "replay.hpp"

namespace {

using namespace replay_test;
using namespace snmpd::frame;

// A heart-beat with argument 0x01020304 that returned 1, as the tracer
// writes it: the file header, the record header, the 68-byte packet header
// and the argument.
// clang-format off
const unsigned char heartbeat_capture[] = {
    // pcap file header: magic, version 2.4, zone, accuracy, snapshot length, link type
    0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93,
    // record header: seconds, microseconds, captured, original length
    0x69, 0x55, 0xB9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x48,
    // packet: version, direction call, sysmgr_heartbeat, reserved; header length; flags HAS_RESULT
    0x01, 0x02, 0x09, 0x00, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00, 0x04,
    // opcode, kind, token, result 1, length, timeout, node, sap, handle
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    // pid 100, tid 100, elapsed, both strings null
    0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF,
    // the argument
    0x01, 0x02, 0x03, 0x04,
};
// clang-format on

TEST(capture_format, the_writers_produce_the_bytes_written_out_by_hand) {
    capture_builder c;
    c.heartbeat(0x01020304, 1);
    const bytes expected(std::begin(heartbeat_capture), std::end(heartbeat_capture));
    EXPECT_EQ(c.file(), expected);
}

TEST(capture_format, the_reader_reads_the_bytes_written_out_by_hand) {
    mts_replay::capture read;
    std::string error;
    ASSERT_TRUE(mts_replay::read_capture(heartbeat_capture, sizeof heartbeat_capture, read, error)) << error;
    ASSERT_EQ(read.exchanges.size(), 1u);
    EXPECT_EQ(read.exchanges[0].sent.function, transport_fn::sysmgr_heartbeat);
    EXPECT_EQ(read.exchanges[0].sent.heartbeat_arg, 0x01020304);
    EXPECT_EQ(read.exchanges[0].result, 1);
    EXPECT_EQ(read.exchanges[0].packet, 1u);
}

// The tracer cuts each string at MAX_STRING bytes: a string of exactly that
// length is a valid packet.
TEST(capture_format, strings_as_long_as_the_tracer_writes_them_are_read) {
    capture_builder c;
    packet p;
    p.flags = cap::HAS_OPCODE | cap::HAS_KIND | cap::HAS_RESULT | cap::HAS_LENGTH | cap::STRINGS_CUT;
    p.opcode = SNMP_OPC_FEATURE_REG;
    p.kind = SNMP_OP_SET;
    p.payload = registration("demo-feature");
    p.length = static_cast<std::uint32_t>(p.payload.size());
    p.str1 = std::string(cap::MAX_STRING, 's');
    p.str2 = std::string(cap::MAX_STRING, 't');
    c.add(p);
    mts_replay::capture read;
    std::string error;
    ASSERT_TRUE(mts_replay::read_capture(c.file().data(), c.file().size(), read, error)) << error;
    ASSERT_EQ(read.exchanges.size(), 1u);
    EXPECT_EQ(read.exchanges[0].sent.payload, p.payload);
}

// Bytes placed so that the first byte past them is on a page that cannot
// be read: a read past their end faults in any build, not only under a
// sanitizer.
class guarded_bytes {
public:
    explicit guarded_bytes(const bytes& content) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (content.size() + page - 1) / page + 1;
        size_ = pages * page;
        // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes fd -1
        void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(m);
        unsigned char* guard = base_ + size_ - page;
        if (mprotect(guard, page, PROT_NONE) != 0) return;
        data_ = guard - content.size();
        if (!content.empty()) std::memcpy(data_, content.data(), content.size());
    }
    ~guarded_bytes() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    guarded_bytes(const guarded_bytes&) = delete;
    guarded_bytes& operator=(const guarded_bytes&) = delete;
    [[nodiscard]] const unsigned char* data() const { return data_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

bytes every_shape() {
    capture_builder c;
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-feature"), 0).heartbeat(0, 0);
    c.req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, trap_query(), 0, trap_query());
    c.send_request(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-peer"), 0, 0x1001);
    c.recv(7, 0x1001, 0, async_reply(SNMP_OPC_FEATURE_REG, 0x1001, 0));
    c.send(SNMP_OPC_COUNTER_CACHE_PARAMS, 0, 0x1002);
    c.recv(7, 0x1002, 0, bytes(16));
    return c.file();
}

// Every cut of a valid capture, the file header's included, is either
// refused with a reason or read as the packets before the cut, and never
// read past its end; past the file header, every cut reads (a tail cut
// short is read up to it).
TEST(capture_format, every_cut_is_refused_or_read_up_to_it) {
    const bytes whole = every_shape();
    std::size_t read_whole = 0;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const guarded_bytes part(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        ASSERT_NE(part.data(), nullptr);
        mts_replay::capture c;
        std::string error;
        if (mts_replay::read_capture(part.data(), n, c, error, mts_replay::cut_tail::read)) {
            ++read_whole;
        } else {
            EXPECT_LT(n, cap::PCAP_FILE_HEADER_SIZE)
                << "a cut tail at " << n << " is read, not refused: " << error;
            EXPECT_FALSE(error.empty()) << "a cut at " << n << " is refused with a reason";
            EXPECT_TRUE(c.exchanges.empty() && c.receives.empty()) << "nothing of a refused capture is kept";
            if (n < cap::PCAP_FILE_HEADER_SIZE) {
                EXPECT_THAT(error, ::testing::HasSubstr("shorter than a pcap file header"));
            }
        }
    }
    EXPECT_EQ(read_whole, whole.size() - cap::PCAP_FILE_HEADER_SIZE + 1) << "every cut past the file header";
}

}  // namespace
