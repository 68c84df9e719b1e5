// server-runner: the server side as a user runs it until the application exists. It builds the
// desktop flavour for Tessaron Drennor, starts on port 44555 (or --port), prints the pairing QR
// code and every event, asks in the terminal whether an unknown tablet may connect (without
// holding up its loop: other tablets connect while the question waits), answers the
// metered-throughput requests with 0, and reads everything the session hands to the application
// so that nothing backs up. It says it is listening only once the QUIC listener is up, and
// otherwise exits with 1 and the reason. Ctrl-C (or SIGTERM) stops it; the state stores are saved
// on the way out.
// With --video every session also runs the video service on channel 5 (the screen of $DISPLAY,
// at most 60 frames a second), which no shipped flavour registers.
//
//   server-runner [--port N] [--video]
#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_server/builder.h"
#include "sorvik_server/manager.h"
#include "sorvik_services_server/video/capturer/service_builder.h"

namespace {

using namespace std::chrono_literals;
namespace server = sorvik_server;

constexpr float kVideoFpsLimit = 60.0f;

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

// Two characters a module, a quiet zone of two modules; dark modules print dark.
void draw_qr(const server::QrCodeInfo& info) {
  const std::size_t side = info.width();
  const std::size_t quiet = 2;
  const std::string light = "\u2588\u2588";
  const std::string blank_row = [&] {
    std::string row;
    for (std::size_t i = 0; i < side + 2 * quiet; ++i) row += light;
    return row;
  }();
  for (std::size_t i = 0; i < quiet; ++i) std::printf("%s\n", blank_row.c_str());
  for (std::size_t y = 0; y < side; ++y) {
    std::string row;
    for (std::size_t i = 0; i < quiet; ++i) row += light;
    for (std::size_t x = 0; x < side; ++x) row += info.data[y * side + x] ? "  " : light;
    for (std::size_t i = 0; i < quiet; ++i) row += light;
    std::printf("%s\n", row.c_str());
  }
  for (std::size_t i = 0; i < quiet; ++i) std::printf("%s\n", blank_row.c_str());
}

// Reads one receiver until its senders are gone, counting what arrives.
template <typename T>
std::thread drain(sorvik_utils::channel::Receiver<T> rx, std::atomic<std::uint64_t>* count) {
  return std::thread([rx = std::move(rx), count] {
    while (rx.recv()) {
      if (count) ++*count;
    }
  });
}

// The application's side of one client: its channels are read until the session ends.
struct ClientDrains {
  std::vector<std::thread> threads;
  std::shared_ptr<std::atomic<std::uint64_t>> input = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t printed = 0;

  void take(server::ConnectionData data) {
    auto& r = data.session_receivers;
    threads.push_back(drain(std::move(r.stream), nullptr));
    threads.push_back(drain(std::move(r.session), nullptr));
    if (r.lost) threads.push_back(drain(std::move(*r.lost), nullptr));
    threads.push_back(drain(std::move(data.ffi_input_rx), input.get()));
  }
  void report() {
    const auto n = input->load();
    if (n != printed) {
      printed = n;
      std::printf("input records: %llu\n", static_cast<unsigned long long>(n));
      std::fflush(stdout);
    }
  }
  ~ClientDrains() {
    for (auto& t : threads) t.join();
  }
};

// The terminal's side of pairing: a request is shown as a prompt and answered by the next line
// typed on stdin. Reading never waits, so the runner's own loop goes on while the prompt shows;
// a new request replaces the prompt, and its answer is the next line typed after it.
class PairingPrompt {
 public:
  explicit PairingPrompt(server::ServerManager& manager) : manager_(manager) {}

  void ask(const std::string& peer) {
    if (!stdin_open_) {
      std::printf("PairRequest from %s: stdin is closed, not answering\n", peer.c_str());
      std::fflush(stdout);
      return;
    }
    asking_ = peer;
    typed_.clear();
    // A whole line: other output goes on while the question waits.
    std::printf("Allow %s to connect? [y/N]\n", peer.c_str());
    std::fflush(stdout);
  }

  // Takes what stdin holds now; a completed line answers the prompt that shows.
  void poll() {
    while (stdin_open_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
      char buffer[256];
      const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        stdin_open_ = false;
        if (asking_) {
          std::printf("stdin closed, not answering\n");
          std::fflush(stdout);
        }
        asking_.reset();
        return;
      }
      for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
    }
  }

 private:
  void take(char c) {
    if (c != '\n') {
      typed_ += c;
      return;
    }
    const std::string line = std::move(typed_);
    typed_.clear();
    // A line typed while nothing is asked answers nothing.
    if (!asking_) return;
    asking_.reset();
    const bool yes = !line.empty() && (line[0] == 'y' || line[0] == 'Y');
    std::printf("%s\n", yes ? "approved" : "denied");
    std::fflush(stdout);
    (void)manager_.approve_pairing(yes);
  }

  server::ServerManager& manager_;
  bool stdin_open_ = true;
  std::optional<std::string> asking_;
  std::string typed_;
};

// How long the manager thread may take to set up its listeners (a taken port is tried a few times).
constexpr auto kListenerSetupLimit = 30s;

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = server::kDefaultPort;
  bool video = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
    } else if (arg == "--video") {
      video = true;
    } else {
      std::fprintf(stderr, "usage: server-runner [--port N] [--video]\n");
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  auto info = tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "5.3.0", "1");
  if (!info) {
    std::fprintf(stderr, "server-runner: bad bundle identifier\n");
    return 1;
  }
  auto builder = server::ServerBuilder::default_mac_os(*info);
  if (!builder) {
    fmt::print(stderr, "server-runner: {}\n", server::ServerManagerError::from_builder(builder.error()).to_string());
    return 1;
  }
  if (video) {
    namespace v = sorvik_services_server::video;
    builder->service_builders.lists().dgram_stream.push_back(
        {"Video", std::make_unique<sorvik_services_shared::BoxedBuilder<sorvik_services_shared::DgramStreamConfiguredService,
                                                                        v::EncoderServiceBuilder>>(
                      v::capturer::screen_service_builder(*builder->orivane, builder->global_state, kVideoFpsLimit))});
  }
  auto manager = std::move(*builder).build();
  if (!manager) {
    fmt::print(stderr, "server-runner: {}\n", manager.error().to_string());
    return 1;
  }
  try {
    manager->start(port);
  } catch (const std::exception& e) {
    fmt::print(stderr, "server-runner: {}\n", e.what());
    return 1;
  }
  if (auto up = manager->wait_listening(kListenerSetupLimit); !up) {
    fmt::print(stderr, "server-runner: not listening on port {}: {}\n", port, up.error());
    std::move(*manager).stop();
    return 1;
  }
  fmt::print("server-runner: listening on port {} (Ctrl-C stops)\n", port);
  std::fflush(stdout);

  PairingPrompt prompt(*manager);
  std::optional<ClientDrains> client;
  while (!g_stop) {
    auto e = manager->event_rx().recv_timeout(100ms);
    prompt.poll();
    if (client) client->report();
    if (!e) {
      if (e.error() == sorvik_utils::channel::RecvTimeoutError::Disconnected) {
        std::fprintf(stderr, "server-runner: the server thread ended\n");
        break;
      }
      continue;
    }
    const std::string name(e->name());
    std::visit(
        [&](auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          namespace event = server::event;
          if constexpr (std::is_same_v<T, event::QrCodeGenerated>) {
            fmt::print("QrCodeGenerated: {}\n", ev.info.payload_string);
            draw_qr(ev.info);
          } else if constexpr (std::is_same_v<T, event::ClientConnected>) {
            fmt::print("ClientConnected\n");
            client.reset();
            client.emplace();
            client->take(std::move(ev.data));
          } else if constexpr (std::is_same_v<T, event::PairRequest>) {
            fmt::print("PairRequest: {}\n", ev.peer_name);
            prompt.ask(ev.peer_name);
          } else if constexpr (std::is_same_v<T, event::IncompatibleNetProtocol>) {
            fmt::print("IncompatibleNetProtocol: {} {}\n", ev.packet.debug(), ev.incompatible.debug());
          } else if constexpr (std::is_same_v<T, event::IncompatibleApplication>) {
            fmt::print("IncompatibleApplication: {}\n", ev.packet.debug());
          } else if constexpr (std::is_same_v<T, event::ServicesStarted>) {
            fmt::print("ServicesStarted: {}\n", ev.peer_name);
          } else if constexpr (std::is_same_v<T, event::VideoStarted>) {
            fmt::print("VideoStarted: {}\n", ev.event ? ev.event->event.debug() : std::string());
          } else if constexpr (std::is_same_v<T, event::MeteredThroughputRequest>) {
            (void)manager->update_metered_throughput(0);
          } else if constexpr (std::is_same_v<T, event::ClientDisconnected>) {
            fmt::print("ClientDisconnected\n");
            if (client) client->report();
            client.reset();
          } else {
            fmt::print("{}\n", name);
          }
        },
        e->value);
    std::fflush(stdout);
  }
  fmt::print("server-runner: stopping\n");
  std::fflush(stdout);
  std::move(*manager).stop();
  client.reset();
  fmt::print("server-runner: stopped, stores saved\n");
  return 0;
}
