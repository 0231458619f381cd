// One operation per exported function: it takes the function's arguments
// from the fuzz input, runs it once, and checks it against the model. By
// family: registration (features, protocol SAP maps, the reply parsers),
// services (ASAP MIB and trap status, system information, user credentials,
// configuration lock) and the direct queries.
#pragma once

#include "mts_transport.h"

namespace transport_fuzz {

// registration
void op_parse_reply(mts_handle h, bool feature_parser);
void op_register_feature(mts_handle h);
void op_register_feature_async(mts_handle h);
void op_deregister(mts_handle h, int which);  // _snmp_deregister_feature and its four wrappers (0..4)
void op_sap_map(mts_handle h, int which);     // the four protocol SAP map calls (0..3)

// services
void op_asap_mib(mts_handle h, bool load);
void op_trap_status(mts_handle h);
void op_sys_info(mts_handle h, bool set);
void op_update_user_passwd(mts_handle h);
void op_role_notice(mts_handle h);
void op_conf_lock(mts_handle h, int which);  // lock_unlock_req, lock, unlock (0..2)

// direct queries
void op_direct(mts_handle h, bool counters);

}  // namespace transport_fuzz
