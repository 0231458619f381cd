/*
 * socket_feature: a feature as a process of its own, against snmpd-simd over
 * libmts_socket.so. It runs the steps given on its command line, one call
 * each, and prints one line per call with its status, so that several of
 * them can run at once against one daemon:
 *
 *   socket_feature [--socket PATH] [--as NAME] [--timed] STEP...
 *
 * Steps: register F, register_async F (the reply received with mts_recv and
 * parsed), deregister F, lock W0 W1, unlock W0 W1, lock_retry W0 W1 N
 * (retries a busy lock up to N times, 20 ms apart), map F TAG SAP, mib M,
 * trap GROUP NAME, counter_cache, change_time, passwd USER P1 P2,
 * sleep_ms N. It exits 0 when every call ran (whatever it returned), 2 for
 * a step it does not know.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mts_sim_status.h"
#include "mts_socket.h"
#include "snmpd_client.h"
#include "snmpd_client_status.h"

static const char *who = "feature";
static int timed = 0; /* --timed: each line shows how long its call took */
static struct timespec step_start;

/* The library's name of a status, else the simulated daemon's own, else "". */
static const char *status_name(int32_t s) {
    const char *name = snmp_status_name(s);
    if (name == NULL) name = mts_sim_own_status_name(s);
    return name != NULL ? name : "";
}

static void show(const char *call, int32_t status) {
    if (timed) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long ms = (now.tv_sec - step_start.tv_sec) * 1000L + (now.tv_nsec - step_start.tv_nsec) / 1000000L;
        printf("[%s] %-40s 0x%08x %-26s %5ld ms\n", who, call, (unsigned)status, status_name(status), ms);
    } else {
        printf("[%s] %-40s 0x%08x %s\n", who, call, (unsigned)status, status_name(status));
    }
    fflush(stdout);
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static uint32_t word(const char *s) { return (uint32_t)strtoul(s, NULL, 0); }

int main(int argc, char **argv) {
    const char *path = NULL;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (strcmp(argv[i], "--timed") == 0) {
            timed = 1;
            i -= 1;
        } else if (i + 1 >= argc)
            break;
        else if (strcmp(argv[i], "--socket") == 0)
            path = argv[i + 1];
        else if (strcmp(argv[i], "--as") == 0)
            who = argv[i + 1];
        else
            break;
    }
    const mts_handle h = mts_socket_open(path);
    if (h <= 0) {
        fprintf(stderr, "socket_feature: cannot open an endpoint (%d)\n", (int)h);
        return 1;
    }
    char call[160];
    for (; i < argc; ++i) {
        const char *step = argv[i];
        clock_gettime(CLOCK_MONOTONIC, &step_start);
        const int left = argc - i - 1;
        if (strcmp(step, "register") == 0 && left >= 1) {
            snprintf(call, sizeof call, "snmp_register_feature(\"%s\")", argv[i + 1]);
            const int32_t r = snmp_register_feature(h, argv[i + 1]);
            if (r == -1) printf("\n"); /* the library's ERROR line has no line end */
            show(call, r);
            i += 1;
        } else if (strcmp(step, "deregister") == 0 && left >= 1) {
            snprintf(call, sizeof call, "snmp_deregister_feature(\"%s\")", argv[i + 1]);
            show(call, snmp_deregister_feature(h, argv[i + 1]));
            i += 1;
        } else if (strcmp(step, "register_async") == 0 && left >= 1) {
            uint32_t token = 0;
            snprintf(call, sizeof call, "snmp_register_feature_async(\"%s\")", argv[i + 1]);
            const int32_t sent = snmp_register_feature_async(h, argv[i + 1], &token);
            show(call, sent);
            if (sent == 0) {
                mts_recv_opts opts = {{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
                mts_msg reply;
                const int32_t got = mts_recv(h, &reply, &opts);
                snprintf(call, sizeof call, "mts_recv(token %u)", (unsigned)token);
                show(call, got);
                if (got == 0) {
                    uint32_t status = 0;
                    const int32_t parsed = snmp_register_feature_async_parse_reply(&reply, &status);
                    mts_drop(h, &reply);
                    show("  parsed reply", parsed);
                    show("  daemon's status", (int32_t)status);
                }
            }
            i += 1;
        } else if ((strcmp(step, "lock") == 0 || strcmp(step, "unlock") == 0) && left >= 2) {
            const snmpd_lock_owner owner = {{word(argv[i + 1]), word(argv[i + 2])}};
            const int lock = strcmp(step, "lock") == 0;
            snprintf(call, sizeof call, "snmpd_conf_%s({%s, %s})", lock ? "lock" : "unlock", argv[i + 1],
                     argv[i + 2]);
            show(call, lock ? snmpd_conf_lock(h, &owner) : snmpd_conf_unlock(h, &owner));
            i += 2;
        } else if (strcmp(step, "lock_retry") == 0 && left >= 3) {
            const snmpd_lock_owner owner = {{word(argv[i + 1]), word(argv[i + 2])}};
            const long tries = strtol(argv[i + 3], NULL, 10);
            snprintf(call, sizeof call, "snmpd_conf_lock({%s, %s})", argv[i + 1], argv[i + 2]);
            int32_t r = snmpd_conf_lock(h, &owner);
            show(call, r);
            long busy = 0;
            while ((uint32_t)r == 0x5D000003u && ++busy < tries) {
                pause_ms(20);
                r = snmpd_conf_lock(h, &owner);
            }
            if (busy > 0) {
                snprintf(call, sizeof call, "  ... retried %ld times, then", busy);
                show(call, r);
            }
            i += 3;
        } else if (strcmp(step, "map") == 0 && left >= 3) {
            snprintf(call, sizeof call, "snmp_register_proto_instance_sap_map(%s)", argv[i + 2]);
            show(call, snmp_register_proto_instance_sap_map(h, argv[i + 1], argv[i + 2],
                                                            (int32_t)strtol(argv[i + 3], NULL, 0)));
            i += 3;
        } else if (strcmp(step, "mib") == 0 && left >= 1) {
            snprintf(call, sizeof call, "snmp_load_asap_mib(\"%s\")", argv[i + 1]);
            show(call, snmp_load_asap_mib(h, argv[i + 1]));
            i += 1;
        } else if (strcmp(step, "trap") == 0 && left >= 2) {
            uint32_t status = 0;
            snprintf(call, sizeof call, "snmp_get_trap_status(\"%s\")", argv[i + 2]);
            const int32_t r = snmp_get_trap_status(h, argv[i + 1], argv[i + 2], &status);
            show(call, r);
            if (r == 0) printf("[%s]   trap status %u\n", who, (unsigned)status);
            i += 2;
        } else if (strcmp(step, "counter_cache") == 0) {
            snmp_counter_cache_params p;
            memset(&p, 0, sizeof p);
            const int32_t r = snmp_get_counter_cache_params(h, &p);
            show("snmp_get_counter_cache_params()", r);
            if (r == 0)
                printf("[%s]   counter cache %u %u %u %u\n", who, (unsigned)p.value[0], (unsigned)p.value[1],
                       (unsigned)p.value[2], (unsigned)p.value[3]);
        } else if (strcmp(step, "change_time") == 0) {
            unsigned char t[8];
            const int32_t r = snmp_get_mgmt_conf_last_change_time(h, t, sizeof t);
            show("snmp_get_mgmt_conf_last_change_time()", r);
            if (r == 0)
                printf("[%s]   change time %02x%02x%02x%02x%02x%02x%02x%02x\n", who, t[0], t[1], t[2], t[3], t[4],
                       t[5], t[6], t[7]);
        } else if (strcmp(step, "passwd") == 0 && left >= 3) {
            snprintf(call, sizeof call, "snmp_update_user_passwd(\"%s\", ***, ***)", argv[i + 1]);
            show(call, snmp_update_user_passwd(h, argv[i + 1], argv[i + 2], argv[i + 3]));
            i += 3;
        } else if (strcmp(step, "sleep_ms") == 0 && left >= 1) {
            pause_ms(strtol(argv[i + 1], NULL, 10));
            i += 1;
        } else {
            fprintf(stderr, "socket_feature: unknown step %s\n", step);
            return 2;
        }
    }
    fflush(stdout);
    mts_socket_close(h);
    return 0;
}
