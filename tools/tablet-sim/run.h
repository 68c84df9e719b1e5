// `tablet-sim run`: one whole visit of a tablet. With its own lasting identity (so a server that
// approved it once lets it straight in) it connects, waits for the server's state to arrive,
// publishes one key of its own, sends a short pen stroke on the input channel, checks that the
// server acknowledges the last record, and disconnects.
#pragma once

#include <string>
#include <vector>

#include "client_session.h"

namespace tablet_sim {

struct RunOptions {
  std::vector<tessa_sync_quic::SocketAddress> servers;  // tried in order until one connects
  sorvik_net::handshake::ConnectivitySource source = sorvik_net::handshake::ConnectivitySource::ClientManual;
  std::vector<std::string> protocols;
  // The key the tablet publishes and its raw (JSON) value.
  std::string key = "drawing.stroke_preview_color";
  std::string value = "\"00A0FF\"";
};

// 0 when every step succeeded; the failing step is printed to stderr otherwise.
int run(const RunOptions& options);

}  // namespace tablet_sim
