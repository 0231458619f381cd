// The simulated snmpd. Every record arrives as a byte copy of exactly the
// length the sender gave, and is checked like a real peer checks it before
// any field is used: the length first, then the subcommand, the operation
// kind, each name's terminator inside its field, then the values. Records
// are read and written through the frame's record definitions.
#include "sim_daemon.hpp"

#include "sim_knobs.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "byte_order.hpp"
#include "call_log.hpp"
#include "constants.hpp"
#include "mts_sim_status.h"
#include "records.hpp"

namespace sim_core {
namespace {

using snmpd::frame::load_be32;
using snmpd::frame::store_be32;
namespace frame = snmpd::frame;

// A copy of the record of type R that p holds; callers have checked that p
// is at least that long.
template <class R>
R record_of(const bytes& p) {
    // Copied rather than cast, since the payload is plain bytes and not an R object. R must be
    // trivially copyable, and p shorter than R would be read past its end.
    R r;
    std::memcpy(&r, p.data(), sizeof r);
    return r;
}

// The string that starts at `start`, when a terminator lies within `width`
// bytes of it.
std::optional<std::string> terminated(const char* start, std::size_t width) {
    // The search stops at width, so an unterminated field is never read past its end. The longest
    // string accepted is width - 1 characters.
    const void* nul = std::memchr(start, 0, width);
    if (nul == nullptr) return std::nullopt;
    return std::string(start, static_cast<const char*>(nul));
}

// The string of a name field, terminated inside the field.
template <std::size_t N>
std::optional<std::string> terminated(const char (&field)[N]) {
    return terminated(field, N);
}

// The length of a password in its field, or the field's width when it is
// unterminated. The daemon keeps nothing of a password but the fact that it
// was valid.
template <std::size_t N>
std::size_t password_length(const char (&field)[N]) {
    // A terminated password is at most N - 1 long, so N is free to mean "unterminated";
    // passwd_request compares with the field's size for that.
    const void* nul = std::memchr(field, 0, N);
    return nul == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(nul) - field);
}

// Registers or deregisters a feature name. The record is checked in full before d.features is
// consulted, so a malformed request gets the same status whatever the daemon holds.
std::int32_t feature_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() != sizeof(frame::snmp_feature_req)) return MTS_SIM_BAD_LENGTH;
    if (op_kind != frame::SNMP_OP_SET && op_kind != frame::SNMP_OP_DELETE) return MTS_SIM_BAD_OP_KIND;
    const auto req = record_of<frame::snmp_feature_req>(p);
    const auto name = terminated(req.name);
    if (!name) return MTS_SIM_BAD_NAME;
    const std::uint32_t force = load_be32(req.force);
    if (force > 1) return MTS_SIM_BAD_VALUE;
    if (op_kind == frame::SNMP_OP_SET) {
        if (force != 0) return MTS_SIM_BAD_VALUE;  // a registration is never forced
        // Asked before the bound, so a name already held answers MTS_SIM_EXISTS even when the set
        // is full.
        if (d.features.contains(*name)) return MTS_SIM_EXISTS;
        if (d.features.size() >= d.bounds.max_features) return MTS_SIM_FULL;
        d.features.insert(*name);
        return MTS_SIM_OK;
    }
    // A forced deregistration succeeds whether or not the name is known.
    if (d.features.erase(*name) == 0 && force == 0) return MTS_SIM_NOT_FOUND;
    return MTS_SIM_OK;
}

// Adds or removes one entry keyed by feature and tag together, so one feature may hold several
// tags. A delete ignores the request's sap_id.
std::int32_t sap_map_request(daemon& d, std::uint32_t op_kind, const frame::snmpd_req& req) {
    if (op_kind != frame::SNMP_OP_SET && op_kind != frame::SNMP_OP_DELETE) return MTS_SIM_BAD_OP_KIND;
    const auto feature = terminated(req.body.sap_map.feature);
    const auto tag = terminated(req.body.sap_map.tag);
    if (!feature || !tag) return MTS_SIM_BAD_NAME;
    const auto key = std::make_pair(*feature, *tag);
    if (op_kind == frame::SNMP_OP_SET) {
        // The word is read as signed: 0x80000000 and above turn negative and are refused along
        // with 0, which leaves 1 to INT32_MAX.
        const auto sap_id = static_cast<std::int32_t>(load_be32(req.body.sap_map.sap_id));
        if (sap_id <= 0) return MTS_SIM_BAD_VALUE;
        if (d.sap_maps.contains(key)) return MTS_SIM_EXISTS;
        if (d.sap_maps.size() >= d.bounds.max_sap_maps) return MTS_SIM_FULL;
        d.sap_maps.emplace(key, sap_id);
        return MTS_SIM_OK;
    }
    return d.sap_maps.erase(key) != 0 ? MTS_SIM_OK : MTS_SIM_NOT_FOUND;
}

// Adds or removes a MIB name. Only the name is read from the body, and both operations need it
// terminated.
std::int32_t asap_mib_request(daemon& d, std::uint32_t op_kind, const frame::snmpd_req& req) {
    if (op_kind != frame::SNMP_OP_SET && op_kind != frame::SNMP_OP_DELETE) return MTS_SIM_BAD_OP_KIND;
    // The name fills its field when it is full-width; its terminator is
    // then the body's next byte, which the library leaves zero.
    static_assert(offsetof(frame::snmpd_req, body.asap_mib.mib_name) == offsetof(frame::snmpd_req, body));
    // Searched through body.raw, not mib_name, because the width is one more than that array. A
    // name that fills the field is accepted when the byte after it is zero.
    const auto name =
        terminated(reinterpret_cast<const char*>(req.body.raw), sizeof req.body.asap_mib.mib_name + 1);
    if (!name) return MTS_SIM_BAD_NAME;
    if (op_kind == frame::SNMP_OP_SET) {
        if (d.mibs.contains(*name)) return MTS_SIM_EXISTS;
        if (d.mibs.size() >= d.bounds.max_mibs) return MTS_SIM_FULL;
        d.mibs.insert(*name);
        return MTS_SIM_OK;
    }
    return d.mibs.erase(*name) != 0 ? MTS_SIM_OK : MTS_SIM_NOT_FOUND;
}

// Looks up a trap's status by group and name. It takes req by non-const reference because the
// caller's copy of the request becomes the reply.
std::int32_t trap_status_request(daemon& d, std::uint32_t op_kind, frame::snmpd_req& req,
                                 std::optional<bytes>* reply) {
    if (op_kind != frame::SNMP_OP_GET) return MTS_SIM_BAD_OP_KIND;
    const auto group = terminated(req.body.trap.trap_group);
    const auto name = terminated(req.body.trap.trap_name);
    if (!group || !name) return MTS_SIM_BAD_NAME;
    const auto it = d.traps.find({*group, *name});
    if (it == d.traps.end()) return MTS_SIM_NOT_FOUND;
    // A caller that passes no reply still learns from the status whether the trap is known.
    if (reply != nullptr) {
        // The request, with the status word filled in.
        store_be32(req.trap_status, it->second);
        const auto* raw = reinterpret_cast<const unsigned char*>(&req);
        *reply = bytes(raw, raw + sizeof req);
    }
    return MTS_SIM_OK;
}

std::int32_t daemon_request(daemon& d, std::uint32_t op_kind, const bytes& p, std::optional<bytes>* reply) {
    if (p.size() != sizeof(frame::snmpd_req)) return MTS_SIM_BAD_LENGTH;
    // Copied only after the length check, which record_of relies on. Not const, as
    // trap_status_request writes into it; the caller's payload stays as sent.
    auto req = record_of<frame::snmpd_req>(p);
    switch (load_be32(req.subcommand)) {
        case frame::SNMPD_REQ_PROTO_SAP_MAP: return sap_map_request(d, op_kind, req);
        case frame::SNMPD_REQ_ASAP_MIB: return asap_mib_request(d, op_kind, req);
        case frame::SNMPD_REQ_TRAP_STATUS: return trap_status_request(d, op_kind, req, reply);
        default: return MTS_SIM_BAD_SUBCOMMAND;
    }
}

// Stores the record whole on a set and hands the same bytes back on a get. A get needs only
// info_type from its payload.
std::int32_t sys_info_request(daemon& d, std::uint32_t op_kind, const bytes& p, std::optional<bytes>* reply) {
    if (p.size() != sizeof(snmp_sys_info)) return MTS_SIM_BAD_LENGTH;
    if (op_kind != frame::SNMP_OP_GET && op_kind != frame::SNMP_OP_SET) return MTS_SIM_BAD_OP_KIND;
    // info_type travels big-endian.
    const std::uint32_t info_type = load_be32(p.data() + offsetof(snmp_sys_info, info_type));
    // This also bounds d.sys_info, which has no limit of its own: at most one record per type from
    // 0 to SYS_INFO_TYPE_MAX.
    if (info_type > frame::SYS_INFO_TYPE_MAX) return MTS_SIM_BAD_VALUE;
    if (op_kind == frame::SNMP_OP_SET) {
        // A second set of the same type replaces the first; there is no "exists" answer here.
        d.sys_info[info_type] = p;
        return MTS_SIM_OK;
    }
    const auto it = d.sys_info.find(info_type);
    if (it == d.sys_info.end()) return MTS_SIM_NOT_FOUND;
    if (reply != nullptr) *reply = it->second;
    return MTS_SIM_OK;
}

std::int32_t passwd_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() != sizeof(frame::snmp_user_passwd_req)) return MTS_SIM_BAD_LENGTH;
    if (op_kind != frame::SNMP_OP_SET) return MTS_SIM_BAD_OP_KIND;
    auto req = record_of<frame::snmp_user_passwd_req>(p);
    const auto user = terminated(req.user_name);
    // Both lengths are taken before the fields are cleared, since afterwards each would measure 0.
    const std::size_t length1 = password_length(req.passwd1);
    const std::size_t length2 = password_length(req.passwd2);
    // The copy holds the passwords no longer than their lengths are needed.
    std::memset(req.passwd1, 0, sizeof req.passwd1);
    std::memset(req.passwd2, 0, sizeof req.passwd2);
    if (!user || length1 == sizeof req.passwd1 || length2 == sizeof req.passwd2) return MTS_SIM_BAD_NAME;
    if (length1 < frame::PASSWD_MIN || length2 < frame::PASSWD_MIN) return MTS_SIM_BAD_VALUE;
    // A user already counted is updated even when the map is full; only a new user can meet the
    // bound.
    const auto it = d.password_updates.find(*user);
    if (it != d.password_updates.end()) {
        ++it->second;
        return MTS_SIM_OK;
    }
    if (d.password_updates.size() >= d.bounds.max_password_users) return MTS_SIM_FULL;
    d.password_updates.emplace(*user, 1);
    return MTS_SIM_OK;
}

// Takes a record of variable length: the fixed part plus name_len bytes of name.
std::int32_t role_user_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() < frame::ROLE_USER_FIXED_SIZE) return MTS_SIM_BAD_LENGTH;
    if (op_kind != frame::SNMP_OP_SET) return MTS_SIM_BAD_OP_KIND;
    const auto head = record_of<frame::snmp_role_user_req_head>(p);
    if (load_be32(head.rec_type) != frame::ROLE_USER_REC_TYPE) return MTS_SIM_BAD_VALUE;
    const std::uint32_t name_len = load_be32(head.name_len);
    // The subtraction cannot wrap, because the first check refused anything shorter than the fixed
    // size. The sender's name_len must agree exactly with the bytes that came.
    if (name_len != p.size() - frame::ROLE_USER_FIXED_SIZE) return MTS_SIM_BAD_LENGTH;
    // The name and its terminator follow the head.
    const auto name = terminated(reinterpret_cast<const char*>(p.data() + sizeof head), p.size() - sizeof head);
    // Refuses a zero byte inside the name: with name_len 5 and the bytes "ab", 0, "cd", the string
    // found is 2 long, not 5.
    if (!name || name->size() != name_len) return MTS_SIM_BAD_NAME;
    return d.add_user_without_role(*name) ? MTS_SIM_OK : MTS_SIM_FULL;
}

// One lock for the whole daemon, held by a pair of owner words. Both words must match for a caller
// to count as the owner.
std::int32_t lock_request(daemon& d, std::uint32_t op_kind, const bytes& p) {
    if (p.size() != sizeof(frame::snmpd_conf_lock_req)) return MTS_SIM_BAD_LENGTH;
    if (op_kind != frame::SNMP_OP_SET) return MTS_SIM_BAD_OP_KIND;
    const auto req = record_of<frame::snmpd_conf_lock_req>(p);
    const std::array<std::uint32_t, 2> who{load_be32(req.owner0), load_be32(req.owner1)};
    switch (load_be32(req.lock)) {
        case 1:
            if (d.lock_owner && *d.lock_owner != who) return MTS_SIM_BUSY;
            d.lock_owner = who;  // taking it again as its owner is harmless
            return MTS_SIM_OK;
        case 0:
            // Tested before the owner is compared, because lock_owner may be dereferenced only
            // when it holds a value.
            if (!d.lock_owner) return MTS_SIM_NOT_LOCKED;
            if (*d.lock_owner != who) return MTS_SIM_NOT_OWNER;
            d.lock_owner.reset();
            return MTS_SIM_OK;
        default: return MTS_SIM_BAD_VALUE;
    }
}

}  // namespace

// Failed heart-beats are counted too. With heartbeat_failures at 2, the next two calls return 1
// and the third returns 0.
std::int32_t daemon::heartbeat() {
    ++heartbeats;
    if (heartbeat_failures == 0) return 0;
    --heartbeat_failures;
    return 1;
}

void daemon::note_heartbeat(std::int32_t pid) {
    // A pid already in the map goes on being counted when the map is full; the bound stops only
    // new ones.
    const auto it = heartbeat_pids.find(pid);
    if (it != heartbeat_pids.end()) {
        ++it->second;
    } else if (heartbeat_pids.size() < bounds.max_heartbeat_pids) {
        heartbeat_pids.emplace(pid, 1);
    }
}

// Overwriting a known trap's status adds no entry, so it succeeds even at the bound.
bool daemon::set_trap(const std::string& group, const std::string& name, std::uint32_t status) {
    const auto it = traps.find({group, name});
    if (it != traps.end()) {
        it->second = status;
        return true;
    }
    if (traps.size() >= bounds.max_traps) return false;
    traps.emplace(std::make_pair(group, name), status);
    return true;
}

bool daemon::add_user_without_role(const std::string& name) {
    if (users_without_role.contains(name)) return true;  // reported again: held once
    // Two bounds apply, one on the number of names and one on their bytes together, since names
    // vary in length. Reaching the byte bound exactly is allowed.
    if (users_without_role.size() >= bounds.max_users_without_role ||
        role_name_bytes + name.size() > bounds.max_role_name_bytes)
        return false;
    users_without_role.insert(name);
    // Must change together with the set, or the byte bound would be tested against a wrong total.
    role_name_bytes += name.size();
    return true;
}

fault daemon::fault_for(snmpd::decode::transport_fn transport, std::uint32_t opcode, std::uint32_t op_kind,
                        const unsigned char* data, std::size_t length) {
    // Not decoded without rules: decoding was a sixth of the daemon
    // process's own work per request.
    if (faults.empty()) return {};
    // Advances the counters that "#" and "*" rules depend on, so it must be called once per
    // request and its result passed on to the later steps.
    return faults.next(request_target_of(transport, opcode, op_kind, data, length));
}

bool daemon::deliver(const fault& f) {
    if (unreachable || undelivered > 0 || f.kind == fault_kind::undelivered) {
        // Only a request that the count itself stops uses it up. With undelivered at 2, a request
        // stopped by a fault rule leaves it at 2; the next two without one bring it to 0, and the
        // one after is handled.
        if (!unreachable && undelivered > 0 && f.kind != fault_kind::undelivered) --undelivered;
        ++not_delivered;
        return false;
    }
    ++handled;
    return true;
}

std::int32_t daemon::request(std::uint32_t opcode, std::uint32_t op_kind, const bytes& payload,
                             std::optional<bytes>* reply, const fault& f) {
    // Comes before any check of the payload, so even a malformed request gets the rule's status.
    if (f.kind == fault_kind::status) return f.status;
    switch (opcode) {
        case frame::SNMP_OPC_FEATURE_REG: return feature_request(*this, op_kind, payload);
        case frame::SNMP_OPC_DAEMON_REQ: return daemon_request(*this, op_kind, payload, reply);
        case frame::SNMP_OPC_SYS_INFO: return sys_info_request(*this, op_kind, payload, reply);
        case frame::SNMP_OPC_USER_PASSWD: return passwd_request(*this, op_kind, payload);
        case frame::SNMP_OPC_ROLE_USER: return role_user_request(*this, op_kind, payload);
        case frame::SNMP_OPC_CONF_LOCK: return lock_request(*this, op_kind, payload);
        default: return MTS_SIM_BAD_OPCODE;
    }
}

// Const, as a query changes no state. An opcode that is no query and a payload that should be
// empty both give nullopt, just like a status fault.
std::optional<bytes> daemon::query(std::uint32_t opcode, const bytes& payload, const fault& f) const {
    if (f.kind == fault_kind::status) return std::nullopt;
    if (!payload.empty()) return std::nullopt;  // these queries carry nothing
    if (opcode == frame::SNMP_OPC_COUNTER_CACHE_PARAMS) {
        // The four values, each big-endian, in their order.
        static_assert(frame::COUNTER_CACHE_PAYLOAD == sizeof(snmp_counter_cache_params::value));
        // Value i starts at byte i times the size of a be32: the default 300, at i = 1, is written
        // as 00 00 01 2C.
        bytes answer(frame::COUNTER_CACHE_PAYLOAD);
        for (std::size_t i = 0; i < counter_cache.size(); ++i)
            store_be32(answer.data() + i * sizeof(frame::be32), counter_cache[i]);
        return answer;
    }
    // Held as the bytes to send, so no conversion is needed.
    if (opcode == frame::SNMP_OPC_MGMT_CONF_CHANGE_TIME) return change_time;
    return std::nullopt;
}

void daemon::shape(bytes& reply, const fault& f) {
    // Read and cleared together, so the knob acts on one reply. The short fault cuts first, then
    // the delta applies: 12 bytes with short=4 and a delta of 2 become 8, then 10, the last two
    // zero.
    const std::int32_t delta = next_reply_delta;
    next_reply_delta = 0;
    // A cut as long as the reply or longer empties it; the plain subtraction would wrap to a huge
    // size.
    if (f.kind == fault_kind::short_reply) reply.resize(f.shorter >= reply.size() ? 0 : reply.size() - f.shorter);
    if (delta > 0) {
        reply.resize(reply.size() + static_cast<std::size_t>(delta), 0);
    } else if (delta < 0) {
        // Widened before negating, because INT32_MIN has no positive counterpart in 32 bits.
        const auto cut = static_cast<std::size_t>(-static_cast<std::int64_t>(delta));
        reply.resize(cut >= reply.size() ? 0 : reply.size() - cut);
    }
}

// A reply lost to a fault rule leaves lost_replies as it was. Shaping comes after both losses, so
// a swallowed reply does not use up the resize knob, nor does one without payload.
void daemon::queue(mts_handle handle, queued_reply reply, const fault& f) {
    if (f.kind == fault_kind::lost) return;
    if (lost_replies > 0) {
        --lost_replies;
        return;
    }
    if (reply.payload) shape(*reply.payload, f);
    // Creates the endpoint's queue on first use. A bound of 0 must return before the loop below,
    // whose condition would then hold for an empty deque as well.
    auto& q = endpoints[handle];
    // A caller that never receives: its oldest replies go, as over a socket.
    if (bounds.max_replies_per_endpoint == 0) return;
    while (q.size() >= bounds.max_replies_per_endpoint) q.pop_front();
    q.push_back(std::move(reply));
}

std::optional<queued_reply> daemon::take(mts_handle handle, std::uint32_t token) {
    // Looked up with find, since indexing would create a queue for a handle that never had a
    // reply.
    const auto ep = endpoints.find(handle);
    if (ep == endpoints.end()) return std::nullopt;
    auto& q = ep->second;
    for (auto it = q.begin(); it != q.end(); ++it) {
        // Replies are queued at the back, so the first match is the oldest. The ones passed over
        // stay in order for a later call.
        if (token == 0 || it->token == token) {
            // Moved out before the erase, which destroys the element.
            queued_reply r = std::move(*it);
            q.erase(it);
            return r;
        }
    }
    return std::nullopt;
}

bool set_knob(daemon& d, std::string_view name, std::int64_t value) {
    const knob_row* k = find_knob(name);
    // The range comes from the knob's own row, so write sees only values within it and needs no
    // second check.
    if (k == nullptr || value < k->low || value > k->high) return false;
    k->write(d, value);
    return true;
}

// Changes the bound alone. State already above a lowered bound is not trimmed here; the >= tests
// on the sets and maps then refuse additions.
bool set_limit(limits& l, std::string_view name, std::int64_t value) {
    if (value < 0 || value > UINT32_MAX) return false;
    const auto* f = std::ranges::find_if(limit_fields, [name](const limit_field& lf) { return name == lf.name; });
    if (f == std::end(limit_fields)) return false;
    // Reads as l.*(f->value): the row holds a pointer to the member of limits that it names. The
    // range check above means the cast loses nothing.
    l.*f->value = static_cast<std::uint32_t>(value);
    return true;
}

bytes async_reply(std::uint32_t opcode, std::uint32_t token, std::int32_t status) {
    frame::async_reply_rec r;
    store_be32(r.opcode, opcode);
    store_be32(r.token, token);
    // The cast keeps the bit pattern, so a status of -1 travels as FF FF FF FF.
    store_be32(r.status, static_cast<std::uint32_t>(status));
    const auto* raw = reinterpret_cast<const unsigned char*>(&r);
    bytes reply(raw, raw + sizeof r);  // a copy: it outlives r
    return reply;
}

// Overwrites in place, so the copy keeps its length and its other fields stay as they were.
void blank_passwords(snmpd::decode::transport_fn fn, std::uint32_t opcode, bytes& logged) {
    snmpd::decode::byte_range secrets[snmpd::decode::MAX_SECRET_RANGES];
    // The ranges depend on the copy's size as well as the function and opcode, so the copy must
    // not be cut or padded before this call.
    const std::size_t n = snmpd::decode::secret_ranges(fn, opcode, logged.size(), secrets, std::size(secrets));
    for (std::size_t i = 0; i < n; ++i)
        std::fill_n(logged.data() + secrets[i].offset, secrets[i].size, static_cast<unsigned char>(0));
}

}  // namespace sim_core
