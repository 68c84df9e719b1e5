/*
 * Advertises and browses DNS-SD services through tessa_dnssd and opens connections to the
 * instances found. The listener runs one socket listener per interface and, once these are
 * started, registers the service for each of them with that listener's port. The browser reads
 * answers on its own thread, folds them through a BrowseChangeTracker and posts the results to the
 * caller's queue. In both classes the mutex guards the handlers, the queue and the cancelled flag;
 * handlers are copied out under it and called after it is released, so a handler may call back
 * into the object. The make functions turn interface names into indexes and fail before anything
 * is started.
 */
#include "platform/network/dnssd_discovery.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"
#include "tessa_dnssd/browse.h"
#include "tessa_dnssd/os/apple/browse.h"
#include "tessa_dnssd/register.h"

namespace platform::network {
namespace {

constexpr const char* kLogTarget = "platform::network::dnssd";
// The longest wait for one answer, and so about how long an idle browse thread takes to notice
// that it should stop.
constexpr auto kBrowsePoll = std::chrono::milliseconds(100);
// A vanished instance is resolved too before it is reported; its resolution never answers.
constexpr auto kResolveLimit = std::chrono::milliseconds(1500);

// if_nametoindex() gives 0 for an unknown name. That must not pass as an index, because DNS-SD
// takes 0 to mean any interface.
std::optional<std::uint32_t> interfaceIndex(const std::string& name) {
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) return std::nullopt;
  return index;
}

// The daemon's errors are not errno values, so EIO stands for all of them and the text tells them
// apart.
NetworkError dnssdError(const std::string& text) { return NetworkError{EIO, "DNS-SD: " + text}; }

class DnssdServiceListener final : public ServiceListener, public std::enable_shared_from_this<DnssdServiceListener> {
 public:
  struct Bound {
    std::uint32_t index;
    std::shared_ptr<Listener> listener;
  };
  explicit DnssdServiceListener(std::vector<Bound> bound) : bound_(std::move(bound)) {}
  // Ends the accepting without a cancelled state; only cancel() posts one.
  ~DnssdServiceListener() override {
    for (auto& each : bound_) each.listener->cancel();
  }

  // advertise() reads the service once, after start(), so one set later than that is stored but
  // not advertised. Setting none takes effect at once: dropping the registrations withdraws them.
  void setService(std::optional<ServiceAdvertisement> service) override {
    std::lock_guard guard(lock_);
    service_ = std::move(service);
    if (!service_) registrations_.clear();
  }
  void setStateUpdateHandler(StateHandler handler) override {
    std::lock_guard guard(lock_);
    stateHandler_ = std::move(handler);
  }
  void setNewConnectionHandler(NewConnectionHandler handler) override {
    std::lock_guard guard(lock_);
    connectionHandler_ = std::move(handler);
  }

  void start(std::shared_ptr<dispatch::SerialQueue> queue) override {
    {
      std::lock_guard guard(lock_);
      // The queue doubles as the mark of having started, so a second start, or one after cancel(),
      // does nothing.
      if (queue_ || cancelled_) return;
      queue_ = queue;
    }
    // The listeners belong to this object and keep the callback; a strong reference in it would
    // form a cycle and the destructor would not run.
    std::weak_ptr<DnssdServiceListener> weak = weak_from_this();
    for (auto& each : bound_) {
      each.listener->start(queue, [weak](std::shared_ptr<Connection> connection) {
        auto self = weak.lock();
        // Looked up anew for each connection, so a handler set or removed after start() counts
        // from the next connection on.
        NewConnectionHandler handler;
        if (self) {
          std::lock_guard guard(self->lock_);
          handler = self->connectionHandler_;
        }
        if (handler) {
          handler(std::move(connection));
        } else {
          connection->cancel();
        }
      });
    }
    // Posted after the loop, so the service is not announced before its listeners have been
    // started.
    queue->async([weak] {
      if (auto self = weak.lock()) self->advertise();
    });
  }

  // The first interface's; each interface's advertisement carries its own.
  std::optional<std::uint16_t> port() const override { return bound_.front().listener->port(); }

  void cancel() override {
    StateHandler handler;
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
      std::lock_guard guard(lock_);
      if (cancelled_) return;
      // Set under the lock together with the clearing, so an advertise() still waiting for the
      // daemon finds it afterwards and drops what it registered.
      cancelled_ = true;
      registrations_.clear();
      handler = stateHandler_;
      queue = queue_;
    }
    for (auto& each : bound_) each.listener->cancel();
    // A listener that was never started has no queue, and its cancelling is not reported.
    if (handler && queue) queue->async([handler] { handler(ListenerState{ListenerStateKind::cancelled, std::nullopt}); });
  }

 private:
  // On the queue: the daemon's answer may take a moment, and the state follows it.
  void advertise() {
    std::optional<ServiceAdvertisement> service;
    {
      std::lock_guard guard(lock_);
      if (cancelled_) return;
      service = service_;
    }
    ListenerState state{ListenerStateKind::ready, std::nullopt};
    // Gathered without the lock, so that cancel() and setService() need not wait for the daemon;
    // the second check under the lock decides whether the registrations are kept.
    std::vector<tessa_dnssd::register_::RegisteredDnsService> made;
    if (service) {
      for (const auto& each : bound_) {
        // Each interface has its own listener and port, so one registration for all of them could
        // not name the right port. With eth0 on 40001 and wlan0 on 40002, the same service name is
        // registered twice, once with each port.
        auto builder = tessa_dnssd::register_::DNSServiceBuilder(service->type, each.listener->port())
                           .with_name(service->name)
                           .with_interface_index(each.index)
                           .with_raw_entries(rawEntries(service->txtRecord));
        if (!service->domain.empty()) builder = std::move(builder).with_domain(service->domain);
        auto registered = std::move(builder).register_();
        if (!registered) {
          sorvik_utils::log::error(kLogTarget, "Advertising {} on interface {} failed: {}", service->type, each.index,
                                   registered.error().display());
          state = ListenerState{ListenerStateKind::failed, dnssdError(registered.error().display())};
          break;
        }
        made.push_back(std::move(*registered));
      }
    }
    StateHandler handler;
    {
      std::lock_guard guard(lock_);
      if (cancelled_ || !service_) return;  // withdrawn meanwhile: `made` goes with this scope
      registrations_ = std::move(made);
      handler = stateHandler_;
    }
    if (handler) handler(state);
  }

  const std::vector<Bound> bound_;  // never empty
  std::mutex lock_;
  std::optional<ServiceAdvertisement> service_;
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
  std::shared_ptr<dispatch::SerialQueue> queue_;
  std::vector<tessa_dnssd::register_::RegisteredDnsService> registrations_;
  bool cancelled_ = false;
};

// The daemon's answers are taken in on a thread of the browser's own, which it joins when cancelled.
class DnssdBrowser final : public Browser, public std::enable_shared_from_this<DnssdBrowser> {
 public:
  DnssdBrowser(std::string type, std::string domain, std::uint32_t index, SocketOptions options)
      : type_(std::move(type)), domain_(std::move(domain)), index_(index), options_(std::move(options)) {}
  // Without this the browse thread could go on past the browser; stop() also covers a browser that
  // was never started.
  ~DnssdBrowser() override { stop(); }

  void setStateUpdateHandler(StateHandler handler) override {
    std::lock_guard guard(lock_);
    stateHandler_ = std::move(handler);
  }
  void setBrowseResultsChangedHandler(ResultsHandler handler) override {
    std::lock_guard guard(lock_);
    resultsHandler_ = std::move(handler);
  }

  void start(std::shared_ptr<dispatch::SerialQueue> queue) override {
    std::lock_guard guard(lock_);
    if (queue_ || stop_->load()) return;
    queue_ = std::move(queue);
    // Started with the lock held: report() and take() need the same lock, so the thread cannot
    // look for the queue or handlers before start() is done.
    thread_ = sorvik_utils::thread::spawn_named(
        "tessa-dnssd: browse", [weak = weak_from_this(), stop = stop_, type = type_, domain = domain_,
                                index = index_] { run(weak, stop, type, domain, index); });
  }

  void cancel() override {
    // Comes before the lock is taken, since the thread being joined may need it. The join also
    // puts the results that thread has queued ahead of the cancelled state.
    stop();
    StateHandler handler;
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
      std::lock_guard guard(lock_);
      if (cancelled_) return;
      cancelled_ = true;
      handler = stateHandler_;
      queue = queue_;
    }
    if (handler && queue) queue->async([handler] { handler(BrowserState{BrowserStateKind::cancelled, std::nullopt}); });
  }

 private:
  void stop() {
    stop_->store(true);
    sorvik_utils::thread::JoinHandle<void> thread;
    {
      std::lock_guard guard(lock_);
      // Moved out under the lock so that only one caller gets the thread to join. The join itself
      // runs unlocked, because take() and report() would otherwise wait for a lock held by the
      // joiner.
      thread = std::move(thread_);
    }
    // run() holds a strong reference while it handles an answer. If that is the last one, the
    // destructor runs on the browse thread, which cannot join itself.
    if (thread.joinable() && thread.id() != std::this_thread::get_id()) (void)thread.join();
  }

  // Static and given copies, so that waiting for answers does not keep the browser alive; the weak
  // reference is locked only to report or to handle an answer.
  static void run(std::weak_ptr<DnssdBrowser> weak, std::shared_ptr<std::atomic<bool>> stop, const std::string& type,
                  const std::string& domain, std::uint32_t index) {
    auto builder = tessa_dnssd::browse::ServiceBrowserBuilder(type).with_interface_index(index);
    if (!domain.empty()) builder = std::move(builder).with_domain(domain);
    tessa_dnssd::os::apple::browse::BrowseOptions browseOptions;
    browseOptions.resolve_time_limit = kResolveLimit;
    auto browser = tessa_dnssd::os::apple::browse::browse(builder, browseOptions);
    if (!browser) {
      if (auto self = weak.lock()) self->report(BrowserState{BrowserStateKind::failed, browser.error().display()});
      return;
    }
    // Posted before the first answer is read, so on the serial queue the ready state comes ahead
    // of any results.
    if (auto self = weak.lock()) self->report(BrowserState{BrowserStateKind::ready, std::nullopt});
    // Local to this thread, which meets the tracker's rule of one thread at a time without a lock.
    BrowseChangeTracker tracker;
    while (!stop->load()) {
      auto service = browser->recv_timeout(kBrowsePoll);
      if (!service) {
        // A quiet network is no error; the loop just goes back to look at the stop flag.
        if (service.error().kind == tessa_dnssd::browse::BrowseError::Kind::Timeout) continue;
        sorvik_utils::log::warn(kLogTarget, "Browsing {} failed: {}", type, service.error().display());
        continue;
      }
      auto self = weak.lock();
      if (!self) return;
      self->take(tracker, *service);
    }
  }

  void take(BrowseChangeTracker& tracker, const tessa_dnssd::browse::Service& service) {
    char name[IF_NAMESIZE] = {};
    // The tracker tells interfaces apart by name and kind, so an answer that cannot be tied to a
    // named interface is of no use to it.
    if (!service.interface_index || ::if_indextoname(*service.interface_index, name) == nullptr) return;
    BrowseChangeTracker::Answer answer;
    answer.added = service.event_type == tessa_dnssd::browse::ServiceEventType::Added;
    answer.name = service.name;
    answer.type = service.regtype;
    answer.domain = service.domain;
    answer.interface = Interface{name, options_.interfaceType(name)};
    if (answer.added) {
      answer.txtRecord = txtRecordFromRaw(service.raw_txt_entries);
      // No entries at all counts as no record, not as an empty one; the two compare as different
      // in the tracker and would show up as changed metadata.
      if (service.raw_txt_entries.empty()) answer.txtRecord.reset();
      if (!service.hostname.empty()) answer.target = HostPort{service.hostname, service.port};
    }
    // Applied before the handler is looked up, so the tracker stays complete while none is set; a
    // handler set later gets the full results with the next change.
    auto change = tracker.apply(answer);
    if (!change) return;
    ResultsHandler handler;
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
      std::lock_guard guard(lock_);
      handler = resultsHandler_;
      queue = queue_;
    }
    // Keeps changes found while a stop is under way from being queued.
    if (!handler || !queue || stop_->load()) return;
    // The results are copied here on the browse thread, since the tracker moves on while the
    // handler waits its turn on the queue.
    queue->async([handler, results = tracker.results(), change = std::move(*change)] { handler(results, {change}); });
  }

  void report(BrowserState state) {
    StateHandler handler;
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
      std::lock_guard guard(lock_);
      handler = stateHandler_;
      queue = queue_;
    }
    if (handler && queue) queue->async([handler, state] { handler(state); });
  }

  const std::string type_;
  const std::string domain_;
  const std::uint32_t index_;
  const SocketOptions options_;
  // Shared with the thread, which may still read it after the browser is gone.
  const std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex lock_;
  StateHandler stateHandler_;
  ResultsHandler resultsHandler_;
  std::shared_ptr<dispatch::SerialQueue> queue_;
  sorvik_utils::thread::JoinHandle<void> thread_;
  bool cancelled_ = false;  // the cancelled state went out
};

}  // namespace

// Keeps a key without a value apart from a key with an empty one: the first becomes nullopt, the
// second zero bytes. rawEntries() keeps the same distinction the other way.
TxtRecord txtRecordFromRaw(const std::vector<tessa_dnssd::RawTxtEntry>& entries) {
  TxtRecord record;
  for (const auto& entry : entries) {
    if (entry.value) {
      record.setEntry(entry.key, TxtRecord::Bytes(entry.value->begin(), entry.value->end()));
    } else {
      record.setEntry(entry.key, std::nullopt);
    }
  }
  return record;
}

std::vector<tessa_dnssd::RawTxtEntry> rawEntries(const TxtRecord& record) {
  std::vector<tessa_dnssd::RawTxtEntry> entries;
  for (const auto& [key, value] : record.entries()) {
    // Built from the iterators, so zero bytes inside a value are kept.
    entries.push_back({key, value ? std::optional<std::string>(std::string(value->begin(), value->end())) : std::nullopt});
  }
  return entries;
}

std::expected<std::shared_ptr<ServiceListener>, NetworkError> makeDnssdServiceListener(
    const std::vector<std::string>& interfaces, std::shared_ptr<const Parameters> parameters, SocketOptions options) {
  // port() reads the first listener unchecked and relies on this refusal of an empty list.
  if (interfaces.empty()) return std::unexpected(NetworkError::fromErrno(ENODEV));
  std::vector<DnssdServiceListener::Bound> bound;
  for (const auto& name : interfaces) {
    auto index = interfaceIndex(name);
    if (!index) return std::unexpected(NetworkError::fromErrno(ENODEV));
    auto listener = makeSocketListener(name, parameters, std::nullopt, options);
    // One interface that fails makes the whole call fail; the listeners made so far are released
    // with `bound`.
    if (!listener) return std::unexpected(listener.error());
    bound.push_back({*index, std::move(*listener)});
  }
  // Has to be owned by a shared_ptr, because start() calls weak_from_this().
  return std::make_shared<DnssdServiceListener>(std::move(bound));
}

std::expected<std::shared_ptr<Browser>, NetworkError> makeDnssdBrowser(std::string type, std::string domain,
                                                                       std::optional<std::string> interface,
                                                                       SocketOptions options) {
  // Without a named interface the index stays 0, which browses on all of them. A name that is not
  // found is an error instead, so the search does not silently widen.
  std::uint32_t index = 0;
  if (interface) {
    auto found = interfaceIndex(*interface);
    if (!found) return std::unexpected(NetworkError::fromErrno(ENODEV));
    index = *found;
  }
  return std::make_shared<DnssdBrowser>(std::move(type), std::move(domain), index, std::move(options));
}

std::expected<std::shared_ptr<Connection>, NetworkError> makeDnssdConnection(
    const BrowseResult& result, const std::string& interface, std::shared_ptr<const Parameters> parameters,
    std::chrono::milliseconds wait, SocketOptions options) {
  auto index = interfaceIndex(interface);
  if (!index) return std::unexpected(NetworkError::fromErrno(ENODEV));
  // Targets are kept per interface name, so an instance resolved only on wlan0 gives EHOSTUNREACH
  // when asked for on eth0.
  auto target = std::find_if(result.targets.begin(), result.targets.end(),
                             [&](const auto& t) { return t.first == interface; });
  if (target == result.targets.end()) return std::unexpected(NetworkError::fromErrno(EHOSTUNREACH));
  auto addresses = tessa_dnssd::browse::query_addresses(target->second.host, *index, target->second.port, wait);
  if (!addresses) return std::unexpected(dnssdError(addresses.error().display()));
  // Only the first address is tried; the others are not kept for a later attempt.
  const auto& address = addresses->front();
  std::string host = address.ip();
  // A link-local address means nothing without its interface, so fe80::1 on eth0 becomes
  // "fe80::1%eth0". The family is checked first because the cast holds only for IPv6; other
  // addresses stay as they are.
  if (address.family() == AF_INET6 &&
      IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr))
    host += "%" + interface;
  return makeSocketConnection(SocketEndpoint{host, target->second.port, interface}, std::move(parameters),
                              std::move(options));
}

}  // namespace platform::network
