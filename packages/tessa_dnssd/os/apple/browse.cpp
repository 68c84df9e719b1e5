/*
 * Runs a DNS-SD browse as a two-stage pipeline. browse starts the daemon call and a detached
 * resolver thread; recv_timeout then processes the daemon's socket, which lets browse_callback
 * queue an instance in the first bounded channel. run_resolver takes it from there, resolves it
 * under a reference of its own and sends the outcome into the second channel, where the same or a
 * later recv_timeout picks it up. Shutdown travels along the channels too: destroying BrowseState
 * disconnects both, and the thread leaves its loop. query_addresses stands apart from this and
 * works entirely on its caller's thread.
 */
#include "tessa_dnssd/os/apple/browse.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"
#include "sorvik_utils/utf8.h"
#include "tessa_dnssd/non_blocking/os.h"

namespace tessa_dnssd::os::apple::browse {
namespace {

namespace log = sorvik_utils::log;
namespace channel = sorvik_utils::channel;
using tessa_dnssd::browse::detail::debug_txt;
using tessa_dnssd::browse::detail::quoted;

constexpr std::size_t kDiscoveryCapacity = 10;
constexpr std::size_t kResultsCapacity = 10;
// The length byte of a TXT entry allows at most 255 bytes, so a key of that size still fits with
// its terminating NUL.
constexpr std::size_t kTxtKeyBuffer = 256;

// Refuses text with an embedded NUL, because the C API would stop reading there: "ab", NUL, "cd"
// would reach the daemon as plain "ab".
std::optional<std::string> c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

// A null pointer counts as empty text and gives an empty string. Nullopt means invalid UTF-8,
// which both callbacks treat as InternalInvalidString.
std::optional<std::string> utf8_text(const char* text) {
  std::string_view view = text == nullptr ? std::string_view() : std::string_view(text);
  if (!sorvik_utils::utf8::is_valid(view)) return std::nullopt;
  return std::string(view);
}

std::string debug_answers(const std::vector<ResolvedService>& answers) {
  std::string text = "[";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) text += ", ";
    text += answers[i].debug();
  }
  return text + "]";
}

// Deallocates a resolve's reference when the resolution ends, however it ends.
struct ResolveRef {
  dns_sd::Library& library;
  DNSServiceRef ref = nullptr;
  ~ResolveRef() {
    if (ref != nullptr) library.deallocate(ref);
  }
};

void run_resolver(channel::Receiver<Discovery> discovered, channel::Sender<Result> results, ResolveOptions options,
                  std::chrono::milliseconds discovery_wait) {
  for (;;) {
    auto next = discovered.recv_timeout(discovery_wait);
    if (!next) {
      // A timeout is no reason to stop, as a quiet network looks the same; only a disconnected
      // channel ends the loop.
      if (next.error() == channel::RecvTimeoutError::Timeout) continue;
      log::warn(kLogTarget, "Resolver channel disconnected, exiting thread as we're likely stopped/dropped");
      return;
    }
    Result result;
    // A failure queued by browse_callback passes through unresolved, so the consumer gets it in
    // order with the instances around it.
    if (auto* failure = std::get_if<BrowseError>(&*next)) {
      result = *failure;
    } else {
      const auto& service = std::get<DiscoveredService>(*next);
      log::trace(kLogTarget, "Got new service: {}, resolving...", service.debug());
      auto answers = service.resolve(options);
      if (answers) {
        log::trace(kLogTarget, "Resolved: {}", debug_answers(*answers));
        // The answers can be empty even on success, which gives a service with an empty host name
        // and port 0.
        result = service_from_resolved(service, *answers);
      } else if (answers.error().kind == BrowseError::Kind::ResolveTimeout) {
        // Like a resolve the daemon answered with an error: the instance without a resolution,
        // so that the consumer still learns its name and event (a vanished instance never resolves).
        log::error(kLogTarget, "Error resolving: {}", answers.error().debug());
        result = service_from_resolved(service, {});
      } else {
        log::error(kLogTarget, "Error resolving: {}", answers.error().debug());
        // Here the error takes the place of the instance, so name and event type do not reach the
        // consumer.
        result = answers.error();
      }
    }
    // A failed send means the receiver went away with its BrowseState, so resolving further
    // instances would serve nobody.
    if (!results.send(std::move(result))) {
      log::error(kLogTarget, "Error sending resolved service, disconnected channel, exiting thread");
      return;
    }
  }
}

}  // namespace

std::string ResolvedService::debug() const {
  return fmt::format("ResolvedService {{ full_name: {}, hostname: {}, port: {}, txt_record: {} }}", quoted(full_name),
                     quoted(hostname), port, debug_txt(txt_record));
}

std::string DiscoveredService::debug() const {
  return fmt::format("DiscoveredService {{ name: {}, regtype: {}, interface_index: {}, domain: {}, event_type: {} }}",
                     quoted(name), quoted(regtype), interface_index, quoted(domain),
                     tessa_dnssd::browse::debug(event_type));
}

// Starts the daemon call with the pending record as callback context, then drives the socket
// itself: process_result runs resolve_callback on this thread, which stores an answer and updates
// more_coming. An empty vector is a valid success: it means the daemon reported an error to the
// callback or sent names that are not UTF-8.
std::expected<std::vector<ResolvedService>, BrowseError> DiscoveredService::resolve(
    const ResolveOptions& options) const {
  auto regtype_text = c_string(regtype);
  auto name_text = c_string(name);
  auto domain_text = c_string(domain);
  if (!regtype_text || !name_text || !domain_text) return std::unexpected(BrowseError::invalid_string());

  auto library = options.library ? options.library : dns_sd::system_library();
  // Declared before the reference so that it is destroyed after it: the daemon call must be
  // deallocated while its callback context still exists.
  PendingResolution pending;
  pending.answers.reserve(1);
  ResolveRef resolution{*library};
  const DNSServiceErrorType started =
      library->resolve(&resolution.ref, 0, interface_index, name_text->c_str(), regtype_text->c_str(),
                       domain_text->c_str(), &resolve_callback, &pending);
  if (started != kDNSServiceErr_NoError) {
    // A failed start leaves no reference to release, so this keeps ResolveRef from deallocating
    // one.
    resolution.ref = nullptr;
    return std::unexpected(BrowseError::service_error(started));
  }

  // Waits on the descriptor rather than inside DNSServiceProcessResult, so an answer that never
  // comes ends the resolution at the time limit instead of holding the resolver thread for ever.
  const int fd = library->sock_fd(resolution.ref);
  // One deadline covers the whole resolution, so several answers in a row do not each restart the
  // time limit.
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  // The flag starts as true, so at least one callback is awaited before the loop can end.
  while (pending.more_coming) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(BrowseError::resolve_timeout());
    auto ready = non_blocking::os::socket_is_ready(fd, left);
    if (!ready) return std::unexpected(BrowseError::io_error(ready.error()));
    if (!*ready) continue;
    const DNSServiceErrorType processed = library->process_result(resolution.ref);
    if (processed != kDNSServiceErr_NoError) return std::unexpected(BrowseError::service_error(processed));
  }
  return std::move(pending.answers);
}

// The reference has to go first, since the daemon call holds a raw pointer to the context; freeing
// the Sender earlier would leave a live browse pointing at released memory. The library member is
// destroyed only after this body, so it is still there for the call.
BrowseState::~BrowseState() {
  if (ref != nullptr) library->deallocate(ref);
  ref = nullptr;
  context.reset();
}

// Builds the lossy map view of a record. Keys are unique and a later entry overwrites an earlier
// one: "a=1", "flag", "a=2" gives a: "2" and flag: "flag". Entries with an empty key, an empty
// value or invalid UTF-8 are left out.
std::optional<TxtMap> read_txt_record(std::uint16_t txt_len, const unsigned char* txt_record) {
  if (txt_len == 0 || txt_record == nullptr) return std::nullopt;
  TxtMap entries;
  const std::uint16_t count = TXTRecordGetCount(txt_len, txt_record);
  for (std::uint16_t index = 0; index < count; ++index) {
    char key_buffer[kTxtKeyBuffer] = {};
    std::uint8_t value_len = 0;
    const void* value_ptr = nullptr;
    const DNSServiceErrorType fetched =
        TXTRecordGetItemAtIndex(txt_len, txt_record, index, sizeof key_buffer, key_buffer, &value_len, &value_ptr);
    // Invalid ends the walk but keeps the entries read so far; other errors skip just the one
    // entry.
    if (fetched == kDNSServiceErr_Invalid) {
      log::error(kLogTarget, "Error invalid fetching TXT");
      break;
    }
    if (fetched != kDNSServiceErr_NoError) continue;
    std::string_view key(key_buffer);
    if (!sorvik_utils::utf8::is_valid(key)) continue;
    if (value_ptr == nullptr) {
      if (key.empty()) {
        log::trace(kLogTarget, "Discarding TXT key with empty key & null value");
        continue;
      }
      entries[std::string(key)] = std::string(key);  // a key written without "=" stands for itself
      continue;
    }
    // The value points into the record and has no terminating NUL, so its length must come from
    // value_len.
    std::string_view value(static_cast<const char*>(value_ptr), value_len);
    if (!sorvik_utils::utf8::is_valid(value)) {
      log::error(kLogTarget, "Error processing TXT value as UTF-8: invalid utf-8 sequence in {} bytes", value.size());
      continue;
    }
    if (key.empty() || value.empty()) {
      log::trace(kLogTarget, "Discarding TXT key with empty key & value");
      continue;
    }
    entries[std::string(key)] = std::string(value);
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::vector<RawTxtEntry> read_raw_txt_entries(std::uint16_t txt_len, const unsigned char* txt_record) {
  std::vector<RawTxtEntry> entries;
  if (txt_record == nullptr) return entries;
  // Walked here rather than through TXTRecordGetItemAtIndex, which cannot tell "k" from "k=".
  std::size_t at = 0;
  // Each entry is a length byte followed by that many bytes. For the six bytes 3, "a=1", 1, "b"
  // the position goes 0, 1, 4, 5, 6 and yields a with "1" and b without a value.
  while (at < txt_len) {
    const std::size_t length = txt_record[at++];
    // Compared with what is left after the length byte, which cannot underflow because the
    // position never passes txt_len. With txt_len 4 and a length byte of 5, 5 exceeds the 3
    // remaining bytes and the walk stops, keeping earlier entries.
    if (length > txt_len - at) {
      log::error(kLogTarget, "Error invalid fetching TXT");
      break;
    }
    std::string_view entry(reinterpret_cast<const char*>(txt_record + at), length);
    at += length;
    if (entry.empty()) continue;
    const auto equals = entry.find('=');
    if (equals == 0) continue;  // no key
    // A key with NUL is one no dns_sd call can name, and C strings would cut it to another key.
    if (entry.substr(0, equals).find('\0') != std::string_view::npos) continue;
    if (equals == std::string_view::npos) {
      entries.push_back({std::string(entry), std::nullopt});
    } else {
      // Only the first "=" separates, so "a=b=c" becomes key a with value "b=c", and "k=" keeps an
      // empty value where "k" has none.
      entries.push_back({std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1))});
    }
  }
  return entries;
}

namespace {

// The callback context of one query_addresses call, shared by the A and AAAA passes: interface and
// port go in, addresses come out.
struct PendingQuery {
  std::uint32_t interface_index = 0;
  std::uint16_t port = 0;
  std::vector<SocketAddress> addresses;
  bool more_coming = true;
};

void query_callback(DNSServiceRef, DNSServiceFlags flags, std::uint32_t, DNSServiceErrorType error, const char*,
                    std::uint16_t rrtype, std::uint16_t, std::uint16_t rdlen, const void* rdata, std::uint32_t,
                    void* context) {
  auto& pending = *static_cast<PendingQuery*>(context);
  // Set before the early return, so that an error or a removal without MoreComing also ends the
  // wait for this record type.
  pending.more_coming = (flags & kDNSServiceFlagsMoreComing) != 0;
  if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 || rdata == nullptr) return;
  SocketAddress address;
  if (rrtype == kDNSServiceType_A && rdlen == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(pending.port);
    // Record data is already in network byte order and has no alignment guarantee, so it is copied
    // byte for byte; only the port needs converting.
    std::memcpy(&v4->sin_addr, rdata, 4);
    address.length = sizeof(sockaddr_in);
  } else if (rrtype == kDNSServiceType_AAAA && rdlen == 16) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(pending.port);
    std::memcpy(&v6->sin6_addr, rdata, 16);
    // Link-local addresses repeat on every link, so without the scope a connect could not tell
    // which interface is meant.
    if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) v6->sin6_scope_id = pending.interface_index;
    address.length = sizeof(sockaddr_in6);
  } else {
    return;
  }
  pending.addresses.push_back(address);
  pending.more_coming = false;  // one answer per type is enough to connect
}

}  // namespace

// Drives the socket as resolve does, once per record type, but running out of time only moves on
// to the next type. With the default limit of 5 s, a host without addresses takes about 10 s to
// give ResolveTimeout. A daemon or socket error ends the call at once, even during the A pass.
std::expected<std::vector<SocketAddress>, BrowseError> query_addresses(const std::string& hostname,
                                                                       std::uint32_t interface_index,
                                                                       std::uint16_t port,
                                                                       const ResolveOptions& options) {
  auto name = c_string(hostname);
  if (!name || name->empty()) return std::unexpected(BrowseError::invalid_string());
  auto library = options.library ? options.library : dns_sd::system_library();
  PendingQuery pending{interface_index, port, {}, true};
  for (const std::uint16_t type : {kDNSServiceType_A, kDNSServiceType_AAAA}) {
    if (!pending.addresses.empty()) break;  // one family is enough to connect
    // The A pass may have left this false, and the AAAA loop would then end without waiting.
    pending.more_coming = true;
    // Scoped to one pass, so the A query is deallocated before the AAAA query starts and cannot
    // write into the shared record any more.
    ResolveRef query{*library};
    const DNSServiceErrorType started = library->query_record(&query.ref, 0, interface_index, name->c_str(), type,
                                                              kDNSServiceClass_IN, &query_callback, &pending);
    if (started != kDNSServiceErr_NoError) {
      query.ref = nullptr;
      return std::unexpected(BrowseError::service_error(started));
    }
    const int fd = library->sock_fd(query.ref);
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    while (pending.more_coming) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      auto ready = non_blocking::os::socket_is_ready(fd, left);
      if (!ready) return std::unexpected(BrowseError::io_error(ready.error()));
      if (!*ready) continue;
      const DNSServiceErrorType processed = library->process_result(query.ref);
      if (processed != kDNSServiceErr_NoError) return std::unexpected(BrowseError::service_error(processed));
    }
  }
  if (pending.addresses.empty()) return std::unexpected(BrowseError::resolve_timeout());
  return std::move(pending.addresses);
}

// Runs inside process_result on the resolving thread and copies what it needs out of the daemon's
// buffers. An error ends the resolution whatever the flags say, leaving answers as they are.
void resolve_callback(DNSServiceRef, DNSServiceFlags flags, std::uint32_t, DNSServiceErrorType error,
                      const char* full_name, const char* host_target, std::uint16_t port, std::uint16_t txt_len,
                      const unsigned char* txt_record, void* context) {
  auto& pending = *static_cast<PendingResolution*>(context);
  if (error != kDNSServiceErr_NoError) {
    log::error(kLogTarget, "Error resolving service: {}", error);
    pending.more_coming = false;
    return;
  }
  pending.more_coming = (flags & kDNSServiceFlagsMoreComing) != 0;
  auto txt = read_txt_record(txt_len, txt_record);
  auto full_name_text = utf8_text(full_name);
  auto host_text = utf8_text(host_target);
  // Unusable names add no answer, but more_coming is already updated, so resolve does not wait on
  // for this one.
  if (!full_name_text || !host_text) {
    log::error(kLogTarget, "Error resolving service: {}", BrowseError::internal_invalid_string().debug());
    return;
  }
  // The port arrives in network byte order: the bytes 0x1F 0x90 become 8080 here.
  pending.answers.push_back(ResolvedService{std::move(*full_name_text), std::move(*host_text), ntohs(port),
                                            std::move(txt), read_raw_txt_entries(txt_len, txt_record)});
}

// Identity and event come from the browse answer, connection details from the resolve answer.
// Without answers the latter keep their defaults, which is how an unresolved or vanished instance
// is reported.
Service service_from_resolved(const DiscoveredService& discovered, const std::vector<ResolvedService>& answers) {
  if (answers.size() > 1) log::warn(kLogTarget, "We resolved > 1 services, unsupported. using first");
  Service service;
  service.name = discovered.name;
  service.regtype = discovered.regtype;
  service.domain = discovered.domain;
  service.event_type = discovered.event_type;
  service.interface_index = discovered.interface_index;
  if (!answers.empty()) {
    service.hostname = answers.front().hostname;
    service.port = answers.front().port;
    service.txt_record = answers.front().txt_record;
    service.raw_txt_entries = answers.front().raw_txt_entries;
  }
  return service;
}

// Runs on the consumer's thread, within the process_result call of recv_timeout. Daemon errors and
// bad text are queued like instances, so they travel through the resolver to the consumer.
void browse_callback(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index, DNSServiceErrorType error,
                     const char* name, const char* regtype, const char* domain, void* context) {
  if (context == nullptr) return;
  const auto& sender = *static_cast<channel::Sender<Discovery>*>(context);
  Discovery answer;
  if (error != kDNSServiceErr_NoError) {
    answer = BrowseError::service_error(error);
  } else {
    auto name_text = utf8_text(name);
    auto regtype_text = utf8_text(regtype);
    auto domain_text = utf8_text(domain);
    if (!name_text || !regtype_text || !domain_text) {
      answer = BrowseError::internal_invalid_string();
    } else {
      // Without the Add flag the daemon is reporting that the instance has gone.
      DiscoveredService service{std::move(*name_text), std::move(*regtype_text), std::move(*domain_text),
                                interface_index,
                                (flags & kDNSServiceFlagsAdd) ? ServiceEventType::Added : ServiceEventType::Removed};
      log::trace(kLogTarget, "Informing of discovered service: {}", service.debug());
      answer = std::move(service);
    }
  }
  // Never blocks the consumer: with 10 answers unhandled, or the resolver gone, this one is dropped.
  auto sent = sender.try_send(std::move(answer));
  if (!sent) log::error(kLogTarget, "Error sending service notification on channel: {}", sent.error().message());
}

std::expected<ServiceBrowser, BrowseError> browse(const ServiceBrowserBuilder& builder, const BrowseOptions& options) {
  auto regtype = c_string(builder.service_type());
  if (!regtype) return std::unexpected(BrowseError::invalid_string());
  std::optional<std::string> domain;
  if (builder.domain()) {
    domain = c_string(*builder.domain());
    if (!domain) return std::unexpected(BrowseError::invalid_string());
  }

  auto [discovery_tx, discovery_rx] = channel::bounded<Discovery>(kDiscoveryCapacity);
  auto library = options.library ? options.library : dns_sd::system_library();
  // The Sender lives on the heap because the callback keeps its raw address; moving the
  // ServiceBrowser must not change it.
  auto state = std::make_unique<BrowseState>(library, std::make_unique<channel::Sender<Discovery>>(std::move(discovery_tx)));
  // A null domain leaves the choice of domains to the daemon. The context must exist before this
  // call, as it is handed over here.
  const DNSServiceErrorType started = library->browse(&state->ref, 0, builder.interface_index(), regtype->c_str(),
                                                      domain ? domain->c_str() : nullptr, &browse_callback,
                                                      state->context.get());
  if (started != kDNSServiceErr_NoError) {
    // Keeps the BrowseState destructor from deallocating a browse that never started.
    state->ref = nullptr;
    log::error(kLogTarget, "DNSServiceBrowser error: {}", started);
    return std::unexpected(BrowseError::service_error(started));
  }

  auto [results_tx, results_rx] = channel::bounded<Result>(kResultsCapacity);
  state->results = std::move(results_rx);
  try {
    // The thread gets its own share of the library, so a resolution under way can finish after the
    // browser is gone. The lambda is mutable because it moves its captures into run_resolver.
    sorvik_utils::thread::spawn_named(
        "tessa-dnssd: resolver",
        [discovered = std::move(discovery_rx), results = std::move(results_tx),
         resolve_options = ResolveOptions{library, options.resolve_time_limit},
         wait = options.discovery_wait]() mutable {
          run_resolver(std::move(discovered), std::move(results), std::move(resolve_options), wait);
        });  // detached: ends when the browser is dropped
  } catch (const std::system_error& e) {
    log::error(kLogTarget, "Failed to start resolver thread: {}", e.what());
    // The browse is already running at this point; returning destroys the state, which deallocates
    // it.
    return std::unexpected(BrowseError::io_error(e.code()));
  }
  return ServiceBrowser(std::move(state));
}

// Both waits get the full timeout, so a call with 200 ms can take about 400 ms before it reports
// Timeout.
std::expected<Service, BrowseError> recv_timeout(BrowseState& state, std::chrono::nanoseconds timeout) {
  if (state.ref == nullptr) return std::unexpected(BrowseError::service_error(kDNSServiceErr_Invalid));
  auto ready = non_blocking::os::socket_is_ready(state.library->sock_fd(state.ref), timeout);
  if (!ready) return std::unexpected(BrowseError::io_error(ready.error()));
  // A quiet socket is not the end of the call, since the resolver may have finished an instance
  // from an earlier answer.
  if (*ready) {
    log::trace(kLogTarget, "Data on socket, processing before checking channel");
    const DNSServiceErrorType processed = state.library->process_result(state.ref);
    // Returns before looking at the results channel; results already queued stay there for a later
    // call.
    if (processed != kDNSServiceErr_NoError) return std::unexpected(BrowseError::service_error(processed));
  }
  auto result = state.results.recv_timeout(std::chrono::duration_cast<channel::Clock::duration>(timeout));
  if (!result) {
    if (result.error() == channel::RecvTimeoutError::Timeout) return std::unexpected(BrowseError::timeout());
    // The results channel disconnects when the resolver thread is gone, so waiting again would
    // bring nothing more.
    return std::unexpected(BrowseError::io_error(std::make_error_code(std::errc::connection_reset)));
  }
  if (auto* failure = std::get_if<BrowseError>(&*result)) return std::unexpected(*failure);
  return std::get<Service>(std::move(*result));
}

}  // namespace tessa_dnssd::os::apple::browse
