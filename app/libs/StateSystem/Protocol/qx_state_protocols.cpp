/*
 * Keeps a process-wide list of protocols, looked up by name under one lock. The list is created on
 * first use with the server state's entry already in it, so a lookup during static initialisation
 * works in any order. Entries are only ever added and stay in place, so references handed out
 * remain valid after the lock is released.
 */
#include "app/libs/StateSystem/Protocol/qx_state_protocols.h"

#include <list>
#include <mutex>

#include "framework/Foundation/qx_log_sink.h"

namespace app::state_system {

namespace {

struct Registry {
  std::mutex lock;
  std::list<QXStateProtocol> protocols;  // a list, so entries never move
};

Registry& registry() {
  // Never deleted, so entries outlast the destruction of other static objects.
  static Registry* shared = [] {
    auto* made = new Registry;
    made->protocols.push_back({"QXServerStateProtocol", {"model", "name"}});
    return made;
  }();
  return *shared;
}

// The load-time check that the server state's protocol can be looked up by name.
const bool kServerStateProtocolKnown = [] {
  if (QXStateProtocolNamed("QXServerStateProtocol") == nullptr) {
    framework::foundation::QXLogWriter().assertion("QXServerStateProtocol", "QXServerStateProtocol is nil");
  }
  return true;
}();

}  // namespace

const QXStateProtocol& QXServerStateProtocol() { return *QXStateProtocolNamed("QXServerStateProtocol"); }

const QXStateProtocol* QXStateProtocolNamed(std::string_view name) {
  Registry& shared = registry();
  std::lock_guard held(shared.lock);
  for (const auto& protocol : shared.protocols) {
    if (protocol.name == name) return &protocol;
  }
  return nullptr;
}

const QXStateProtocol& QXRegisterStateProtocol(QXStateProtocol protocol) {
  // The lookup releases the lock before it is taken below; std::mutex cannot be locked twice by
  // one thread.
  if (const auto* known = QXStateProtocolNamed(protocol.name)) return *known;
  Registry& shared = registry();
  std::lock_guard held(shared.lock);
  return shared.protocols.emplace_back(std::move(protocol));
}

}  // namespace app::state_system
