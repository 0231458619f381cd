// The feature the tracer's tests trace: every exported call once, with
// values of its own that the tests (test_*.py) find in each output,
// then replies cut short in scripted mode. It prints each call's status
// and, at the end, the stand-in's call log, so that the test sees that
// results, reply buffers and what reached the transport are the same with
// the tracer and without it.
//
//   trace_calls              the table of calls
//   trace_calls --threads N  N threads, each on its own handle, registering,
//                            locking, unlocking and deregistering ROUNDS times
//   trace_calls --fork       registers, forks a child that registers too,
//                            and waits for it (a traced process's children)
//   trace_calls --unanswered registers asynchronously and never receives
//                            the reply, then exits
//   trace_calls --abrupt     the same, then ends with _exit: no exit handler
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "mts_transport.h"
#include "snmpd_client.h"

namespace {

constexpr mts_handle handle = 7;
constexpr int rounds = 25;

void show(const char* call, std::int32_t status) {
    std::printf("%-44s 0x%08x\n", call, static_cast<unsigned>(status));
}

// Receives the asynchronous reply that carries `token` and reads its status.
void receive_async(const char* what, std::uint32_t token, bool feature) {
    mts_msg reply{};
    mts_recv_opts opts{};
    opts.word[3] = token;
    const std::int32_t got = mts_recv(handle, &reply, &opts);
    show(what, got);
    if (got < 0) return;
    if (feature) {
        std::uint32_t status = 0xFFFFFFFFu;
        show("  snmp_register_feature_async_parse_reply",
             snmp_register_feature_async_parse_reply(&reply, &status));
        show("  status", static_cast<std::int32_t>(status));
    } else {
        show("  snmp_proto_sap_map_parse_reply", snmp_proto_sap_map_parse_reply(&reply));
    }
    mts_drop(handle, &reply);
}

void simulated_calls() {
    mts_sim::set_trap_status("trace-group", "traceTrap", 77);
    mts_sim::set_counter_cache({11, 22, 33, 44});
    mts_sim::set_change_time({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});

    show("snmp_register_feature", snmp_register_feature(handle, "trace-feature"));
    std::uint32_t token = 0;
    show("snmp_register_feature_async", snmp_register_feature_async(handle, "trace-async", &token));
    receive_async("mts_recv feature reply", token, true);
    show("snmp_register_proto_instance_sap_map",
         snmp_register_proto_instance_sap_map(handle, "trace-feature", "isis-7", 4711));
    show("snmp_register_proto_sap_map_async",
         snmp_register_proto_sap_map_async(handle, "trace-feature", "isis-8", 4712, &token));
    receive_async("mts_recv sap map reply", token, false);
    show("snmp_load_asap_mib", snmp_load_asap_mib(handle, "TRACE-MIB"));
    std::uint32_t trap = 0;
    show("snmp_get_trap_status", snmp_get_trap_status(handle, "trace-group", "traceTrap", &trap));
    show("  trap status", static_cast<std::int32_t>(trap));

    const snmpd_lock_owner owner{{0xCAFE0001u, 0x0BADF00Du}};
    show("snmpd_conf_lock", snmpd_conf_lock(handle, &owner));

    snmp_sys_info info{};
    info.info_type = 2;
    std::memcpy(info.data, "trace-sys-info", 14);
    show("snmp_set_sys_info", snmp_set_sys_info(handle, &info));
    // The read sends the record as it stands: info_type as the daemon reads it.
    snmp_sys_info read{};
    read.info_type = htonl(2);
    show("snmp_get_sys_info", snmp_get_sys_info(handle, &read));
    show("  info_type", static_cast<std::int32_t>(read.info_type));

    show("snmp_update_user_passwd",
         snmp_update_user_passwd(handle, "trace-user", "Pa55word-One!", "Pa55word-Two!"));
    show("snmp_if_common_role_user_not_assigned", snmp_if_common_role_user_not_assigned("role-less", handle));

    snmp_counter_cache_params params{};
    show("snmp_get_counter_cache_params", snmp_get_counter_cache_params(handle, &params));
    std::printf("  counters %u %u %u %u\n", params.value[0], params.value[1], params.value[2], params.value[3]);
    unsigned char when[8] = {};
    show("snmp_get_mgmt_conf_last_change_time", snmp_get_mgmt_conf_last_change_time(handle, when, sizeof when));

    show("snmpd_conf_unlock", snmpd_conf_unlock(handle, &owner));
    show("snmp_unload_asap_mib", snmp_unload_asap_mib(handle, "TRACE-MIB"));
    show("snmp_deregister_proto_instance_sap_map",
         snmp_deregister_proto_instance_sap_map(handle, "trace-feature", "isis-7"));
    show("snmp_force_deregister_feature", snmp_force_deregister_feature(handle, "trace-feature"));
}

// Replies shorter than their records, from the scripted stand-in.
void short_replies() {
    mts_standin::reset();
    mts_standin::push_req_resp({0, mts_standin::bytes(4, 0xEE)});
    std::uint32_t trap = 0x5A5A5A5Au;
    show("snmp_get_trap_status (4-byte reply)", snmp_get_trap_status(handle, "trace-group", "shortTrap", &trap));
    mts_msg cut = mts_standin::make_message(mts_standin::bytes(4, 0xEE));
    show("snmp_proto_sap_map_parse_reply (4 bytes)", snmp_proto_sap_map_parse_reply(&cut));
    mts_drop(handle, &cut);
    mts_msg none = mts_standin::make_message(std::nullopt);
    show("snmp_proto_sap_map_parse_reply (none)", snmp_proto_sap_map_parse_reply(&none));
    mts_drop(handle, &none);
    // Full fields of bytes that each print as an escape: the longest line.
    const std::string group(63, '\x01');
    const std::string name(255, '\x7F');
    show("snmp_get_trap_status (escaped names)",
         snmp_get_trap_status(handle, group.c_str(), name.c_str(), &trap));
}

// The edges of the capture format, through the transport directly: strings
// at and past the 256 bytes a capture keeps, strings of bytes that each
// print as an escape (a JSON line that does not fit even abridged),
// receive options with every bit of their words used, and a password
// record sent with mts_send and received as its answer (zeroed in a
// capture like the library's).
void capture_edges() {
    mts_standin::reset();
    unsigned char payload[5] = {1, 2, 3, 4, 5};
    std::uint32_t length = sizeof payload;
    const std::string full(256, 'a');
    const std::string longer(300, 'b');
    const std::string escaped(256, '\x01');
    show("cmi_req_resp (a 256-byte string)",
         cmi_req_resp(77, 3, payload, nullptr, &length, full.c_str(), "x", 28, handle, 5));
    show("cmi_req_resp (a 300-byte string)",
         cmi_req_resp(77, 3, payload, nullptr, &length, "y", longer.c_str(), 28, handle, 5));
    show("cmi_req_resp (two strings of escapes, unknown record)",
         cmi_req_resp(77, 3, payload, nullptr, &length, escaped.c_str(), escaped.c_str(), 28, handle, 5));
    std::vector<unsigned char> trap(848, 0);
    trap[3] = 29;
    std::memcpy(trap.data() + 76, "edgeTrap", 8);
    length = static_cast<std::uint32_t>(trap.size());
    show("cmi_req_resp (two strings of escapes, trap query)",
         cmi_req_resp(4858, 1, trap.data(), nullptr, &length, escaped.c_str(), escaped.c_str(), 28, handle, 5));

    mts_recv_opts opts{};
    const std::uint32_t words[10] = {0x00800000u, 0x01000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                     0xDEADBEEFu, 0x00FFFFFFu, 0xFF000000u, 0x00000001u, 0x87654321u};
    std::memcpy(opts.word, words, sizeof words);
    mts_msg msg{};
    show("mts_recv (wide option words)", mts_recv(handle, &msg, &opts));

    std::vector<unsigned char> passwd(4832, 0);
    std::memcpy(passwd.data(), "send-user", 9);
    std::memcpy(passwd.data() + 32, "Pa55word-One!", 13);
    std::memcpy(passwd.data() + 113, "Pa55word-Two!", 13);
    const mts_addr daemon{0xFE000000u, 28};
    mts_msg sent{};
    show("mts_send (a password record)",
         mts_send(handle, &daemon, 1811, passwd.data(), static_cast<std::uint32_t>(passwd.size()), &sent, 0, 0));
    // The same record received as the answer to that query: its passwords
    // are zeroed in a capture as the sent ones are.
    const std::uint32_t token = mts_rr_token_get(&sent);
    mts_drop(handle, &sent);
    std::memcpy(passwd.data(), "recv-user", 9);
    mts_standin::push_recv({0, passwd, std::nullopt, token});
    mts_recv_opts by_token{};
    by_token.word[3] = token;
    mts_msg received{};
    show("mts_recv (a password record)", mts_recv(handle, &received, &by_token));
    show("  mts_payload_size", static_cast<std::int32_t>(mts_payload_size(&received)));
    show("  mts_payload_get", mts_payload_get(&received) != nullptr ? 1 : 0);
    mts_drop(handle, &received);
}

// What reached the transport, for comparison with an untraced run.
void print_call_log() {
    std::printf("call log\n");
    for (const mts_standin::call& c : mts_standin::calls()) {
        std::printf("  %s opcode=%u kind=%u length=%u timeout=%u sap=%u result=%lld payload=",
                    mts_standin::name(c.function), c.opcode, c.op_kind, c.length, c.timeout, c.sap,
                    static_cast<long long>(c.result));
        for (unsigned char b : c.payload) std::printf("%02x", b);
        std::printf("\n");
    }
}

void* thread_rounds(void* arg) {
    const mts_handle h = *static_cast<const mts_handle*>(arg);
    const std::string name = "thread-feature-" + std::to_string(h);
    const snmpd_lock_owner owner{{static_cast<std::uint32_t>(h), 0}};
    for (int i = 0; i < rounds; ++i) {
        (void)snmp_register_feature(h, name.c_str());
        (void)snmpd_conf_lock(h, &owner);
        (void)snmpd_conf_unlock(h, &owner);
        (void)snmp_deregister_feature(h, name.c_str());
    }
    return nullptr;
}

int forked() {
    show("snmp_register_feature (parent)", snmp_register_feature(handle, "parent-feature"));
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        show("snmp_register_feature (child)", snmp_register_feature(handle, "child-feature"));
        // _exit flushes nothing: a line lost here fails the parent's wait.
        _exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    return 0;
}

// An asynchronous registration whose reply is never received.
int unanswered(bool abrupt) {
    show("snmp_register_feature", snmp_register_feature(handle, "waiting-feature"));
    std::uint32_t token = 0;
    show("snmp_register_feature_async", snmp_register_feature_async(handle, "waiting-peer", &token));
    if (std::fflush(stdout) != 0) return 1;
    if (abrupt) _exit(0);
    return 0;
}

int threads(int n) {
    const auto count = static_cast<std::size_t>(n);
    std::vector<pthread_t> ids(count);
    std::vector<mts_handle> handles(count);
    for (std::size_t i = 0; i < count; ++i) {
        handles[i] = static_cast<mts_handle>(100 + i);
        if (pthread_create(&ids[i], nullptr, thread_rounds, &handles[i]) != 0) return 1;
    }
    for (pthread_t t : ids) pthread_join(t, nullptr);
    std::printf("threads %d rounds %d\n", n, rounds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) {
        const std::string_view text = argv[2];
        int n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (error != std::errc{} || end != text.data() + text.size() || n < 1) return 2;
        return threads(n);
    }
    if (argc == 2 && std::strcmp(argv[1], "--fork") == 0) return forked();
    if (argc == 2 && std::strcmp(argv[1], "--unanswered") == 0) return unanswered(false);
    if (argc == 2 && std::strcmp(argv[1], "--abrupt") == 0) return unanswered(true);
    if (argc != 1) return 2;
    simulated_calls();
    const std::size_t simulated = mts_standin::calls().size();
    std::printf("simulated calls %zu\n", simulated);
    print_call_log();
    short_replies();
    print_call_log();
    capture_edges();
    print_call_log();
    return 0;
}
