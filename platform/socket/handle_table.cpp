/*
 * Maps each open handle number to a shared endpoint, in one process-wide table behind one mutex.
 * Numbers count upward and are not reused, so a closed handle finds nothing later. Lookups hand
 * out shared ownership, so an endpoint outlives its table entry while a call still uses it.
 */
#include "handle_table.hpp"

#include <cerrno>
#include <map>
#include <mutex>

namespace mts_socket {
namespace {

struct handle_table {
    std::mutex mutex;
    std::map<mts_handle, std::shared_ptr<endpoint>> open;
    mts_handle next = 1;
};

// Never destroyed: a thread may still use a handle while the process exits.
handle_table& the_handles() {
    static auto* t = new handle_table;
    return *t;
}

}  // namespace

mts_handle open_handle(std::string path) {
    handle_table& t = the_handles();
    std::lock_guard lock(t.mutex);
    if (t.open.size() >= MAX_HANDLES || t.next <= 0) return -EMFILE;
    const mts_handle handle = t.next++;
    t.open.emplace(handle, std::make_shared<endpoint>(std::move(path)));
    return handle;
}

std::shared_ptr<endpoint> find_endpoint(mts_handle handle) {
    handle_table& t = the_handles();
    std::lock_guard lock(t.mutex);
    const auto it = t.open.find(handle);
    return it == t.open.end() ? nullptr : it->second;
}

std::shared_ptr<endpoint> latest_endpoint() {
    handle_table& t = the_handles();
    std::lock_guard lock(t.mutex);
    // The map is ordered by handle and numbers only grow, so the last entry is the newest: with 1,
    // 2 and 3 opened and 3 removed, this gives 2.
    return t.open.empty() ? nullptr : t.open.rbegin()->second;
}

std::shared_ptr<endpoint> remove_handle(mts_handle handle) {
    handle_table& t = the_handles();
    std::lock_guard lock(t.mutex);
    const auto it = t.open.find(handle);
    if (it == t.open.end()) return nullptr;
    std::shared_ptr<endpoint> ep = std::move(it->second);
    t.open.erase(it);
    return ep;
}

}  // namespace mts_socket
