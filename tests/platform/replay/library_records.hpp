// Request records exactly as the library sends them, taken from the
// scripted stand-in's log, for captures and requests built by the replay
// tests.
#pragma once

#include <functional>

#include "capture_builder.hpp"

namespace replay_test {

// The payload of the first request `feature` sends; its password fields
// zeroed, as a capture holds them, unless `keep_secrets`.
bytes sent_by(const std::function<void()>& feature, bool keep_secrets = false);

bytes registration(const char* name);
bytes trap_query();
bytes password_update();  // passwords zeroed
bytes password_update_with_secrets(const char* passwd1, const char* passwd2);
bytes sap_map_registration(const char* feature, const char* tag, std::int32_t sap_id);
bytes mib_load(const char* mib_name);

}  // namespace replay_test
