/*
 * Builds the state document by appending to one string from front to back. state_json walks the
 * table from state_members(), writes each key and colon, and calls that row's writer, which
 * appends the value alone; the host's reports follow. The writers share one signature so that the
 * table can point at them, and they read the daemon and host through const references. Text goes
 * through append_json_string and raw bytes through hex, so neither can break the JSON around it.
 */
#include "sim_state_json.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "sim_knobs.hpp"
#include "snmpd_client.h"
#include "snmpd_decode.hpp"

namespace sim_core {
namespace {

// The callback appends one item's value and nothing else; brackets and commas are written here. An
// empty range gives [].
template <class Range, class Each>
void json_list(std::string& out, const Range& r, Each each) {
    out += '[';
    bool first = true;
    for (const auto& item : r) {
        if (!first) out += ',';
        first = false;
        each(item);
    }
    out += ']';
}

// Each member brings its own leading comma, so the caller must already have written a member into
// the open object. An empty list adds nothing.
void json_members(std::string& out, const std::vector<host_member>& members) {
    for (const auto& [name, value] : members) {
        out += ',';
        append_json_string(out, name);
        out += ':' + std::to_string(value);
    }
}

// Two lowercase digits a byte, high half first: 0x3f becomes 3f, and 0x05 keeps its leading zero
// as 05. The loop variable is unsigned so that a byte of 0x80 or more still gives an index from 0
// to 15.
void hex(std::string& out, const bytes& b) {
    constexpr char digits[] = "0123456789abcdef";
    for (const unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    // Most strings (every key, most names) need no escape: written as they
    // are, without an escaping buffer for each. The state is written after
    // every step of the daemon's fuzzer, where this was its largest cost.
    if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
        out += '"';
        out.append(s);
        out += '"';
        return;
    }
    // Each byte takes at most six characters (\u00HH); the buffer keeps
    // room for the quotes, its terminator and the cut mark it never needs.
    const std::size_t capacity = 6 * s.size() + 8;
    const auto storage = std::make_unique<char[]>(capacity);
    snmpd::decode::text_buffer buffer;
    snmpd::decode::init(buffer, storage.get(), capacity);
    snmpd::decode::append_quoted_json(buffer, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    // Copied by length into out before storage, which holds the text, is freed on return.
    out.append(buffer.data, buffer.length);
}

namespace state_writer {

void features(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.features, [&](const std::string& f) { append_json_string(o, f); });
}

// The container's key is the pair of feature and tag, its value the number: ("a", "b") with 5
// gives {"feature":"a","tag":"b","sap_id":5}.
void sap_maps(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.sap_maps, [&](const auto& m) {
        o += "{\"feature\":";
        append_json_string(o, m.first.first);
        o += ",\"tag\":";
        append_json_string(o, m.first.second);
        o += ",\"sap_id\":" + std::to_string(m.second) + "}";
    });
}

void mibs(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.mibs, [&](const std::string& f) { append_json_string(o, f); });
}

void traps(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.traps, [&](const auto& t) {
        o += "{\"group\":";
        append_json_string(o, t.first.first);
        o += ",\"name\":";
        append_json_string(o, t.first.second);
        o += ",\"status\":" + std::to_string(t.second) + "}";
    });
}

// Walks the same container as sys_info below, so both lists have the same order and length.
void sys_info_types(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.sys_info, [&](const auto& s) { o += std::to_string(s.first); });
}

// Each record's bytes after its info_type, the zero bytes at its end left
// out (a scenario fills them in again).
void sys_info(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.sys_info, [&](const auto& s) {
        o += R"({"info_type":)" + std::to_string(s.first) + R"(,"data":")";
        const bytes& record = s.second;
        // The trimming stops at info_type, whose own zero bytes are never cut, and zeros between
        // other bytes stay: 0a 00 05 00 after the info_type is written as 0a0005.
        std::size_t end = record.size();
        while (end > sizeof(snmp_sys_info::info_type) && record[end - 1] == 0) --end;
        // False when all the bytes after info_type are zero, and for a record shorter than
        // info_type, where the start iterator would lie past the end. Data is then an empty
        // string.
        if (end > sizeof(snmp_sys_info::info_type))
            hex(o, bytes(record.begin() + sizeof(snmp_sys_info::info_type),
                         record.begin() + static_cast<std::ptrdiff_t>(end)));
        o += "\"}";
    });
}

void password_updates(std::string& o, const daemon& d, const host_state& /*host*/) {
    o += '{';
    bool first = true;
    for (const auto& [user, count] : d.password_updates) {
        if (!first) o += ',';
        first = false;
        append_json_string(o, user);
        o += ':' + std::to_string(count);
    }
    o += '}';
}

void users_without_role(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.users_without_role, [&](const std::string& u) { append_json_string(o, u); });
}

// An array of the owner's two numbers, such as [12,3], or null when nobody holds the lock.
void lock_owner(std::string& o, const daemon& d, const host_state& /*host*/) {
    if (d.lock_owner) {
        o += '[' + std::to_string((*d.lock_owner)[0]) + ',' + std::to_string((*d.lock_owner)[1]) + ']';
    } else {
        o += "null";
    }
}

void counter_cache(std::string& o, const daemon& d, const host_state& /*host*/) {
    json_list(o, d.counter_cache, [&](std::uint32_t v) { o += std::to_string(v); });
}

// Every byte is written, zeros at the end included, unlike the records of sys_info.
void change_time(std::string& o, const daemon& d, const host_state& /*host*/) {
    o += '"';
    hex(o, d.change_time);
    o += '"';
}

void requests_handled(std::string& o, const daemon& d, const host_state& /*host*/) {
    o += std::to_string(d.handled);
}

void requests_not_delivered(std::string& o, const daemon& d, const host_state& /*host*/) {
    o += std::to_string(d.not_delivered);
}

void heartbeats(std::string& o, const daemon& d, const host_state& /*host*/) {
    o += '{';
    bool first = true;
    for (const auto& [pid, count] : d.heartbeat_pids) {
        if (!first) o += ',';
        first = false;
        // JSON keys must be strings, so the number is quoted; digits need no escaping.
        o += '"' + std::to_string(pid) + "\":" + std::to_string(count);
    }
    o += '}';
}

// The simulation's knobs (sim_knobs.hpp), then the host's own.
void knobs(std::string& o, const daemon& d, const host_state& host) {
    o += '{';
    bool first = true;
    for (const knob_row& k : SIM_KNOBS) {
        if (!first) o += ',';
        first = false;
        append_json_string(o, k.name);
        o += ':' + std::to_string(k.read(d));
    }
    // Goes after the loop because json_members starts with a comma.
    json_members(o, host.knobs);
    o += '}';
}

// The rules are written as one JSON string holding their text form, not as an array.
void faults(std::string& o, const daemon& d, const host_state& /*host*/) {
    append_json_string(o, fault_rules_text(d.faults.rules()));
}

}  // namespace state_writer

std::string state_json(const daemon& d, const host_state& host) {
    std::string o = "{";
    for (const state_member& m : state_members()) {
        // The text is longer than its opening brace once a member has been written, so the first
        // gets no comma.
        if (o.size() > 1) o += ',';
        append_json_string(o, m.key);
        o += ':';
        m.write(o, d, host);
    }
    // The host's own reports, as it wrote them.
    for (const auto& [key, json] : host.members) {
        o += ',';
        append_json_string(o, key);
        o += ':';
        // Appended unescaped and unchecked: the host must supply one complete JSON value, or the
        // whole document is malformed.
        o += json;
    }
    o += '}';
    return o;
}

}  // namespace sim_core
