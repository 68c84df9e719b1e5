/*
 * Decides whether USB peer links may be used and turns link changes into at most one report per
 * batch. A start must pass the identity and session check, then the delegate's gate, then find no
 * link monitor held; it then creates, starts and stores one. Changes return on the link thread
 * through the state shared by both sides, whose mutex guards the session flag and the held
 * monitor. A peer with an unsuitable identity clears that flag, which nothing here sets again, and
 * stops monitoring.
 */
#include "framework/Networking/P2P/LinkMonitor/es_usb_monitor.h"

#include <fmt/format.h>

#include <utility>

#include "framework/Foundation/qx_identity.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"

namespace framework::networking::p2p {

using connectivity::internal::log;
using connectivity::internal::log_info;
using connectivity::internal::QXLogLevel;

namespace {

constexpr std::string_view kAppIdentityKey = "app_identity";
constexpr std::string_view kSecondaryIdentity = "VexaSecondary";

std::string dictionaryText(const sorvik_utils::json::Object& dictionary) {
  std::string text;
  sorvik_utils::json::value::write(text, sorvik_utils::json::Value(dictionary), sorvik_utils::json::Format::Compact);
  return text;
}

}  // namespace

std::string toString(const ESUSBMonitor::UsbMonitorInterfaceUpdate& update) {
  if (update.kind == ESUSBMonitor::UsbMonitorInterfaceUpdate::Kind::noInterfacesAvailable) return "noInterfacesAvailable";
  return fmt::format("added({})", update.result ? toString(*update.result) : std::string("nil"));
}

// Keeps calls rather than answers, so supportsP2PUSB() asks the predicates again each time.
ESUSBMonitorIdentity ESUSBMonitorIdentity::running() {
  return {[] { return foundation::VexaDisplay(); }, [] { return foundation::VexaSecondary(); },
          [] { return std::string(foundation::QXIdentityAppName()); }};
}

// The link handler holds this weakly: the monitor's release joins the link thread.
struct ESUSBMonitor::Shared {
  Shared(Delegate delegate, Environment environment) : delegate(std::move(delegate)), environment(std::move(environment)) {}

  void linkUpdate(const std::vector<InterfaceLinkResult>& results);

  // Both are const and so are read from either thread without the lock.
  const Delegate delegate;
  const Environment environment;
  std::mutex lock;
  bool enabledForCurrentSession = true;
  std::shared_ptr<ESNetworkLinkMonitor> networkLinkMonitor;
};

std::shared_ptr<ESUSBMonitor> ESUSBMonitor::create(Delegate delegate, Environment environment) {
  return std::shared_ptr<ESUSBMonitor>(new ESUSBMonitor(std::move(delegate), std::move(environment)));
}

ESUSBMonitor::ESUSBMonitor(Delegate delegate, Environment environment)
    : shared_(std::make_shared<Shared>(std::move(delegate), std::move(environment))) {}

ESUSBMonitor::~ESUSBMonitor() {
  log(QXLogLevel::Debug, "deinit");
  stopMonitoring();
}

bool ESUSBMonitor::supportsP2PUSB() {
  const auto& identity = shared_->environment.identity;
  // Either identity is enough; an empty predicate counts as a no.
  if ((identity.vexaDisplay && identity.vexaDisplay()) || (identity.vexaSecondary && identity.vexaSecondary())) {
    const bool enabled = enabledForCurrentSession();
    if (!enabled) log_info("Not attempting P2PUSB because it's been disabled for this session.");
    return enabled;
  }
  log_info("Not attempting P2PUSB because (`{}`) does not support P2PUSB.",
           identity.appName ? identity.appName() : std::string("UnknownAppName"));
  return false;
}

void ESUSBMonitor::startMonitoring() {
  if (!supportsP2PUSB()) {
    log_info("Unsupported - unable to start USB monitor");
    return;
  }
  const auto& isP2PEnabled = shared_->delegate.isP2PEnabled;
  // A delegate without this gate counts as P2P switched off.
  if (!isP2PEnabled || !isP2PEnabled()) {
    log_info("P2P is not enabled - skipping request to start USB monitor");
    return;
  }
  // Taken only after the gates: supportsP2PUSB() locks this same non-recursive mutex, and
  // isP2PEnabled may call back into the monitor.
  std::lock_guard hold(shared_->lock);
  if (shared_->networkLinkMonitor) {
    log(QXLogLevel::Debug, "USB network link monitoring already running");
    return;
  }
  log_info("Starting USB network link monitoring");
  auto monitor = ESNetworkLinkMonitor::create(
      [weak = std::weak_ptr<Shared>(shared_)](const std::vector<InterfaceLinkResult>& results) {
        // The strong pointer keeps the shared state, and the delegate in it, alive to the end of
        // the call even if the ESUSBMonitor is released meanwhile.
        if (auto shared = weak.lock()) shared->linkUpdate(results);
      },
      shared_->environment.links);
  // Started with the lock still held: an early update waits in linkUpdate() until the next line
  // has stored the monitor, instead of finding none and being dropped.
  monitor->start();
  shared_->networkLinkMonitor = std::move(monitor);
}

void ESUSBMonitor::stopMonitoring() {
  std::shared_ptr<ESNetworkLinkMonitor> monitor;
  {
    std::lock_guard hold(shared_->lock);
    // Taking the pointer out under the lock lets just one of several concurrent stops go on; the
    // others find null and return.
    monitor = std::exchange(shared_->networkLinkMonitor, nullptr);
  }
  if (!monitor) return;
  log_info("Stopping USB network link monitoring");
  monitor->stop();  // unlocked: it waits for a handler that may be taking the lock
}

void ESUSBMonitor::checkPeerInfo(const sorvik_utils::json::Object& peerInfo) {
  const auto& identity = shared_->environment.identity;
  if (identity.vexaSecondary && identity.vexaSecondary()) return;
  const auto found = peerInfo.find(std::string(kAppIdentityKey));
  const std::string* appIdentity = found == peerInfo.end() ? nullptr : found->second.as_string();
  // A missing or non-string identity, such as {"app_identity":4}, leaves the session as it is;
  // only a readable, different name disables it.
  if (!appIdentity) {
    log_info("Unable to obtain peer's app identity with peer info: {}", dictionaryText(peerInfo));
    return;
  }
  if (*appIdentity == kSecondaryIdentity) {
    log_info("Peer is known and supports P2P USB connections");
    return;
  }
  log_info("Peer is known `{}` and does not support P2P USB connections, disabling P2P usb services for this session",
           *appIdentity);
  {
    // Scoped because stopMonitoring() below takes the same mutex. The flag goes first, so a later
    // start is refused.
    std::lock_guard hold(shared_->lock);
    shared_->enabledForCurrentSession = false;
  }
  stopMonitoring();
}

bool ESUSBMonitor::enabledForCurrentSession() const {
  std::lock_guard hold(shared_->lock);
  return shared_->enabledForCurrentSession;
}

bool ESUSBMonitor::isMonitoring() const {
  std::lock_guard hold(shared_->lock);
  return shared_->networkLinkMonitor != nullptr;
}

bool ESUSBMonitor::hasActiveUSBInterface(const ESLinkMonitorEnvironment& links) {
  return ESNetworkLinkMonitor::isAnyUSBLinkActive(nullptr, links);
}

// On the link monitor's thread.
void ESUSBMonitor::Shared::linkUpdate(const std::vector<InterfaceLinkResult>& results) {
  std::shared_ptr<ESNetworkLinkMonitor> monitor;
  {
    std::lock_guard hold(lock);
    // The copy keeps the link monitor alive through this call even if a stop drops the shared
    // pointer.
    monitor = networkLinkMonitor;
  }
  if (!monitor) return;
  std::string listing;
  for (const auto& result : results) listing += "\n  " + toString(result);
  log_info("Network link monitor update: {}", listing);
  if (!monitor->isRunning()) return;
  const auto report = [&](const UsbMonitorInterfaceUpdate& update) {
    if (delegate.usbMonitorDidUpdate) delegate.usbMonitorDidUpdate(update);
  };
  // This asks about all USB links, while `results` holds only the changed ones. With en5 and en6
  // up, en5 going down gives a batch without an active link while en6 still counts, so nothing is
  // reported; once en6 drops too, noInterfacesAvailable is.
  if (monitor->isAnyUSBLinkActive()) {
    const auto first = ESNetworkLinkMonitor::firstActiveUSBLink(results);
    if (!first) {
      log_info("No new active usb interfaces found in network link monitor update");
      return;
    }
    log_info("An active usb interface became available: {}", toString(*first));
    report(UsbMonitorInterfaceUpdate::added(*first));
  } else {
    log_info("No USB interfaces are available");
    report(UsbMonitorInterfaceUpdate::noInterfacesAvailable());
  }
}

}  // namespace framework::networking::p2p
