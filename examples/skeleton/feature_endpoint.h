/*
 * feature_endpoint.h - the one call of a feature that is not the library's:
 * opening its message endpoint. The feature's main (feature_main.c) is the
 * same everywhere; the file that defines this function is chosen where the
 * program is built:
 *
 *   endpoint_host.c   development hosts and the target under qemu:
 *                     mts_socket_open(NULL), answered by whichever host
 *                     transport the loader binds (libmts_socket.so, or
 *                     libmts_standin.so preloaded or linked instead)
 *   (the box's own)   the platform opens the endpoint by its own call,
 *                     declared by its own headers: not part of this project
 */
#ifndef FEATURE_ENDPOINT_H
#define FEATURE_ENDPOINT_H

#include "snmpd_client.h"

/* A positive handle, or a negative result: the endpoint cannot be opened. */
mts_handle feature_open_endpoint(void);
void feature_close_endpoint(mts_handle handle);

#endif /* FEATURE_ENDPOINT_H */
