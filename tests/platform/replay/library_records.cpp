#include "library_records.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "mts_standin.hpp"
#include "snmpd_client.h"

namespace replay_test {
namespace {

constexpr mts_handle handle = 7;

}  // namespace

bytes sent_by(const std::function<void()>& feature, bool keep_secrets) {
    mts_standin::reset();
    feature();
    const auto log = mts_standin::calls();
    mts_standin::reset();
    for (const auto& c : log) {
        // Other logged calls, such as the heart-beat after a registration, carry no request record
        // and are passed over.
        if (c.function != mts_standin::fn::cmi_req_resp && c.function != mts_standin::fn::cmi_send_request &&
            c.function != mts_standin::fn::mts_send)
            continue;
        bytes payload = c.payload;
        if (keep_secrets) return payload;
        snmpd::decode::byte_range secrets[snmpd::decode::MAX_SECRET_RANGES];
        const auto fn = static_cast<transport_fn>(static_cast<int>(c.function) + 1);
        const std::size_t n =
            snmpd::decode::secret_ranges(fn, c.opcode, payload.size(), secrets, std::size(secrets));
        for (std::size_t i = 0; i < n; ++i) std::memset(payload.data() + secrets[i].offset, 0, secrets[i].size);
        return payload;
    }
    // This failure is not fatal: the caller goes on with an empty record.
    ADD_FAILURE() << "the feature sent no request";
    return {};
}

bytes registration(const char* name) {
    return sent_by([name] { static_cast<void>(snmp_register_feature(handle, name)); });
}

bytes trap_query() {
    return sent_by([] {
        std::uint32_t status = 0;
        static_cast<void>(snmp_get_trap_status(handle, "asap", "linkDown", &status));
    });
}

bytes password_update() {
    return sent_by(
        [] { static_cast<void>(snmp_update_user_passwd(handle, "operator", "first-secret", "other-secret")); });
}

bytes password_update_with_secrets(const char* passwd1, const char* passwd2) {
    return sent_by([=] { static_cast<void>(snmp_update_user_passwd(handle, "operator", passwd1, passwd2)); },
                   true);
}

bytes sap_map_registration(const char* feature, const char* tag, std::int32_t sap_id) {
    return sent_by(
        [=] { static_cast<void>(snmp_register_proto_instance_sap_map(handle, feature, tag, sap_id)); });
}

bytes mib_load(const char* mib_name) {
    return sent_by([=] { static_cast<void>(snmp_load_asap_mib(handle, mib_name)); });
}

}  // namespace replay_test
