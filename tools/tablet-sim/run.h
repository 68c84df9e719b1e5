// `tablet-sim run`: one whole visit of a tablet. With its own lasting identity (so a server that
// approved it once lets it straight in) it connects, waits for the server's state to arrive,
// publishes one key of its own, sends a short pen stroke on the input channel, checks that the
// server acknowledges the last record, and disconnects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_session.h"
#include "run_mouse.h"

namespace tablet_sim {

enum class Announce { Ours, Older, Newer };

struct RunOptions {
  std::vector<tessa_sync_quic::SocketAddress> servers;  // tried in order until one connects
  sorvik_net::handshake::ConnectivitySource source = sorvik_net::handshake::ConnectivitySource::ClientManual;
  std::vector<std::string> protocols;
  // The key the tablet publishes and its raw (JSON) value.
  std::string key = "drawing.stroke_preview_color";
  std::string value = "\"00A0FF\"";
  // Keys written into the tablet's tree once the server's state has arrived, so that its state
  // sync sends them as changes whichever side publishes them (a server refuses those it publishes).
  std::vector<std::pair<std::string, std::string>> later;
  // A key whose synced value is printed as JSON once it arrives (waited for up to 5 s).
  std::optional<std::string> get;
  // The extra behaviours of echo.h, dropping_socket.h and announce.h.
  bool echo = false;
  std::optional<std::uint8_t> drop_datagram_type;
  Announce announce = Announce::Ours;
  // The input modes of run_gestures.h.
  bool relative_mouse = false;
  bool gestures = false;
  bool steps = false;
  // --mouse-drag X0,Y0:X1,Y1 (run_mouse.h).
  std::vector<MouseDrag> mouse_drags;
  // --icon PATH: the icon asked for on channel 8 and written to icon_out (run_icon.h).
  std::optional<std::string> icon;
  std::string icon_out = "icon.png";
};

// Sets --drop-datagrams TYPE (0-255), --announce older|newer, --get KEY or adds --later KEY=JSON;
// false for a value out of range.
bool parse_run_option(std::string_view option, std::string_view value, RunOptions& options);

// 0 when every step succeeded; the failing step is printed to stderr otherwise.
int run(const RunOptions& options);

// The visit on a started session, however it was reached: state, key, input, disconnect. `before`
// is the tablet's own value of --get's key before the session.
int visit(const RunOptions& options, const std::shared_ptr<sorvik_runtime::store::GlobalState>& state,
          sorvik_net::session::RunningSession session, const std::optional<std::string>& before);

}  // namespace tablet_sim
