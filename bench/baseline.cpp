// Baselines: each exported function's unavoidable work written the most
// direct way - zero-fill and fill a record of the same size on the stack,
// pass it to the same transport call, read, free and drop what the reply
// requires. The work the system's rules add for safety is included as
// well (payload size of a parsed reply, allocation size of a reply buffer,
// wiping the password record), since any implementation must do it.
//
// Built as a shared library with the library's own flags, so that both
// sides pay the same call mechanics: into a shared object, and from there
// to the transport bound at load time.
#include "baseline.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <string.h>  // explicit_bzero, strnlen

#include <cstdlib>
#include <cstring>

namespace {

// Sends the same kinds of records as compact C++ functions, where one function serves several
// operations through kind, force or counters parameters. Fill helpers zero a stack record and
// place names and big-endian words in it; the record then goes to cmi_req_resp for an immediate
// result or to cmi_send_request for a token. Where a reply buffer comes back, its size is measured
// before it is read, and it is freed here. Results are mostly the transport's own, without retries
// or printed messages.
constexpr mts_addr request_destination{0xFE000000u, 28};
constexpr mts_addr query_destination{0xFE000001u, 28};

void store_be32(void* p, std::uint32_t v) {
    // Swapping first and copying with memcpy allows any alignment, which rec + 74 needs. On a
    // big-endian host htonl changes nothing.
    v = htonl(v);
    std::memcpy(p, &v, 4);
}
std::uint32_t load_be32(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

// Taking the array by reference fixes its length at compile time, so sizeof rec is 260 here and
// not the size of a pointer.
void fill_feature(unsigned char (&rec)[260], const char* name, bool force) {
    std::memset(rec, 0, sizeof rec);
    // strncpy stops at 254 bytes and adds no terminator to a name that long; the zeros already at
    // 254 and 255 end it.
    std::strncpy(reinterpret_cast<char*>(rec), name, 254);
    if (force) store_be32(rec + 256, 1);
}

void fill_sap_map(unsigned char (&rec)[848], const char* f, const char* t, std::int32_t sap_id) {
    std::memset(rec, 0, sizeof rec);
    store_be32(rec, 4);
    // Copies at most 32 bytes into a field of 33 (8 to 40, then 41 to 73 for the second), so the
    // memset leaves a terminator after each string.
    std::memcpy(rec + 8, f, strnlen(f, 32));
    std::memcpy(rec + 41, t, strnlen(t, 32));
    store_be32(rec + 74, static_cast<std::uint32_t>(sap_id));
}

}  // namespace

extern "C" BASELINE_API std::int32_t base_parse_feature(const mts_msg* reply, std::uint32_t* status) {
    const void* p = mts_payload_get(reply);
    // The word read below ends at byte 12, so a shorter payload is turned away with 3 before it is
    // touched.
    if (p == nullptr || mts_payload_size(reply) < 12) return 3;
    *status = load_be32(static_cast<const unsigned char*>(p) + 8);
    return 0;
}

extern "C" BASELINE_API std::int32_t base_parse_sap(const mts_msg* reply) {
    const void* p = mts_payload_get(reply);
    if (p == nullptr || mts_payload_size(reply) < 12) return 3;
    // The cast keeps the bit pattern, so a reply word with its top bit set comes back negative.
    return static_cast<std::int32_t>(load_be32(static_cast<const unsigned char*>(p) + 8));
}


// Makes a single attempt and returns its result. The heartbeat follows the request whatever the
// outcome, and its own result is not used.
extern "C" BASELINE_API std::int32_t base_register_feature(mts_handle h, const char* name) {
    unsigned char rec[260];
    fill_feature(rec, name, false);
    std::uint32_t len = sizeof rec;
    const std::int32_t r = cmi_req_resp(4852, 3, rec, nullptr, &len, "", "", 28, h, 20);
    sysmgr_heartbeat(0);
    return r;
}

// Serves registration and deregistration alike: the synchronous functions here send 3 for the
// first and 4 for the second. The token pointer must be valid, since it is written on every
// successful send.
extern "C" BASELINE_API std::int32_t base_feature_async(mts_handle h, const char* name, std::uint32_t kind, bool force, std::uint32_t* token) {
    unsigned char rec[260];
    fill_feature(rec, name, force);
    mts_msg msg;
    if (cmi_send_request(4852, kind, rec, sizeof rec, "", "", &request_destination, h, &msg) == -1) return -1;
    *token = mts_rr_token_get(&msg);
    // The message is released only after its token has been copied out.
    mts_drop(h, &msg);
    return 0;
}

extern "C" BASELINE_API std::int32_t base_deregister_sync(mts_handle h, const char* name, bool force) {
    unsigned char rec[260];
    fill_feature(rec, name, force);
    std::uint32_t len = sizeof rec;
    return cmi_req_resp(4852, 4, rec, nullptr, &len, "", "", 28, h, 10);
}


// For a deregistration the caller passes the id to be placed in the record too; no argument is
// tested or replaced here.
extern "C" BASELINE_API std::int32_t base_sap_map_sync(mts_handle h, const char* feature, const char* tag, std::uint32_t kind, std::int32_t sap_id) {
    unsigned char rec[848];
    fill_sap_map(rec, feature, tag, sap_id);
    std::uint32_t len = sizeof rec;
    return cmi_req_resp(4858, kind, rec, nullptr, &len, "", "", 28, h, 10);
}

extern "C" BASELINE_API std::int32_t base_sap_map_async(mts_handle h, const char* feature, const char* tag, std::uint32_t kind, std::int32_t sap_id, std::uint32_t* token) {
    unsigned char rec[848];
    fill_sap_map(rec, feature, tag, sap_id);
    mts_msg msg;
    // On -1 the message is left alone: no token is read from it and nothing is dropped.
    if (cmi_send_request(4858, kind, rec, sizeof rec, "", "", &request_destination, h, &msg) == -1) return -1;
    *token = mts_rr_token_get(&msg);
    mts_drop(h, &msg);
    return 0;
}

extern "C" BASELINE_API std::int32_t base_asap_mib(mts_handle h, const char* mib, std::uint32_t kind) {
    unsigned char rec[848];
    std::memset(rec, 0, sizeof rec);
    std::strncpy(reinterpret_cast<char*>(rec) + 8, mib, 32);
    // The word 45 at the start tells this record apart from those of fill_sap_map, which start
    // with 4 and go out under the same 4858.
    store_be32(rec, 45);
    std::uint32_t len = sizeof rec;
    return cmi_req_resp(4858, kind, rec, nullptr, &len, "", "", 28, h, 20);
}

extern "C" BASELINE_API std::int32_t base_trap_status(mts_handle h, const char* trap_group, const char* trap_name, std::uint32_t* status) {
    unsigned char rec[848];
    std::memset(rec, 0, sizeof rec);
    // The limits 63 and 255 are one below the field sizes, 64 bytes from 12 and 256 bytes from 76,
    // so the zero fill ends both strings.
    std::strncpy(reinterpret_cast<char*>(rec) + 12, trap_group, 63);
    std::strncpy(reinterpret_cast<char*>(rec) + 76, trap_name, 255);
    store_be32(rec, 29);
    std::uint32_t len = sizeof rec;
    void* resp = nullptr;
    const std::int32_t r = cmi_req_resp(4858, 1, rec, &resp, &len, nullptr, nullptr, 28, h, 10);
    // With this result the pointer is not examined or freed at all.
    if (r == 0x40490002) return r;
    if (resp != nullptr) {
        // The status is the last word of the 848-byte reply, at 844, so the block must be at least
        // that large. The free below runs whether or not the status could be read.
        if (r == 0 && malloc_usable_size(resp) >= sizeof rec) *status = load_be32(static_cast<unsigned char*>(resp) + 844);
        std::free(resp);
    }
    return r;
}

extern "C" BASELINE_API std::int32_t base_get_sys_info(mts_handle h, snmp_sys_info* info) {
    std::uint32_t len = sizeof *info;
    void* resp = nullptr;
    const std::int32_t r = cmi_req_resp(1812, 1, info, &resp, &len, nullptr, nullptr, 28, h, 4);
    if (r != 0 || resp == nullptr || malloc_usable_size(resp) < sizeof *info) {
        // Freeing a null pointer does nothing, so the three conditions can share this exit.
        std::free(resp);
        return r;
    }
    std::memcpy(info, resp, sizeof *info);
    std::free(resp);
    // Must follow the copy, because it converts the first word of the received data inside the
    // caller's structure.
    const std::uint32_t t = load_be32(info);  // big-endian to host order, in place
    std::memcpy(info, &t, 4);
    return 0;
}

extern "C" BASELINE_API std::int32_t base_set_sys_info(mts_handle h, snmp_sys_info* info) {
    std::uint32_t t;
    std::memcpy(&t, info, 4);
    // Tested in host order, before the swap. The values 0, 1 and 2 pass; anything larger returns
    // without a transport call and without changing the structure.
    if (t > 2) return 0x40490001;
    store_be32(info, t);
    std::uint32_t len = sizeof *info;
    void* resp = nullptr;
    const std::int32_t r = cmi_req_resp(1812, 3, info, &resp, &len, nullptr, nullptr, 28, h, 4);
    // A reply buffer is not read, only released; if none came, the pointer is still null and this
    // has no effect.
    std::free(resp);
    return r;
}

extern "C" BASELINE_API std::int32_t base_update_user_passwd(mts_handle h, const char* user, const char* passwd1, const char* passwd2) {
    unsigned char rec[4832];
    std::memset(rec, 0, sizeof rec);
    std::strcpy(reinterpret_cast<char*>(rec), user);
    std::strcpy(reinterpret_cast<char*>(rec) + 32, passwd1);
    std::strcpy(reinterpret_cast<char*>(rec) + 113, passwd2);
    std::uint32_t len = sizeof rec;
    void* resp = nullptr;
    const std::int32_t r = cmi_req_resp(1811, 3, rec, &resp, &len, nullptr, nullptr, 28, h, 4);
    std::free(resp);
    // Required of the call: the passwords do not outlive it on the stack.
    explicit_bzero(rec, sizeof rec);
    return r;
}

extern "C" BASELINE_API std::int32_t base_role_user(const char* user, mts_handle h) {
    const std::size_t n = std::strlen(user);
    auto* rec = static_cast<unsigned char*>(std::malloc(n + 9));  // required: a heap record sized to the name
    store_be32(rec, 1);
    store_be32(rec + 4, static_cast<std::uint32_t>(n));
    // The extra byte is the string's own terminator. For "operator" the length word is 8 and the
    // record is 8 + 9 = 17 bytes.
    std::memcpy(rec + 8, user, n + 1);
    std::uint32_t len = static_cast<std::uint32_t>(n + 9);
    const std::int32_t r = cmi_req_resp(4851, 3, rec, nullptr, &len, nullptr, nullptr, 28, h, 4);
    std::free(rec);
    // Every negative result becomes one code; zero and positive results pass through.
    return r < 0 ? 0x40490009 : r;
}

extern "C" BASELINE_API std::int32_t base_conf_lock(mts_handle h, std::uint32_t lock, const snmpd_lock_owner* owner) {
    unsigned char rec[12];
    store_be32(rec, owner->word[0]);
    store_be32(rec + 4, owner->word[1]);
    store_be32(rec + 8, lock);
    std::uint32_t len = sizeof rec;
    // A lock value of 1 passes 25 as the last argument, any other value 2.
    const std::int32_t r = cmi_req_resp(1830, 3, rec, nullptr, &len, nullptr, nullptr, 28, h, lock == 1 ? 25 : 2);
    return r < 0 ? 0x40490009 : r;
}

extern "C" BASELINE_API std::int32_t base_direct(mts_handle h, std::uint32_t opcode, std::uint32_t limit, void* out, bool counters) {
    mts_recv_opts opts{};
    opts.word[0] = 1;
    mts_msg request;
    const std::int32_t sent = mts_send(h, &query_destination, opcode, nullptr, 0, &request, 0, 0);
    if (sent < 0) return sent;
    // The reply is matched to this request through the token, so it is stored in the options
    // before mts_recv.
    opts.word[3] = mts_rr_token_get(&request);
    if (opts.word[3] == 0) return -1;
    opts.word[2] = 5;
    mts_msg reply;
    const std::int32_t received = mts_recv(h, &reply, &opts);
    if (received < 0) return received;
    std::int32_t r = -1;
    // Only an exact size match fills out and changes r to 0; a shorter or longer payload is
    // dropped and gives -1.
    if (mts_payload_size(&reply) == limit) {
        const auto* p = static_cast<const unsigned char*>(mts_payload_get(&reply));
        if (counters) {
            // Always converts four words, 16 bytes, whatever limit says, so counters belongs with
            // a limit of 16.
            for (int i = 0; i < 4; ++i) {
                const std::uint32_t v = load_be32(p + 4 * i);
                std::memcpy(static_cast<unsigned char*>(out) + 4 * i, &v, 4);
            }
        } else {
            std::memcpy(out, p, limit);
        }
        r = 0;
    }
    mts_drop(h, &request);
    mts_drop(h, &reply);
    return r;
}
