// mts_standin_gtest.hpp - GoogleTest printers for the stand-in's types.
//
// Include it in a test that compares what the stand-in returns
// (EXPECT_EQ(calls[0].dest, ...), EXPECT_THAT(mts_sim::sap_maps(),
// ElementsAre(...))): a failure then shows the fields,
//   sap_map{feature="demo" tag="snmp" sap_id=28}
// instead of the object's bytes. GoogleTest finds each PrintTo beside its
// type by argument-dependent lookup; the header needs nothing of GoogleTest
// itself. Header only, C++17 or later.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "mts_transport.h"

namespace mts_standin {
namespace print_detail {

// A string in double quotes, control bytes and quotes escaped.
inline void quoted(std::ostream& os, const std::string& s) {
    os << '"';
    for (const char ch : s) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            os << '\\' << ch;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[5];
            // Four characters and the NUL: it cannot be cut short.
            static_cast<void>(std::snprintf(hex, sizeof hex, "\\x%02X", byte));
            os << hex;
        } else {
            os << ch;
        }
    }
    os << '"';
}

inline void optional_bytes(std::ostream& os, const char* key, const std::optional<bytes>& b) {
    os << ' ' << key << '=';
    if (b)
        os << b->size() << " bytes";
    else
        os << "none";
}

}  // namespace print_detail

inline void PrintTo(fn f, std::ostream* os) { *os << name(f); }

inline void PrintTo(replay_order o, std::ostream* os) {
    *os << (o == replay_order::strict ? "strict" : "content");
}

// The call as a line of the tracer's text (describe()), then what the
// line leaves out.
inline void PrintTo(const call& c, std::ostream* os) {
    *os << describe(c) << " {payload " << c.payload.size() << " bytes";
    if (c.msg != nullptr) *os << ", message " << c.message;
    if (c.function == fn::mts_send) *os << ", arg7=" << c.arg7 << " arg8=" << c.arg8;
    *os << '}';
}

inline void PrintTo(const drop& d, std::ostream* os) {
    *os << "drop{handle=" << d.handle << " message=" << d.message << (d.already_dropped ? " already dropped" : "")
        << '}';
}

inline void PrintTo(const req_resp_answer& a, std::ostream* os) {
    *os << "req_resp_answer{result=" << a.result;
    print_detail::optional_bytes(*os, "reply", a.reply);
    *os << '}';
}

inline void PrintTo(const send_answer& a, std::ostream* os) {
    *os << "send_answer{result=" << a.result << " token=";
    if (a.token)
        *os << *a.token;
    else
        *os << "fresh";
    *os << " fill=" << (a.fill ? (*a.fill ? "yes" : "no") : "default") << '}';
}

inline void PrintTo(const recv_answer& a, std::ostream* os) {
    *os << "recv_answer{result=" << a.result;
    print_detail::optional_bytes(*os, "payload", a.payload);
    if (a.reported_size) *os << " reported_size=" << *a.reported_size;
    *os << " token=" << a.token << '}';
}

inline void PrintTo(const replay_report& r, std::ostream* os) {
    *os << "replay_report{" << (r.active ? "active" : "inactive") << " recorded=" << r.recorded
        << " used=" << r.used << " (matched " << r.matched << ", changed " << r.changed << ")"
        << " mismatches=" << r.mismatches.size() << " unused=" << r.unused.size() << '}';
    for (const std::string& m : r.mismatches) *os << "\n  mismatch: " << m;
    for (const std::string& u : r.unused) *os << "\n  unused: " << u;
}

}  // namespace mts_standin

namespace mts_sim {

inline void PrintTo(const sap_map& m, std::ostream* os) {
    *os << "sap_map{feature=";
    mts_standin::print_detail::quoted(*os, m.feature);
    *os << " tag=";
    mts_standin::print_detail::quoted(*os, m.tag);
    *os << " sap_id=" << m.sap_id << '}';
}

}  // namespace mts_sim

// The transport's C structures (global, as mts_transport.h declares them).
inline void PrintTo(const mts_addr& a, std::ostream* os) {
    char node[11];
    // Ten characters and the NUL: it cannot be cut short.
    static_cast<void>(std::snprintf(node, sizeof node, "0x%08X", static_cast<unsigned>(a.node)));
    *os << "mts_addr{node=" << node << " sap=" << a.sap << '}';
}

inline void PrintTo(const mts_recv_opts& o, std::ostream* os) {
    *os << "mts_recv_opts{";
    for (int i = 0; i < 10; ++i) *os << (i == 0 ? "" : " ") << o.word[i];
    *os << '}';
}
