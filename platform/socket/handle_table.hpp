// The open handles of the process and their endpoints.
#pragma once

#include <memory>
#include <string>

#include "endpoint.hpp"
#include "mts_transport.h"

namespace mts_socket {

inline constexpr std::size_t MAX_HANDLES = 1024;

// A new handle on an endpoint to `path`, or -EMFILE.
mts_handle open_handle(std::string path);
// The endpoint of an open handle, or null.
std::shared_ptr<endpoint> find_endpoint(mts_handle handle);
// The endpoint of the most recently opened handle still open, or null.
std::shared_ptr<endpoint> latest_endpoint();
// Forgets the handle: its endpoint, or null when it was not open.
std::shared_ptr<endpoint> remove_handle(mts_handle handle);

}  // namespace mts_socket
