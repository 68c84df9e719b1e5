// The legacy listener: TCP port 44554 on every IPv4 interface, advertised as "_{word}._tcp" with
// the TXT entries TessaProtocolVersion and TessaLegacyCompat, answering every client with the v2
// exchange and reporting each one it answered. One thread, "SorvikV2DummyListener", serves clients
// one at a time; it shares only the bounded event channel (5) with its owner. A client whose
// exchange is not done within the client time-out of its arrival is dropped; the thread pauses after a failed accept and ends on request
// (or once nobody takes its events), withdrawing the service and closing the port. Between clients
// it sleeps in its wait until one arrives or the stop wakes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "sorvik_net/handshake/legacy/v2.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "tessa_dnssd/register.h"

namespace sorvik_net::handshake::legacy {

inline constexpr std::uint16_t kLegacyListenerPort = 44554;
inline constexpr std::uint16_t kAdvertisedLegacyVersion = 1009;
inline constexpr std::size_t kEventCapacity = 5;

// The client as the current handshake describes a peer: the fields of its peer-information packet
// taken over from the client's record (its interface type dropped).
struct LegacyClientInfo {
  std::uint16_t protocol_version = 0;
  LegacyAppInfo app_info;
  std::string hostname;
  LegacyOsInfo os_info;
  PeerId peer_id;
  friend bool operator==(const LegacyClientInfo&, const LegacyClientInfo&) = default;
};

// Always the older side: the client's version is below ours.
struct PeerIsOlder {
  std::uint16_t peer_version = 0;
  friend bool operator==(const PeerIsOlder&, const PeerIsOlder&) = default;
};

struct LegacyListenerEvent {
  LegacyClientInfo peer_info;
  PeerIsOlder protocol_incompatible;
};

LegacyListenerEvent event_for(const LegacyPeerInfoPacket& client);

// The legacy service word of an identity ("Tessaron", "ProjectQuell", "UnknownTool", ...).
std::string_view legacy_service_word(tessa_identity::AppIdentity identity);

// Registers a service with DNS-SD; the default is the system's daemon. Tests stand in for it.
using Advertise = std::function<std::expected<tessa_dnssd::register_::RegisteredDnsService, std::string>(
    tessa_dnssd::register_::DNSServiceBuilder)>;
std::expected<tessa_dnssd::register_::RegisteredDnsService, std::string> advertise_with_daemon(
    tessa_dnssd::register_::DNSServiceBuilder builder);

struct ListenerOptions {
  std::uint16_t port = kLegacyListenerPort;  // 0: a port the system chooses, advertised as bound
  std::chrono::milliseconds client_timeout{3000};  // for a client's whole exchange
  std::chrono::milliseconds accept_error_pause{500};
  Advertise advertise = advertise_with_daemon;
};

// The listening socket and the registration; releasing it withdraws the service and closes the port.
class DummyListener {
 public:
  static std::expected<DummyListener, Error> create(tessa_identity::AppIdentity identity, std::uint16_t protocol_version,
                                                    const ListenerOptions& options = {});
  DummyListener(DummyListener&&) noexcept;
  DummyListener& operator=(DummyListener&&) noexcept;
  ~DummyListener();

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  DummyListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::optional<tessa_dnssd::register_::RegisteredDnsService> registration_;
};

// The running listener: its events, and the thread, which ends when the handle is released.
class LegacyListener {
 public:
  LegacyListener(LegacyListener&&) noexcept = default;
  LegacyListener& operator=(LegacyListener&&) noexcept = default;
  ~LegacyListener();

  const sorvik_utils::channel::Receiver<LegacyListenerEvent>& events() const { return events_; }
  // Ends the thread and waits for it; the service is withdrawn and the port closed when it returns.
  void stop();

 private:
  friend LegacyListener start_dummy_v2_server(tessa_identity::AppInfo app_info, ListenerOptions options);
  LegacyListener() = default;

  struct Stop;
  sorvik_utils::channel::Receiver<LegacyListenerEvent> events_;
  std::shared_ptr<Stop> stop_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

LegacyListener start_dummy_v2_server(tessa_identity::AppInfo app_info, ListenerOptions options = {});

}  // namespace sorvik_net::handshake::legacy
