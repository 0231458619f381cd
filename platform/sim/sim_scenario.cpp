// The scenario loader: a JSON document checked member by member into a
// fresh daemon; the first fault ends it with its JSON path.
#include "sim_scenario.hpp"


#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "constants.hpp"
#include "sim_hex.hpp"
#include "sim_json.hpp"
#include "sim_state_json.hpp"
#include "snmpd_client.h"

namespace sim_core {
namespace {

namespace frame = snmpd::frame;
using type = json_value::type;

// Held as a signed 64-bit value, like the low and high of integer(), so one range check covers
// negative input too, and a number that passes it fits a cast to std::uint32_t without loss.
constexpr std::int64_t U32_MAX = 0xFFFFFFFF;
// The bytes of a system information record after its info_type.
constexpr std::size_t SYS_INFO_DATA = sizeof(snmp_sys_info::data);

}  // namespace

// Reads a document member by member into a fresh daemon; each member's
// reader is a method, named in the one member table (state_members()).
class scenario_loader {
public:
    // The bounds go in before any member is read, because the readers compare their tables with
    // out_.state.bounds as they fill them. The host profile is kept by reference and must outlive
    // the loader.
    scenario_loader(const limits& bounds, const host_profile& host) : host_(host) { out_.state.bounds = bounds; }

    // Takes the members in the order written and stops at the first one refused. Readers write
    // straight into out_, so a failed load leaves it half filled; that does no harm, since only
    // nullopt and error() reach the caller. An empty object is valid and gives the daemon as
    // constructed.
    std::optional<scenario> load(const json_value& doc) {
        if (doc.kind != type::object) return fail("$", "a scenario is an object");
        for (const auto& [key, value] : doc.members) {
            const std::string path = json_path_member("$", key);
            if (!member(key, value, path)) return std::nullopt;
        }
        // out_ is a field, so without the move the whole daemon would be copied. Afterwards the
        // loader's state is moved from: use one loader for one load.
        return std::move(out_);
    }

    [[nodiscard]] const std::string& error() const { return error_; }

    // The members' readers and their helpers, below, are public: the member
    // table (state_members()) names the readers.
    std::nullopt_t fail(const std::string& path, const std::string& why) {
        // Only one message is kept, and a later call would overwrite it. Every reader must
        // therefore return as soon as something has failed, or the path reported is no longer that
        // of the first fault.
        error_ = path + ": " + why;
        return std::nullopt;
    }
    // The same as fail() for the readers that return bool, so that they can record the fault and
    // leave in one statement.
    bool refuse(const std::string& path, const std::string& why) {
        fail(path, why);
        return false;
    }

    bool is(const json_value& v, type t, const std::string& path) {
        if (v.kind == t) return true;
        return refuse(path, std::string("must be ") + json_type_name(t) + ", not " + json_type_name(v.kind));
    }

    // The type is checked first so that a string or null gets the message about types. What is
    // left for the range message is a number that is out of range or written with a fraction or
    // exponent: 1e3 is refused although its value is whole.
    std::optional<std::int64_t> integer(const json_value& v, std::int64_t low, std::int64_t high,
                                        const std::string& path) {
        if (!is(v, type::number, path)) return std::nullopt;
        const auto n = v.integer(low, high);
        if (!n) fail(path, "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
        return n;
    }

    // A name of at most `longest` bytes, without a zero byte.
    std::optional<std::string> name(const json_value& v, std::size_t longest, const std::string& path) {
        if (!is(v, type::string, path)) return std::nullopt;
        if (v.text.find('\0') != std::string::npos) {
            fail(path, "holds a zero byte, which would end the name");
            return std::nullopt;
        }
        // The length counts bytes, not characters: a letter that takes two bytes in UTF-8 counts
        // twice. An empty name passes.
        if (v.text.size() > longest) {
            fail(path, "longer than " + std::to_string(longest) + " bytes");
            return std::nullopt;
        }
        return v.text;
    }

    std::optional<bytes> hex(const json_value& v, std::size_t longest, const std::string& path) {
        if (!is(v, type::string, path)) return std::nullopt;
        const std::string& t = v.text;
        // With odd lengths refused here, size() / 2 below is the exact number of bytes, so the
        // length is checked before anything is decoded.
        if (t.size() % 2 != 0) {
            fail(path, "hex digits come in pairs, one per byte");
            return std::nullopt;
        }
        if (t.size() / 2 > longest) {
            fail(path, "longer than " + std::to_string(longest) + " bytes");
            return std::nullopt;
        }
        bytes out;
        std::size_t bad_at = 0;
        if (!append_hex_pairs(t, out, &bad_at)) {
            // The message counts characters from 1, so a bad_at of 4 is reported as character 5.
            fail(path, "not a hex digit at character " + std::to_string(bad_at + 1));
            return std::nullopt;
        }
        return out;
    }

    // The members of an entry object: exactly those named, each once.
    bool entry(const json_value& v, std::initializer_list<const char*> names, const std::string& path) {
        // Once this returns true, the callers dereference item.member("...") without a null check.
        // A name they read must therefore be in the list they pass here. Members can't be
        // repeated, as the JSON reader refuses duplicate keys, so "no unknown one" and "none
        // missing" together mean exactly the list.
        if (!is(v, type::object, path)) return false;
        for (const auto& m : v.members) {
            bool known = false;
            for (const char* n : names) known = known || m.first == n;
            if (!known) return refuse(json_path_member(path, m.first), "not a member here");
        }
        const auto* const missing =
            std::ranges::find_if(names, [&v](const char* n) { return v.member(n) == nullptr; });
        if (missing != std::ranges::end(names)) return refuse(path, std::string("lacks \"") + *missing + "\"");
        return true;
    }

    // Called after a table is filled, with its final size. A count equal to the bound passes, so a
    // bound of 0 still accepts an empty list.
    bool within(std::size_t count, std::uint32_t bound, const char* bound_name, const std::string& path) {
        if (count <= bound) return true;
        return refuse(path,
                      "more entries than " + std::string(bound_name) + " (" + std::to_string(bound) + ") allows");
    }

    // Calls each(item, path) for the array's items in order, with paths such as $.features[3], and
    // stops at the first false. The callback must have recorded the error itself; nothing is added
    // here. An empty array succeeds.
    template <class Each>
    bool each_item(const json_value& v, const std::string& path, Each each) {
        if (!is(v, type::array, path)) return false;
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (!each(v.items[i], json_path_index(path, i))) return false;
        }
        return true;
    }

    // One method per member of a scenario, each as the table below names it.
    bool features(const json_value& v, const std::string& path) {
        daemon& d = out_.state;
        // The && matters: the bound is checked only when every item was taken, so a message about
        // one item is not replaced by one about the whole table. The other list readers are built
        // the same way.
        return each_item(v, path,
                         [&](const json_value& item, const std::string& at) {
                             const auto n = name(item, frame::FEATURE_NAME_MAX + 1, at);
                             if (!n) return false;
                             if (!d.features.insert(*n).second) return refuse(at, "listed twice");
                             return true;
                         }) &&
               within(d.features.size(), d.bounds.max_features, "max_features", path);
    }

    bool sap_map(const json_value& item, const std::string& at) {
        if (!entry(item, {"feature", "tag", "sap_id"}, at)) return false;
        const auto feature =
            name(*item.member("feature"), frame::SAP_MAP_NAME_MAX, json_path_member(at, "feature"));
        if (!feature) return false;
        const auto tag = name(*item.member("tag"), frame::SAP_MAP_NAME_MAX, json_path_member(at, "tag"));
        if (!tag) return false;
        // Zero and negative ids are refused, and the upper end is INT32_MAX so that the cast below
        // keeps the value.
        const auto id = integer(*item.member("sap_id"), 1, INT32_MAX, json_path_member(at, "sap_id"));
        if (!id) return false;
        // The key is the pair, so one tag may appear under several features. emplace leaves an
        // existing entry alone and reports false, which is how a repeated pair is noticed.
        if (!out_.state.sap_maps.emplace(std::make_pair(*feature, *tag), static_cast<std::int32_t>(*id)).second)
            return refuse(at, "the map of this feature and tag is listed twice");
        return true;
    }

    bool sap_maps(const json_value& v, const std::string& path) {
        return each_item(v, path,
                         [&](const json_value& item, const std::string& at) { return sap_map(item, at); }) &&
               within(out_.state.sap_maps.size(), out_.state.bounds.max_sap_maps, "max_sap_maps", path);
    }

    bool mibs(const json_value& v, const std::string& path) {
        daemon& d = out_.state;
        return each_item(v, path,
                         [&](const json_value& item, const std::string& at) {
                             const auto n = name(item, frame::MIB_NAME_MAX, at);
                             if (!n) return false;
                             if (!d.mibs.insert(*n).second) return refuse(at, "listed twice");
                             return true;
                         }) &&
               within(d.mibs.size(), d.bounds.max_mibs, "max_mibs", path);
    }

    bool trap(const json_value& item, const std::string& at) {
        if (!entry(item, {"group", "name", "status"}, at)) return false;
        const auto group = name(*item.member("group"), frame::TRAP_GROUP_MAX, json_path_member(at, "group"));
        if (!group) return false;
        const auto trap_name = name(*item.member("name"), frame::TRAP_NAME_MAX, json_path_member(at, "name"));
        if (!trap_name) return false;
        // Any 32-bit status is accepted, zero included; unlike a sap_id it has no reserved low end
        // here.
        const auto status = integer(*item.member("status"), 0, U32_MAX, json_path_member(at, "status"));
        if (!status) return false;
        if (!out_.state.traps.emplace(std::make_pair(*group, *trap_name), static_cast<std::uint32_t>(*status))
                 .second)
            return refuse(at, "the trap of this group and name is listed twice");
        return true;
    }

    bool traps(const json_value& v, const std::string& path) {
        return each_item(v, path,
                         [&](const json_value& item, const std::string& at) { return trap(item, at); }) &&
               within(out_.state.traps.size(), out_.state.bounds.max_traps, "max_traps", path);
    }

    bool sys_info_record(const json_value& item, const std::string& at) {
        if (!entry(item, {"info_type", "data"}, at)) return false;
        const auto info_type =
            integer(*item.member("info_type"), 0, frame::SYS_INFO_TYPE_MAX, json_path_member(at, "info_type"));
        if (!info_type) return false;
        const auto data = hex(*item.member("data"), SYS_INFO_DATA, json_path_member(at, "data"));
        if (!data) return false;
        // The record as the daemon holds it: info_type big-endian, then the
        // data, zero to the record's end.
        bytes record(sizeof(snmp_sys_info), 0);
        const auto t = static_cast<std::uint32_t>(*info_type);
        // The shifts are 24, 16, 8 and 0, which puts the highest byte first whatever the machine's
        // byte order: an info_type of 258 (0x102) becomes the bytes 00 00 01 02.
        for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>(t >> (24 - 8 * i));
        // hex() has held the data to SYS_INFO_DATA bytes, so the copy can't run past the record.
        // Shorter data leaves the zeros already there.
        std::copy(data->begin(), data->end(), record.begin() + offsetof(snmp_sys_info, data));
        if (!out_.state.sys_info.emplace(t, std::move(record)).second)
            return refuse(at, "this info_type is listed twice");
        return true;
    }

    // No bound is checked at the end: info_types are distinct and lie between 0 and
    // SYS_INFO_TYPE_MAX, which already limits how many records there can be.
    bool sys_info(const json_value& v, const std::string& path) {
        return each_item(
            v, path, [&](const json_value& item, const std::string& at) { return sys_info_record(item, at); });
    }

    bool password_updates(const json_value& v, const std::string& path) {
        if (!is(v, type::object, path)) return false;
        daemon& d = out_.state;
        for (const auto& [user, count] : v.members) {
            const std::string at = json_path_member(path, user);
            // The user is a member's key, not a value, so it is wrapped as a string value to pass
            // through the same checks as every other name.
            json_value user_name;
            user_name.kind = type::string;
            user_name.text = user;
            if (!name(user_name, frame::USER_NAME_MAX, at)) return false;
            // Counts start at 1, so a user without updates is left out of the object, not listed
            // with 0.
            const auto n = integer(count, 1, U32_MAX, at);
            if (!n) return false;
            d.password_updates[user] = static_cast<std::uint32_t>(*n);
        }
        return within(d.password_updates.size(), d.bounds.max_password_users, "max_password_users", path);
    }

    bool users_without_role(const json_value& v, const std::string& path) {
        daemon& d = out_.state;
        const limits& b = d.bounds;
        return each_item(v, path, [&](const json_value& item, const std::string& at) {
            const auto n = name(item, b.max_role_name_bytes, at);
            if (!n) return false;
            // Looked up before adding, so that a repeated name gets its own message and a false
            // from add_user_without_role can be put down to one of the two bounds.
            if (d.users_without_role.contains(*n)) return refuse(at, "listed twice");
            if (d.add_user_without_role(*n)) return true;
            // Tells the two bounds apart by the number of users held. With a bound of 1024 and
            // 1024 held, the count is the reason; with fewer held, it is the total length of the
            // names.
            return refuse(at, d.users_without_role.size() >= b.max_users_without_role
                                  ? "more entries than max_users_without_role (" +
                                        std::to_string(b.max_users_without_role) + ") allows"
                                  : "the names together are longer than max_role_name_bytes (" +
                                        std::to_string(b.max_role_name_bytes) + ")");
        });
    }

    bool lock_owner(const json_value& v, const std::string& path) {
        daemon& d = out_.state;
        if (v.kind == type::null) {
            d.lock_owner.reset();
            return true;
        }
        if (!is(v, type::array, path)) return false;
        if (v.items.size() != 2) return refuse(path, "null, or the owner's two words");
        std::array<std::uint32_t, 2> who{};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto w = integer(v.items[i], 0, U32_MAX, json_path_index(path, i));
            if (!w) return false;
            who[i] = static_cast<std::uint32_t>(*w);
        }
        // Set only when both words have passed.
        d.lock_owner = who;
        return true;
    }

    bool counter_cache(const json_value& v, const std::string& path) {
        auto& values = out_.state.counter_cache;
        if (!is(v, type::array, path)) return false;
        // The length is taken from the daemon's array, but the message says four in words: change
        // both together.
        if (v.items.size() != values.size()) return refuse(path, "four values");
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto w = integer(v.items[i], 0, U32_MAX, json_path_index(path, i));
            if (!w) return false;
            values[i] = static_cast<std::uint32_t>(*w);
        }
        return true;
    }

    bool change_time(const json_value& v, const std::string& path) {
        // The limit is in decoded bytes, so the string may have up to 2048 hex digits.
        const auto t = hex(v, SIM_CHANGE_TIME_MAX, path);
        if (!t) return false;
        out_.state.change_time = *t;
        return true;
    }

    bool faults(const json_value& v, const std::string& path) {
        if (!is(v, type::string, path)) return false;
        std::string why;
        auto rules = parse_fault_rules(v.text, &why);
        if (!rules) return refuse(path, why);
        // Replaces the plan the daemon was constructed with; the document's rules are not added to
        // it.
        out_.state.faults = fault_plan(std::move(*rules));
        return true;
    }

    bool member(const std::string& key, const json_value& v, const std::string& path) {
        const auto members = state_members();
        const auto m = std::ranges::find_if(members, [&key](const state_member& e) { return key == e.key; });
        // A null reader accepts the member without looking at its value, whatever its type. The
        // simulation's table is searched first, so a host report of the same name would never be
        // reached.
        if (m != members.end()) return m->read == nullptr || (this->*m->read)(v, path);  // null: a report
        // The host's own reports, taken and not restored.
        if (std::ranges::find(host_.reports, key) != host_.reports.end()) return true;
        return refuse(path, "not a member of a scenario");
    }

    bool knobs(const json_value& v, const std::string& path) {
        if (!is(v, type::object, path)) return false;
        for (const auto& [knob, value] : v.members) {
            const std::string at = json_path_member(path, knob);
            // An ordinary reference for the lambda to capture, as some compilers refuse to capture
            // a structured binding.
            const std::string& wanted = knob;
            const auto own =
                std::ranges::find_if(host_.knobs, [&wanted](const host_knob& h) { return wanted == h.name; });
            if (own != host_.knobs.end()) {
                const auto n = integer(value, own->low, own->high, at);
                if (!n) return false;
                // Host knobs are checked here but only collected; applying them is left to the
                // host.
                out_.host_knobs.emplace_back(knob, *n);
                continue;
            }
            if (!is(value, type::number, at)) return false;
            // A wide first range that takes in both signed and unsigned 32-bit values, so a
            // negative resize_next_reply gets through. The knob's own range is left to set_knob,
            // which is not called when there is no number.
            const auto n = value.integer(INT32_MIN, U32_MAX);
            if (!n || !set_knob(out_.state, knob, *n))
                return refuse(at, "not a knob, or a value out of its range");
        }
        return true;
    }

private:
    const host_profile& host_;
    scenario out_;
    std::string error_;
};

namespace {

// The document's members in the order the state writer writes them, each
// with its reader (null: a report, taken and ignored on load).
constexpr state_member STATE_MEMBERS[] = {
    {"features", &scenario_loader::features, state_writer::features},
    {"sap_maps", &scenario_loader::sap_maps, state_writer::sap_maps},
    {"mibs", &scenario_loader::mibs, state_writer::mibs},
    {"traps", &scenario_loader::traps, state_writer::traps},
    {"sys_info_types", nullptr, state_writer::sys_info_types},
    {"sys_info", &scenario_loader::sys_info, state_writer::sys_info},
    {"password_updates", &scenario_loader::password_updates, state_writer::password_updates},
    {"users_without_role", &scenario_loader::users_without_role, state_writer::users_without_role},
    {"lock_owner", &scenario_loader::lock_owner, state_writer::lock_owner},
    {"counter_cache", &scenario_loader::counter_cache, state_writer::counter_cache},
    {"change_time", &scenario_loader::change_time, state_writer::change_time},
    {"requests_handled", nullptr, state_writer::requests_handled},
    {"requests_not_delivered", nullptr, state_writer::requests_not_delivered},
    {"heartbeats", nullptr, state_writer::heartbeats},
    {"knobs", &scenario_loader::knobs, state_writer::knobs},
    {"faults", &scenario_loader::faults, state_writer::faults},
};

}  // namespace

// The span refers to a constant array of static lifetime, so callers may keep it. The table's
// order is also the order of the written document.
std::span<const state_member> state_members() { return STATE_MEMBERS; }

std::optional<scenario> load_scenario(std::string_view text, const limits& bounds, const host_profile& host,
                                      std::string* error) {
    std::string why;
    // Text that isn't JSON is reported with the reader's message, anything else with the loader's.
    // On success *error is left as it was, so callers must go by the result.
    const auto doc = parse_json(text, &why);
    if (!doc) {
        if (error != nullptr) *error = why;
        return std::nullopt;
    }
    scenario_loader l(bounds, host);
    auto s = l.load(*doc);
    if (!s && error != nullptr) *error = l.error();
    return s;
}

daemon fresh_daemon(const limits& bounds, const host_profile& accepted) {
    // Read under the host's lock; nothing in the simulation sets the environment.
    const char* path = std::getenv(scenario_variable);  // NOLINT(concurrency-mt-unsafe)
    // A variable set to an empty string counts as not set.
    if (path == nullptr || *path == '\0') return daemon{bounds};
    std::string error;
    const auto text = read_scenario_file(path, &error);
    // An unreadable file and a refused document both end in an empty s with error filled in, so
    // one branch below handles both.
    auto s = text ? load_scenario(*text, bounds, accepted, &error) : std::nullopt;
    if (!s) {
        // At once: this runs inside a transport call, under its host's lock.
        static_cast<void>(std::fprintf(stderr, "%s: %s: %s\n", scenario_variable, path, error.c_str()));
        // _Exit runs no exit handlers or static destructors, which could otherwise wait for the
        // lock that is held here.
        std::_Exit(2);
    }
    // Only the daemon is returned; host knobs in the scenario were checked against their ranges,
    // and their values are dropped here.
    return std::move(s->state);
}

}  // namespace sim_core
