// Operations of the registration family: features, protocol SAP maps and
// the parsers of their asynchronous replies.
#include "operations.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "constants.hpp"
#include "model.hpp"
#include "snmpd_client.h"

namespace transport_fuzz {

using namespace snmpd::frame;

namespace {

// Builds the 260-byte feature request: the name from byte 0 and the force word at byte 256. The
// zero fill supplies the padding after a short name, so stray bytes in the library's record would
// fail the comparison.
std::vector<unsigned char> feature_record(const string_arg& feature, bool force) {
    std::vector<unsigned char> r(260, 0);
    put_text(r, 0, cut(feature, FEATURE_NAME_MAX));
    // Any non-zero force flag is expected on the wire as 1, whatever value the caller passed.
    if (force) put_be32(r, 256, 1);
    return r;
}

// Builds the 848-byte daemon request for a SAP map. The two names start at bytes 8 and 41, 33
// bytes apart, and the id follows unaligned at byte 74 in big-endian order. Bytes not written
// here, such as 4 to 7, must be zero in the library's request too.
std::vector<unsigned char> sap_map_record(const string_arg& feature, const string_arg& tag, std::int32_t sap_id) {
    std::vector<unsigned char> r(848, 0);
    put_be32(r, 0, SNMPD_REQ_PROTO_SAP_MAP);
    put_text(r, 8, cut(feature, SAP_MAP_NAME_MAX));
    put_text(r, 41, cut(tag, SAP_MAP_NAME_MAX));
    put_be32(r, 74, static_cast<std::uint32_t>(sap_id));
    return r;
}

}  // namespace

void op_parse_reply(mts_handle /*h*/, bool feature_parser) {
    const char* fn =
        feature_parser ? "snmp_register_feature_async_parse_reply" : "snmp_proto_sap_map_parse_reply";
    // The received reply, as the caller holds it.
    mts_msg reply;
    std::memset(&reply, 0, sizeof reply);
    std::uint32_t status_slot = in->u32();
    const std::uint32_t old_slot = status_slot;
    std::string out;
    // Stands when the reply has no payload or one shorter than 12 bytes.
    std::int32_t expect = SNMP_STATUS_NO_PAYLOAD;
    std::uint32_t expect_slot = old_slot;
    // The reply is built inside the call passed to run, because run clears st.messages first and
    // would discard a message recorded earlier.
    const std::int32_t got = run(
        [&] {
            unsigned char* payload = nullptr;
            std::size_t size = 0;
            {
                // Marks the allocation below as the harness's own, so that it is not taken for one
                // made by the library. The scope closes before the parser runs.
                transport_scope scope;
                const std::uint8_t sel = in->u8();
                // A selector divisible by four leaves the payload null with size 0. Otherwise the
                // top bit chooses a drawn size, and without it bits 2 to 4 pick from the table:
                // 0x0D gives 13 >> 2 = 3, so sizes[3] = 8, too short to parse.
                if (sel % 4 != 0) {
                    constexpr std::size_t sizes[] = {12, 0, 4, 8, 11, 13, 16, 64};
                    size = (sel & 0x80) != 0 ? in->u16() % 2048 : sizes[(sel >> 2) % 8];
                    payload = take_heap_bytes(size);
                }
                fill_record(&reply, 0, payload, static_cast<std::uint32_t>(size));
            }
            // The word sits in bytes 8 to 11, hence the minimum of 12; longer payloads are
            // accepted. The feature parser returns 0 and stores the word in the caller's slot,
            // while the SAP map parser returns the word itself as its status. Both expectations
            // are set before the parser touches the payload.
            if (payload != nullptr && size >= 12) {
                const std::uint32_t word = get_be32(payload + 8);
                expect = feature_parser ? 0 : static_cast<std::int32_t>(word);
                if (feature_parser) expect_slot = word;
            }
            return feature_parser ? snmp_register_feature_async_parse_reply(&reply, &status_slot)
                                  : snmp_proto_sap_map_parse_reply(&reply);
        },
        out);
    replay(fn, 0).end();  // the parsers neither exchange nor drop
    check_verdict({fn, expect, "", {}, 0, 0, nullptr}, got, out);
    CHECK(status_slot == expect_slot, "%s: status slot 0x%08x, expected 0x%08x", fn, status_slot, expect_slot);
    release_leftovers();
}

void op_register_feature(mts_handle h) {
    const string_arg feature = take_string(true);
    std::string out;
    const std::int32_t got = run([&] { return snmp_register_feature(h, feature.get()); }, out);
    verdict v{"snmp_register_feature", SNMP_STATUS_INVALID_ARGUMENT, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    // A null name must be refused before any transport call, so r.end() below then expects an
    // empty event list.
    if (!feature.null) {
        const auto record = feature_record(feature, false);
        const std::string name = cut(feature, FEATURE_NAME_MAX);
        v.status = SNMP_STATUS_FAILED;
        bool done = false;
        // Repeats just while the transport refuses; any other result, errors included, ends the
        // loop and is returned unchanged. A refusal followed by 0 must show as exchange,
        // heart-beat, exchange, heart-beat, with status 0.
        for (int attempt = 1; attempt <= REGISTER_ATTEMPTS && !done; ++attempt) {
            const event& e =
                r.exchange({SNMP_OPC_FEATURE_REG, SNMP_OP_SET, 260, false, 0, TIMEOUT_REGISTER}, &record);
            // A heart-beat follows every attempt, refused or not, so it is replayed before the
            // result is looked at. A failed one adds a warning to the output but does not change
            // the status.
            r.heartbeat(v.output, name);
            if (e.result != TRANSPORT_REFUSED) {
                v.status = e.result;
                done = true;
            }
        }
        // The expected text has no newline at its end, and the status stays SNMP_STATUS_FAILED.
        if (!done) v.output += "ERROR:snmp_register_feature, feature " + name + " failed to register";
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_register_feature_async(mts_handle h) {
    const string_arg feature = take_string(true);
    std::uint32_t token = in->u32();
    const std::uint32_t old_token = token;
    std::string out;
    const std::int32_t got = run([&] { return snmp_register_feature_async(h, feature.get(), &token); }, out);
    verdict v{"snmp_register_feature_async", SNMP_STATUS_INVALID_REGISTRATION, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    // The caller's token slot may change just when the request counts as sent; on a null name or a
    // refusal it must keep its old value.
    std::uint32_t expect_token = old_token;
    if (!feature.null) {
        const event& e = r.send_request(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, feature_record(feature, false));
        v.status = SNMP_STATUS_NOT_DELIVERED;
        if (e.result != TRANSPORT_REFUSED) {  // any other result counts as sent
            // The token comes from the record the send filled, and that record must then be
            // dropped. A non-zero result other than a refusal still ends in success here, unlike
            // in op_deregister.
            expect_token = st.messages[idx(e.filled)].token;
            r.drop(e);
            v.status = SNMP_STATUS_SUCCESS;
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(token == expect_token, "%s: token slot 0x%08x, expected 0x%08x", v.fn, token, expect_token);
    release_leftovers();
}

// _snmp_deregister_feature and its four wrappers (which = 0..4).
void op_deregister(mts_handle h, int which) {
    static const char* const names[] = {"_snmp_deregister_feature", "snmp_deregister_feature",
                                        "snmp_deregister_feature_async", "snmp_force_deregister_feature",
                                        "snmp_force_deregister_feature_async"};
    const string_arg feature = take_string(false);  // a precondition: never null
    std::uint32_t async = 0;
    std::uint32_t force = 0;
    bool token_given = true;
    // The wrappers differ from the underlying function in the flags they fix, so setting the same
    // flags here lets one model below serve all five.
    switch (which) {
        case 0:
            // Half of the draws give zero and the rest any word, since the function takes these
            // flags as plain integers and any non-zero value must count as set.
            async = in->u8() % 2 == 0 ? 0 : take_u32();
            force = in->u8() % 2 == 0 ? 0 : take_u32();
            // One draw in four passes no token slot, even when the request is asynchronous.
            token_given = in->u8() % 4 != 0;
            break;
        case 1:
            async = 0;
            force = 0;
            token_given = false;
            break;
        case 2:
            async = 1;
            force = 0;
            break;
        case 3:
            async = 0;
            force = 1;
            token_given = false;
            break;
        default:
            async = 1;
            force = 1;
            break;
    }
    std::uint32_t token = in->u32();
    const std::uint32_t old_token = token;
    uint32_t* slot = token_given ? &token : nullptr;
    std::string out;
    const std::int32_t got = run(
        [&] {
            switch (which) {
                case 0: return _snmp_deregister_feature(h, feature.get(), async, slot, force);
                case 1: return snmp_deregister_feature(h, feature.get());
                case 2: return snmp_deregister_feature_async(h, feature.get(), slot);
                case 3: return snmp_force_deregister_feature(h, feature.get());
                default: return snmp_force_deregister_feature_async(h, feature.get(), slot);
            }
        },
        out);
    verdict v{names[which], 0, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    const auto record = feature_record(feature, force != 0);
    std::uint32_t expect_token = old_token;
    if (async == 0) {
        const event& e =
            r.exchange({SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, 260, false, 0, TIMEOUT_DEREGISTER}, &record);
        // Just the refusal is translated; every other result reaches the caller as it is.
        v.status = e.result == TRANSPORT_REFUSED ? SNMP_STATUS_NOT_DELIVERED : e.result;
    } else {
        const event& e = r.send_request(SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, record);
        v.status = e.result == TRANSPORT_REFUSED ? SNMP_STATUS_NOT_DELIVERED : e.result;
        // Any other result is returned with no token stored and no drop expected. A result of 5,
        // for example, gives status 5 and an untouched slot.
        if (e.result == 0) {  // only 0 counts as sent here
            // Without a slot the token is discarded, but the record must be dropped all the same.
            if (token_given) expect_token = st.messages[idx(e.filled)].token;
            r.drop(e);
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(token == expect_token, "%s: token slot 0x%08x, expected 0x%08x", v.fn, token, expect_token);
    release_leftovers();
}

// The four protocol SAP map calls (which = 0..3).
void op_sap_map(mts_handle h, int which) {
    static const char* const names[] = {
        "snmp_register_proto_instance_sap_map", "snmp_deregister_proto_instance_sap_map",
        "snmp_register_proto_sap_map_async", "snmp_deregister_proto_sap_map_async"};
    const string_arg feature = take_string(true);
    const string_arg tag = take_string(true);
    const bool registering = which == 0 || which == 2;
    // Deregistering takes no id, so none is drawn from the input and the record carries zero.
    const std::int32_t sap_id = registering ? take_i32() : 0;
    std::uint32_t token = in->u32();
    const std::uint32_t old_token = token;
    std::string out;
    const std::int32_t got = run(
        [&] {
            switch (which) {
                case 0: return snmp_register_proto_instance_sap_map(h, feature.get(), tag.get(), sap_id);
                case 1: return snmp_deregister_proto_instance_sap_map(h, feature.get(), tag.get());
                case 2: return snmp_register_proto_sap_map_async(h, feature.get(), tag.get(), sap_id, &token);
                default: return snmp_deregister_proto_sap_map_async(h, feature.get(), tag.get(), &token);
            }
        },
        out);
    verdict v{names[which], SNMP_STATUS_INVALID_REGISTRATION, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    std::uint32_t expect_token = old_token;
    // Either name being null, or a registration with an id of zero or less, must be refused before
    // anything is sent.
    if (!feature.null && !tag.null && (!registering || sap_id > 0)) {
        const auto record = sap_map_record(feature, tag, registering ? sap_id : 0);
        const std::uint32_t op_kind = registering ? SNMP_OP_SET : SNMP_OP_DELETE;
        // The synchronous registration retries refusals as op_register_feature does, but sends no
        // heart-beats. An answer other than a refusal becomes success, so its value is lost to the
        // caller.
        if (which == 0) {
            v.status = SNMP_STATUS_NOT_DELIVERED;
            bool done = false;
            for (int attempt = 1; attempt <= REGISTER_ATTEMPTS && !done; ++attempt) {
                done = r.exchange({SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, 848, false, 0, TIMEOUT_SAP_MAP}, &record)
                           .result != TRANSPORT_REFUSED;
            }
            if (done) {
                v.status = SNMP_STATUS_SUCCESS;
            } else {
                v.output = "ERROR:snmp_register_proto_instance_sap_map, feature " +
                           cut(feature, SAP_MAP_NAME_MAX) + " with tag " + cut(tag, SAP_MAP_NAME_MAX) +
                           " failed to register";
            }
        } else if (which == 1) {
            // One attempt without a retry. Any answer but a refusal reads as success, whereas
            // op_deregister passes the answer on.
            v.status = r.exchange({SNMP_OPC_DAEMON_REQ, SNMP_OP_DELETE, 848, false, 0, TIMEOUT_SAP_MAP}, &record)
                                   .result == TRANSPORT_REFUSED
                           ? SNMP_STATUS_NOT_DELIVERED
                           : SNMP_STATUS_SUCCESS;
        } else {
            const event& e = r.send_request(SNMP_OPC_DAEMON_REQ, op_kind, record);
            v.status = SNMP_STATUS_NOT_DELIVERED;
            if (e.result != TRANSPORT_REFUSED) {
                // Same rule as the asynchronous feature registration: store the token, drop the
                // record, report success.
                expect_token = st.messages[idx(e.filled)].token;
                r.drop(e);
                v.status = SNMP_STATUS_SUCCESS;
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    // The two synchronous calls are not given the slot, so for them the old value is expected.
    CHECK(token == expect_token, "%s: token slot 0x%08x, expected 0x%08x", v.fn, token, expect_token);
    release_leftovers();
}

}  // namespace transport_fuzz
