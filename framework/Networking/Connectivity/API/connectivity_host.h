// The API folder holds what the peer-to-peer layer and the application use of the host: the one
// host object of the process (ConnectivityHost), the tablet-companion flavour (TovelHost), the
// host's peer-to-peer operations (qx_host_extensions.h), the application's external-socket
// delegate interface and ESHost, the only door through which the peer-to-peer classes reach it.
//
// ConnectivityHost makes the one host on its first successful call, under a lock, so concurrent
// first calls make one host; a failed creation is not kept and the next call tries again. Safe
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/Networking/Connectivity/API/tovel_host.h"
#include "framework/Networking/Connectivity/qx_host.h"

namespace framework::networking::connectivity {

class ConnectivityHost {
 public:
  // What a host is made from: the running identity number and the engine's exports.
  struct Environment {
    std::function<std::uint64_t()> identity;  // empty: the main bundle's (QXIdentity)
    QXServerManagerFunctions functions{};
    TovelManagerNew managerNewForTovel = &sorvik_server_manager_new_for_tovel;
  };

  ConnectivityHost();
  explicit ConnectivityHost(Environment environment);

  // The process's host: a TovelHost for identity 9, else a QXHost, in the server role.
  static std::shared_ptr<QXHost> sharedInstance();
  // Lets go of the process's host once it is disconnected, so that it ends while the engine it
  // calls still stands and not among the program's static destructors. For good: a window that
  // asks for the host while the program ends gets none, not a new host outliving the engine.
  static void releaseSharedInstance();

  // This factory's host, made on the first call that succeeds; null while creation fails and
  // once released.
  std::shared_ptr<QXHost> host();
  void release();

 private:
  Environment environment_;
  std::mutex lock_;
  std::shared_ptr<QXHost> host_;
  bool released_ = false;
};

}  // namespace framework::networking::connectivity
