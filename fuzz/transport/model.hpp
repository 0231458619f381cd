// The model: an independent account of what each call must do, replayed
// against the events the hostile transport recorded, and the checks after
// every call (status, output, frees, the library's own allocations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.hpp"
#include "constants.hpp"
#include "fuzz_input.hpp"
#include "hostile_transport.hpp"
#include "mts_transport.h"
#include "stdout_capture.hpp"

namespace transport_fuzz {

// Record bytes as the model builds them.
std::string cut(const string_arg& s, std::size_t n);
std::size_t length_of(const string_arg& s);
void put_be32(std::vector<unsigned char>& b, std::size_t off, std::uint32_t v);
std::uint32_t get_be32(const unsigned char* p);
void put_text(std::vector<unsigned char>& b, std::size_t off, const std::string& s);
std::uint32_t host_word(const void* p);

// One exchange (cmi_req_resp) as the model expects it.
struct expected_exchange {
    std::uint32_t opcode, op_kind, length;
    bool slot;
    int strings;
    std::uint32_t timeout;
};

// Replays the strict events of one call against what the model expects.
class replay {
public:
    replay(const char* fn, mts_handle handle) : fn_(fn), handle_(handle) {}

    const event& next(transport_call c) {
        CHECK(i_ < st.events.size(), "%s: expected %s, the call made no further transport call", fn_, name_of(c));
        const event& e = st.events[i_++];
        CHECK(e.call == c, "%s: expected %s, got %s", fn_, name_of(c), name_of(e.call));
        if (c != transport_call::heartbeat)
            CHECK(e.handle == handle_, "%s: %s with handle %d", fn_, name_of(c), e.handle);
        return e;
    }

    const event& exchange(const expected_exchange& x, const std::vector<unsigned char>* record) {
        const event& e = next(transport_call::req_resp);
        CHECK(e.opcode == x.opcode && e.op_kind == x.op_kind, "%s: opcode %u kind %u", fn_, e.opcode, e.op_kind);
        CHECK(e.length_given && e.length == x.length, "%s: request length %u", fn_, e.length);
        CHECK(e.slot_given == x.slot, "%s: response slot %s", fn_, e.slot_given ? "given" : "missing");
        CHECK(!x.slot || e.slot_was_null, "%s: response slot not null before the call", fn_);
        CHECK(e.strings == x.strings, "%s: string arguments", fn_);
        CHECK(e.sap == snmpd::frame::SNMPD_SAP && e.timeout == x.timeout, "%s: sap %u time-out %u", fn_, e.sap,
              e.timeout);
        if (record != nullptr) CHECK(e.req_bytes == *record, "%s: request record bytes differ", fn_);
        return e;
    }

    const event& send_request(std::uint32_t opcode, std::uint32_t op_kind,
                              const std::vector<unsigned char>& record) {
        const event& e = next(transport_call::send_request);
        CHECK(e.opcode == opcode && e.op_kind == op_kind, "%s: opcode %u kind %u", fn_, e.opcode, e.op_kind);
        CHECK(e.length == record.size() && e.req_bytes == record, "%s: request record differs", fn_);
        CHECK(e.strings == 0, "%s: string arguments", fn_);
        CHECK(
            e.dest_given && e.dest.node == snmpd::frame::SNMPD_NODE_REQ && e.dest.sap == snmpd::frame::SNMPD_SAP,
            "%s: destination", fn_);
        return e;
    }

    void drop(const event& filler) {
        const event& d = next(transport_call::drop);
        CHECK(d.dropped == filler.filled && d.msg == filler.msg, "%s: dropped the wrong record", fn_);
    }

    void heartbeat(std::string& out, const std::string& name) {
        const event& hb = next(transport_call::heartbeat);
        CHECK(hb.hb_arg == 0, "%s: heart-beat argument %d", fn_, hb.hb_arg);
        if (hb.result != 0)
            out += "snmp_register_feature(): WARNING: Failed to send heart-beat for " + name + "\n";
    }

    void end() const {
        CHECK(i_ == st.events.size(), "%s: unexpected %s after the expected calls", fn_,
              name_of(st.events[i_].call));
    }

private:
    const char* fn_;
    mts_handle handle_;
    std::size_t i_ = 0;
};

// The checks after every call: status, output, frees, the library's own
// allocations.
struct verdict {
    const char* fn;
    std::int32_t status;
    std::string output;
    std::vector<int> freed;  // buffers that must have been freed once
    int own_allocations = 0;
    std::uint32_t own_size = 0;
    const void* own_is_request = nullptr;  // filled by the role notice model
};

void check_verdict(const verdict& v, std::int32_t status, const std::string& output);

// Runs one library call with the bookkeeping armed.
template <typename F>
std::int32_t run(F&& f, std::string& output) {
    ++st.generation;
    st.events.clear();
    st.messages.clear();
    st.buffers.clear();
    st.own_count = 0;
    begin_output();
    st.armed = true;
    const std::int32_t status = f();
    st.armed = false;
    output = end_output();
    return status;
}

// A caller's record at an odd address, so that no alignment is assumed.
struct odd_record {
    explicit odd_record(std::size_t n) : block(static_cast<unsigned char*>(std::malloc(n + 1))), size(n) {
        const std::uint8_t fill = in->u8();
        for (std::size_t i = 0; i < n + 1; ++i) block[i] = static_cast<unsigned char>(fill + i);
        for (std::size_t i = 0; i < n && i < 4; ++i) block[1 + i] = in->u8();
    }
    ~odd_record() { std::free(block); }
    odd_record(const odd_record&) = delete;
    odd_record& operator=(const odd_record&) = delete;
    [[nodiscard]] unsigned char* data() const { return block + 1; }
    [[nodiscard]] std::vector<unsigned char> bytes() const { return {data(), data() + size}; }
    unsigned char* block;
    std::size_t size;
};

}  // namespace transport_fuzz
