/* The floor of every exported function: the same behaviour as the library
 * (every record byte, transport argument and call, status, drop, free and
 * printed line, the library's mends included: bounded name copies, the
 * payload-size test of the parsers, the allocation-size test of reply
 * buffers, the refused long user names, the wipe of the password fields),
 * written the plainest way in C. Records are zero-filled and filled in
 * place on the stack, strings go in with strnlen and memcpy, big-endian
 * words with shifts; nothing else stands between the caller and the
 * transport.
 *
 * Built as a shared library with the library's own flags, so that both
 * sides pay the same call mechanics: into a shared object, and from there
 * to the transport through the PLT. */
#include "baseline.h"

#include <malloc.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds fixed-layout request records, hands them to the transport and turns the outcome into
   status codes and caller output. The synchronous functions pass a record to cmi_req_resp and get
   the result from that same call; the asynchronous ones use cmi_send_request, read a token from
   the sent message and then drop it. Shared fill helpers write the layouts, so both routes send
   the same bytes for the same input. Direct queries send no payload and receive their reply
   through mts_recv. No state is kept between calls. */
static const mts_addr request_destination = {0xFE000000u, 28};
static const mts_addr query_destination = {0xFE000001u, 28};

/* Storing single bytes gives big-endian order on every host and works at unaligned offsets such as
   rec + 74. The value 45 becomes 00 00 00 2D. */
static void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static uint32_t get32(const unsigned char *p) {
    /* Each byte is widened to uint32_t before its shift; left as int, a first byte of 0x80 or more
       would be shifted into the sign bit. */
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* ---- Reply parsers ---------------------------------------------------- */

int32_t base_snmp_register_feature_async_parse_reply(const mts_msg *reply, uint32_t *status) {
    const unsigned char *p = mts_payload_get(reply);
    /* Twelve bytes are the least that hold the word at offsets 8 to 11. With less, or with no
       payload, the result is 3 and *status keeps its old value. */
    if (p == NULL || mts_payload_size(reply) < 12) return 3;
    *status = get32(p + 8);
    return 0;
}

int32_t base_snmp_proto_sap_map_parse_reply(const mts_msg *reply) {
    const unsigned char *p = mts_payload_get(reply);
    if (p == NULL || mts_payload_size(reply) < 12) return 3;
    /* The word itself is the result, sign included: FF FF FF FF in the reply comes back as -1. */
    return (int32_t)get32(p + 8);
}

/* ---- Feature registration ----------------------------------------------- */

static void fill_feature(unsigned char *rec, const char *feature, uint32_t force) {
    /* The zero fill provides the name's terminator and keeps old stack bytes out of the request. */
    memset(rec, 0, 260);
    /* A name longer than 254 bytes is cut, not refused. Bytes 254 and 255 therefore stay zero, and
       the force word at 256 fills the record up to its end at 260. */
    memcpy(rec, feature, strnlen(feature, 254));
    if (force) put32(rec + 256, 1);
}

/* Tries up to three times, but only -1 leads to another attempt; any other result, zero or not,
   goes back to the caller at once. */
int32_t base_snmp_register_feature(mts_handle h, const char *feature) {
    unsigned char rec[260];
    uint32_t len;
    int attempt;
    if (feature == NULL) return 0x40490001;
    for (attempt = 0; attempt < 3; ++attempt) {
        int32_t r;
        /* Record and length are both set anew for each attempt, since their addresses were given
           to the transport and an attempt must not depend on what the last one left there. */
        fill_feature(rec, feature, 0);
        len = 260;
        r = cmi_req_resp(4852, 3, rec, NULL, &len, "", "", 28, h, 20);
        /* The heartbeat comes before the result is looked at, so it is sent after each attempt,
           the last and the successful one included. Its failure is printed but does not change the
           result. */
        if (sysmgr_heartbeat(0) != 0) {
            printf("%s(): WARNING: Failed to send heart-beat for %s\n", "snmp_register_feature", (char *)rec);
            (void)fflush(stdout);
        }
        if (r != -1) return r;
    }
    /* Prints the copy in the record rather than the caller's string, so the output is bounded to
       254 characters. */
    printf("ERROR:%s, feature %s failed to register", "snmp_register_feature", (char *)rec);
    (void)fflush(stdout);
    return -1;
}

int32_t base_snmp_register_feature_async(mts_handle h, const char *feature, uint32_t *token) {
    unsigned char rec[260];
    mts_msg msg;
    if (feature == NULL) return 0x40490062;
    fill_feature(rec, feature, 0);
    /* Only -1 counts as a failed send here. In that case msg is neither read nor dropped and
       *token is not written. */
    if (cmi_send_request(4852, 3, rec, 260, "", "", &request_destination, h, &msg) == -1) return 0x40490009;
    /* The token has to be read before the drop, as msg is not to be used after it. A caller with
       no interest in the token may pass NULL. */
    if (token != NULL) *token = mts_rr_token_get(&msg);
    mts_drop(h, &msg);
    return 0;
}

/* The four public deregister functions all end here and differ only in the async and force flags.
   The feature string must not be NULL, because it is measured straight away by fill_feature. */
int32_t base_snmp_deregister_feature_common(mts_handle h, const char *feature, uint32_t async, uint32_t *token,
                                            uint32_t force) {
    unsigned char rec[260];
    uint32_t len;
    int32_t r;
    fill_feature(rec, feature, force);
    if (async) {
        mts_msg msg;
        r = cmi_send_request(4852, 4, rec, 260, "", "", &request_destination, h, &msg);
        if (r == -1) return 0x40490009;
        /* Unlike asynchronous registration, this path also passes on results other than 0 and -1,
           and does so without touching msg. */
        if (r != 0) return r;
        if (token != NULL) *token = mts_rr_token_get(&msg);
        mts_drop(h, &msg);
        return 0;
    }
    len = 260;
    r = cmi_req_resp(4852, 4, rec, NULL, &len, "", "", 28, h, 10);
    /* Only -1 is translated; every other transport result reaches the caller unchanged, 0 for
       success among them. */
    return r == -1 ? 0x40490009 : r;
}

int32_t base_snmp_deregister_feature(mts_handle h, const char *feature) {
    return base_snmp_deregister_feature_common(h, feature, 0, NULL, 0);
}

int32_t base_snmp_deregister_feature_async(mts_handle h, const char *feature, uint32_t *token) {
    return base_snmp_deregister_feature_common(h, feature, 1, token, 0);
}

int32_t base_snmp_force_deregister_feature(mts_handle h, const char *feature) {
    return base_snmp_deregister_feature_common(h, feature, 0, NULL, 1);
}

int32_t base_snmp_force_deregister_feature_async(mts_handle h, const char *feature, uint32_t *token) {
    return base_snmp_deregister_feature_common(h, feature, 1, token, 1);
}

/* ---- Protocol SAP maps --------------------------------------------------- */

static void fill_sap_map(unsigned char *rec, const char *feature, const char *tag, int32_t sap_id) {
    size_t n;
    memset(rec, 0, 848);
    put32(rec, 4);
    /* Each name field is 33 bytes, 32 for text and one for the terminator: the feature takes 8 to
       40, the tag 41 to 73. The number follows directly at 74, which is why it is not aligned to
       four bytes. */
    n = strnlen(feature, 32);
    memcpy(rec + 8, feature, n);
    rec[8 + n] = 0;
    n = strnlen(tag, 32);
    memcpy(rec + 41, tag, n);
    /* With a full 32-byte tag this writes offset 73, the last byte before the number. */
    rec[41 + n] = 0;
    put32(rec + 74, (uint32_t)sap_id);
}

int32_t base_snmp_register_proto_instance_sap_map(mts_handle h, const char *feature, const char *tag,
                                                  int32_t sap_id) {
    unsigned char rec[848];
    uint32_t len;
    int attempt;
    /* Zero and negative ids are refused before anything is sent; the deregister functions are the
       ones that put 0 in this field. */
    if (feature == NULL || tag == NULL || sap_id <= 0) return 0x40490062;
    for (attempt = 0; attempt < 3; ++attempt) {
        fill_sap_map(rec, feature, tag, sap_id);
        len = 848;
        /* Any result but -1 ends the loop and is reported as 0, so other transport codes do not
           reach the caller. */
        if (cmi_req_resp(4858, 3, rec, NULL, &len, "", "", 28, h, 10) != -1) return 0;
    }
    /* The offsets 8 and 41 are those of the two name fields in fill_sap_map and must move with
       them. */
    printf("ERROR:%s, feature %s with tag %s failed to register", "snmp_register_proto_instance_sap_map",
           (char *)rec + 8, (char *)rec + 41);
    (void)fflush(stdout);
    return 0x40490009;
}

int32_t base_snmp_deregister_proto_instance_sap_map(mts_handle h, const char *feature, const char *tag) {
    unsigned char rec[848];
    uint32_t len;
    if (feature == NULL || tag == NULL) return 0x40490062;
    fill_sap_map(rec, feature, tag, 0);
    len = 848;
    if (cmi_req_resp(4858, 4, rec, NULL, &len, "", "", 28, h, 10) == -1) return 0x40490009;
    return 0;
}

/* Common tail of the asynchronous register (kind 3) and deregister (kind 4) calls. Both callers
   have already tested the two strings for NULL, which fill_sap_map relies on. */
static int32_t sap_map_async(mts_handle h, uint32_t kind, const char *feature, const char *tag, int32_t sap_id,
                             uint32_t *token) {
    unsigned char rec[848];
    mts_msg msg;
    fill_sap_map(rec, feature, tag, sap_id);
    if (cmi_send_request(4858, kind, rec, 848, "", "", &request_destination, h, &msg) == -1) return 0x40490009;
    if (token != NULL) *token = mts_rr_token_get(&msg);
    mts_drop(h, &msg);
    return 0;
}

int32_t base_snmp_register_proto_sap_map_async(mts_handle h, const char *feature, const char *tag, int32_t sap_id,
                                               uint32_t *token) {
    if (feature == NULL || tag == NULL || sap_id <= 0) return 0x40490062;
    return sap_map_async(h, 3, feature, tag, sap_id, token);
}

int32_t base_snmp_deregister_proto_sap_map_async(mts_handle h, const char *feature, const char *tag,
                                                 uint32_t *token) {
    if (feature == NULL || tag == NULL) return 0x40490062;
    return sap_map_async(h, 4, feature, tag, 0, token);
}

/* ---- ASAP MIB and trap status ---------------------------------------------- */

static int32_t asap_mib(mts_handle h, uint32_t kind, const char *mib_name) {
    unsigned char rec[848];
    uint32_t len;
    if (mib_name == NULL) return 0x40490001;
    memset(rec, 0, 848);
    /* The name may fill bytes 8 to 39; byte 40 stays zero from the memset and ends it even at full
       length. */
    memcpy(rec + 8, mib_name, strnlen(mib_name, 32));
    put32(rec, 45);
    len = 848;
    return cmi_req_resp(4858, kind, rec, NULL, &len, "", "", 28, h, 20);
}

int32_t base_snmp_load_asap_mib(mts_handle h, const char *mib_name) { return asap_mib(h, 3, mib_name); }

int32_t base_snmp_unload_asap_mib(mts_handle h, const char *mib_name) { return asap_mib(h, 4, mib_name); }

int32_t base_snmp_get_trap_status(mts_handle h, const char *trap_group, const char *trap_name, uint32_t *status) {
    unsigned char rec[848];
    uint32_t len;
    void *resp;
    int32_t r;
    if (trap_group == NULL || trap_name == NULL) return 0x40490001;
    memset(rec, 0, 848);
    /* The group has 64 bytes from 12 to 75 and the name 256 bytes from 76 to 331. Copying one byte
       less than each field holds leaves a zero terminator in both. */
    memcpy(rec + 12, trap_group, strnlen(trap_group, 63));
    memcpy(rec + 76, trap_name, strnlen(trap_name, 255));
    put32(rec, 29);
    len = 848;
    /* Starting from NULL lets the code below tell whether the transport handed over a buffer,
       which this function then has to free. */
    resp = NULL;
    r = cmi_req_resp(4858, 1, rec, &resp, &len, NULL, NULL, 28, h, 10);
    if (r == 0x40490002) return r; /* no buffer comes back with it: the slot is not looked at */
    if (r != 0 || resp == NULL) {
        if (resp != NULL) free(resp);
        return r;
    }
    /* The allocation itself is measured, not len, before reading the status from 844 to 847, the
       last word of the 848 bytes. A smaller block is freed and gives 0x40490001, with *status
       unwritten. */
    if (malloc_usable_size(resp) < 848) {
        free(resp);
        return 0x40490001;
    }
    *status = get32((const unsigned char *)resp + 844);
    free(resp);
    return 0;
}

/* ---- System information ----------------------------------------------------- */

int32_t base_snmp_get_sys_info(mts_handle h, snmp_sys_info *info) {
    uint32_t len;
    uint32_t t;
    void *resp;
    int32_t r;
    if (info == NULL) return 0x40490001;
    len = 1032;
    resp = NULL;
    /* The caller's structure doubles as the request record, so its present contents are what is
       sent. It is overwritten only after a good reply. */
    r = cmi_req_resp(1812, 1, info, &resp, &len, NULL, NULL, 28, h, 4);
    if (r != 0) {
        if (resp != NULL) free(resp);
        return r;
    }
    if (resp == NULL || malloc_usable_size(resp) < 1032) {
        if (resp != NULL) free(resp);
        return 0x40490001;
    }
    memcpy(info, resp, 1032);
    /* Only the first word changes from big-endian to host order; the other 1028 bytes stay as
       received. Going through t avoids reading and writing the same bytes at once. */
    t = get32((const unsigned char *)info);
    memcpy(info, &t, 4);
    free(resp);
    return 0;
}

int32_t base_snmp_set_sys_info(mts_handle h, snmp_sys_info *info) {
    uint32_t len;
    uint32_t t;
    void *resp;
    int32_t r;
    if (info == NULL) return 0x40490001;
    /* The range test needs the host-order value, so it comes before the conversion. On a
       little-endian host a 1 already converted would read as 16777216 and be refused. */
    memcpy(&t, info, 4);
    if (t > 2) return 0x40490001;
    /* Converts in place: after the call the caller's structure still holds this word in big-endian
       order. */
    put32((unsigned char *)info, t);
    len = 1032;
    resp = NULL;
    r = cmi_req_resp(1812, 3, info, &resp, &len, NULL, NULL, 28, h, 4);
    if (resp != NULL) free(resp);
    return r;
}

/* ---- User credentials -------------------------------------------------------- */

int32_t base_snmp_update_user_passwd(mts_handle h, const char *user_name, const char *passwd1,
                                     const char *passwd2) {
    unsigned char rec[4832];
    size_t n1;
    size_t n2;
    size_t nu;
    uint32_t len;
    void *resp;
    int32_t r;
    if (user_name == NULL) return 0x40490006;
    /* Measuring up to 81 is enough to tell 80, the longest accepted length, from anything longer,
       without reading further. The accepted range is 8 to 80, and the first password's errors are
       reported before the second's. */
    n1 = strnlen(passwd1, 81);
    if (n1 > 80) return 0x40490004;
    if (n1 < 8) return 0x40490005;
    n2 = strnlen(passwd2, 81);
    if (n2 > 80) return 0x40490004;
    if (n2 < 8) return 0x40490005;
    nu = strnlen(user_name, 32);
    /* A name of 31 bytes and its terminator exactly fill the 32 bytes before the first password. */
    if (nu > 31) return 0x40490001;
    memset(rec, 0, 4832);
    memcpy(rec, user_name, nu);
    rec[nu] = 0;
    memcpy(rec + 32, passwd1, n1);
    rec[32 + n1] = 0;
    memcpy(rec + 113, passwd2, n2);
    rec[113 + n2] = 0;
    len = 4832;
    resp = NULL;
    r = cmi_req_resp(1811, 3, rec, &resp, &len, NULL, NULL, 28, h, 4);
    if (resp != NULL) free(resp);
    /* the two password fields, kept although the record dies next */
    memset(rec + 32, 0, 162);
    /* The empty assembly takes the record's address and declares that memory is used, so the
       compiler cannot drop the memset as a dead store. */
    __asm__ __volatile__("" : : "r"(rec) : "memory");
    return r;
}

int32_t base_snmp_if_common_role_user_not_assigned(const char *user_name, mts_handle h) {
    unsigned char *rec;
    size_t n;
    uint32_t len;
    int32_t r;
    if (user_name == NULL) return 0x40490001;
    /* Nine bytes are added to the length later, so it may be at most UINT32_MAX - 9 for the sum to
       fit len. The scan goes one byte beyond that limit to notice a longer name, and PTRDIFF_MAX
       caps it where size_t is narrow. */
    n = strnlen(user_name, (size_t)UINT32_MAX - 9 < PTRDIFF_MAX ? (size_t)UINT32_MAX - 9 + 1 : PTRDIFF_MAX);
    if (n > (size_t)UINT32_MAX - 9) return 0x40490001;
    rec = malloc(n + 9);
    if (rec == NULL) return 0x00490001;
    put32(rec, 1);
    /* The stored length leaves out the terminator, while the record includes it: "operator" stores
       8 and sends 4 + 4 + 8 + 1 = 17 bytes. */
    put32(rec + 4, (uint32_t)n);
    memcpy(rec + 8, user_name, n);
    rec[8 + n] = 0;
    len = (uint32_t)n + 9;
    r = cmi_req_resp(4851, 3, rec, NULL, &len, NULL, NULL, 28, h, 4);
    /* The record belongs to this function and is freed whatever the result was. */
    free(rec);
    return r < 0 ? 0x40490009 : r;
}

/* ---- Configuration lock -------------------------------------------------------- */

int32_t base_snmpd_conf_lock_unlock_req(mts_handle h, uint32_t lock, const snmpd_lock_owner *owner) {
    unsigned char rec[12];
    uint32_t len;
    int32_t r;
    if (owner == NULL) return 0x4049001B;
    put32(rec, owner->word[0]);
    put32(rec + 4, owner->word[1]);
    put32(rec + 8, lock);
    len = 12;
    /* The last argument depends on the direction: 25 when lock is exactly 1, and 2 for every other
       value. The lock word itself is sent unchecked. */
    r = cmi_req_resp(1830, 3, rec, NULL, &len, NULL, NULL, 28, h, lock == 1 ? 25 : 2);
    return r < 0 ? 0x40490009 : r;
}

int32_t base_snmpd_conf_lock(mts_handle h, const snmpd_lock_owner *owner) {
    return base_snmpd_conf_lock_unlock_req(h, 1, owner);
}

int32_t base_snmpd_conf_unlock(mts_handle h, const snmpd_lock_owner *owner) {
    return base_snmpd_conf_lock_unlock_req(h, 0, owner);
}

/* ---- Direct queries -------------------------------------------------------------- */

static int32_t direct_query(mts_handle h, uint32_t opcode, uint32_t limit, int counters, void *out) {
    mts_recv_opts opts;
    mts_msg request;
    mts_msg reply;
    const unsigned char *p;
    int32_t sent;
    int32_t received;
    int32_t r = -1;
    uint32_t size;
    uint32_t v;
    int i;
    memset(&opts, 0, sizeof opts);
    opts.word[0] = 1;
    sent = mts_send(h, &query_destination, opcode, NULL, 0, &request, 0, 0);
    if (sent < 0) return sent;
    /* The token from the sent request goes into the receive options, so this must come after
       mts_send and before mts_recv. Zero is treated as having no token. */
    opts.word[3] = mts_rr_token_get(&request);
    if (opts.word[3] == 0) {
        printf("unable to set token\n");
        (void)fflush(stdout);
        mts_drop(h, &request);
        return -1;
    }
    opts.word[2] = 5;
    received = mts_recv(h, &reply, &opts);
    if (received < 0) {
        /* No reply was received, so only the request is dropped here; the normal end drops both. */
        mts_drop(h, &request);
        return received;
    }
    size = mts_payload_size(&reply);
    /* A payload that is too large prints a message only for the non-counter query; one that is too
       small falls through silently. Both leave r at -1 and out untouched. */
    if (size > limit) {
        if (!counters) {
            printf("snmp_get_mgmt_conf_last_change_time received big packet %d expected size = %d\n", (int)size,
                   (int)limit);
            (void)fflush(stdout);
        }
    } else if (size == limit) {
        p = mts_payload_get(&reply);
        /* An expected size of 0 matched by an empty reply succeeds without looking at the payload
           pointer or out. */
        if (limit == 0) {
            r = 0;
        } else if (p != NULL) {
            if (counters) {
                /* The index steps through offsets 0, 4, 8 and 12, matching the 16 that the counter
                   caller passes as limit. */
                for (i = 0; i < 16; i += 4) {
                    v = get32(p + i);
                    memcpy((unsigned char *)out + i, &v, 4);
                }
            } else {
                memcpy(out, p, limit);
            }
            r = 0;
        }
    }
    mts_drop(h, &request);
    mts_drop(h, &reply);
    return r;
}

int32_t base_snmp_get_counter_cache_params(mts_handle h, snmp_counter_cache_params *params) {
    if (params == NULL) return -1;
    return direct_query(h, 3180, 16, 1, params);
}

int32_t base_snmp_get_mgmt_conf_last_change_time(mts_handle h, void *buf, uint32_t size) {
    if (buf == NULL) return -1;
    /* The caller's buffer size is also the exact reply size expected: a larger buffer does not
       accept a shorter reply. */
    return direct_query(h, 1823, size, 0, buf);
}
