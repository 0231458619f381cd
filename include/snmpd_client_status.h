/*
 * snmpd_client_status.h - the names of the library's status codes.
 *
 * The one table of names: snmp_status_name() for C, snmpd::name() of
 * snmpd_client.hpp for C++, and the host tools' decoder all expand
 * SNMP_STATUS_NAMES. Static inline over the codes of snmpd_client.h: it adds
 * no symbol to libsnmpd_client.so and needs no transport declarations.
 * C99 or later, or C++.
 */
#ifndef SNMPD_CLIENT_STATUS_H
#define SNMPD_CLIENT_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include "snmpd_client.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every library status, as X(CODE): the name of a status is the spelling of
 * its macro. 3 is named SNMP_STATUS_NO_PAYLOAD, though a daemon may mean
 * something else by 3. */
/* NOLINTBEGIN(cppcoreguidelines-macro-usage): one list that C, C++ and
 * constant expressions all expand. */
#define SNMP_STATUS_NAMES(X)            \
    X(SNMP_STATUS_SUCCESS)              \
    X(SNMP_STATUS_INVALID_ARGUMENT)     \
    X(SNMP_STATUS_NO_RESPONSE)          \
    X(SNMP_STATUS_PASSWD_TOO_LONG)      \
    X(SNMP_STATUS_PASSWD_TOO_SHORT)     \
    X(SNMP_STATUS_NO_USER_NAME)         \
    X(SNMP_STATUS_NOT_DELIVERED)        \
    X(SNMP_STATUS_NO_LOCK_OWNER)        \
    X(SNMP_STATUS_INVALID_REGISTRATION) \
    X(SNMP_STATUS_NO_MEMORY)            \
    X(SNMP_STATUS_FAILED)               \
    X(SNMP_STATUS_NO_PAYLOAD)

/* One case of a switch over a status: its value returns its name. */
#define SNMP_STATUS_NAME_CASE(code) \
    case code: return #code;
/* NOLINTEND(cppcoreguidelines-macro-usage) */

/* The C name of a library status ("SNMP_STATUS_NOT_DELIVERED"), or null for
 * a value of the transport or the daemon. */
static inline const char *snmp_status_name(int32_t status) {
    switch (status) {
        SNMP_STATUS_NAMES(SNMP_STATUS_NAME_CASE)
        default: return NULL; /* NOLINT(modernize-use-nullptr): a C header */
    }
}

#ifdef __cplusplus
}
#endif

#endif /* SNMPD_CLIENT_STATUS_H */
