#include "call_history.hpp"

#include <chrono>
#include <type_traits>

namespace snmpd_simd {

using sim_core::call_outcome;
using sim_core::call_record;

// Slots are overwritten in place, never destroyed one by one.
static_assert(std::is_trivially_destructible_v<call_record>);

namespace {

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

call_history::call_history(std::size_t capacity) : capacity_(capacity) {}

std::uint64_t call_history::record(std::int64_t time_us, pid_t pid, snmpd::decode::transport_fn transport,
                                   std::uint32_t opcode, std::uint32_t op_kind, std::uint32_t token,
                                   const unsigned char* payload, std::size_t length) {
    if (capacity_ == 0) return 0;
    // Once, at the first call: new slot_type[n] writes nothing, so the
    // store's memory is the system's until calls fill it.
    if (!slots_) slots_ = std::make_unique_for_overwrite<slot_type[]>(capacity_);
    const std::uint64_t seq = ++last_;
    slot_type& s = slot(seq);
    if (kept_ == capacity_) {
        ++dropped_;
    } else {
        ++kept_;
    }
    // A placement new, which cppcheck does not parse.
    // cppcheck-suppress internalAstError
    call_record& c = *::new (static_cast<void*>(s.call)) call_record{};
    c.seq = seq;
    c.time_us = time_us;
    c.pid = pid;
    c.transport = transport;
    c.opcode = opcode;
    c.op_kind = op_kind;
    c.token = token;
    c.length = static_cast<std::uint32_t>(length);
    c.kept = sim_core::keep_record(transport, opcode, payload, length, s.bytes);
    c.record = s.bytes;
    s.arrived_ns = steady_ns();
    s.times = {-1, false};
    return seq;
}

const call_record* call_history::find(std::uint64_t seq) const {
    if (seq == 0 || seq > last_ || seq + kept_ <= last_) return nullptr;
    return &call_at(seq);
}

// The answer's time: an answer left (or the request went with its client);
// held and delayed mark the call as one that waited on the way.
void call_history::note_settled(std::uint64_t seq, call_outcome outcome) {
    slot_type& s = slot(seq);
    if (outcome == call_outcome::held || outcome == call_outcome::delayed) {
        s.times.waited = true;
        return;
    }
    if (outcome == call_outcome::lost) return;
    s.times.settled_after_ns = steady_ns() - s.arrived_ns;
}

void call_history::settle(std::uint64_t seq, call_outcome outcome) {
    if (find(seq) == nullptr) return;
    note_settled(seq, outcome);
    // Settled again without a status (an asynchronous reply lost after its
    // status was taken): the caller never saw one.
    call_record& c = call_at(seq);
    c.outcome = outcome;
    c.has_status = false;
}

void call_history::settle(std::uint64_t seq, call_outcome outcome, std::int32_t status) {
    if (find(seq) == nullptr) return;
    note_settled(seq, outcome);
    call_record& c = call_at(seq);
    c.outcome = outcome;
    c.has_status = true;
    c.status = status;
}

void call_history::clear() { kept_ = 0; }

void call_history::forget_through(std::uint64_t seq) {
    const std::uint64_t after = seq >= last_ ? 0 : last_ - seq;  // the calls numbered above seq
    if (after < kept_) kept_ = static_cast<std::size_t>(after);
}

}  // namespace snmpd_simd
