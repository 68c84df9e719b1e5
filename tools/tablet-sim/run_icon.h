// `tablet-sim run --icon PATH [--icon-out FILE]`: the tablet asks the server's icon service
// (channel 8) for the icon of PATH with version "1" and writes the answer's PNG to FILE
// ("icon.png" unless given), then reports its size.
#pragma once

#include <memory>
#include <string>

#include "sorvik_net/router/router.h"
#include "sorvik_net/session/session.h"

namespace tablet_sim {

class IconFetch {
 public:
  // Takes the router's unclaimed stream batches; call before the router starts.
  IconFetch(sorvik_net::router::Router& router, const sorvik_net::session::RunningSession& session);
  ~IconFetch();
  IconFetch(const IconFetch&) = delete;
  IconFetch& operator=(const IconFetch&) = delete;

  // 0 once the PNG is written; the failing step is printed to stderr otherwise.
  int fetch(const std::string& path, const std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tablet_sim
