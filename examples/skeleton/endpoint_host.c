/*
 * The feature's endpoint on a development host (and the target under
 * qemu): one call for every host transport. Linked with libmts_socket.so it
 * reaches snmpd-simd at $SNMPD_SIM_SOCKET (else the default path); with
 * LD_PRELOAD=libmts_standin.so.1 the same call opens an in-process
 * endpoint on the stand-in (simulated, scripted, or replaying a capture
 * under snmpd-replay check), and the program is not rebuilt.
 */
#include <stddef.h>

#include "feature_endpoint.h"
#include "mts_socket.h"

mts_handle feature_open_endpoint(void) { return mts_socket_open(NULL); }

void feature_close_endpoint(mts_handle handle) { (void)mts_socket_close(handle); }
