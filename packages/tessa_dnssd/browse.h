// Browsing for a DNS-SD service type: each result is a discovered (or vanished) instance with the
// host name, port and TXT entries of its resolution. The daemon's browse answers are taken in on
// the consumer's thread inside recv_timeout; a thread named "tessa-dnssd: resolver" resolves each
// instance and queues the finished result.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessa_dnssd/txt_entry.h"

namespace tessa_dnssd::os::apple::browse {
struct BrowseState;
}

namespace tessa_dnssd::browse {

using TxtMap = std::map<std::string, std::string>;

enum class ServiceEventType { Added = 0, Removed = 1 };

std::string_view debug(ServiceEventType type);

struct BrowseError {
  enum class Kind { InvalidString, InternalInvalidString, ServiceError, IoError, Timeout, ResolveTimeout };

  Kind kind = Kind::Timeout;
  std::int32_t code = 0;  // DNS-SD error code of ServiceError
  std::error_code io;     // system error of IoError

  static BrowseError invalid_string() { return {Kind::InvalidString, 0, {}}; }
  static BrowseError internal_invalid_string() { return {Kind::InternalInvalidString, 0, {}}; }
  static BrowseError service_error(std::int32_t code) { return {Kind::ServiceError, code, {}}; }
  static BrowseError io_error(std::error_code error) { return {Kind::IoError, 0, error}; }
  static BrowseError timeout() { return {Kind::Timeout, 0, {}}; }
  // A resolution the daemon did not finish within its time limit.
  static BrowseError resolve_timeout() { return {Kind::ResolveTimeout, 0, {}}; }

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const BrowseError&, const BrowseError&) = default;
};

// One address of a resolved host, ready for connect().
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  std::string ip() const;  // "127.0.0.1", "fe80::1"
  std::uint16_t port() const;
};

// The system resolver's addresses of `hostname` (which may be a ".local" name) with `port`, in the
// order it gives them.
std::expected<std::vector<SocketAddress>, BrowseError> lookup_socket_addrs(const std::string& hostname,
                                                                           std::uint16_t port);

struct Service {
  std::string name;
  std::string regtype;
  std::string domain;
  ServiceEventType event_type = ServiceEventType::Added;
  std::optional<std::uint32_t> interface_index;
  // From the first resolve answer; empty, 0 and absent when there was none.
  std::string hostname;
  std::uint16_t port = 0;
  std::optional<TxtMap> txt_record;
  // Every entry of that answer as written, in order (the map drops valueless and binary ones).
  std::vector<RawTxtEntry> raw_txt_entries;

  std::expected<std::vector<SocketAddress>, BrowseError> to_socket_addrs() const {
    return lookup_socket_addrs(hostname, port);
  }
  std::string debug() const;
};

// The addresses the daemon knows for `hostname` on one interface, asked with DNSServiceQueryRecord:
// the A records, or when there are none the AAAA records (IPv6 link-local ones carry that
// interface as their scope). Waits at most `time_limit` for each record type; no address at all
// gives ResolveTimeout.
std::expected<std::vector<SocketAddress>, BrowseError> query_addresses(const std::string& hostname,
                                                                       std::uint32_t interface_index,
                                                                       std::uint16_t port,
                                                                       std::chrono::milliseconds time_limit);

// A running browse; dropping it ends the browse, and its resolver thread ends on its own soon
// after (within 250 ms, or when the resolution under way returns). Use from one thread.
class ServiceBrowser {
 public:
  explicit ServiceBrowser(std::unique_ptr<os::apple::browse::BrowseState> state);
  ServiceBrowser(ServiceBrowser&&) noexcept;
  ServiceBrowser& operator=(ServiceBrowser&&) noexcept;
  ~ServiceBrowser();

  // Takes in at most one browse answer (waiting up to `timeout` for it), then waits up to `timeout`
  // for a finished result: a Service, an error passed on by the resolver, or Timeout. Discovery
  // only advances while this is being called.
  std::expected<Service, BrowseError> recv_timeout(std::chrono::nanoseconds timeout);
  // The descriptor of the browse's daemon connection.
  int socket() const;

 private:
  std::unique_ptr<os::apple::browse::BrowseState> state_;
};

class ServiceBrowserBuilder {
 public:
  explicit ServiceBrowserBuilder(std::string_view service_type) : service_type_(service_type) {}

  ServiceBrowserBuilder with_domain(std::string_view domain) &&;
  // Browses on that interface only (0: every interface).
  ServiceBrowserBuilder with_interface_index(std::uint32_t index) &&;
  std::expected<ServiceBrowser, BrowseError> browse() &&;

  const std::string& service_type() const { return service_type_; }
  const std::optional<std::string>& domain() const { return domain_; }
  std::uint32_t interface_index() const { return interface_index_; }

 private:
  std::string service_type_;
  std::optional<std::string> domain_;
  std::uint32_t interface_index_ = 0;
};

namespace detail {
// Rust-like debug text of a TXT map: Some({"a": "1"}) or None.
std::string debug_txt(const std::optional<TxtMap>& txt);
std::string quoted(std::string_view text);
}  // namespace detail

}  // namespace tessa_dnssd::browse
