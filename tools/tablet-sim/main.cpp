// tablet-sim: the tablet's side of a session, for trying the server from a shell.
//
//   tablet-sim connect ADDR[:PORT] | --browse [--service TYPE]  [--protocol ID]...
//   tablet-sim run ADDR[:PORT] | --browse [--service TYPE] | --qr TEXT  [--protocol ID]... [--set KEY=JSON]
//                  [--later KEY=JSON]... [--get KEY] [--icon PATH [--icon-out FILE]] [--echo] [--drop-datagrams TYPE]
//                  [--announce older|newer]
//                  [--relative-mouse] [--gestures] [--steps] [--mouse-drag X0,Y0:X1,Y1]...
//   tablet-sim p2p --interface IF [--session-data-from IPV4] [--idle SECONDS] [--set KEY=JSON] [--get KEY] (run_p2p.h)
//   tablet-sim video ADDR[:PORT] | --browse [--service TYPE] | --qr TEXT  [--protocol ID]... [--size WxH]
//              [--scale S] [--gamut SRGB|P3] [--drop PERCENT] [--out FILE.png] [--seconds N] [--display-product]
//              [--move left|right] [--get KEY]
//   tablet-sim flood ADDR[:PORT] | --browse [--service TYPE] | --qr TEXT  [--protocol ID]... [--seconds N]
//              [--rate N] [--phases video,random] (flood.h)
//
// With --browse the server is found by DNS-SD (service type "_Tessaron._udp" unless given), as a
// tablet finds it on its network: the first instance that resolves to an IPv4 address. With --qr
// the addresses of a pairing code's text are tried in turn; the server still asks its user.
//
// connect: a temporary identity (every run is a new tablet), the handshake in the Client role,
// one datagram each way over the session socket; prints the agreed interface, the protocol and
// whether datagrams are sealed.
// run: the tablet's lasting identity (kept under $XDG_DATA_HOME, so once approved it is let in
// without asking), the session with state sync and input (see run.h); prints each step. --echo,
// --drop-datagrams and --announce: see echo.h, dropping_socket.h and announce.h.
// video: the same identity, the server's screen decoded from channel 5 (see video.h).
#include <fmt/core.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "client_session.h"
#include "flood.h"
#include "platform/security/recording_key_item_store.h"
#include "run.h"
#include "run_p2p.h"
#include "target.h"
#include "tessa_dnssd/browse.h"
#include "video.h"

namespace {

using namespace std::chrono_literals;
namespace hs = sorvik_net::handshake;
using tablet_sim::fail;

constexpr std::string_view kDefaultService = "_Tessaron._udp";

int usage() {
  std::fprintf(stderr,
               "usage: tablet-sim connect ADDR[:PORT] | --browse [--service TYPE]  [--protocol ID]...\n"
               "       tablet-sim run ADDR[:PORT] | --browse [--service TYPE] | --qr TEXT  [--protocol ID]... "
               "[--set KEY=JSON]\n"
               "                [--later KEY=JSON]... [--get KEY] [--icon PATH [--icon-out FILE]] [--echo] [--drop-datagrams TYPE] [--announce older|newer]\n"
               "                [--relative-mouse] [--gestures] [--steps] [--mouse-drag X0,Y0:X1,Y1]...\n"
               "       tablet-sim p2p --interface IF [--session-data-from IPV4] [--idle SECONDS] [--set KEY=JSON] [--get KEY]\n"
               "       tablet-sim video ADDR[:PORT] | --browse [--service TYPE] | --qr TEXT  [--protocol ID]... "
               "[--size WxH] [--scale S] [--gamut SRGB|P3] [--drop PERCENT] [--out FILE.png] [--seconds N]\n"
               "         [--codecs tile,h264] [--resize WxH] [--display-product] [--move left|right] [--get KEY]\n"
               "       tablet-sim flood ADDR[:PORT] | --browse [--service TYPE] | --qr TEXT  [--protocol ID]... "
               "[--seconds N] [--rate N] [--phases video,random]\n");
  return 2;
}

// The first announced instance of `type` whose host resolves to an IPv4 address.
std::optional<tessa_sync_quic::SocketAddress> browse_for(const std::string& type) {
  auto browser = tessa_dnssd::browse::ServiceBrowserBuilder(type).browse();
  if (!browser) {
    fmt::print(stderr, "tablet-sim: cannot browse for {}: {}\n", type, browser.error().display());
    return std::nullopt;
  }
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    auto found = browser->recv_timeout(500ms);
    if (!found || found->event_type != tessa_dnssd::browse::ServiceEventType::Added) continue;
    auto addresses = found->to_socket_addrs();
    if (!addresses) {
      fmt::print(stderr, "tablet-sim: {} on {} does not resolve: {}\n", found->name, found->hostname, addresses.error().display());
      continue;
    }
    for (const auto& address : *addresses) {
      if (address.family() != AF_INET) continue;
      fmt::print(stderr, "tablet-sim: found {} at {}:{}\n", found->name, address.ip(), address.port());
      return tessa_sync_quic::SocketAddress::v4(address.ip(), address.port());
    }
  }
  fmt::print(stderr, "tablet-sim: no server of type {} found\n", type);
  return std::nullopt;
}

int connect(const tessa_sync_quic::SocketAddress& server, hs::ConnectivitySource source, std::vector<std::string> protocols) {
  auto keys = tessa_key_store::TessaKeyStorage::temporary("TabletSim", std::make_shared<platform::security::RecordingKeyItemStore>());
  if (!keys) return fail("no identity: " + keys.error().to_string());
  auto state = sorvik_runtime::store::GlobalState::temporary();
  if (!state) return fail("no state tree");
  auto app = tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "1.0", "1");
  if (!app) return fail("no application info");

  auto joined = tablet_sim::handshake(
      {server, source, *keys, std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*state)), std::move(protocols)},
      *app);
  if (!joined) return fail(joined.error());
  auto& done = *joined->finalized;

  bool sealed = false;
  std::size_t received = 0;
  if (auto* datagram = std::get_if<sorvik_net::session::SessionSocket::Datagram>(&done.session_socket.value)) {
    auto& socket = *datagram->socket;
    sealed = socket.kind() == sorvik_net::sockets::connected_socket::SocketKind::Encrypted;
    (void)socket.set_read_timeout(10s);
    const std::string hello = "hello from tablet-sim";
    if (auto sent = socket.send_data({hello.begin(), hello.end()}); !sent) {
      return fail("send failed: " + sent.error().to_string());
    }
    std::array<std::uint8_t, 2048> buffer{};
    auto got = socket.recv_data(buffer);
    if (!got) return fail("no datagram back: " + got.error().to_string());
    received = *got;
  }
  std::printf("interface: %s\n", std::string(sorvik_net::connectivity::adapter_type_name(done.agreed_interface)).c_str());
  std::printf("protocol: %s\n", joined->connection->protocol().c_str());
  std::printf("sealed: %s\n", sealed ? "yes" : "no");
  std::printf("received: %zu bytes\n", received);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "p2p") return tablet_sim::run_p2p(args);
  if (args.size() < 2 || (args[0] != "connect" && args[0] != "run" && args[0] != "video" && args[0] != "flood")) {
    return usage();
  }
  const bool run = args[0] == "run";
  const bool video = args[0] == "video";
  const bool flood = args[0] == "flood";
  const bool browse = args[1] == "--browse";
  const bool qr = (run || video || flood) && args[1] == "--qr";
  std::size_t i = 2;
  tablet_sim::RunOptions options;
  if (qr) {
    if (args.size() < 3) return usage();
    options.servers = tablet_sim::targets_from_qr(args[2]);
    if (options.servers.empty()) return fail("the pairing code's text carries no IPv4 address");
    options.source = hs::ConnectivitySource::ClientQR;
    i = 3;
  } else if (browse) {
    options.source = hs::ConnectivitySource::ClientDiscovery;
  } else {
    auto server = tablet_sim::parse_target(args[1]);
    if (!server) return usage();
    options.servers.push_back(*server);
  }
  std::string service(kDefaultService);
  tablet_sim::VideoOptions video_options;
  tablet_sim::FloodOptions flood_options;
  for (; i < args.size(); ++i) {
    if (run && args[i] == "--echo") {
      options.echo = true;
      continue;
    }
    if (run && (args[i] == "--relative-mouse" || args[i] == "--gestures" || args[i] == "--steps")) {
      (args[i] == "--gestures" ? options.gestures : args[i] == "--steps" ? options.steps : options.relative_mouse) = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage();
    if (run && args[i] == "--mouse-drag") {
      if (!tablet_sim::parse_mouse_drag(args[i + 1], options.mouse_drags.emplace_back())) return usage();
      ++i;
      continue;
    }
    if (run && (args[i] == "--drop-datagrams" || args[i] == "--announce" || args[i] == "--later" ||
                args[i] == "--get" || args[i] == "--icon" || args[i] == "--icon-out")) {
      if (!tablet_sim::parse_run_option(args[i], args[i + 1], options)) return usage();
      ++i;
    } else if (args[i] == "--protocol") {
      options.protocols.emplace_back(args[++i]);
    } else if (browse && args[i] == "--service") {
      service = args[++i];
    } else if (video && tablet_sim::parse_video_option(args, i, video_options)) {
    } else if (flood && tablet_sim::parse_flood_option(args, i, flood_options)) {
    } else if (run && args[i] == "--set") {
      const auto assignment = args[++i];
      const auto equals = assignment.find('=');
      if (equals == std::string_view::npos || equals == 0) return usage();
      options.key = assignment.substr(0, equals);
      options.value = assignment.substr(equals + 1);
    } else {
      return usage();
    }
  }
  if (browse) {
    auto server = browse_for(service);
    if (!server) return 1;
    options.servers.push_back(*server);
  }
  if (run) return tablet_sim::run(options);
  if (video) return tablet_sim::video(options, video_options);
  if (flood) return tablet_sim::flood(options, flood_options);
  return connect(options.servers.front(), options.source, std::move(options.protocols));
}
