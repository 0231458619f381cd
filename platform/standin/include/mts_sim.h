/*
 * mts_sim.h - the simulated daemon of the transport stand-in, for C programs.
 *
 * libmts_standin.so answers in one of two modes:
 *
 *  - simulated (the default): unless a program scripts the stand-in, every
 *    request reaches a small in-process snmpd that keeps state (features,
 *    protocol SAP maps, ASAP MIBs, trap statuses, system information, users,
 *    the configuration lock, counter cache and change time) and answers with
 *    the daemon's records and byte order;
 *  - scripted: as soon as a program queues or sets an answer through the
 *    C++ API of mts_standin.hpp, or calls mts_standin::reset(), the stand-in
 *    answers from its script and the defaults (0, no reply buffer, a fresh
 *    token) instead.
 *
 * mts_sim_reset() returns to simulated mode with a fresh daemon. Every
 * function here, like the transport functions, may be called from several
 * threads at once; the whole stand-in is guarded by one mutex.
 *
 * How the simulated daemon answers:
 *  - synchronous requests (cmi_req_resp): the result is the daemon's status
 *    (0, or one of the MTS_SIM_ codes below); the trap status query and the
 *    system information read hand back a reply buffer from malloc() (848 and
 *    1032 bytes) when the status is 0;
 *  - asynchronous requests (cmi_send_request): the result is 0 and the
 *    record gets a fresh token; the daemon's reply is queued on the
 *    caller's endpoint (the handle): a 12-byte payload holding, big-endian,
 *    the opcode at offset 0, the token at offset 4 and the daemon's status at
 *    offset 8;
 *  - direct queries (mts_send): the reply carrying the request's token is
 *    queued on the caller's endpoint: 16 bytes of counter-cache values, or
 *    the change-time bytes; a query that the daemon cannot answer (unknown
 *    opcode, a payload where none belongs) gets a reply without payload;
 *  - mts_recv(handle, msg, opts) takes the queued reply whose token is
 *    opts->word[3], or the oldest one on that endpoint when opts is null or
 *    word 3 is 0. When none is queued it returns MTS_SIM_RECV_TIMEOUT at
 *    once: the daemon answers while the request is sent, so a reply that is
 *    not queued by then never arrives, and waiting would only stall.
 *
 * Passwords: the daemon keeps no password, only a count of updates per user,
 * and the stand-in's call log (mts_standin::calls()) holds the password
 * update record with both password fields zeroed in this mode.
 */
#ifndef MTS_SIM_H
#define MTS_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "mts_sim_status.h"
#include "mts_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The simulated daemon's statuses ------------------------------------ */

/* The MTS_SIM_ codes (MTS_SIM_BUSY, ...) are those of mts_sim_status.h. The
 * name of any status the stand-in answers: the library's
 * ("SNMP_STATUS_SUCCESS" for 0), else the daemon's own ("MTS_SIM_BUSY"),
 * else null. */
const char *mts_sim_status_name(int32_t status);

/* ---- Mode ---------------------------------------------------------------- */

/* Simulated mode with a fresh daemon: every record, knob, queued reply, the
 * call log and the stand-in's messages are cleared. */
void mts_sim_reset(void);
/* 1 while the stand-in answers as the simulated daemon, 0 when scripted. */
int mts_sim_active(void);

/* ---- Fault knobs (simulated mode) ---------------------------------------- */

/* Each returns 0 when the knob is set, -1 (the knob left as it was) for a
 * value outside its range: counts from 0 to 2^31 - 1, delta from -65536 to
 * 65536, the ranges snmpd-simctl's knobs have. */

/* The next n requests (cmi_req_resp, cmi_send_request, mts_send) are not
 * delivered: they return -1 and the daemon never sees them. */
int mts_sim_fail_next_requests(uint32_t n);
/* While on (non-zero), every request is not delivered (-1). */
int mts_sim_set_unreachable(int on);
/* The next n heart-beats fail (sysmgr_heartbeat returns 1). */
int mts_sim_fail_next_heartbeats(uint32_t n);
/* The daemon handles the next n asynchronous requests or direct queries but
 * their replies never arrive (mts_recv then returns MTS_SIM_RECV_TIMEOUT). */
int mts_sim_lose_next_replies(uint32_t n);
/* The next reply (a reply buffer, a queued reply's payload) is delta bytes
 * longer (delta > 0, zero bytes appended) or shorter (delta < 0, cut; never
 * below 0 bytes) than the daemon's record. */
int mts_sim_resize_next_reply(int32_t delta);

/* Fault rules aimed at one opcode or function, its k-th request, a number
 * of them or the requests with given fields; a fresh daemon (at start and
 * at every reset) takes them from the environment variable MTS_SIM_FAULTS,
 * so an unchanged program runs against a failing daemon (the whole grammar
 * in docs/stand-in.md):
 *
 *   rules  := rule { ";" rule }       rule := target [ "*" n ] ":" action
 *   target := what [ "{" fields "}" ] [ "@" feature ] [ "#" k ]
 *   what   := opcode | function | "*" opcode decimal or 0x-hex, a library
 *                                     function's name, or any opcode
 *   fields := name=value { "," name=value }
 *                                     only requests whose decoded field has
 *                                     the value (sap_id=7, tag=eth0); at most
 *                                     8 fields, values of at most 256 bytes
 *                                     without ; : # * @ { } , =
 *   "*n": the rule acts on n requests, then is spent; "@feature": only
 *   requests carrying that feature name; "#k": only the k-th request of it
 *   (with "*n": from the k-th on)
 *   action := undelivered             not delivered: -1, the daemon never sees it
 *           | status=N                the daemon answers N (decimal, 0x-hex or
 *                                     negative) and changes nothing; a direct
 *                                     query gets a reply without payload
 *           | lost                    the daemon acts, but no reply arrives
 *                                     (a request/response then returns -1)
 *           | short=N                 the reply (buffer or payload) is N bytes short
 *
 * e.g. MTS_SIM_FAULTS='4852#1:undelivered; 4858:status=0x5D000003; 3180:lost'.
 * Requests are counted per opcode (and function) from the rules' setting,
 * each attempt of a retried request included; the first matching rule that
 * is not spent acts. A value that does not follow the grammar is reported
 * on standard error and ends the process with exit status 2.
 * mts_sim_set_faults() replaces the rules (and restarts the counts): 0, or
 * -1 with the rules unchanged for a text that does not follow the grammar;
 * "" clears them. */
int mts_sim_set_faults(const char *rules);
/* Adds the rules after those in force, whose counts go on (a rule with
 * "*n" keeps what it has left): 0, or -1 with nothing added for a text that
 * does not follow the grammar or rules that would pass 1024 in all. */
int mts_sim_add_faults(const char *rules);

/* ---- Daemon settings ----------------------------------------------------- */

/* Adds or changes a trap whose status the trap status query reads. */
void mts_sim_set_trap_status(const char *trap_group, const char *trap_name, uint32_t status);
/* The four counter-cache values the daemon reports (default 60, 300, 1000, 5). */
void mts_sim_set_counter_cache(const uint32_t values[4]);
/* The change-time bytes the daemon reports (default: 8 bytes, 64-bit
 * big-endian seconds 1767225600). At most 1024 bytes are kept. */
void mts_sim_set_change_time(const void *bytes, uint32_t size);

/* ---- What the daemon holds ----------------------------------------------- */

/* Each of these returns a count, or 1/0 for "held"/"not held". */
uint32_t mts_sim_feature_count(void);
int mts_sim_feature_registered(const char *feature);
uint32_t mts_sim_sap_map_count(void);
/* The SAP mapped to (feature, tag), or 0 when there is no such map. */
int32_t mts_sim_sap_map(const char *feature, const char *tag);
uint32_t mts_sim_mib_count(void);
int mts_sim_mib_loaded(const char *mib_name);
/* 1 and the owner's two words in owner[] while the lock is held, else 0. */
int mts_sim_lock_owner(uint32_t owner[2]);
/* 1 when a system information record of info_type is held. */
int mts_sim_sys_info_held(uint32_t info_type);
/* How many times the user's passwords were updated. */
uint32_t mts_sim_password_updates(const char *user_name);
/* 1 when the user was reported as having no role. */
int mts_sim_user_without_role(const char *user_name);
/* Replies queued on an endpoint and not yet received. */
uint32_t mts_sim_queued_replies(mts_handle handle);
/* Requests the daemon received (delivered), valid or not. */
uint32_t mts_sim_handled_requests(void);
/* Requests that a knob kept from the daemon (each returned -1). */
uint32_t mts_sim_undelivered_requests(void);
/* Heart-beats sent to the system manager, failed ones included. */
uint32_t mts_sim_heartbeats(void);

#ifdef __cplusplus
}
#endif

#endif /* MTS_SIM_H */
