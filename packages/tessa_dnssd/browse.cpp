/*
 * Provides the parts of service browsing that need no Apple call of their own, namely error texts,
 * socket address access, host lookup and debug text, and forwards the rest to os::apple::browse. A
 * builder collects the options and its browse() gives a ServiceBrowser. That object owns the
 * BrowseState which recv_timeout and socket use, and once moved from it has none.
 */
#include "tessa_dnssd/browse.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "tessa_dnssd/os/apple/browse.h"

namespace tessa_dnssd::browse {
namespace {

// getaddrinfo's own failure codes, with their texts.
class AddrInfoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "getaddrinfo"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

// Error codes compare equal only if their categories are the same object, so one static instance
// is shared. A category of its own is needed because getaddrinfo's codes are not errno values.
const std::error_category& addrinfo_category() {
  static const AddrInfoCategory category;
  return category;
}

}  // namespace

std::string_view debug(ServiceEventType type) { return type == ServiceEventType::Added ? "Added" : "Removed"; }

// Only ServiceError reads code and only IoError reads io; the other kinds have fixed texts.
std::string BrowseError::display() const {
  switch (kind) {
    case Kind::InvalidString: return "Invalid string argument, must be C string compatible";
    case Kind::InternalInvalidString: return "DNSSD API returned invalid UTF-8 string";
    case Kind::ServiceError: return fmt::format("DNSSD Error: {}", code);
    case Kind::IoError: return fmt::format("IO Error: {}", io.message());
    case Kind::Timeout: return "Timeout waiting for more data";
    case Kind::ResolveTimeout: return "Timeout waiting for the service to resolve";
  }
  // Reached only if kind holds a value outside the enumerators. Without a default label, compilers
  // can warn about a new kind that has no text.
  return {};
}

std::string BrowseError::debug() const {
  switch (kind) {
    case Kind::InvalidString: return "InvalidString";
    case Kind::InternalInvalidString: return "InternalInvalidString";
    case Kind::ServiceError: return fmt::format("ServiceError({})", code);
    case Kind::IoError: return fmt::format("IoError({})", io.message());
    case Kind::Timeout: return "Timeout";
    case Kind::ResolveTimeout: return "ResolveTimeout";
  }
  return {};
}

std::string SocketAddress::ip() const {
  // INET6_ADDRSTRLEN has room for the longest text of either family. The buffer starts zeroed, so
  // an address of another family gives an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  }
  return text;
}

// Ports are stored in network byte order. For 8080 the bytes are 1F 90, which a little-endian
// machine would read as 36895 without ntohs.
std::uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

std::expected<std::vector<SocketAddress>, BrowseError> lookup_socket_addrs(const std::string& hostname,
                                                                           std::uint16_t port) {
  // c_str() ends at the first NUL, so a name with one inside would be looked up under its
  // shortened form.
  if (hostname.find('\0') != std::string::npos) return std::unexpected(BrowseError::invalid_string());
  // An instance that never resolved has no host; the system resolver must not take "" for localhost.
  if (hostname.empty()) return std::unexpected(BrowseError::io_error(std::error_code(EAI_NONAME, addrinfo_category())));
  addrinfo hints{};
  // Accepts IPv4 and IPv6 results alike.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  // The service is always a decimal port, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int result = ::getaddrinfo(hostname.c_str(), service.c_str(), &hints, &found);
  if (result != 0) {
    // EAI_SYSTEM means that the real cause is in errno, which must be read before another call can
    // overwrite it.
    std::error_code error = result == EAI_SYSTEM ? std::error_code(errno, std::system_category())
                                                 : std::error_code(result, addrinfo_category());
    return std::unexpected(BrowseError::io_error(error));
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // The copy below goes into a fixed sockaddr_storage, so an entry that would overrun it is left
    // out of the result.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    // The length differs between the families and is kept with the copied bytes.
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::string Service::debug() const {
  // Names are quoted and escaped so that a comma or brace inside one is not taken for the layout.
  // An absent interface prints None, and index 3 prints Some(3).
  return fmt::format(
      "Service {{ name: {}, regtype: {}, domain: {}, event_type: {}, interface_index: {}, hostname: {}, port: {}, "
      "txt_record: {} }}",
      detail::quoted(name), detail::quoted(regtype), detail::quoted(domain), browse::debug(event_type),
      interface_index ? fmt::format("Some({})", *interface_index) : std::string("None"), detail::quoted(hostname),
      port, detail::debug_txt(txt_record));
}

// The moves and the destructor are defined here, where BrowseState's header is included, because
// unique_ptr needs the complete type to delete it.
ServiceBrowser::ServiceBrowser(std::unique_ptr<os::apple::browse::BrowseState> state) : state_(std::move(state)) {}
ServiceBrowser::ServiceBrowser(ServiceBrowser&&) noexcept = default;
ServiceBrowser& ServiceBrowser::operator=(ServiceBrowser&&) noexcept = default;
ServiceBrowser::~ServiceBrowser() = default;

std::expected<Service, BrowseError> ServiceBrowser::recv_timeout(std::chrono::nanoseconds timeout) {
  // A browser that has been moved from has no state; it answers with an error and does not
  // dereference null.
  if (!state_) return std::unexpected(BrowseError::service_error(kDNSServiceErr_Invalid));
  return os::apple::browse::recv_timeout(*state_, timeout);
}

// Gives -1 when there is no state or no service reference, so callers must check before polling
// the descriptor.
int ServiceBrowser::socket() const {
  return state_ && state_->ref ? state_->library->sock_fd(state_->ref) : -1;
}

// Callable only on an rvalue, and returns the builder by move so that calls can be chained. The
// text is copied, so the view need not outlive the call.
ServiceBrowserBuilder ServiceBrowserBuilder::with_domain(std::string_view domain) && {
  domain_ = std::string(domain);
  return std::move(*this);
}

ServiceBrowserBuilder ServiceBrowserBuilder::with_interface_index(std::uint32_t index) && {
  interface_index_ = index;
  return std::move(*this);
}

// Unlike lookup_socket_addrs, this takes an interface and a time limit and does not use
// getaddrinfo here.
std::expected<std::vector<SocketAddress>, BrowseError> query_addresses(const std::string& hostname,
                                                                       std::uint32_t interface_index,
                                                                       std::uint16_t port,
                                                                       std::chrono::milliseconds time_limit) {
  return os::apple::browse::query_addresses(hostname, interface_index, port, {nullptr, time_limit});
}

std::expected<ServiceBrowser, BrowseError> ServiceBrowserBuilder::browse() && {
  return os::apple::browse::browse(*this);
}

namespace detail {

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; control characters pass through
// unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Keeps a missing record apart from an empty one: None against Some({}). Two entries print as
// Some({"a": "1", "b": "2"}), in the map's own order.
std::string debug_txt(const std::optional<TxtMap>& txt) {
  if (!txt) return "None";
  std::string text = "Some({";
  bool first = true;
  for (const auto& [key, value] : *txt) {
    if (!first) text += ", ";
    first = false;
    text += quoted(key) + ": " + quoted(value);
  }
  return text + "})";
}

}  // namespace detail
}  // namespace tessa_dnssd::browse
