/*
 * Creates the host on demand and hands out shared ownership of it. The static functions go through
 * one function-local factory; host() and release() share host_ and released_ under lock_, and once
 * released_ is set no host is made again.
 */
#include "framework/Networking/Connectivity/API/connectivity_host.h"

#include "framework/Foundation/qx_identity.h"

namespace framework::networking::connectivity {

namespace {
constexpr std::uint64_t kTessaronTovelIdentity = 9;

ConnectivityHost& shared() {
  static ConnectivityHost factory;
  return factory;
}
}  // namespace

ConnectivityHost::ConnectivityHost() : ConnectivityHost(Environment{}) {}

ConnectivityHost::ConnectivityHost(Environment environment) : environment_(std::move(environment)) {}

std::shared_ptr<QXHost> ConnectivityHost::sharedInstance() { return shared().host(); }

void ConnectivityHost::releaseSharedInstance() { shared().release(); }

void ConnectivityHost::release() {
  // Declared outside the locked block, so if this is the last reference the host is destroyed
  // after the lock is given up.
  std::shared_ptr<QXHost> gone;
  {
    std::lock_guard guard(lock_);
    gone = std::move(host_);
    released_ = true;
  }
}

std::shared_ptr<QXHost> ConnectivityHost::host() {
  std::lock_guard guard(lock_);
  if (host_ || released_) return host_;
  // Creation runs with lock_ held, and std::mutex is not recursive, so nothing called from here
  // may come back into host() on this thread.
  const std::uint64_t identity = environment_.identity ? environment_.identity() : foundation::QXIdentity();
  const std::int64_t role = QXHost::isConnectivityClient() ? 2 : 1;
  if (identity == kTessaronTovelIdentity) {
    host_ = TovelHost::initWithRole(role, environment_.functions, environment_.managerNewForTovel);
  } else {
    host_ = QXHost::initWithRole(role, environment_.functions);
  }
  return host_;
}

}  // namespace framework::networking::connectivity
