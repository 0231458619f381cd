// Coverage-guided fuzzing of every exported function against a hostile
// transport.
//
// This program defines the nine transport functions itself; they interpose
// on the symbols that libsnmpd_client.so leaves undefined. Everything they
// answer comes from the fuzz input: each call's result, reply buffers of any
// size and content (or none), tokens (0 included), reply payloads and their
// sizes, heart-beat results. One input is a series of operations; each
// operation picks a function, its arguments (string lengths around every
// field bound, null pointers where the function tests them, sap_id,
// info_type, lock, size) and runs it once.
//
// After each call an independent model of the function replays the calls
// that reached the transport and checks, besides the absence of a crash
// (AddressSanitizer, UndefinedBehaviorSanitizer):
//   - the order and arguments of every exchange, heart-beat and drop;
//   - the request record's bytes, as the transport saw them at call time;
//   - the returned status, exactly;
//   - every reply buffer handed back is freed exactly once during the call,
//     except after 0x40490002 in the trap status query, where it must not be
//     touched; the library's own allocations (the role notice's record,
//     nothing else) are counted and must be freed too;
//   - every message record the transport filled is dropped exactly on the
//     paths the rules give, once, in order; no record is read after its drop;
//   - the caller's records hold what they must, and are untouched on the
//     paths that promise it;
//   - standard output holds exactly the lines the path prints.
//
// The pieces, in fuzz/transport/: the input reader (fuzz_input), the
// hostile transport (hostile_transport), the capture of standard output
// (stdout_capture), the model (model) and the operations by family
// (ops_registration, ops_services, ops_direct_queries).
//
// Frees are observed through the sanitizer allocator's free hook
// (__sanitizer_install_malloc_and_free_hooks): every free() in the process
// passes through it while a call runs, so a buffer the library never freed
// shows as a count of 0 right after the call, not only at exit, and a second
// free as a count of 2 (ASan stops on it first).
#include <cstddef>
#include <cstdint>

#include "transport/fuzz_input.hpp"
#include "transport/hostile_transport.hpp"
#include "transport/operations.hpp"
#include "transport/stdout_capture.hpp"

namespace transport_fuzz {
namespace {

void run_operation() {
    const std::uint8_t op = in->u8() % 25;
    const auto h = static_cast<mts_handle>(0x100 + in->u8());
    switch (op) {
        case 0: op_parse_reply(h, true); break;
        case 1: op_parse_reply(h, false); break;
        case 2: op_register_feature(h); break;
        case 3: op_register_feature_async(h); break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8: op_deregister(h, op - 4); break;
        case 9:
        case 10:
        case 11:
        case 12: op_sap_map(h, op - 9); break;
        case 13: op_asap_mib(h, true); break;
        case 14: op_asap_mib(h, false); break;
        case 15: op_trap_status(h); break;
        case 16: op_sys_info(h, false); break;
        case 17: op_sys_info(h, true); break;
        case 18: op_update_user_passwd(h); break;
        case 19: op_role_notice(h); break;
        case 20:
        case 21:
        case 22: op_conf_lock(h, op - 20); break;
        case 23: op_direct(h, true); break;
        default: op_direct(h, false); break;
    }
}

}  // namespace
}  // namespace transport_fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    transport_fuzz::start_transport();
    transport_fuzz::capture_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    transport_fuzz::input source(data, size);
    transport_fuzz::in = &source;
    // Several operations per input: state left over by one call (a record,
    // a buffer) would show in the next.
    for (int ops = 0; ops < 6 && (ops == 0 || !source.empty()); ++ops) transport_fuzz::run_operation();
    transport_fuzz::in = nullptr;
    return 0;
}
