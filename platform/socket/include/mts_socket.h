/*
 * mts_socket.h - the socket transport for development hosts.
 *
 * libmts_socket.so defines the nine transport functions of mts_transport.h
 * over an AF_UNIX SOCK_SEQPACKET socket to snmpd-simd, the simulated daemon
 * run as a process. A feature links it instead of libmts_standin.so and
 * changes nothing else; it only has to open its endpoint first.
 *
 * Time-outs are counted in units of one second; the environment variable
 * MTS_SOCKET_TIME_UNIT_MS sets another unit (in milliseconds), so that a
 * test runs a time-out of 20 in 200 ms with MTS_SOCKET_TIME_UNIT_MS=10.
 * MTS_SOCKET_DEBUG=1 makes it say on stderr what it tried and why it failed.
 *
 * libmts_standin.so defines these two functions as well, in-process (the
 * path is not used): a program linked with this transport runs unchanged
 * on the stand-in preloaded (LD_PRELOAD=libmts_standin.so.1).
 */
#ifndef MTS_SOCKET_H
#define MTS_SOCKET_H

#include "mts_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens an endpoint to the daemon listening on path; null means the default
 * path: $SNMPD_SIM_SOCKET, else $XDG_RUNTIME_DIR/snmpd-sim.sock, else
 * /tmp/snmpd-sim-<uid>/sock. No daemon needs to be running: the handle
 * connects on first use and reconnects when needed. Returns a positive
 * handle, -EINVAL or -ENAMETOOLONG for a path that cannot be used, -EMFILE
 * when no handle is left. The handle opened last is where sysmgr_heartbeat
 * sends the process's heart-beats. */
mts_handle mts_socket_open(const char *path);

/* Closes the endpoint: 0, or -EBADF for a handle that is not open. Calls
 * still waiting on it return as if the connection had dropped. */
int mts_socket_close(mts_handle handle);

#ifdef __cplusplus
}
#endif

#endif /* MTS_SOCKET_H */
