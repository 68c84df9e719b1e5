/*
 * Makes a tablet's visit over one named interface: it finds and checks a TCP service, gets
 * approval there, finds the UDP service, exchanges a greeting and then runs a session whose bytes
 * travel over both sockets. The steps build on each other, and a failing one ends the run with a
 * message. One coord::Reader serves the TCP side throughout: pair() reads with it first and Pumps
 * takes it over, so bytes that came early are kept. The pump threads borrow the two descriptors
 * and must be joined before those are closed.
 */
#include "run_p2p.h"

#include <fmt/core.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "client_session.h"
#include "coordinator_frame.h"
#include "run.h"
#include "sorvik_net/external_socket.h"
#include "sorvik_net/handshake/protocol.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_utils/json/codec.h"
#include "tessa_dnssd/browse.h"
#include "tessa_peer_identity/json.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace coord = coordinator;
namespace es = sorvik_net::external_socket;

constexpr std::string_view kHello = "helloTessaron";
constexpr auto kFindWithin = 15s;
constexpr auto kApprovalWithin = 70s;  // the server's user has 60 s
constexpr int kHelloAttempts = 10;
constexpr auto kPumpWait = 100ms;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The first service of `type` announced on the interface, resolved to an address there.
std::expected<std::pair<tessa_dnssd::browse::Service, tessa_dnssd::browse::SocketAddress>, std::string> find(
    const std::string& type, std::uint32_t index) {
  auto browser = tessa_dnssd::browse::ServiceBrowserBuilder(type).with_interface_index(index).browse();
  if (!browser) return std::unexpected(fmt::format("cannot browse {}: {}", type, browser.error().display()));
  const auto give_up = std::chrono::steady_clock::now() + kFindWithin;
  // The time limit is looked at only between the calls below, so a search whose last round is an
  // address query can overrun the 15 s by about 2 s.
  while (std::chrono::steady_clock::now() < give_up) {
    auto found = browser->recv_timeout(250ms);
    // A timeout, an event other than Added and a service without a port all lead back to waiting;
    // none of them ends the search.
    if (!found || found->event_type != tessa_dnssd::browse::ServiceEventType::Added || found->port == 0) continue;
    auto addresses = tessa_dnssd::browse::query_addresses(found->hostname, index, found->port, 2s);
    if (!addresses || addresses->empty()) continue;
    return std::make_pair(std::move(*found), addresses->front());
  }
  return std::unexpected(fmt::format("no {} service on the interface within 15 s", type));
}

// Our side of the TXT check: the server's protocol version must be ours.
std::expected<void, std::string> check_txt(const tessa_dnssd::browse::Service& service) {
  if (!service.txt_record) return std::unexpected("the service has no TXT record");
  const auto& txt = *service.txt_record;
  const auto identity = txt.find("app_identity");
  const auto version = txt.find("network_protocol_version");
  if (identity == txt.end() || version == txt.end() || !txt.contains("app_version")) {
    return std::unexpected("the TXT record lacks app_identity, app_version or network_protocol_version");
  }
  // Compared as text, so the record must hold the plain decimal form: "05" would not match a
  // version of 5.
  if (version->second != std::to_string(sorvik_net::handshake::protocol::kProtocolVersion)) {
    return std::unexpected(fmt::format("the server speaks protocol {}, we speak {}", version->second,
                                       sorvik_net::handshake::protocol::kProtocolVersion));
  }
  say(fmt::format("txt: {} {} protocol {}", identity->second, txt.at("app_version"), version->second));
  return {};
}

// A socket of `kind` on the interface, connected to `to`.
// `from`: an IPv4 source address of ours to send from.
std::expected<int, std::string> connect_on(const std::string& interface, const tessa_dnssd::browse::SocketAddress& to,
                                           int kind, const std::optional<std::string>& from = std::nullopt) {
  const int fd = ::socket(to.family(), kind | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // inet_pton returns 1 only for a well-formed dotted address; 0 means malformed text and leaves
  // errno alone, which is why this message does not use strerror.
  if (from && ::inet_pton(AF_INET, from->c_str(), &source.sin_addr) != 1) {
    ::close(fd);
    return std::unexpected(fmt::format("{} is no IPv4 address", *from));
  }
  // The order counts. The socket is tied to the interface before connect, so the route is looked
  // up there, and the source address is bound before connect, which would otherwise choose one
  // itself. The source port stays 0, so the kernel picks it. Evaluation stops at the first call
  // that fails, so errno belongs to that one.
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(), static_cast<socklen_t>(interface.size())) != 0 ||
      (from && ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
    // Copied before close, which may change errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(fmt::format("cannot connect to {} port {} on {}: {}", to.ip(), to.port(), interface, error));
  }
  // From here the descriptor is the caller's to close; run_p2p puts it straight into an Fd.
  return fd;
}

// send may take only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL makes a closed peer an ordinary error here; without it SIGPIPE would end the
// process by default.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the reader holds a whole message or `within` passed; none on an end or a failure.
std::optional<coord::Message> read_message(int fd, coord::Reader& reader, std::chrono::milliseconds within) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  std::uint8_t buffer[65536];
  for (;;) {
    // The reader is asked before the socket: one recv can bring several messages, and a finished
    // one must not wait for further bytes to arrive.
    auto next = reader.next();
    // Two levels of empty: no outer value means the reader refused the stream, while an empty
    // inner one means the message is still incomplete.
    if (!next) return std::nullopt;
    if (*next) return std::move(**next);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    // Running out of time loses nothing: a partly received message stays in the reader and the
    // next call goes on with it.
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{fd, POLLIN, 0};
    // Waits in slices of at most 250 ms. A slice without data and a poll broken off by a signal
    // both go round again, and the check above ends the loop.
    if (::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 250))) <= 0) continue;
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    reader.feed(std::span(buffer, static_cast<std::size_t>(got)));
  }
}

// Asks for approval; the server's answer as text, or the failure.
std::expected<std::string, std::string> pair(int fd, coord::Reader& reader, const Tablet& tablet) {
  auto ours = tablet.keys->our_peer_info();
  if (!ours) return std::unexpected("no peer record of our own: " + ours.error().to_string());
  auto json = sorvik_utils::json::encode(*ours);
  if (!json) return std::unexpected("cannot write our peer record: " + json.error());
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json->data()), json->size());
  if (!write_all(fd, coord::frame(coord::Type::PairingApprovalRequest, bytes))) {
    return std::unexpected("the coordinator connection closed before the request went out");
  }
  say("pairing: asked as " + ours->name);
  for (;;) {
    // The 70 s start anew with each message, so a WaitingForUser answer after 10 s leaves the user
    // another full 70 s.
    auto message = read_message(fd, reader, kApprovalWithin);
    if (!message) return std::unexpected("no pairing answer");
    const std::string server(message->body.begin(), message->body.end());
    switch (message->type) {
      // This `continue` belongs to the for loop, not to the switch: the answer itself is still to
      // come, so the next message is read.
      case coord::Type::WaitingForUser: say("pairing: waiting for the user of " + server); continue;
      case coord::Type::PairingDenied: return std::unexpected("pairing: denied");
      case coord::Type::PairingApproved: return server;
      default: return std::unexpected(fmt::format("unexpected coordinator message {}", static_cast<std::uint32_t>(message->type)));
    }
  }
}

// Sends the opening datagram until the server's comes back.
bool hello(int fd) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(kHello.data()), kHello.size());
  std::uint8_t buffer[64];
  // Datagrams can get lost, so the greeting is repeated: ten tries of up to 500 ms, about 5 s in
  // all. Some other datagram or a failed recv uses up its try.
  for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
    if (::send(fd, bytes.data(), bytes.size(), 0) < 0) return false;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 500) <= 0) continue;
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == static_cast<ssize_t>(kHello.size()) && std::string_view(reinterpret_cast<char*>(buffer), kHello.size()) == kHello) {
      return true;
    }
  }
  return false;
}

// The four pumps between the sockets and the session's external channels; they end on stop() or
// when a socket ends.
class Pumps {
 public:
  // The threads start in the constructor's body, when the members they use at once, stopped_ among
  // them, have been built.
  Pumps(int tcp, int udp, coord::Reader reader, es::ExternalSocketFFIChannels ends)
      : tcp_(tcp), udp_(udp), reader_(std::move(reader)), ends_(std::move(ends)) {
    threads_.emplace_back([this] { coordinatorOut(); });
    threads_.emplace_back([this] { coordinatorIn(); });
    threads_.emplace_back([this] { sessionOut(); });
    threads_.emplace_back([this] { sessionIn(); });
  }
  ~Pumps() { stop(); }
  void stop() {
    // The exchange lets one caller through, so the destructor after an explicit stop() neither
    // shuts down nor joins a second time.
    if (stopped_.exchange(true)) return;
    ::shutdown(tcp_, SHUT_RDWR);
    // The shutdown above releases a pump blocked on the TCP socket; the others find stopped_ set
    // when their timed wait runs out, mostly within kPumpWait.
    for (auto& thread : threads_) thread.join();
  }

 private:
  void coordinatorOut() {
    while (!stopped_) {
      auto chunk = ends_.coordinator_rx_outbound.recv_timeout(kPumpWait);
      if (!chunk) {
        // A timeout only means that the session had nothing to send; a disconnected channel will
        // never deliver again, so the pump ends.
        if (chunk.error() == sorvik_utils::channel::RecvTimeoutError::Disconnected) return;
        continue;
      }
      if (!write_all(tcp_, coord::frame(coord::Type::RawBytes, *chunk))) return;
    }
  }
  void coordinatorIn() {
    while (!stopped_) {
      auto message = read_message(tcp_, reader_, std::chrono::duration_cast<std::chrono::milliseconds>(kPumpWait));
      if (!message) {
        // read_message gives nothing for a quiet 100 ms as well as for a dead connection. This
        // poll does not wait; it tells the two apart by POLLHUP and POLLERR, which poll reports
        // without being asked for them.
        pollfd probe{tcp_, POLLIN, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR))) return;
        continue;
      }
      // Once the session runs, only RawBytes carry its data; a late pairing message must not get
      // into that stream.
      if (message->type != coord::Type::RawBytes) continue;
      if (!ends_.coordinator_tx_inbound.send(std::move(message->body))) return;
    }
  }
  void sessionOut() {
    while (!stopped_) {
      auto chunk = ends_.session_rx_outbound.recv_timeout(kPumpWait);
      if (!chunk) {
        if (chunk.error() == sorvik_utils::channel::RecvTimeoutError::Disconnected) return;
        continue;
      }
      (void)::send(udp_, chunk->data(), chunk->size(), 0);  // a datagram lost here is the session's to notice
    }
  }
  void sessionIn() {
    // No UDP payload exceeds 65507 bytes over IPv4, so a datagram is not cut short here.
    std::vector<std::uint8_t> buffer(65536);
    while (!stopped_) {
      pollfd wait{udp_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(kPumpWait.count())) <= 0) continue;
      const auto got = ::recv(udp_, buffer.data(), buffer.size(), 0);
      // An error on a UDP socket can stem from one earlier datagram, such as a refused port, so it
      // does not end the pump.
      if (got < 0) continue;
      const std::string_view text(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
      // hello() may have sent several greetings and returns at the first answer; the other answers
      // arrive here and would otherwise reach the session as data.
      if (text == kHello) continue;  // a repeat of the opening exchange
      // Only the `got` received bytes are copied out, as the buffer is used again. If the channel
      // takes nothing for 1 s, the datagram is dropped and the pump goes on.
      if (!ends_.session_tx_inbound.send_timeout({buffer.begin(), buffer.begin() + got}, 1s)) continue;
    }
  }

  // Both descriptors are borrowed: stop() shuts down the TCP one, but closing them is left to the
  // Fd objects in run_p2p.
  const int tcp_;
  const int udp_;
  coord::Reader reader_;
  const es::ExternalSocketFFIChannels ends_;
  std::atomic<bool> stopped_{false};
  std::vector<std::thread> threads_;
};

// Closes its descriptor at the end of the scope, so run_p2p's early returns need no close of their
// own. -1 stands for none.
struct Fd {
  int value = -1;
  ~Fd() {
    if (value >= 0) ::close(value);
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: tablet-sim p2p --interface IF [--session-data-from IPV4] [--idle SECONDS] [--set KEY=JSON]\n"
               "                      [--later KEY=JSON]... [--get KEY]\n");
  return 2;
}

}  // namespace

int run_p2p(const std::vector<std::string_view>& args) {
  RunOptions options;
  std::string interface;
  std::optional<std::string> sessionDataFrom;
  int idleSeconds = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Each option here takes a value, so a name in last place, as in "p2p --interface", is a usage
    // error. The check also makes args[i + 1] valid in the branches below.
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--interface") {
      interface = args[++i];
    } else if (args[i] == "--session-data-from") {
      sessionDataFrom = std::string(args[++i]);
    } else if (args[i] == "--idle") {
      const auto value = args[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), idleSeconds);
      if (error != std::errc{} || end != value.data() + value.size() || idleSeconds < 0) return usage();
    } else if (args[i] == "--set") {
      const auto assignment = args[++i];
      const auto equals = assignment.find('=');
      if (equals == std::string_view::npos || equals == 0) return usage();
      options.key = assignment.substr(0, equals);
      options.value = assignment.substr(equals + 1);
    } else if (parse_run_option(args[i], args[i + 1], options)) {
      // parse_run_option was given the value without i moving on, so it is stepped over here; the
      // other branches do this with ++i as they read it.
      ++i;
    } else {
      return usage();
    }
  }
  if (interface.empty()) return usage();
  const auto index = ::if_nametoindex(interface.c_str());
  if (index == 0) return fail(fmt::format("no interface {}", interface));
  say(fmt::format("interface: {} (index {})", interface, index));

  auto tablet = open_tablet();
  if (!tablet) return fail(tablet.error());
  // Done before anything touches the network, and also without --set, with whatever key and value
  // RunOptions starts out with.
  if (auto set = tablet->state->set_raw(options.key, options.value); !set) {
    return fail(fmt::format("cannot set {} to {}", options.key, options.value));
  }
  // Read after the set above and before a session exists, so this is the value the tablet itself
  // brings to the visit; visit() gets it for --get.
  std::optional<std::string> before;
  if (options.get) {
    if (auto value = tablet->state->get_raw(*options.get)) before = *value;
  }

  auto coordinator = find("_TessaronP2P._tcp", index);
  if (!coordinator) return fail(coordinator.error());
  say(fmt::format("found: {} at {} port {}", coordinator->first.name, coordinator->second.ip(), coordinator->second.port()));
  if (auto checked = check_txt(coordinator->first); !checked) return fail(checked.error());
  auto tcp = connect_on(interface, coordinator->second, SOCK_STREAM);
  if (!tcp) return fail(tcp.error());
  Fd tcpFd{*tcp};
  say("coordinator: connected");
  coord::Reader reader;
  auto approved = pair(tcpFd.value, reader, *tablet);
  if (!approved) return fail(approved.error());
  say(approved->empty() ? std::string("pairing: approved") : "pairing: approved by " + *approved);

  // The second service is looked for only once pairing is approved, with a time limit of its own.
  auto session_data = find("_TessaronP2P._udp", index);
  if (!session_data) return fail(session_data.error());
  auto udp = connect_on(interface, session_data->second, SOCK_DGRAM, sessionDataFrom);
  if (!udp) return fail(udp.error());
  Fd udpFd{*udp};
  if (!hello(udpFd.value)) return fail("the session-data socket did not answer helloTessaron");
  say(fmt::format("session data: {} answered at {} port {}", kHello, session_data->second.ip(), session_data->second.port()));

  es::ExternalSocketChannels channels;
  auto pending = es::ExternalSocket::new_pending_connected_session(sorvik_net::session::Role::Client,
                                                                   sorvik_net::connectivity::ResolvedAdapterType::P2PWiFi);
  auto session = std::move(pending.pending_connected_session).start_session_runtimes(std::nullopt, channels);
  // Declared after tcpFd and udpFd and so destroyed before them: the threads are joined while the
  // descriptors are still open. The reader moves in with any bytes that came along with the
  // approval.
  Pumps pumps(tcpFd.value, udpFd.value, std::move(reader), channels.ffi_channels());
  say("interface: P2PWiFi");
  if (idleSeconds > 0) {
    // Nothing of ours crosses meanwhile; the session must live on the engine's own traffic.
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    say(fmt::format("idle: {} s", idleSeconds));
  }
  const int code = visit(options, tablet->state, std::move(session), before);
  // Stops the threads as soon as the visit is over; the destructor's own stop() then does nothing.
  pumps.stop();
  return code;
}

}  // namespace tablet_sim
