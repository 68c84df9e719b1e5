// The side this end takes in a session.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvik_net::session {

enum class Role : std::uint8_t { Client = 0, Server = 1 };

constexpr std::string_view role_name(Role r) { return r == Role::Client ? "Client" : "Server"; }

}  // namespace sorvik_net::session
