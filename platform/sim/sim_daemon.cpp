// The simulated snmpd. Every record arrives as a byte copy of exactly the
// length the sender gave, and is checked like a real peer checks it before
// any field is used: the length first, then the subcommand, the operation
// kind, each name's terminator inside its field, then the values.
#include "sim_daemon.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

#include "byte_order.hpp"
#include "mts_sim.h"

namespace mts_sim::detail {
namespace {

// Opcodes, operation kinds and subcommands the daemon serves.
constexpr std::uint32_t OPC_USER_PASSWD = 1811;
constexpr std::uint32_t OPC_SYS_INFO = 1812;
constexpr std::uint32_t OPC_CHANGE_TIME = 1823;
constexpr std::uint32_t OPC_CONF_LOCK = 1830;
constexpr std::uint32_t OPC_COUNTER_CACHE = 3180;
constexpr std::uint32_t OPC_ROLE_USER = 4851;
constexpr std::uint32_t OPC_FEATURE_REG = 4852;
constexpr std::uint32_t OPC_DAEMON_REQ = 4858;

constexpr std::uint32_t OP_GET = 1;
constexpr std::uint32_t OP_SET = 3;
constexpr std::uint32_t OP_DELETE = 4;

constexpr std::uint32_t REQ_PROTO_SAP_MAP = 4;
constexpr std::uint32_t REQ_TRAP_STATUS = 29;
constexpr std::uint32_t REQ_ASAP_MIB = 45;

// Record sizes and field places.
constexpr std::size_t FEATURE_REQ_SIZE = 260;
constexpr std::size_t FEATURE_NAME_WIDTH = 256;
constexpr std::size_t FEATURE_FORCE = 256;
constexpr std::size_t DAEMON_REQ_SIZE = 848;
constexpr std::size_t TRAP_STATUS_WORD = 844;
constexpr std::size_t SYS_INFO_SIZE = 1032;
constexpr std::size_t PASSWD_REQ_SIZE = 4832;
constexpr std::size_t PASSWD1 = 32;
constexpr std::size_t PASSWD2 = 113;
constexpr std::size_t PASSWD_WIDTH = 81;
constexpr std::size_t LOCK_REQ_SIZE = 12;
constexpr std::size_t ROLE_HEADER = 8;

// The record's big-endian words through the frame's one pair of helpers;
// callers have checked the record's length first.
std::uint32_t load_be32(const bytes& b, std::size_t at) { return snmpd::frame::load_be32(b.data() + at); }

void store_be32(bytes& b, std::size_t at, std::uint32_t v) { snmpd::frame::store_be32(b.data() + at, v); }

// The string that starts at `at`, when a terminator lies inside the `width`
// bytes of its field.
std::optional<std::string> field(const bytes& b, std::size_t at, std::size_t width) {
    const auto* start = b.data() + at;
    const void* nul = std::memchr(start, 0, width);
    if (nul == nullptr) return std::nullopt;
    const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - start);
    return std::string(reinterpret_cast<const char*>(start), length);
}

// The length of the password in its field, or width when unterminated. The
// daemon keeps nothing of a password but the fact that it was valid.
std::size_t password_length(const bytes& b, std::size_t at) {
    const void* nul = std::memchr(b.data() + at, 0, PASSWD_WIDTH);
    return nul == nullptr ? PASSWD_WIDTH
                          : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) -
                                                     (b.data() + at));
}

std::int32_t feature_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() != FEATURE_REQ_SIZE) return MTS_SIM_BAD_LENGTH;
    if (op_kind != OP_SET && op_kind != OP_DELETE) return MTS_SIM_BAD_OP_KIND;
    const auto name = field(p, 0, FEATURE_NAME_WIDTH);
    if (!name) return MTS_SIM_BAD_NAME;
    const std::uint32_t force = load_be32(p, FEATURE_FORCE);
    if (force > 1) return MTS_SIM_BAD_VALUE;
    if (op_kind == OP_SET) {
        if (force != 0) return MTS_SIM_BAD_VALUE;  // a registration is never forced
        return d.features.insert(*name).second ? MTS_SIM_OK : MTS_SIM_EXISTS;
    }
    // A forced deregistration succeeds whether or not the name is known.
    if (d.features.erase(*name) == 0 && force == 0) return MTS_SIM_NOT_FOUND;
    return MTS_SIM_OK;
}

std::int32_t sap_map_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (op_kind != OP_SET && op_kind != OP_DELETE) return MTS_SIM_BAD_OP_KIND;
    const auto feature = field(p, 8, 33);
    const auto tag = field(p, 41, 33);
    if (!feature || !tag) return MTS_SIM_BAD_NAME;
    const auto key = std::make_pair(*feature, *tag);
    if (op_kind == OP_SET) {
        const auto sap_id = static_cast<std::int32_t>(load_be32(p, 74));
        if (sap_id <= 0) return MTS_SIM_BAD_VALUE;
        return d.sap_maps.emplace(key, sap_id).second ? MTS_SIM_OK : MTS_SIM_EXISTS;
    }
    return d.sap_maps.erase(key) != 0 ? MTS_SIM_OK : MTS_SIM_NOT_FOUND;
}

std::int32_t asap_mib_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (op_kind != OP_SET && op_kind != OP_DELETE) return MTS_SIM_BAD_OP_KIND;
    // 32 bytes of name; a name of exactly 32 characters ends at offset 40.
    const auto name = field(p, 8, 33);
    if (!name) return MTS_SIM_BAD_NAME;
    if (op_kind == OP_SET) return d.mibs.insert(*name).second ? MTS_SIM_OK : MTS_SIM_EXISTS;
    return d.mibs.erase(*name) != 0 ? MTS_SIM_OK : MTS_SIM_NOT_FOUND;
}

std::int32_t trap_status_request(daemon& d, std::uint32_t op_kind, const bytes& p,
                                 std::optional<bytes>* reply) {
    if (op_kind != OP_GET) return MTS_SIM_BAD_OP_KIND;
    const auto group = field(p, 12, 64);
    const auto name = field(p, 76, 256);
    if (!group || !name) return MTS_SIM_BAD_NAME;
    const auto it = d.traps.find({*group, *name});
    if (it == d.traps.end()) return MTS_SIM_NOT_FOUND;
    if (reply != nullptr) {
        bytes answer = p;  // the request, with the status word filled in
        store_be32(answer, TRAP_STATUS_WORD, it->second);
        *reply = std::move(answer);
    }
    return MTS_SIM_OK;
}

std::int32_t daemon_request(daemon& d, std::uint32_t op_kind, const bytes& p,
                            std::optional<bytes>* reply) {
    if (p.size() != DAEMON_REQ_SIZE) return MTS_SIM_BAD_LENGTH;
    switch (load_be32(p, 0)) {
        case REQ_PROTO_SAP_MAP: return sap_map_request(d, op_kind, p);
        case REQ_ASAP_MIB: return asap_mib_request(d, op_kind, p);
        case REQ_TRAP_STATUS: return trap_status_request(d, op_kind, p, reply);
        default: return MTS_SIM_BAD_SUBCOMMAND;
    }
}

std::int32_t sys_info_request(daemon& d, std::uint32_t op_kind, const bytes& p,
                              std::optional<bytes>* reply) {
    if (p.size() != SYS_INFO_SIZE) return MTS_SIM_BAD_LENGTH;
    if (op_kind != OP_GET && op_kind != OP_SET) return MTS_SIM_BAD_OP_KIND;
    const std::uint32_t info_type = load_be32(p, 0);
    if (info_type > 2) return MTS_SIM_BAD_VALUE;
    if (op_kind == OP_SET) {
        d.sys_info[info_type] = p;
        return MTS_SIM_OK;
    }
    const auto it = d.sys_info.find(info_type);
    if (it == d.sys_info.end()) return MTS_SIM_NOT_FOUND;
    if (reply != nullptr) *reply = it->second;
    return MTS_SIM_OK;
}

std::int32_t passwd_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() != PASSWD_REQ_SIZE) return MTS_SIM_BAD_LENGTH;
    if (op_kind != OP_SET) return MTS_SIM_BAD_OP_KIND;
    const auto user = field(p, 0, 32);
    if (!user || password_length(p, PASSWD1) == PASSWD_WIDTH ||
        password_length(p, PASSWD2) == PASSWD_WIDTH)
        return MTS_SIM_BAD_NAME;
    for (const std::size_t at : {PASSWD1, PASSWD2}) {
        if (password_length(p, at) < 8) return MTS_SIM_BAD_VALUE;
    }
    ++d.password_updates[*user];
    return MTS_SIM_OK;
}

std::int32_t role_user_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() < ROLE_HEADER + 1) return MTS_SIM_BAD_LENGTH;
    if (op_kind != OP_SET) return MTS_SIM_BAD_OP_KIND;
    if (load_be32(p, 0) != 1) return MTS_SIM_BAD_VALUE;
    const std::uint32_t name_len = load_be32(p, 4);
    if (name_len != p.size() - ROLE_HEADER - 1) return MTS_SIM_BAD_LENGTH;
    const auto name = field(p, ROLE_HEADER, p.size() - ROLE_HEADER);
    if (!name || name->size() != name_len) return MTS_SIM_BAD_NAME;
    d.users_without_role.insert(*name);
    return MTS_SIM_OK;
}

std::int32_t lock_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() != LOCK_REQ_SIZE) return MTS_SIM_BAD_LENGTH;
    if (op_kind != OP_SET) return MTS_SIM_BAD_OP_KIND;
    const std::array<std::uint32_t, 2> who{load_be32(p, 0), load_be32(p, 4)};
    switch (load_be32(p, 8)) {
        case 1:
            if (d.lock_owner && *d.lock_owner != who) return MTS_SIM_BUSY;
            d.lock_owner = who;  // taking it again as its owner is harmless
            return MTS_SIM_OK;
        case 0:
            if (!d.lock_owner) return MTS_SIM_NOT_LOCKED;
            if (*d.lock_owner != who) return MTS_SIM_NOT_OWNER;
            d.lock_owner.reset();
            return MTS_SIM_OK;
        default: return MTS_SIM_BAD_VALUE;
    }
}

}  // namespace

std::int32_t daemon::heartbeat() {
    ++heartbeats;
    if (heartbeat_failures == 0) return 0;
    --heartbeat_failures;
    return 1;
}

bool daemon::deliver(const fault& f) {
    if (unreachable || undelivered > 0 || f.kind == fault_kind::undelivered) {
        if (!unreachable && undelivered > 0 && f.kind != fault_kind::undelivered) --undelivered;
        ++not_delivered;
        return false;
    }
    ++handled;
    return true;
}

std::int32_t daemon::request(std::uint32_t opcode, std::uint32_t op_kind, const bytes& payload,
                             std::optional<bytes>* reply, const fault& f) {
    if (f.kind == fault_kind::status) return f.status;
    switch (opcode) {
        case OPC_FEATURE_REG: return feature_request(*this, op_kind, payload);
        case OPC_DAEMON_REQ: return daemon_request(*this, op_kind, payload, reply);
        case OPC_SYS_INFO: return sys_info_request(*this, op_kind, payload, reply);
        case OPC_USER_PASSWD: return passwd_request(*this, op_kind, payload);
        case OPC_ROLE_USER: return role_user_request(*this, op_kind, payload);
        case OPC_CONF_LOCK: return lock_request(*this, op_kind, payload);
        default: return MTS_SIM_BAD_OPCODE;
    }
}

std::optional<bytes> daemon::query(std::uint32_t opcode, const bytes& payload, const fault& f) const {
    if (f.kind == fault_kind::status) return std::nullopt;
    if (!payload.empty()) return std::nullopt;  // these queries carry nothing
    if (opcode == OPC_COUNTER_CACHE) {
        bytes answer(16);
        for (std::size_t i = 0; i < 4; ++i) store_be32(answer, 4 * i, counter_cache[i]);
        return answer;
    }
    if (opcode == OPC_CHANGE_TIME) return change_time;
    return std::nullopt;
}

void daemon::shape(bytes& reply, const fault& f) {
    const std::int32_t delta = next_reply_delta;
    next_reply_delta = 0;
    if (f.kind == fault_kind::short_reply) reply.resize(f.shorter >= reply.size() ? 0 : reply.size() - f.shorter);
    if (delta > 0) {
        reply.resize(reply.size() + static_cast<std::size_t>(delta), 0);
    } else if (delta < 0) {
        const auto cut = static_cast<std::size_t>(-static_cast<std::int64_t>(delta));
        reply.resize(cut >= reply.size() ? 0 : reply.size() - cut);
    }
}

void daemon::queue(mts_handle handle, queued_reply reply, const fault& f) {
    if (f.kind == fault_kind::lost) return;
    if (lost_replies > 0) {
        --lost_replies;
        return;
    }
    if (reply.payload) shape(*reply.payload, f);
    endpoints[handle].push_back(std::move(reply));
}

std::optional<queued_reply> daemon::take(mts_handle handle, std::uint32_t token) {
    const auto ep = endpoints.find(handle);
    if (ep == endpoints.end()) return std::nullopt;
    auto& q = ep->second;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (token == 0 || it->token == token) {
            queued_reply r = std::move(*it);
            q.erase(it);
            return r;
        }
    }
    return std::nullopt;
}

bool set_knob(daemon& d, std::string_view name, std::int64_t value) {
    const auto count = [value](std::uint32_t& knob) {
        if (value < 0 || value > INT32_MAX) return false;
        knob = static_cast<std::uint32_t>(value);
        return true;
    };
    if (name == "fail_next_requests") return count(d.undelivered);
    if (name == "fail_next_heartbeats") return count(d.heartbeat_failures);
    if (name == "lose_next_replies") return count(d.lost_replies);
    if (name == "unreachable") {
        if (value != 0 && value != 1) return false;
        d.unreachable = value == 1;
        return true;
    }
    if (name == "resize_next_reply") {
        if (value < -65536 || value > 65536) return false;
        d.next_reply_delta = static_cast<std::int32_t>(value);
        return true;
    }
    return false;
}

bytes async_reply(std::uint32_t opcode, std::uint32_t token, std::int32_t status) {
    bytes b(12);
    store_be32(b, 0, opcode);
    store_be32(b, 4, token);
    store_be32(b, 8, static_cast<std::uint32_t>(status));
    return b;
}

const char* status_name(std::int32_t status) {
    switch (status) {
        case MTS_SIM_OK: return "MTS_SIM_OK";
        case MTS_SIM_EXISTS: return "MTS_SIM_EXISTS";
        case MTS_SIM_NOT_FOUND: return "MTS_SIM_NOT_FOUND";
        case MTS_SIM_BUSY: return "MTS_SIM_BUSY";
        case MTS_SIM_NOT_OWNER: return "MTS_SIM_NOT_OWNER";
        case MTS_SIM_NOT_LOCKED: return "MTS_SIM_NOT_LOCKED";
        case MTS_SIM_BAD_LENGTH: return "MTS_SIM_BAD_LENGTH";
        case MTS_SIM_BAD_SUBCOMMAND: return "MTS_SIM_BAD_SUBCOMMAND";
        case MTS_SIM_BAD_OP_KIND: return "MTS_SIM_BAD_OP_KIND";
        case MTS_SIM_BAD_NAME: return "MTS_SIM_BAD_NAME";
        case MTS_SIM_BAD_VALUE: return "MTS_SIM_BAD_VALUE";
        case MTS_SIM_BAD_OPCODE: return "MTS_SIM_BAD_OPCODE";
        case MTS_SIM_RECV_TIMEOUT: return "MTS_SIM_RECV_TIMEOUT";
        default: return nullptr;
    }
}

void blank_passwords(std::uint32_t opcode, bytes& logged) {
    if (opcode != OPC_USER_PASSWD) return;
    for (const std::size_t at : {PASSWD1, PASSWD2}) {
        for (std::size_t i = at; i < at + PASSWD_WIDTH && i < logged.size(); ++i) logged[i] = 0;
    }
}

}  // namespace mts_sim::detail
