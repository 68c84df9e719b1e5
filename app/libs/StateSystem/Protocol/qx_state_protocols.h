// The protocols of vended state, by name: each is a name ("<Class>Protocol") and its properties
// in declaration order. The registry is filled when the program starts, with QXServerStateProtocol
// among them; a protocol a peer names that is not here cannot be mirrored. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app::state_system {

struct QXStateProtocol {
  std::string name;
  std::vector<std::string> properties;
  bool operator==(const QXStateProtocol&) const = default;
};

// The facts of the Mac: `model`, `name`.
const QXStateProtocol& QXServerStateProtocol();

// The protocol of that name; null when none is registered.
const QXStateProtocol* QXStateProtocolNamed(std::string_view name);
// Adds a protocol at start-up; a name registered already keeps its first entry. The entry lives
// as long as the program.
const QXStateProtocol& QXRegisterStateProtocol(QXStateProtocol protocol);

}  // namespace app::state_system
