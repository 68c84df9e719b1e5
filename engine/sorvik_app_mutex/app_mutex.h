// `AppMutex`, the single-instance guard ("Server Mutex"): its creator holds a TCP port on 127.0.0.1
// as a lock, and one guard thread arbitrates the copies that knock on it. The first connection is
// welcomed and stays bound; each later one is asked for its bundle identifier and is either turned
// away (the bound copy is woken up) or told to continue (the bound copy is told to shut down).
// Only connections of the guard's own user are answered; another user's are closed unanswered.
// Owned by its creator; dropping it stops and joins the guard thread.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "sorvik_app_mutex/server.h"
#include "tessa_identity/app_identity.h"

namespace sorvik_app_mutex {

struct Options {
  // How long a newcomer may take to answer "Id" (and any client to take a message) before it is
  // dropped, so that a silent one cannot hold the guard.
  std::chrono::milliseconds reply_timeout{3000};
  // Where the stop sequence's wake-up connection goes; the guard's own port unless set (tests set
  // it to a closed port to see a failed wake-up).
  std::optional<std::uint16_t> wake_port;
};

class AppMutex {
 public:
  // Binds 127.0.0.1:`port` (0 lets the system choose) and starts the guard thread. A port another
  // socket holds gives `InstanceAlreadyRunning`; any other bind failure `Io`.
  static std::expected<AppMutex, server::Error> create(tessa_identity::AppIdentity identity, std::uint16_t port,
                                                       Options options = {});

  AppMutex(AppMutex&&) noexcept;
  AppMutex& operator=(AppMutex&&) noexcept;
  ~AppMutex();

  // The address the guard listens on, with the port actually bound.
  sockaddr_in address() const;

 private:
  struct Shared;
  explicit AppMutex(std::unique_ptr<Shared> shared);
  void stop();

  std::unique_ptr<Shared> shared_;
};

}  // namespace sorvik_app_mutex
