/*
 * async_request: an asynchronous request from start to end, with nothing
 * hidden in a helper. The feature sends the request, receives the daemon's
 * answer itself with mts_recv, reads it with the library's parser and drops
 * the record with mts_drop, for a feature registration and for a protocol
 * SAP map.
 *
 * It needs the library and the transport's declarations (mts_transport.h:
 * CMake target snmpd_client::mts_transport, pkg-config mts_transport) and is
 * linked with one transport that defines them; the suite links the stand-in,
 * whose fault rules (MTS_SIM_FAULTS) show the other outcomes: a reply lost
 * (nothing received, so nothing to drop) and a reply too short to carry a
 * status.
 *
 * Exit status 0 when every request was sent and answered with 0, 1 otherwise.
 */
#include <stdio.h>
#include <string.h>

#include "mts_transport.h"
#include "snmpd_client.h"

/* The options that select the reply by its token, as the library sets them
 * for its own direct queries: words 1, 0, 5, token, then zeros. Word 2 is
 * how long the transport may wait, in its time unit. */
static void select_reply(mts_recv_opts *opts, uint32_t token) {
    memset(opts, 0, sizeof *opts);
    opts->word[0] = 1;
    opts->word[2] = 5;
    opts->word[3] = token;
}

/* Which parser reads the reply. */
enum reply_family { FEATURE_REPLY, SAP_MAP_REPLY };

/* Receives the reply to the request with token, parses it and drops it.
 * Returns 0 when the daemon answered 0. */
static int receive_and_parse(mts_handle handle, const char *what, uint32_t token, enum reply_family family) {
    mts_recv_opts opts;
    mts_msg reply;
    select_reply(&opts, token);
    memset(&reply, 0, sizeof reply);

    const int32_t received = mts_recv(handle, &reply, &opts);
    if (received < 0) {
        /* Nothing was received: the record holds nothing to drop. */
        printf("%s: no reply (mts_recv = %d)\n", what, (int)received);
        return 1;
    }
    int32_t daemon_status;
    int parsed;
    if (family == FEATURE_REPLY) {
        uint32_t status = 0;
        parsed = snmp_register_feature_async_parse_reply(&reply, &status) == SNMP_STATUS_SUCCESS;
        memcpy(&daemon_status, &status, sizeof daemon_status);
    } else {
        /* This parser returns the daemon's status itself, and 3 for a reply
         * without one (which a daemon's status of 3 cannot be told from). */
        daemon_status = snmp_proto_sap_map_parse_reply(&reply);
        parsed = daemon_status != SNMP_STATUS_NO_PAYLOAD;
    }
    const uint32_t size = mts_payload_size(&reply);
    /* The parsers never drop: the record is the caller's to drop, whatever
     * it held. */
    mts_drop(handle, &reply);
    if (!parsed) {
        printf("%s: a reply without a status (%u payload bytes)\n", what, (unsigned)size);
        return 1;
    }
    printf("%s: the daemon answered 0x%08x\n", what, (unsigned)daemon_status);
    return daemon_status != SNMP_STATUS_SUCCESS;
}

int main(void) {
    const mts_handle handle = 1;
    const char *feature = "async-feature";
    int failed = 0;

    uint32_t token = 0;
    int32_t sent = snmp_register_feature_async(handle, feature, &token);
    printf("snmp_register_feature_async(\"%s\") = 0x%08x, token %u\n", feature, (unsigned)sent, (unsigned)token);
    if (sent == SNMP_STATUS_SUCCESS) {
        failed |= receive_and_parse(handle, "registration", token, FEATURE_REPLY);
    } else {
        failed = 1; /* not sent: no token, no reply to wait for */
    }

    sent = snmp_register_proto_sap_map_async(handle, feature, "eth0", 7, &token);
    printf("snmp_register_proto_sap_map_async(\"%s\", \"eth0\", 7) = 0x%08x, token %u\n", feature, (unsigned)sent,
           (unsigned)token);
    if (sent == SNMP_STATUS_SUCCESS) {
        failed |= receive_and_parse(handle, "sap map", token, SAP_MAP_REPLY);
    } else {
        failed = 1;
    }

    const int32_t gone = snmp_deregister_feature(handle, feature);
    printf("snmp_deregister_feature(\"%s\") = 0x%08x\n", feature, (unsigned)gone);
    return failed || gone != SNMP_STATUS_SUCCESS;
}
