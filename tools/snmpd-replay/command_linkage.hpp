// Which transport a command will take, asked of the dynamic loader before
// the command runs, so that a command that cannot replay is refused
// before it talks to anything.
#pragma once

#include <string>

namespace snmpd_replay {

enum class linkage {
    stand_in,          // libmts_standin.so is among what the loader would load
    socket_transport,  // libmts_socket.so is (and the stand-in is not): the stand-in, preloaded, takes its place
    other_transport,   // the client library is, with another transport (the platform's)
    unknown,           // not a dynamically linked program of this machine (a script, an emulator, ...)
};

struct command_linkage {
    linkage kind = linkage::unknown;
    std::string transport;  // socket_transport: the path the loader would load it from
    // socket_transport: the stand-in beside it (the two host transports are
    // installed, and built, side by side); empty when none is there.
    std::string stand_in;
};

// Resolves `program` as execvp does (PATH when it has no '/'), and when it
// is a dynamically linked ELF program for this machine's own loader, lists
// what that loader would load for it (`LOADER --list PROGRAM`, which loads
// nothing of the program's code and runs none; bounded in time and
// output), in this process's environment (LD_LIBRARY_PATH, LD_PRELOAD).
// `stand_in_file` is the stand-in's file name (its SONAME).
command_linkage linkage_of(const char* program, const char* stand_in_file);

}  // namespace snmpd_replay
