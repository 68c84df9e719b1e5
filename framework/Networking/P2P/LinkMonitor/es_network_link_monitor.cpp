/*
 * Watches the system configuration store for link changes on a thread of its own and passes each
 * batch of changed keys to a handler, classified by interface type and state. start() launches the
 * thread, which opens a watcher, registers the key patterns and then runs until stop(). Everything
 * the thread needs lives in a shared core, so it can outlast the monitor object. A monitor is good
 * for one run; after stop() it cannot be started again. It can also say on request whether any USB
 * link is active, watching or not.
 */
#include "framework/Networking/P2P/LinkMonitor/es_network_link_monitor.h"

#include <fmt/format.h>

#include <algorithm>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "sorvik_utils/thread.h"

namespace framework::networking::p2p {

namespace sc = platform::systemconfiguration;
using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using connectivity::internal::QXLogLevel;

namespace {

constexpr const char* kMonitorQueueLabel = "USB Network Link Monitor";

const char* trueFalse(bool flag) { return flag ? "true" : "false"; }

// Joins with commas inside brackets: a and b give [a, b], and an empty list gives [].
std::string bracketed(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, ", ")); }

// Answers false for a missing key and for a value without an active flag as well as for an
// inactive link, so unknown counts as down here. handleKeys() keeps unknown as a separate state.
bool linkIsActive(sc::LinkStore& store, const std::string& bsdName) {
  const std::string key = sc::link_state_key(bsdName);
  const auto value = store.copy_value(key);
  if (!value) {
    log(QXLogLevel::Debug, "Unable to find system config properties for network interface key: {}", key);
    return false;
  }
  if (value->active) {
    const std::string name = ESNetworkLinkMonitor::interfaceName(key).value_or(key);
    log(QXLogLevel::Debug, "Interface: `{}`, active: {}", name, trueFalse(*value->active));
    return *value->active;
  }
  log(QXLogLevel::Debug, "Unable to get `Active` for network interface key: {}", key);
  return false;
}

}  // namespace

// One lock for what start(), stop() and the monitor's thread share; the rest is fixed at creation.
struct ESNetworkLinkMonitor::Core {
  Core(LinkMonitorHandler handler, Environment environment)
      : linkMonitorHandler(std::move(handler)), environment(std::move(environment)) {}

  const std::vector<std::string> patterns{std::string(sc::kLinkKeyPattern)};
  const LinkMonitorHandler linkMonitorHandler;
  const Environment environment;

  std::mutex lock;
  // Set just before the watcher runs and cleared by stop(); it stays false while a start is still
  // pending.
  bool running = false;
  bool started = false;  // the start ran on the thread: a monitor starts at most once
  bool stopped = false;  // stop() came: a start still pending does nothing
  // Published only once the patterns are accepted, which is how stop() and the USB query reach the
  // watcher.
  std::shared_ptr<sc::LinkWatcher> store;
  // Has to be joined or detached before it is destroyed, or the process terminates; stop() sees to
  // that.
  std::thread thread;
};

namespace {

using LinkMonitorCore = ESNetworkLinkMonitor::Core;
using InterfaceLinkResult = ESNetworkLinkMonitor::InterfaceLinkResult;
using InterfaceLinkType = ESNetworkLinkMonitor::InterfaceLinkType;
using ActiveState = ESNetworkLinkMonitor::ActiveState;

// Fetches the USB interface list once per batch and checks every key against it. A key whose value
// cannot be read is logged and left out, so there may be fewer results than keys.
void handleKeys(const LinkMonitorCore& core, sc::LinkStore& store, const std::vector<std::string>& keys) {
  const auto& usbList = core.environment.usbNetworkInterfaces;
  const auto usbInterfaces = usbList ? usbList() : ESNetworkInterfaces{};
  std::vector<InterfaceLinkResult> results;
  for (const auto& key : keys) {
    const auto value = store.copy_value(key);
    if (!value) {
      log_error("Failed to get SCDynamicStore info for key: {}", key);
      continue;
    }
    const ActiveState state = !value->active ? ActiveState::unknown : *value->active ? ActiveState::yes : ActiveState::no;
    const auto name = ESNetworkLinkMonitor::interfaceName(key);
    // Needs a parsed name: without one both tests are false and the type ends up unknown.
    const auto has = [&](auto predicate) {
      return name && std::ranges::any_of(usbInterfaces, [&](const ESNetworkInterface& entry) {
               return entry.bsdName == *name && (entry.*predicate)();
             });
    };
    const bool isUSB = has(&ESNetworkInterface::isUSB);
    const bool isBridge = has(&ESNetworkInterface::isBridge);
    log_info("Interface link changed: {}, name: {}, active: {}, isUSB: {}, isBridge: {}", key, name.value_or("nil"),
             toString(state), trueFalse(isUSB), trueFalse(isBridge));
    // USB is tested first, so an interface that is both USB and bridge is reported as usb. A named
    // interface missing from the list becomes other with its name.
    InterfaceLinkType type = isUSB      ? InterfaceLinkType::usb()
                             : isBridge ? InterfaceLinkType::bridge()
                             : name     ? InterfaceLinkType::other(*name)
                                        : InterfaceLinkType::unknown();
    results.push_back({name, state, std::move(type)});
  }
  // Called once per batch, even with no results. The core's lock is not held here, so the handler
  // may call stop() or isRunning().
  if (core.linkMonitorHandler) core.linkMonitorHandler(results);
}

}  // namespace

std::string_view toString(ESNetworkLinkMonitor::ActiveState state) {
  switch (state) {
    case ESNetworkLinkMonitor::ActiveState::yes: return "yes";
    case ESNetworkLinkMonitor::ActiveState::no: return "no";
    case ESNetworkLinkMonitor::ActiveState::unknown: return "unknown";
  }
  return "unknown";
}

std::string toString(const ESNetworkLinkMonitor::InterfaceLinkType& type) {
  using Kind = ESNetworkLinkMonitor::InterfaceLinkType::Kind;
  switch (type.kind) {
    case Kind::other: return fmt::format("other({})", type.name);
    case Kind::usb: return "usb";
    case Kind::bridge: return "bridge";
    case Kind::unknown: return "unknown";
  }
  return "unknown";
}

std::string toString(const ESNetworkLinkMonitor::InterfaceLinkResult& result) {
  return fmt::format("InterfaceLinkResult(bsdName: {}, activeState: {}, interfaceType: {})",
                     result.bsdName.value_or("nil"), toString(result.activeState), toString(result.interfaceType));
}

std::shared_ptr<ESNetworkLinkMonitor> ESNetworkLinkMonitor::create(LinkMonitorHandler linkMonitorHandler,
                                                                   Environment environment) {
  return std::shared_ptr<ESNetworkLinkMonitor>(
      new ESNetworkLinkMonitor(std::move(linkMonitorHandler), std::move(environment)));
}

ESNetworkLinkMonitor::ESNetworkLinkMonitor(LinkMonitorHandler linkMonitorHandler, Environment environment)
    : core_(std::make_shared<Core>(std::move(linkMonitorHandler), std::move(environment))) {}

ESNetworkLinkMonitor::~ESNetworkLinkMonitor() {
  log(QXLogLevel::Debug, "deinit");
  stop();
}

// The thread captures the core and not the monitor, so it stays valid if the monitor is destroyed
// meanwhile. Only a start on a running monitor is logged; the other refusals are silent.
void ESNetworkLinkMonitor::start() {
  std::lock_guard hold(core_->lock);
  if (core_->running) {
    log_info("Cannot start USB network link monitor because it is already running.");
    return;
  }
  // A start already pending, or a monitor stopped: the queued block would end at once.
  if (core_->thread.joinable() || core_->started || core_->stopped) return;
  core_->thread = std::thread([core = core_] {
    sorvik_utils::thread::set_current_name(kMonitorQueueLabel);
    monitor(core);
  });
}

void ESNetworkLinkMonitor::monitor(const std::shared_ptr<Core>& core) {
  std::unique_lock hold(core->lock);
  // Checked again because stop() may have come between launching the thread and reaching this
  // point.
  if (core->stopped || core->running || core->started) return;
  core->started = true;
  // Opening the store happens outside the lock so that a slow open does not hold up stop() or
  // isRunning().
  hold.unlock();
  const auto& open = core->environment.stores.open_watcher;
  std::shared_ptr<sc::LinkWatcher> store = open ? open("Interface Link Monitor") : nullptr;
  // Failing here or at the patterns uses up the monitor's single start, since started is already
  // set.
  if (!store) {
    log_error("Failed to obtain system configuration store for network link monitoring");
    return;
  }
  if (!store->set_notification_patterns(core->patterns)) {
    log_error("Failed to set notification with patterns: {}", bracketed(core->patterns));
    return;
  }
  hold.lock();
  // A stop() during the open found no store to stop, so this check is what keeps the watcher from
  // running.
  if (core->stopped) return;
  core->store = store;
  log_info("Network link monitoring started");
  core->running = true;
  // Must be released before run(), because the callback takes the same non-recursive mutex.
  hold.unlock();
  store->run([&core](sc::LinkStore& changedStore, const std::vector<std::string>& keys) {
    {
      std::lock_guard held(core->lock);
      if (core->stopped) return;  // released: nothing more reaches the handler
    }
    log_info("changed keys: {}", bracketed(keys));
    handleKeys(*core, changedStore, keys);
  });
}

// May be called repeatedly, or before any start, which it then rules out. The thread is moved out
// under the lock but joined after releasing it: the callback needs that lock, so joining while
// holding it would deadlock.
void ESNetworkLinkMonitor::stop() {
  std::thread thread;
  {
    std::lock_guard hold(core_->lock);
    core_->stopped = true;
    if (core_->running) {
      log_info("Network link monitoring stopped");
      core_->running = false;
    }
    if (core_->store) core_->store->stop();
    // Leaves an empty thread behind, so a second stop() returns at the joinable check.
    thread = std::move(core_->thread);
  }
  if (!thread.joinable()) return;
  // From the monitor's own thread (its handler let go of the last owner) the thread ends once the
  // handler returns; it holds what it uses.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

// Can still be false right after start(), until the thread has opened the store and registered its
// patterns.
bool ESNetworkLinkMonitor::isRunning() const {
  std::lock_guard hold(core_->lock);
  return core_->running;
}

// Copies the store pointer under the lock and queries without it, so slow lookups block nobody.
// Before a watcher is published the pointer is null and the overload opens a store of its own.
bool ESNetworkLinkMonitor::isAnyUSBLinkActive() const {
  std::shared_ptr<sc::LinkStore> store;
  {
    std::lock_guard hold(core_->lock);
    store = core_->store;
  }
  return isAnyUSBLinkActive(store.get(), core_->environment);
}

bool ESNetworkLinkMonitor::isAnyUSBLinkActive(sc::LinkStore* store, const Environment& environment) {
  // Declared outside the branch so that the raw pointer taken from it stays valid during the
  // lookups below.
  std::shared_ptr<sc::LinkStore> temporary;
  if (!store) {
    temporary = environment.stores.open_store ? environment.stores.open_store("Network Interface Active") : nullptr;
    if (!temporary) {
      log_info("Failed to create SCDynamic store");
      return false;
    }
    store = temporary.get();
  }
  const auto interfaces = environment.usbNetworkInterfaces ? environment.usbNetworkInterfaces() : ESNetworkInterfaces{};
  // Stops at the first active link; an empty interface list gives false.
  return std::ranges::any_of(interfaces, [&](const ESNetworkInterface& entry) { return linkIsActive(*store, entry.bsdName); });
}

// Takes the first match in the order given. With en0 other and active, en5 usb but unknown, and
// bridge0 bridge and active, the result is bridge0.
std::optional<ESNetworkLinkMonitor::InterfaceLinkResult> ESNetworkLinkMonitor::firstActiveUSBLink(
    const std::vector<InterfaceLinkResult>& results) {
  const auto found = std::ranges::find_if(results, [](const InterfaceLinkResult& result) {
    return result.activeState == ActiveState::yes &&
           (result.interfaceType.kind == InterfaceLinkType::Kind::usb ||
            result.interfaceType.kind == InterfaceLinkType::Kind::bridge);
  });
  if (found == results.end()) return std::nullopt;
  return *found;
}

// Runs the same classification and handler call on the caller's thread, without checking whether
// the monitor was stopped.
void ESNetworkLinkMonitor::handleChangedKeys(sc::LinkStore& store, const std::vector<std::string>& keys) {
  handleKeys(*core_, store, keys);
}

// Splits the key at slashes and takes the fourth of exactly five parts:
// State:/Network/Interface/en5/Link gives en5. Without the last part there are only four, and the
// result is empty. The first and last parts are not compared with anything.
std::optional<std::string> ESNetworkLinkMonitor::interfaceName(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = key.find('/', begin);
    parts.push_back(key.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin));
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
  // The size test comes first because it guards the indexing after it.
  if (parts.size() == 5 && parts[1] == "Network" && parts[2] == "Interface") return std::string(parts[3]);
  log_info("Failed to parse interface name for key: {}", key);
  return std::nullopt;
}

}  // namespace framework::networking::p2p
