// The daemon process's message handling (tools/snmpd-simd/server.hpp)
// under fuzzing: bytes in, answers and state out, no sockets. The input is
// a script of steps for four clients: raw datagrams, well-formed requests
// of every kind with fuzzed fields and records, control commands, clients
// leaving and coming back, time passing. After each step:
//   - every datagram the daemon sends parses, is an answer kind, fits the
//     size bound, and goes to a connected client;
//   - a datagram that does not parse changes nothing in the state;
//   - the state is printable-ASCII JSON;
// and at the end, once every client has left, nothing is held or delayed
// for any of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "call_log.hpp"
#include "control_commands.hpp"
#include "daemon_members.hpp"
#include "monitor.hpp"
#include "server.hpp"
#include "wire.hpp"

namespace {

using mts_wire::bytes;
using mts_wire::kind;

// Reads the fuzz input front to back; once it is used up, byte() gives 0, so a step cut short by
// the end of the input still decodes completely.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    [[nodiscard]] bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word() {
        // The first byte is the highest: 00 00 12 F4 reads as 0x12F4, which is 4852.
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    bytes take(std::size_t n) {
        // Cut to what is left, so the result may be shorter than asked: with 10 bytes and at_ at
        // 7, take(8) returns 3.
        n = std::min(n, size_ - std::min(at_, size_));
        bytes b(data_ + at_, data_ + at_ + n);
        at_ += n;
        return b;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void broken(const char* what) {
    (void)std::fprintf(stderr, "daemon_fuzzer: invariant broken: %s\n", what);  // the abort says it too
    std::abort();
}

// Checks what the daemon emits on the spot, so a violation aborts while the daemon's own call is
// still on the stack. The fuzz loop keeps the connected set, not the daemon, which makes it an
// independent record of who may be answered.
class checking_sink final : public snmpd_simd::sink {
public:
    std::set<snmpd_simd::client_id> connected;

    void send(snmpd_simd::client_id client, bytes datagram) override {
        if (!connected.contains(client)) broken("an answer to a client that is not connected");
        if (datagram.size() > mts_wire::MAX_MESSAGE) broken("an answer above the size bound");
        mts_wire::message m;
        if (mts_wire::parse(datagram.data(), datagram.size(), &m) != 0) broken("an answer that does not parse");
        if (mts_wire::is_request(m.type)) broken("an answer of a request's kind");
        ++sent;
    }
    void monitor(const snmpd_simd::event& e) override {
        static char line[snmpd_simd::MONITOR_LINE_MAX];
        const std::size_t n = snmpd_simd::monitor_line(line, snmpd_simd::monitor_format::json, 0, e);
        // A length of 0 is accepted. The bound is tested before line[n - 1] is read, so an
        // overlong length cannot cause a read past the buffer.
        if (n != 0 && (n >= sizeof line || line[n - 1] != '\n')) broken("a monitor line cut without its newline");
    }
    std::size_t sent = 0;
};

// Every printable ASCII character, for strspn: the C library's loop is not
// instrumented, where one written here pays for coverage on every byte of
// every state, the fuzzer's largest cost.
constexpr char PRINTABLE[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
static_assert(sizeof PRINTABLE == 0x7F - 0x20 + 1);

void check_state(const std::string& json) {
    if (json.empty() || json.front() != '{' || json.back() != '}') broken("state is not one JSON object");
    if (std::strspn(json.c_str(), PRINTABLE) != json.size()) broken("state holds a byte outside printable ASCII");
}

// Opcodes and record sizes the daemon knows, so that fuzzed requests reach
// its record handling more often than not.
constexpr std::uint32_t opcodes[] = {4852, 4858, 1812, 1811, 4851, 1830, 3180, 1823, 9999};
constexpr std::size_t record_sizes[] = {260, 848, 1032, 4832, 12, 16, 0, 9};
// The words a control command may hold: the tables' own (commands, their
// options, knobs; control_commands.hpp, sim_knobs.hpp, daemon_members.hpp)
// and values that reach their checks.
std::vector<std::string> control_words() {
    std::vector<std::string> out;
    const auto name_of = [](const auto& row) { return std::string(row.name); };
    for (const auto& c : snmpd_simd::COMMANDS) {
        const std::string_view name = c.words;
        out.emplace_back(name.substr(0, name.find(' ')));
        if (name.find(' ') != std::string_view::npos) out.emplace_back(name.substr(name.find(' ') + 1));
        std::ranges::transform(c.options, std::back_inserter(out), name_of);
    }
    std::ranges::transform(sim_core::SIM_KNOBS, std::back_inserter(out), name_of);
    std::ranges::transform(snmpd_simd::DAEMON_KNOBS, std::back_inserter(out), name_of);
    out.insert(out.end(), std::begin(sim_core::CALL_FUNCTIONS), std::end(sim_core::CALL_FUNCTIONS));
    // After the tables' words, so that the corpus's words keep their
    // places; fault rules of every part of their grammar last.
    constexpr const char* values[] = {"4852#2:lost",
                                      "1830:status=0x5D000003",
                                      "0",
                                      "1",
                                      "-4",
                                      "0x10",
                                      "0102",
                                      "g",
                                      "n",
                                      "7",
                                      R"({"features":["f"],"knobs":{"stall":1}})",
                                      "snmp_register_proto_instance_sap_map{sap_id=7,tag=eth0}@f#1*2:lost",
                                      "snmp_register_feature*2:status=0x5D000003"};
    out.insert(out.end(), std::begin(values), std::end(values));
    return out;
}
const std::vector<std::string>& words() {
    static const std::vector<std::string> all = control_words();  // at the first use, not at load
    return all;
}

bytes structured(input& in) {
    mts_wire::message m;
    const std::uint8_t k = in.byte();
    m.type = static_cast<kind>(k % 12 + 1);  // now and then not a kind at all
    const std::uint8_t op = in.byte();
    m.opcode = op < 240 ? opcodes[op % std::size(opcodes)] : in.word();
    m.op_kind = in.byte() % 6;
    m.token = in.byte();
    m.flags = in.byte() & mts_wire::KNOWN_FLAGS;  // FLAG_MORE and FLAG_REPLY too: answers' flags in a request
    if ((m.flags & mts_wire::FLAG_STR1) != 0) m.str1 = std::string(in.byte() % 40, 'a');
    if ((m.flags & mts_wire::FLAG_STR2) != 0) m.str2.clear();
    m.str1.resize(std::min<std::size_t>(m.str1.size(), mts_wire::STRING_FIELD - 1));
    const std::uint8_t size_pick = in.byte();
    const std::size_t size = size_pick < 200 ? record_sizes[size_pick % std::size(record_sizes)]
                                             : (std::size_t{size_pick} << 4 | in.byte()) % 6000;
    bytes payload = in.take(size);
    payload.resize(size, 0);
    if (payload.empty() && (m.flags & mts_wire::FLAG_PAYLOAD) == 0) return mts_wire::encode(m, nullptr, 0);
    m.flags |= mts_wire::FLAG_PAYLOAD;
    return mts_wire::encode(m, payload.data(), payload.size());
}

bytes control(input& in) {
    bytes text;
    const std::size_t n = in.byte() % 6;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t w = in.byte();
        const std::string word = w < 200 ? words()[w % words().size()] : std::to_string(in.word());
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(0);
    }
    if ((in.byte() & 7) == 0 && !text.empty()) text.pop_back();  // now and then unterminated
    mts_wire::message m;
    m.type = kind::control;
    m.token = 1;
    m.flags = mts_wire::FLAG_PAYLOAD;
    return mts_wire::encode(m, text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input in(data, size);
    checking_sink out;
    snmpd_simd::server daemon(out);
    // A small call history, so that its ring wraps within one input.
    snmpd_simd::limits bounds;
    std::string unused;
    bounds.set("max_call_history=16", &unused);
    daemon.set_bounds(bounds);
    snmpd_simd::millis now = 0;
    for (snmpd_simd::client_id c = 1; c <= 4; ++c) {
        out.connected.insert(c);
        daemon.connected(c, 100 + c, now);
    }
    for (int steps = 0; !in.empty() && steps < 256; ++steps) {
        const std::uint8_t b = in.byte();
        const snmpd_simd::client_id client = (b & 3) + 1;
        const bool connected = out.connected.contains(client);
        switch ((b >> 2) % 6) {
            case 0: {  // raw bytes
                const bytes raw = in.take(static_cast<std::size_t>(in.byte()) * 4);
                if (!connected) break;
                mts_wire::message m;
                const bool bad = mts_wire::parse(raw.data(), raw.size(), &m) != 0;
                const std::string before = bad ? daemon.state_json() : std::string();
                daemon.received(client, raw.data(), raw.size(), now);
                if (bad && daemon.state_json() != before) broken("a malformed datagram changed the state");
                break;
            }
            case 1:
            case 2: {
                const bytes d = structured(in);
                if (connected) daemon.received(client, d.data(), d.size(), now);
                break;
            }
            case 3: {
                const bytes d = control(in);
                if (connected) daemon.received(client, d.data(), d.size(), now);
                break;
            }
            case 4:
                if (connected) {
                    daemon.disconnected(client);
                    out.connected.erase(client);
                } else {
                    out.connected.insert(client);
                    daemon.connected(client, 100 + client, now);
                }
                break;
            default:
                now += static_cast<snmpd_simd::millis>(in.byte()) * 50;
                daemon.tick(now);
                break;
        }
        check_state(daemon.state_json());
    }
    for (snmpd_simd::client_id c = 1; c <= 4; ++c) {
        if (out.connected.contains(c)) daemon.disconnected(c);
    }
    out.connected.clear();
    if (daemon.held_requests() != 0) broken("a request held for a client that has gone");
    if (daemon.delayed_answers() != 0) broken("an answer delayed for a client that has gone");
    if (!daemon.sim().endpoints.empty()) broken("replies queued for a client that has gone");
    daemon.tick(now + 1000000000);
    return 0;
}
