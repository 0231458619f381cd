// Operations of the direct queries: a message sent and its reply received
// and dropped, with no exchange.
#include "operations.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "constants.hpp"
#include "model.hpp"
#include "snmpd_client.h"
#include "snmpd_client_util.h"

namespace transport_fuzz {

using namespace snmpd::frame;

// The two direct queries.
void op_direct(mts_handle h, bool counters) {
    // 16 of the 256 byte values, 0xF0 to 0xFF, pass a null record, for which the model expects no
    // transport call at all.
    const bool null = in->u8() >= 0xF0;
    std::uint32_t size = COUNTER_CACHE_PAYLOAD;
    if (!counters) {
        constexpr std::uint32_t sizes[] = {8, 0, 1, 4, 7, 16, 20, 64, 255, 256};
        const std::uint8_t sel = in->u8();
        // Low four bits of 0 to 9 pick a listed size, 10 to 15 draw one below 2048. A selector of
        // 0x12 gives 18 % 16 = 2, so the size is sizes[2] = 1.
        size = sel % 16 < 10 ? sizes[sel % 16] : in->u16() % 2048u;
    }
    odd_record rec(size);
    const auto before = rec.bytes();
    // Has to be in place before the call, since the transport answers while the call runs; it is
    // put back at the end.
    st.limit_hint = size;
    std::string out;
    const std::int32_t got = run(
        [&] {
            return counters ? snmp_get_counter_cache_params(
                                  h, null ? nullptr : reinterpret_cast<snmp_counter_cache_params*>(rec.data()))
                            : snmp_get_mgmt_conf_last_change_time(h, null ? nullptr : rec.data(), size);
        },
        out);
    // Failure is the starting point, and it stands for a null record, a zero token, an oversized
    // reply, and a reply that is short or lacks its payload.
    verdict v{counters ? "snmp_get_counter_cache_params" : "snmp_get_mgmt_conf_last_change_time",
              SNMP_STATUS_FAILED,
              "",
              {},
              0,
              0,
              nullptr};
    replay r(v.fn, h);
    auto expect = before;
    if (!null) {
        const event& s = r.next(transport_call::send);
        CHECK(s.dest_given && s.dest.node == SNMPD_NODE_QUERY && s.dest.sap == SNMPD_SAP, "%s: destination",
              v.fn);
        CHECK(s.opcode == (counters ? SNMP_OPC_COUNTER_CACHE_PARAMS : SNMP_OPC_MGMT_CONF_CHANGE_TIME),
              "%s: opcode %u", v.fn, s.opcode);
        CHECK(s.req == nullptr && s.length == 0 && s.arg7 == 0 && s.arg8 == 0, "%s: mts_send arguments", v.fn);
        if (s.result < 0) {
            v.status = s.result;
        } else {
            const std::uint32_t token = st.messages[idx(s.filled)].token;
            // A zero token cannot identify a reply, so the message is dropped and no receive may
            // follow.
            if (token == 0) {
                v.output = "unable to set token\n";
                r.drop(s);
            } else {
                const event& rv = r.next(transport_call::recv);
                // The expected options are built from the token found in the sent message, so
                // receiving with another token fails the comparison.
                mts_recv_opts want;
                snmp_util_recv_opts_for_token(&want, token);
                CHECK(rv.opts_given && std::memcmp(&rv.opts, &want, sizeof want) == 0, "%s: mts_recv_opts", v.fn);
                CHECK(rv.msg != s.msg, "%s: the reply received into the request's record", v.fn);
                if (rv.result < 0) {
                    v.status = rv.result;
                    // After a failed receive just the request's record is dropped; a drop of the
                    // reply record would surface as an unexpected event in r.end().
                    r.drop(s);
                } else {
                    const message& m = st.messages[idx(rv.filled)];
                    // With size 16, a report of 17 ends here, 16 with a payload succeeds, and 15
                    // fails without output. The counter query prints nothing for an oversized
                    // reply either.
                    if (m.reported_size > size) {
                        if (!counters) {
                            char line[160];
                            (void)std::snprintf(
                                line, sizeof line,  // the line fits
                                "snmp_get_mgmt_conf_last_change_time received big packet %d expected size = %d\n",
                                static_cast<int>(m.reported_size), static_cast<int>(size));
                            v.output = line;
                        }
                    } else if (m.reported_size == size && (m.payload != nullptr || size == 0)) {
                        v.status = 0;
                        if (counters) {
                            for (std::size_t i = 0; i < 4; ++i) {
                                // Each counter arrives big-endian and is stored in host order:
                                // bytes 00 00 01 00 become the value 256. The other query's bytes
                                // are copied as they came.
                                const std::uint32_t value = get_be32(m.payload + 4 * i);
                                std::memcpy(expect.data() + 4 * i, &value, 4);
                            }
                        } else if (size > 0) {
                            expect.assign(m.payload, m.payload + size);
                        }
                    }  // shorter, or no payload while one is due: -1
                    // The replay is strict about order: the request's record goes first, then the
                    // reply's.
                    r.drop(s);
                    r.drop(rv);
                }
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    // Checked on every path, so a failed call must leave the record as it was before.
    CHECK(rec.bytes() == expect, "%s: the caller's record holds the wrong bytes", v.fn);
    st.limit_hint = COUNTER_CACHE_PAYLOAD;
    release_leftovers();
}

}  // namespace transport_fuzz
