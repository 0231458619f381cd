// Opening the files the host tools read and write, the one safe way: an
// output is never reached through a symbolic link, never another user's,
// never a FIFO or device that would block the program or swallow what is
// written; an input is a regular file, and a FIFO is refused rather than
// waited on. Plain C library underneath (no exceptions, no allocation), so
// that a preloaded library can use it.
#pragma once

#include <cstddef>

#pragma GCC visibility push(hidden)

namespace snmpd::host {

// Why a file was refused, one short line without the path ("a symbolic
// link, not followed", "owned by another user (uid 1001)", "a FIFO, not a
// regular file", or the system's reason).
struct file_refusal {
    char reason[128];
};

enum class output_mode : unsigned char {
    truncate,  // the file starts empty
    append,    // what is written goes after what the file holds
};

// Opens `path` for writing: O_NOFOLLOW, O_CLOEXEC and O_NONBLOCK (a FIFO
// without a reader is refused at once, not waited for), created with mode
// 0600. Refused unless it is a regular file owned by this process's
// effective user; an existing file is truncated only once that is checked,
// so another user's file is never emptied. The descriptor, or -1 with the
// reason in *why (when given).
int open_output_file(const char* path, output_mode mode, file_refusal* why);

// The same, and a character device is kept too (/dev/null, a terminal: no
// owner or size of its own to check), for an output that may be one, as
// the tracer's may.
int open_output_file_or_device(const char* path, output_mode mode, file_refusal* why);

// Opens `path` for reading: O_CLOEXEC and O_NONBLOCK (a FIFO is not waited
// on), refused unless it is a regular file. The descriptor, blocking again,
// or -1 with the reason in *why (when given).
int open_input_file(const char* path, file_refusal* why);

}  // namespace snmpd::host

#pragma GCC visibility pop
