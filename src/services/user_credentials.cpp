// A user's passwords, and the notice of a user who has no role.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "byte_order.hpp"
#include "constants.hpp"
#include "exchange.hpp"
#include "records.hpp"
#include "snmpd_client.h"
#include "string_copy.hpp"

using namespace snmpd::frame;

namespace {

// The length test of one password, measured with strnlen up to one past
// the upper bound.
std::int32_t check_passwd_length(std::size_t length) {
    if (length > PASSWD_MAX) return SNMP_STATUS_PASSWD_TOO_LONG;
    if (length < PASSWD_MIN) return SNMP_STATUS_PASSWD_TOO_SHORT;
    return SNMP_STATUS_SUCCESS;
}

// Clears bytes that held a secret. The barrier tells the compiler that the
// zeros are read, so it keeps the stores although the record dies next.
void wipe(void* bytes, std::size_t n) {
    std::memset(bytes, 0, n);
    asm volatile("" : : "r"(bytes) : "memory");
}

// The two password fields lie next to each other: one wipe covers both.
static_assert(offsetof(snmp_user_passwd_req, passwd2) ==
              offsetof(snmp_user_passwd_req, passwd1) + sizeof(snmp_user_passwd_req::passwd1));
constexpr std::size_t PASSWD_FIELDS_SIZE =
    sizeof(snmp_user_passwd_req::passwd1) + sizeof(snmp_user_passwd_req::passwd2);

}  // namespace

extern "C" int32_t snmp_update_user_passwd(mts_handle handle, const char* user_name, const char* passwd1,
                                           const char* passwd2) {
    if (user_name == nullptr) return SNMP_STATUS_NO_USER_NAME;
    const std::size_t length1 = bounded_length(passwd1, PASSWD_MAX + 1);
    if (const std::int32_t bad = check_passwd_length(length1)) return bad;
    const std::size_t length2 = bounded_length(passwd2, PASSWD_MAX + 1);
    if (const std::int32_t bad = check_passwd_length(length2)) return bad;
    // A longer name would be cut to another user's name: refused.
    const std::size_t name_length = bounded_length(user_name, USER_NAME_MAX + 1);
    if (name_length > USER_NAME_MAX) return SNMP_STATUS_INVALID_ARGUMENT;

    snmp_user_passwd_req req;
    std::memset(&req, 0, sizeof req);
    exact_copy(std::span(req.user_name), user_name, name_length);
    exact_copy(std::span(req.passwd1), passwd1, length1);
    exact_copy(std::span(req.passwd2), passwd2, length2);

    std::int32_t result;
    {
        reply_buffer reply;  // released unread
        result = sync_exchange(handle, SNMP_OPC_USER_PASSWD, SNMP_OP_SET, &req, sizeof req, request_strings::none,
                               TIMEOUT_USER, reply.slot());
    }
    // The passwords do not outlive the call in this stack frame. Only the
    // two password fields ever held them; the rest of the record is the
    // user name and zeros.
    wipe(req.passwd1, PASSWD_FIELDS_SIZE);
    return result;
}

extern "C" int32_t snmp_if_common_role_user_not_assigned(const char* user_name, mts_handle handle) {
    if (user_name == nullptr) return SNMP_STATUS_INVALID_ARGUMENT;

    // The whole record's size goes in a 32-bit length word: a longer name is
    // refused, and measuring stops one past the longest that fits (or at the
    // largest object there can be, where that is less).
    constexpr std::size_t name_max = UINT32_MAX - ROLE_USER_FIXED_SIZE;
    constexpr std::size_t name_bound = std::min<std::size_t>(name_max + 1, PTRDIFF_MAX);
    const std::size_t name_length = bounded_length(user_name, name_bound);
    if (name_length > name_max) return SNMP_STATUS_INVALID_ARGUMENT;
    const std::uint32_t length = static_cast<std::uint32_t>(name_length) + ROLE_USER_FIXED_SIZE;

    void* record = std::malloc(length);
    if (record == nullptr) return SNMP_STATUS_NO_MEMORY;
    // The head, the name and its terminator cover every byte of the record,
    // so it needs no zero-fill (which compilers turn into a calloc call).
    auto* head = static_cast<snmp_role_user_req_head*>(record);
    store_be32(head->rec_type, ROLE_USER_REC_TYPE);
    store_be32(head->name_len, static_cast<std::uint32_t>(name_length));
    exact_copy(std::span(static_cast<char*>(record) + sizeof *head, name_length + 1), user_name, name_length);

    const std::int32_t result = sync_exchange(handle, SNMP_OPC_ROLE_USER, SNMP_OP_SET, record, length,
                                              request_strings::none, TIMEOUT_USER);
    std::free(record);
    return result < 0 ? SNMP_STATUS_NOT_DELIVERED : result;
}
