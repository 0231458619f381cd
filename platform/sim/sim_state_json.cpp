#include "sim_state_json.hpp"

#include <cstddef>
#include <memory>

#include "sim_knobs.hpp"
#include "snmpd_client.h"
#include "snmpd_decode.hpp"

namespace sim_core {
namespace {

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

void json_members(std::string& out, const std::vector<host_member>& members) {
    for (const auto& [name, value] : members) {
        out += ',';
        append_json_string(out, name);
        out += ':' + std::to_string(value);
    }
}

void hex(std::string& out, const bytes& b) {
    constexpr char digits[] = "0123456789abcdef";
    for (const unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    // Each byte takes at most six characters (\u00HH); the buffer keeps
    // room for the quotes, its terminator and the cut mark it never needs.
    const std::size_t capacity = 6 * s.size() + 8;
    const auto storage = std::make_unique<char[]>(capacity);
    snmpd::decode::text_buffer buffer;
    snmpd::decode::init(buffer, storage.get(), capacity);
    snmpd::decode::append_quoted_json(buffer, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    out.append(buffer.data, buffer.length);
}

std::string state_json(const daemon& d, const host_state& host) {
    std::string o = "{\"features\":";
    json_list(o, d.features, [&](const std::string& f) { append_json_string(o, f); });
    o += ",\"sap_maps\":";
    json_list(o, d.sap_maps, [&](const auto& m) {
        o += "{\"feature\":";
        append_json_string(o, m.first.first);
        o += ",\"tag\":";
        append_json_string(o, m.first.second);
        o += ",\"sap_id\":" + std::to_string(m.second) + "}";
    });
    o += ",\"mibs\":";
    json_list(o, d.mibs, [&](const std::string& f) { append_json_string(o, f); });
    o += ",\"traps\":";
    json_list(o, d.traps, [&](const auto& t) {
        o += "{\"group\":";
        append_json_string(o, t.first.first);
        o += ",\"name\":";
        append_json_string(o, t.first.second);
        o += ",\"status\":" + std::to_string(t.second) + "}";
    });
    o += ",\"sys_info_types\":";
    json_list(o, d.sys_info, [&](const auto& s) { o += std::to_string(s.first); });
    // Each record's bytes after its info_type, the zero bytes at its end
    // left out (a scenario fills them in again).
    o += ",\"sys_info\":";
    json_list(o, d.sys_info, [&](const auto& s) {
        o += R"({"info_type":)" + std::to_string(s.first) + R"(,"data":")";
        const bytes& record = s.second;
        std::size_t end = record.size();
        while (end > sizeof(snmp_sys_info::info_type) && record[end - 1] == 0) --end;
        if (end > sizeof(snmp_sys_info::info_type))
            hex(o, bytes(record.begin() + sizeof(snmp_sys_info::info_type),
                         record.begin() + static_cast<std::ptrdiff_t>(end)));
        o += "\"}";
    });
    o += ",\"password_updates\":{";
    bool first = true;
    for (const auto& [user, count] : d.password_updates) {
        if (!first) o += ',';
        first = false;
        append_json_string(o, user);
        o += ':' + std::to_string(count);
    }
    o += "},\"users_without_role\":";
    json_list(o, d.users_without_role, [&](const std::string& u) { append_json_string(o, u); });
    o += ",\"lock_owner\":";
    if (d.lock_owner) {
        o += '[' + std::to_string((*d.lock_owner)[0]) + ',' + std::to_string((*d.lock_owner)[1]) + ']';
    } else {
        o += "null";
    }
    o += ",\"counter_cache\":";
    json_list(o, d.counter_cache, [&](std::uint32_t v) { o += std::to_string(v); });
    o += R"(,"change_time":")";
    hex(o, d.change_time);
    o += R"(","requests_handled":)" + std::to_string(d.handled);
    o += ",\"requests_not_delivered\":" + std::to_string(d.not_delivered);
    o += ",\"heartbeats\":{";
    first = true;
    for (const auto& [pid, count] : d.heartbeat_pids) {
        if (!first) o += ',';
        first = false;
        o += '"' + std::to_string(pid) + "\":" + std::to_string(count);
    }
    o += R"(},"knobs":{)";
    first = true;
    for (const knob_spec& k : SIM_KNOBS) {
        if (!first) o += ',';
        first = false;
        append_json_string(o, k.name);
        o += ':' + std::to_string(k.read(d));
    }
    json_members(o, host.knobs);
    o += R"(},"faults":)";
    append_json_string(o, fault_rules_text(d.faults.rules()));
    json_members(o, host.members);
    o += '}';
    return o;
}

}  // namespace sim_core
