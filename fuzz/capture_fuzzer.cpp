// The libFuzzer target over the capture reader: any bytes as a capture,
// its tail cut short read too (as snmpd-replay show reads it). A capture
// that is read is then replayed against itself in both orders, each
// recorded request sent as recorded and once with a byte changed, so that
// the matcher and its report (the decoder's too, and the report's counts
// read back) run on whatever the reader let through.
#include <cstddef>
#include <cstdint>
#include <string>

#include "replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mts_replay::capture recorded;
    std::string error;
    if (!mts_replay::read_capture(data, size, recorded, error, mts_replay::cut_tail::read)) return 0;
    for (const auto order : {mts_replay::order::strict, mts_replay::order::content}) {
        mts_replay::session s(recorded, order);
        for (const auto& e : recorded.exchanges) {
            mts_replay::request changed = e.sent;
            if (!changed.payload.empty()) changed.payload[changed.payload.size() / 2] ^= 0x5A;
            changed.heartbeat_arg ^= 1;
            static_cast<void>(s.answer(changed));
            static_cast<void>(s.answer(e.sent));
        }
        for (const auto& r : recorded.receives) static_cast<void>(s.take_receive(r.handle, r.token));
        static_cast<void>(s.unused());
        // The one report says what the session counted, and reads back.
        const auto counts = mts_replay::read_report_counts(mts_replay::format_report(s));
        if (!counts || counts->recorded != s.recorded() || !counts->adds_up()) __builtin_trap();
    }
    return 0;
}
