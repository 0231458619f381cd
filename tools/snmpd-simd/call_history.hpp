// The daemon's call history: every request it served, in a ring of fixed
// slots allocated once (max_call_history of them), the oldest dropped first
// and counted. Recording a call copies its header words and at most
// CALL_RECORD_KEPT bytes of its record, secrets zeroed: nothing is
// allocated per request.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "call_log.hpp"

namespace snmpd_simd {

class call_history {
public:
    explicit call_history(std::size_t capacity = 0);

    // Records a request; its sequence number (0 when the history keeps none).
    std::uint64_t record(std::int64_t time_us, pid_t pid, snmpd::decode::transport_fn transport,
                         std::uint32_t opcode, std::uint32_t op_kind, std::uint32_t token,
                         const unsigned char* payload, std::size_t length);
    // What became of call `seq`, if it is still kept; a status when it has one.
    void settle(std::uint64_t seq, sim_core::call_outcome outcome);
    void settle(std::uint64_t seq, sim_core::call_outcome outcome, std::int32_t status);
    // Call `seq` while it is kept, else null.
    [[nodiscard]] const sim_core::call_record* find(std::uint64_t seq) const;

    // The calls kept with a sequence number above `since`, oldest first.
    template <class Each>
    void each_since(std::uint64_t since, Each each) const {
        const std::uint64_t first = last_ - kept_ + 1;
        for (std::uint64_t s = since + 1 > first ? since + 1 : first; s <= last_; ++s) each(call_at(s));
    }
    // When a call's answer left (or it was dropped), after its arrival.
    struct timing {
        std::int64_t settled_after_ns;  // -1: not yet (held, delayed, lost)
        bool waited;                    // held by stall or delayed by delay_ms on the way
    };
    // The same, each call with its timing.
    template <class Each>
    void each_timed_since(std::uint64_t since, Each each) const {
        const std::uint64_t first = last_ - kept_ + 1;
        for (std::uint64_t s = since + 1 > first ? since + 1 : first; s <= last_; ++s)
            each(call_at(s), slot(s).times);
    }
    void clear();
    // Forgets the calls up to number `seq`; those after it stay.
    void forget_through(std::uint64_t seq);
    // The oldest call kept (last_seq() + 1 when none is).
    [[nodiscard]] std::uint64_t first_seq() const { return last_ - kept_ + 1; }

    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] std::size_t kept() const { return kept_; }
    [[nodiscard]] std::uint64_t dropped() const { return dropped_; }
    [[nodiscard]] std::uint64_t last_seq() const { return last_; }

private:
    // Raw bytes, so that allocating the store writes none of it: a slot's
    // call is constructed when it is recorded.
    struct slot_type {
        alignas(sim_core::call_record) unsigned char call[sizeof(sim_core::call_record)];
        unsigned char bytes[sim_core::CALL_RECORD_KEPT];
        // Plain words, so that allocating the store still writes nothing.
        std::int64_t arrived_ns;  // steady clock
        timing times;
    };
    static_assert(std::is_trivially_default_constructible_v<timing>);
    void note_settled(std::uint64_t seq, sim_core::call_outcome outcome);
    // The remainder is below capacity_, a size_t, whatever the width of seq.
    [[nodiscard]] slot_type& slot(std::uint64_t seq) const {
        return slots_[static_cast<std::size_t>((seq - 1) % capacity_)];
    }
    // Through void*: the slot's bytes are aligned for the call (alignas above).
    [[nodiscard]] sim_core::call_record& call_at(std::uint64_t seq) const {
        return *std::launder(static_cast<sim_core::call_record*>(static_cast<void*>(slot(seq).call)));
    }

    std::size_t capacity_;
    std::unique_ptr<slot_type[]> slots_;  // allocated at the first call; its pages touched as slots fill
    std::size_t kept_ = 0;
    std::uint64_t last_ = 0;  // the newest call's number (numbers go on after clear)
    std::uint64_t dropped_ = 0;
};

}  // namespace snmpd_simd
