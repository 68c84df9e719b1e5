// The browsing back end: the daemon's browse answers feed a discovery channel from the consumer's
// thread; the resolver thread resolves each instance (with a time limit) and queues the result.
#pragma once

#include <dns_sd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_utils/channel.h"
#include "tessa_dnssd/browse.h"
#include "tessa_dnssd/os/apple/dns_sd.h"

namespace tessa_dnssd::os::apple::browse {

inline constexpr const char* kLogTarget = "tessa_dnssd::os::apple::browse";

using tessa_dnssd::browse::BrowseError;
using tessa_dnssd::browse::Service;
using tessa_dnssd::browse::ServiceBrowser;
using tessa_dnssd::browse::ServiceBrowserBuilder;
using tessa_dnssd::browse::ServiceEventType;
using tessa_dnssd::browse::SocketAddress;
using tessa_dnssd::browse::TxtMap;

struct ResolveOptions {
  std::shared_ptr<dns_sd::Library> library;  // null: the system's library
  // A resolution the daemon leaves unanswered ends with ResolveTimeout after this long; the
  // resolver thread then hands on the instance without a resolution (empty host, port 0).
  std::chrono::milliseconds time_limit{5'000};
};

struct ResolvedService {
  std::string full_name;
  std::string hostname;
  std::uint16_t port = 0;  // host byte order
  std::optional<TxtMap> txt_record;
  std::vector<RawTxtEntry> raw_txt_entries;

  std::expected<std::vector<SocketAddress>, BrowseError> to_socket_addrs() const {
    return tessa_dnssd::browse::lookup_socket_addrs(hostname, port);
  }
  std::string debug() const;
};

struct DiscoveredService {
  std::string name;
  std::string regtype;
  std::string domain;
  std::uint32_t interface_index = 0;
  ServiceEventType event_type = ServiceEventType::Added;

  // Resolves this instance on the calling thread (blocking, up to the options' time limit).
  std::expected<std::vector<ResolvedService>, BrowseError> resolve(const ResolveOptions& options = {}) const;
  std::string debug() const;
};

// The context of one resolve call.
struct PendingResolution {
  std::vector<ResolvedService> answers;
  bool more_coming = true;
};

struct BrowseOptions {
  std::shared_ptr<dns_sd::Library> library;  // null: the system's library
  std::chrono::milliseconds resolve_time_limit{5'000};
  std::chrono::milliseconds discovery_wait{250};  // how often the resolver looks for a dropped browser
};

using Discovery = std::variant<DiscoveredService, BrowseError>;
using Result = std::variant<Service, BrowseError>;

// A running browse; owned by ServiceBrowser. Dropping it deallocates the browse's reference, then
// releases the callback context, which disconnects the discovery channel.
struct BrowseState {
  BrowseState(std::shared_ptr<dns_sd::Library> library, std::unique_ptr<sorvik_utils::channel::Sender<Discovery>> context)
      : library(std::move(library)), context(std::move(context)) {}
  BrowseState(const BrowseState&) = delete;
  BrowseState& operator=(const BrowseState&) = delete;
  ~BrowseState();

  std::shared_ptr<dns_sd::Library> library;
  sorvik_utils::channel::Receiver<Result> results;
  DNSServiceRef ref = nullptr;
  std::unique_ptr<sorvik_utils::channel::Sender<Discovery>> context;
};

std::expected<ServiceBrowser, BrowseError> browse(const ServiceBrowserBuilder& builder,
                                                  const BrowseOptions& options = {});

std::expected<Service, BrowseError> recv_timeout(BrowseState& state, std::chrono::nanoseconds timeout);

void browse_callback(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t interface_index,
                     DNSServiceErrorType error, const char* name, const char* regtype, const char* domain,
                     void* context);

void resolve_callback(DNSServiceRef ref, DNSServiceFlags flags, std::uint32_t interface_index,
                      DNSServiceErrorType error, const char* full_name, const char* host_target, std::uint16_t port,
                      std::uint16_t txt_len, const unsigned char* txt_record, void* context);

// The TXT entries of a resolve answer; absent when the record is empty or yields no entry.
std::optional<TxtMap> read_txt_record(std::uint16_t txt_len, const unsigned char* txt_record);

// Every entry of a TXT record as written, in order; stops at the first malformed one.
std::vector<RawTxtEntry> read_raw_txt_entries(std::uint16_t txt_len, const unsigned char* txt_record);

// The A answers for `hostname` on `interface_index`, else its AAAA answers, each type waited for at
// most `options.time_limit`.
std::expected<std::vector<SocketAddress>, BrowseError> query_addresses(const std::string& hostname,
                                                                       std::uint32_t interface_index,
                                                                       std::uint16_t port,
                                                                       const ResolveOptions& options);

// The instance with host name, port and TXT map of the first answer (a warning when there are more).
Service service_from_resolved(const DiscoveredService& discovered, const std::vector<ResolvedService>& answers);

}  // namespace tessa_dnssd::os::apple::browse
