// Who owns the other end of a loopback TCP connection: Linux lists every IPv4 TCP socket with its
// owner's uid in /proc/net/tcp, so the socket whose local address is our peer's and whose remote
// address is ours belongs to the connecting process's user.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace sorvik_app_mutex::peer_owner {

// The uid on the row of `table` (the text of /proc/net/tcp) whose local address is `peer` and whose
// remote address is `local`; none when no row matches.
std::optional<uid_t> find_owner(std::string_view table, const sockaddr_in& peer, const sockaddr_in& local);

// find_owner over the file at `table_path`; none when it cannot be read.
std::optional<uid_t> owner_of(const sockaddr_in& peer, const sockaddr_in& local,
                              const std::filesystem::path& table_path = "/proc/net/tcp");

}  // namespace sorvik_app_mutex::peer_owner
