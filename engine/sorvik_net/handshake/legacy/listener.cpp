/*
 * Runs a small TCP server on its own thread to catch clients of an older protocol generation.
 * start_dummy_v2_server returns its handle without waiting for the set-up, which happens on the
 * thread, so a failure there shows as a log line and a disconnected event channel. serve then
 * takes one client at a time: accept, exchange, queue the event, close. Owner and thread also
 * share the Stop object, whose flag is set before its descriptor is signalled, so a woken thread
 * sees the request.
 */
#include "sorvik_net/handshake/legacy/listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::handshake::legacy {
namespace {

namespace log = sorvik_utils::log;
namespace channel = sorvik_utils::channel;
using tessa_identity::AppIdentity;
using sorvik_utils::io::IoError;

constexpr std::string_view kListenerTarget = "sorvik_net::handshake::legacy::v2";
// How often a thread holding an undelivered event looks at its stop flag, and how often the wait
// for a client does when no wake descriptor could be made.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

void serve(DummyListener& listener, const tessa_identity::AppInfo& app_info, const ListenerOptions& options,
           const channel::Sender<LegacyListenerEvent>& events, const std::atomic<bool>& stop, int wake) {
  while (!stop.load()) {
    // Nobody takes events any more: end now rather than after the next client.
    if (events.is_disconnected()) break;
    pollfd ready[2] = {{listener.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
    // With a wake descriptor the wait has no time limit. Without one (`wake` is -1) only the
    // socket is polled, and the 100 ms limit is what lets the stop flag be seen.
    const int polled = ::poll(ready, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : static_cast<int>(kStopCheck.count()));
    // When only the wake descriptor fired, the socket's revents is 0 and the loop condition then
    // sees the stop.
    if (polled == 0 || (polled < 0 && errno == EINTR) || (polled > 0 && ready[0].revents == 0)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // A failed poll is folded in as client -1 and shares the log line and pause below; accept4 is
    // not called then, so errno is still poll's.
    const int client = polled < 0 ? -1 : ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (client < 0) {
      log::error(kListenerTarget, "Error accepting legacy client: {}", IoError::from_errno(errno).to_string());
      // A failing accept (descriptors exhausted) fails again at once; without a pause it spins.
      std::this_thread::sleep_for(options.accept_error_pause);
      continue;
    }
    log::info(kListenerTarget, "Received legacy client on {}", address_text(peer));
    sockets::connected_stream::set_tcp_no_delay(client);
    // One deadline for the whole exchange: a client that trickles a byte at a time must not hold
    // the listener, which serves one client after another, past it.
    auto answered = v2::inner_handshake(client, app_info, io::Clock::now() + options.client_timeout);
    if (!answered) {
      log::error(kListenerTarget, "Error doing legacy handshake: {}", answered.error().display);
      ::close(client);
      continue;
    }
    // The client's connection stays open until its event is queued, so a full channel holds back
    // both this close and the next accept.
    LegacyListenerEvent event = event_for(*answered);
    bool delivered = false;
    while (!stop.load()) {
      // Sending in 100 ms slices lets the thread notice a stop while the channel is full.
      auto sent = events.send_timeout(std::move(event), kStopCheck);
      if (sent) {
        delivered = true;
        break;
      }
      if (sent.error().kind == channel::SendTimeoutErrorKind::Disconnected) {
        log::error(kListenerTarget, "Error sending, other end hung up, exiting...");
        ::close(client);
        return;
      }
      // The event was moved into the call and comes back inside the error, so it must be taken out
      // again before the next try.
      event = std::move(sent.error().value);
    }
    ::close(client);
    // Undelivered here means a stop was requested; the event is dropped.
    if (!delivered) break;
  }
}

}  // namespace

// The stop request, and the descriptor that wakes the wait for a client when it comes.
struct LegacyListener::Stop {
  // Non-blocking, so a write in request() cannot hang. If eventfd fails, `wake` is -1 and serve
  // falls back to its timed wait.
  Stop() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Stop() {
    if (wake >= 0) ::close(wake);
  }
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;
  void request() {
    requested.store(true);
    const std::uint64_t one = 1;
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  }
  std::atomic<bool> requested{false};
  const int wake;
};

LegacyListenerEvent event_for(const LegacyPeerInfoPacket& client) {
  return LegacyListenerEvent{
      LegacyClientInfo{client.protocol_version, client.app_info, client.hostname, client.os_info, client.peer_id},
      PeerIsOlder{client.protocol_version}};
}

// Several identities share a word, so KestrelSketch is advertised as _Tessaron._tcp; an identity
// not listed gets UnknownTool instead of an error.
std::string_view legacy_service_word(AppIdentity identity) {
  switch (identity) {
    case AppIdentity::Tessaron:
    case AppIdentity::TessaronDrennor:
    case AppIdentity::KestrelSketch:
      return "Tessaron";
    case AppIdentity::ProjectQuell: return "ProjectQuell";
    case AppIdentity::VexaDisplay:
    case AppIdentity::VexaSecondary:
      return "VexaDisplay";
    case AppIdentity::Linkscope: return "Linkscope";
    case AppIdentity::TessaronTovel: return "TessaronTovel";
    case AppIdentity::Forgebay: return "Forgebay";
    default: return "UnknownTool";
  }
}

std::expected<tessa_dnssd::register_::RegisteredDnsService, std::string> advertise_with_daemon(
    tessa_dnssd::register_::DNSServiceBuilder builder) {
  auto registered = std::move(builder).register_();
  if (!registered) return std::unexpected(registered.error().display());
  return std::move(*registered);
}

// The source's descriptor becomes -1, so only the new object closes the socket.
DummyListener::DummyListener(DummyListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), registration_(std::move(other.registration_)) {}
DummyListener& DummyListener::operator=(DummyListener&& other) noexcept {
  // Swapping leaves the old socket and registration with `other`, whose destructor releases them.
  std::swap(fd_, other.fd_);
  std::swap(port_, other.port_);
  std::swap(registration_, other.registration_);
  return *this;
}
DummyListener::~DummyListener() {
  if (fd_ >= 0) ::close(fd_);
  registration_.reset();
}

std::expected<DummyListener, Error> DummyListener::create(AppIdentity identity, std::uint16_t protocol_version,
                                                          const ListenerOptions& options) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::io(IoError::from_errno(errno)));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(options.port);
  // Listening comes before advertising, so a client that finds the service can already connect and
  // is queued by the kernel until accepted.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error::io(IoError::from_errno(err)));
  }
  // Reads back the bound port: with options.port 0 the system picks one, say 40123, and that is
  // the number to advertise.
  socklen_t len = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  // From here the object owns the descriptor, so a failed advertisement closes it on return.
  DummyListener listener(fd, ntohs(address.sin_port));

  const std::string service_type = fmt::format("_{}._tcp", legacy_service_word(identity));
  log::info(kListenerTarget, "Registering legacy service {}", service_type);
  auto builder = tessa_dnssd::register_::DNSServiceBuilder(service_type, listener.port_)
                     .with_key_value("TessaProtocolVersion", std::to_string(protocol_version))
                     .with_key_value("TessaLegacyCompat", "1");
  auto registered = options.advertise(std::move(builder));
  if (!registered) return std::unexpected(Error::of("DnsSd", registered.error()));
  listener.registration_.emplace(std::move(*registered));
  return listener;
}

LegacyListener start_dummy_v2_server(tessa_identity::AppInfo app_info, ListenerOptions options) {
  // The sender moves into the thread's closure and goes away with it, which is how the owner's
  // receiver learns that the thread has ended.
  auto [events_tx, events_rx] = channel::bounded<LegacyListenerEvent>(kEventCapacity);
  LegacyListener handle;
  handle.events_ = std::move(events_rx);
  // Shared with the closure, so the flag and descriptor last until both sides are done with them.
  handle.stop_ = std::make_shared<LegacyListener::Stop>();
  handle.thread_ = sorvik_utils::thread::spawn_named(
      "SorvikV2DummyListener",
      [app_info = std::move(app_info), options = std::move(options), events = std::move(events_tx), stop = handle.stop_] {
        auto listener = DummyListener::create(app_info.identity.app_identity, kAdvertisedLegacyVersion, options);
        if (!listener) {
          log::error(kListenerTarget, "Failed to start legacy dummy listener, server will be unaware of old clients: {}",
                     listener.error().display);
          return;
        }
        serve(*listener, app_info, options, events, stop->requested, stop->wake);
      });
  return handle;
}

LegacyListener::~LegacyListener() { stop(); }

void LegacyListener::stop() {
  // A moved-from handle has no `stop_`, and the destructor calls this again after an explicit
  // stop, so both steps are guarded.
  if (stop_) stop_->request();
  if (thread_.joinable()) (void)thread_.join();
}

}  // namespace sorvik_net::handshake::legacy
