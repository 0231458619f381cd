/* A feature's whole life through the snmpd client library, against the
 * transport stand-in's simulated daemon. Each row shows one call, its status
 * by value and by name, and what the daemon holds afterwards. */
#include "feature_life.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mts_sim.h"
#include "mts_transport.h"
#include "snmpd_client_util.h"

/* Runs client library calls against a simulated daemon and prints a table in which a status other
   than the expected one is flagged and counted. Two walks share the helpers here: one with the
   daemon reachable, one with faults switched on through the simulator's knobs. Each step stores a
   call's status first, then row() compares it with the expected one and prints what the simulator
   reports afterwards. Later steps build on earlier ones, since features, maps, the lock and queued
   replies stay in the simulator between calls, so reordering steps changes the expected statuses
   and counts. */
#define H FEATURE_LIFE_HANDLE

/* Rows whose status differed from the expected one. row() adds to it, and both walks set it to
   zero on entry and return it, so a result covers one walk only. */
static int unexpected;

/* The library's name for a status, else the simulated daemon's. */
const char *feature_life_status_name(int32_t status) {
    /* The library is asked first, so a value that both sides can name is shown under the library's
       name. The final fallback keeps the result non-null, which the %s conversions in the rows
       rely on. */
    const char *name = snmp_util_status_name(status);
    if (name == NULL) name = mts_sim_status_name(status);
    return name != NULL ? name : "status";
}

/* The column widths here match those in row(); change them together or the titles no longer stand
   above their values. */
static void heading(const char *title) {
    printf("\n%s\n\n", title);
    printf("  %-50s %-10s  %-30s %s\n", "call", "status", "name", "the daemon now holds");
    printf("  %-50s %-10s  %-30s %s\n", "----", "------", "----", "--------------------");
}

/* One row: the call, its status, and the daemon's state in `held`. */
static void row(const char *call, int32_t status, int32_t expected, const char *held) {
    /* The widths pad but do not cut: a call text longer than 50 characters is printed whole and
       pushes the rest of its row to the right. */
    printf("  %-50s 0x%08x  %-30s %s%s\n", call, (unsigned)status, feature_life_status_name(status), held,
           status == expected ? "" : "   <-- UNEXPECTED");
    /* A refusal the walk provokes on purpose counts as success here, because the comparison is
       with the expected status and not with zero. */
    if (status != expected) ++unexpected;
}

/* A line of free text below a row. */
static void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    /* Two spaces, 50 blanks and one more space make 53 columns, so the note starts under the
       status column. */
    printf("  %50s ", "");
    vprintf(format, args);
    printf("\n");
    va_end(args);
}

/* Formats into the caller's buffer and returns that buffer, so the call can stand directly as an
   argument of row(). Two uses of the same buffer within one row would overwrite each other, which
   is why the walk keeps `call` apart from `held`. */
static const char *text(char *buf, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    /* Output longer than the buffer is cut at size - 1 characters and still terminated. */
    vsnprintf(buf, size, format, args);
    va_end(args);
    return buf;
}

/* Receives the daemon's reply to an asynchronous request on the feature's
 * endpoint: the reply record carries the request's token. */
static int32_t receive(uint32_t token, mts_msg *reply) {
    /* Only word 3, the token, is set; the other words stay zero. On a result of 0 the caller owns
       the record and has to pass it to mts_drop once it has been parsed. */
    mts_recv_opts opts;
    memset(&opts, 0, sizeof opts);
    opts.word[3] = token;
    return mts_recv(H, reply, &opts);
}

/* Returns either a literal or `buf`, so the result is valid only until the buffer is used again.
   The owner words are read only when the simulator reports a holder. */
static const char *lock_text(char *buf, size_t size) {
    uint32_t owner[2];
    if (!mts_sim_lock_owner(owner)) return "lock: free";
    return text(buf, size, "lock: held by {0x%08x, 0x%08x}", (unsigned)owner[0], (unsigned)owner[1]);
}

int feature_life_walk(void) {
    char held[160];
    char call[96];
    uint32_t token = 0;
    mts_msg reply;
    int32_t r;

    /* Starts the count afresh; the simulator's own state is not reset here. */
    unexpected = 0;
    heading("A feature's life against the simulated daemon (handle 1)");

    /* Registration, synchronous and asynchronous. */
    r = snmp_register_feature(H, "demo-feature");
    /* The state is read in a separate statement after the call. C leaves the order in which
       arguments are evaluated open, so a call nested in this row could run after the feature count
       had been taken. */
    row("snmp_register_feature(\"demo-feature\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "features: %u", (unsigned)mts_sim_feature_count()));
    r = snmp_register_feature(H, "demo-feature");
    row("snmp_register_feature(\"demo-feature\") again", r, MTS_SIM_EXISTS,
        "the daemon refuses a second registration");

    /* The token written here is what picks out the matching reply below. The same variable serves
       the later asynchronous calls, so each reply is received before the next request is sent. */
    r = snmp_register_feature_async(H, "demo-peer", &token);
    row("snmp_register_feature_async(\"demo-peer\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "features: %u; replies queued: %u", (unsigned)mts_sim_feature_count(),
             (unsigned)mts_sim_queued_replies(H)));
    r = receive(token, &reply);
    row(text(call, sizeof call, "mts_recv(token %u)", (unsigned)token), r, 0,
        text(held, sizeof held, "replies queued: %u", (unsigned)mts_sim_queued_replies(H)));
    if (r == 0) {
        /* Two results come back: `r` says whether the parser found a status, and `status` is what
           the daemon answered. Only `r` is checked against an expectation; the other is just
           printed. */
        uint32_t status = 0;
        r = snmp_register_feature_async_parse_reply(&reply, &status);
        row("snmp_register_feature_async_parse_reply", r, SNMP_STATUS_SUCCESS,
            text(held, sizeof held, "daemon's status: 0x%08x %s", (unsigned)status,
                 feature_life_status_name((int32_t)status)));
        /* Dropped only after parsing, as the parser reads from the record, and only in this
           branch, as a failed receive leaves nothing to drop. */
        mts_drop(H, &reply);
    }

    /* Protocol SAP maps. */
    r = snmp_register_proto_instance_sap_map(H, "demo-feature", "ospf-1", 42);
    row("snmp_register_proto_instance_sap_map(ospf-1, 42)", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "SAP maps: %u; demo-feature/ospf-1 -> %d", (unsigned)mts_sim_sap_map_count(),
             (int)mts_sim_sap_map("demo-feature", "ospf-1")));
    r = snmp_register_proto_sap_map_async(H, "demo-feature", "ospf-2", 43, &token);
    row("snmp_register_proto_sap_map_async(ospf-2, 43)", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "SAP maps: %u", (unsigned)mts_sim_sap_map_count()));
    if (receive(token, &reply) == 0) {
        /* This parser has no output parameter: its return value is the daemon's status itself, so
           the row checks the answer directly. */
        r = snmp_proto_sap_map_parse_reply(&reply);
        row("snmp_proto_sap_map_parse_reply", r, SNMP_STATUS_SUCCESS, "the daemon's status");
        mts_drop(H, &reply);
    }
    r = snmp_deregister_proto_instance_sap_map(H, "demo-feature", "ospf-2");
    row("snmp_deregister_proto_instance_sap_map(ospf-2)", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "SAP maps: %u", (unsigned)mts_sim_sap_map_count()));

    /* ASAP MIB and a trap's status (the daemon's trap table is seeded). */
    mts_sim_set_trap_status("asap", "linkDown", 1);
    r = snmp_load_asap_mib(H, "ASAP-MIB");
    row("snmp_load_asap_mib(\"ASAP-MIB\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "MIBs loaded: %u", (unsigned)mts_sim_mib_count()));
    {
        uint32_t status = 0;
        r = snmp_get_trap_status(H, "asap", "linkDown", &status);
        row("snmp_get_trap_status(\"asap\", \"linkDown\")", r, SNMP_STATUS_SUCCESS,
            text(held, sizeof held, "trap status read: %u", (unsigned)status));
    }

    /* The configuration lock, and a second owner that finds it taken. */
    const snmpd_lock_owner owner = {{0x00000101u, 0x0000BEEFu}};
    /* Differs from the first owner in both words, so the simulator can tell the two apart when
       this one tries to lock and later to unlock. */
    const snmpd_lock_owner other = {{0x00000202u, 0x0000CAFEu}};
    r = snmpd_conf_lock(H, &owner);
    row("snmpd_conf_lock({0x101, 0xBEEF})", r, SNMP_STATUS_SUCCESS, lock_text(held, sizeof held));
    /* The lock is still held by the first owner, so busy is the planned result, and the state
       column should go on showing 0x00000101, 0x0000beef. */
    r = snmpd_conf_lock(H, &other);
    row("snmpd_conf_lock({0x202, 0xCAFE})", r, MTS_SIM_BUSY, lock_text(held, sizeof held));

    /* System information: set a record, then read it into a fresh one. */
    {
        static const char contact[] = "sysContact: noc@example.net";
        snmp_sys_info info;
        memset(&info, 0, sizeof info);
        info.info_type = 1;
        /* sizeof counts the terminating zero, so the stored text is a complete string; the memset
           above clears the bytes after it. */
        memcpy(info.data, contact, sizeof contact);
        r = snmp_set_sys_info(H, &info);
        row("snmp_set_sys_info(info_type 1)", r, SNMP_STATUS_SUCCESS,
            text(held, sizeof held, "sys info records: type 1 %s",
                 mts_sim_sys_info_held(1) ? "held" : "missing"));

        /* A separate, cleared record, so that text shown in the row comes from the read and cannot
           be left over from `info`. */
        snmp_sys_info back;
        memset(&back, 0, sizeof back);
        back.info_type = htonl(1); /* the read sends info_type as it stands */
        r = snmp_get_sys_info(H, &back);
        /* Guarantees a terminator inside the array before the data is printed with %s, even if the
           record that was read fills it completely. */
        back.data[sizeof back.data - 1] = 0;
        row("snmp_get_sys_info(info_type 1)", r, SNMP_STATUS_SUCCESS,
            text(held, sizeof held, "read back: type %u, \"%s\"", (unsigned)back.info_type,
                 (const char *)back.data));
    }

    /* Users. The passwords are never printed. */
    r = snmp_update_user_passwd(H, "operator", "first-secret", "second-secret");
    row("snmp_update_user_passwd(\"operator\", ***, ***)", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "password updates for operator: %u",
             (unsigned)mts_sim_password_updates("operator")));
    /* The argument order differs from the neighbouring calls: the user name comes first and the
       handle second. */
    r = snmp_if_common_role_user_not_assigned("guest", H);
    row("snmp_if_common_role_user_not_assigned(\"guest\")", r, SNMP_STATUS_SUCCESS,
        mts_sim_user_without_role("guest") ? "users without role: guest" : "users without role: none");

    /* Direct queries. */
    {
        snmp_counter_cache_params params;
        /* Cleared first because the row prints the four values whatever the call returns; a failed
           query then shows zeros instead of indeterminate memory. */
        memset(&params, 0, sizeof params);
        r = snmp_get_counter_cache_params(H, &params);
        row("snmp_get_counter_cache_params", r, SNMP_STATUS_SUCCESS,
            text(held, sizeof held, "counter cache: %u, %u, %u, %u", (unsigned)params.value[0],
                 (unsigned)params.value[1], (unsigned)params.value[2], (unsigned)params.value[3]));

        unsigned char when[8];
        memset(when, 0, sizeof when);
        r = snmp_get_mgmt_conf_last_change_time(H, when, sizeof when);
        row("snmp_get_mgmt_conf_last_change_time(8 bytes)", r, SNMP_STATUS_SUCCESS,
            text(held, sizeof held, "change time: %02x %02x %02x %02x %02x %02x %02x %02x", when[0], when[1],
                 when[2], when[3], when[4], when[5], when[6], when[7]));
    }

    /* Leaving: unlock, unload, unmap, deregister. */
    r = snmpd_conf_unlock(H, &other);
    row("snmpd_conf_unlock({0x202, 0xCAFE})", r, MTS_SIM_NOT_OWNER, lock_text(held, sizeof held));
    /* The rival's attempt above is refused and leaves the lock in place, so the real owner still
       has something to release here. */
    r = snmpd_conf_unlock(H, &owner);
    row("snmpd_conf_unlock({0x101, 0xBEEF})", r, SNMP_STATUS_SUCCESS, lock_text(held, sizeof held));
    r = snmp_unload_asap_mib(H, "ASAP-MIB");
    row("snmp_unload_asap_mib(\"ASAP-MIB\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "MIBs loaded: %u", (unsigned)mts_sim_mib_count()));
    /* Only ospf-1 is left to unmap, since ospf-2 was removed right after its asynchronous
       registration. */
    r = snmp_deregister_proto_instance_sap_map(H, "demo-feature", "ospf-1");
    row("snmp_deregister_proto_instance_sap_map(ospf-1)", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "SAP maps: %u", (unsigned)mts_sim_sap_map_count()));
    r = snmp_deregister_feature_async(H, "demo-peer", &token);
    row("snmp_deregister_feature_async(\"demo-peer\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "features: %u", (unsigned)mts_sim_feature_count()));
    if (receive(token, &reply) == 0) {
        uint32_t status = 0;
        /* The reply to an asynchronous deregistration is read with the registration parser; there
           is no separate one in use here. */
        r = snmp_register_feature_async_parse_reply(&reply, &status);
        row("snmp_register_feature_async_parse_reply", r, SNMP_STATUS_SUCCESS,
            text(held, sizeof held, "daemon's status: 0x%08x %s", (unsigned)status,
                 feature_life_status_name((int32_t)status)));
        mts_drop(H, &reply);
    }
    r = snmp_deregister_feature(H, "demo-feature");
    row("snmp_deregister_feature(\"demo-feature\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "features: %u", (unsigned)mts_sim_feature_count()));

    printf("\n  the daemon handled %u requests; it holds %u features, %u SAP maps, %u MIBs; %s\n",
           (unsigned)mts_sim_handled_requests(), (unsigned)mts_sim_feature_count(),
           (unsigned)mts_sim_sap_map_count(), (unsigned)mts_sim_mib_count(), lock_text(held, sizeof held));
    printf("  %s\n", unexpected == 0 ? "every call returned what the walk expects"
                                     : "some calls did not return what the walk expects");
    return unexpected;
}

int feature_life_faults(void) {
    char held[160];
    uint32_t before;
    /* A recognisable starting value: the failed asynchronous registration below should leave it
       alone, and its row prints 77 to show that. */
    uint32_t token = 77;
    int32_t r;

    unexpected = 0;
    heading("The fault side: the daemon unreachable, then lost and misshapen replies");

    /* Stays in force until it is set back to 0 further down, whereas the knobs named "next" are
       given a count or apply to the coming reply. Those are set just before the call they are
       meant for. */
    mts_sim_set_unreachable(1);
    mts_sim_fail_next_heartbeats(1);
    note("(knobs: daemon unreachable; the first heart-beat fails)");
    note("the library prints:");
    /* The simulator's counter keeps growing, so the attempts made by one call are the difference
       between its value after the call and this snapshot. */
    before = mts_sim_undelivered_requests();
    r = snmp_register_feature(H, "demo-feature");
    printf("\n"); /* the library's ERROR line ends without a newline */
    row("snmp_register_feature(\"demo-feature\")", r, SNMP_STATUS_FAILED,
        text(held, sizeof held, "attempts: %u, none delivered; features: %u",
             (unsigned)(mts_sim_undelivered_requests() - before), (unsigned)mts_sim_feature_count()));

    note("the library prints:");
    before = mts_sim_undelivered_requests();
    r = snmp_register_proto_instance_sap_map(H, "demo-feature", "ospf-1", 42);
    printf("\n");
    row("snmp_register_proto_instance_sap_map(ospf-1, 42)", r, SNMP_STATUS_NOT_DELIVERED,
        text(held, sizeof held, "attempts: %u, none delivered; SAP maps: %u",
             (unsigned)(mts_sim_undelivered_requests() - before), (unsigned)mts_sim_sap_map_count()));

    r = snmp_register_feature_async(H, "demo-peer", &token);
    row("snmp_register_feature_async(\"demo-peer\")", r, SNMP_STATUS_NOT_DELIVERED,
        text(held, sizeof held, "token slot unchanged: %u", (unsigned)token));

    const snmpd_lock_owner owner = {{0x00000101u, 0x0000BEEFu}};
    r = snmpd_conf_lock(H, &owner);
    row("snmpd_conf_lock({0x101, 0xBEEF})", r, SNMP_STATUS_NOT_DELIVERED, lock_text(held, sizeof held));

    /* Not cleared, unlike in the other walk, because the rows here never print its values. */
    snmp_counter_cache_params params;
    r = snmp_get_counter_cache_params(H, &params);
    row("snmp_get_counter_cache_params", r, SNMP_STATUS_FAILED, "the query was not sent");

    /* Reachability has to come back first: otherwise the registration below could not succeed once
       its two failures were used up. */
    mts_sim_set_unreachable(0);
    mts_sim_fail_next_requests(2);
    note("(knobs: daemon reachable again; the next 2 requests are not delivered)");
    before = mts_sim_undelivered_requests();
    r = snmp_register_feature(H, "demo-feature");
    /* With two requests undelivered the counter has grown by 2, and adding 1 gives attempt 3 as
       the one that got through. The feature registered here is the one deregistered at the end of
       this walk. */
    row("snmp_register_feature(\"demo-feature\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "delivered at attempt %u; features: %u",
             (unsigned)(mts_sim_undelivered_requests() - before + 1), (unsigned)mts_sim_feature_count()));

    mts_sim_lose_next_replies(1);
    note("(knob: the next reply never arrives)");
    r = snmp_get_counter_cache_params(H, &params);
    row("snmp_get_counter_cache_params", r, MTS_SIM_RECV_TIMEOUT, "mts_recv found no reply");

    /* The full reply is 16 bytes, so 16 - 4 = 12 arrive, and the call is expected to fail instead
       of handing over part of the values. */
    mts_sim_resize_next_reply(-4);
    note("(knob: the next reply is 4 bytes short)");
    r = snmp_get_counter_cache_params(H, &params);
    row("snmp_get_counter_cache_params", r, SNMP_STATUS_FAILED, "12 of 16 bytes: nothing copied");

    /* The caller's buffer takes 8 bytes and the reply grows to 8 + 4 = 12, so this is the
       oversized case. */
    mts_sim_resize_next_reply(4);
    note("(knob: the next reply is 4 bytes too long); the library prints:");
    {
        unsigned char when[8];
        r = snmp_get_mgmt_conf_last_change_time(H, when, sizeof when);
    }
    row("snmp_get_mgmt_conf_last_change_time(8 bytes)", r, SNMP_STATUS_FAILED, "12 bytes for 8: nothing copied");

    mts_sim_resize_next_reply(-1);
    note("(knob: the next reply is 1 byte short)");
    /* Sending succeeds and the daemon removes the feature; the shortened reply only shows once it
       is parsed. It would be 12 bytes and arrives with 12 - 1 = 11. */
    r = snmp_deregister_feature_async(H, "demo-feature", &token);
    row("snmp_deregister_feature_async(\"demo-feature\")", r, SNMP_STATUS_SUCCESS,
        text(held, sizeof held, "features: %u", (unsigned)mts_sim_feature_count()));
    {
        mts_msg reply;
        mts_recv_opts opts;
        uint32_t status = 0;
        memset(&opts, 0, sizeof opts);
        opts.word[3] = token;
        if (mts_recv(H, &reply, &opts) == 0) {
            r = snmp_register_feature_async_parse_reply(&reply, &status);
            row("snmp_register_feature_async_parse_reply", r, SNMP_STATUS_NO_PAYLOAD,
                "an 11-byte reply holds no status");
            /* The record is dropped although no status was found in it: parsing does not release
               it, whatever its outcome. */
            mts_drop(H, &reply);
        }
    }

    printf("\n  the daemon handled %u requests; %u were not delivered; %u heart-beats\n",
           (unsigned)mts_sim_handled_requests(), (unsigned)mts_sim_undelivered_requests(),
           (unsigned)mts_sim_heartbeats());
    printf("  %s\n", unexpected == 0 ? "every call returned what the walk expects"
                                     : "some calls did not return what the walk expects");
    /* Zero when each row met its expectation; the main program turns a non-zero count into exit
       status 1. */
    return unexpected;
}
