/*
 * Turns browse changes into at most one resolved peer connection. ESBrowser drops changes that
 * bring no new way to connect, and ESClient opens a connection for each result it accepts, so
 * several may be pending at once. The first connection that resolves with a known local interface
 * wins: the browser is stopped, the winner is taken and the rest are cancelled. Browse callbacks
 * and resolution share one serial queue, which makes "first" well defined. A stopped browser is
 * never replaced, so a client browses for one connection in its life.
 */
#include "framework/Networking/P2P/es_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_shared_util.h"

namespace framework::networking::p2p {

using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using foundation::QXLogLevel;
using platform::network::BrowseChange;
using platform::network::BrowseChangeFlags;
using platform::network::BrowseResult;
using platform::network::describe;

namespace {

std::string optionalInterface(const std::optional<platform::network::Interface>& interface) {
  return interface ? interface->name : std::string("nil");
}

// Interfaces in `now` that `before` lacks, in the order of `now`. Swapping the arguments gives the
// removals, which connectableResult() uses for its log: now {a, b} and before {a} give {b}, while
// the swapped call gives nothing.
std::vector<platform::network::Interface> insertions(const std::vector<platform::network::Interface>& now,
                                                     const std::vector<platform::network::Interface>& before) {
  std::vector<platform::network::Interface> added;
  for (const auto& interface : now)
    if (std::find(before.begin(), before.end(), interface) == before.end()) added.push_back(interface);
  return added;
}

}  // namespace

// Waiting on a serial queue from one of its own tasks would deadlock, so a caller already on the
// queue runs the body directly. In both cases the body has finished on return, which lets callers
// capture locals by reference.
void runSynchronously(platform::dispatch::SerialQueue& queue, const std::function<void()>& body) {
  if (queue.isCurrent()) {
    body();
  } else {
    queue.sync(body);
  }
}

// The object must be owned by a shared_ptr, because start() hands out weak_from_this().
std::shared_ptr<ESBrowser> ESBrowser::make(const ESConfig& config, ESDiscoveryEnvironment environment) {
  return std::make_shared<ESBrowser>(Passkey{}, config, std::move(environment));
}

ESBrowser::ESBrowser(Passkey, const ESConfig& config, ESDiscoveryEnvironment environment)
    : config_(config), environment_(std::move(environment)) {
  // A refused browser is logged and leaves nwBrowser_ null. The object stays usable, but start()
  // and cancel() then do nothing and the handler is never called.
  auto made = environment_.browser(config_);
  if (made) {
    nwBrowser_ = std::move(*made);
  } else {
    log_error("{} Failed to create NWBrowser: {}", description(), made.error().description());
  }
}

ESBrowser::~ESBrowser() { log(QXLogLevel::Debug, "{} ESBrowser deinit", description()); }

std::string ESBrowser::description() const {
  return ESSharedUtil::addressDescription(this) + " " + config_.description();
}

void ESBrowser::start(std::shared_ptr<platform::dispatch::SerialQueue> queue, Handler handler) {
  if (!nwBrowser_) return;
  // nwBrowser_ belongs to this object and keeps the handlers, so a strong capture would be a cycle
  // that keeps both alive. With weak ones, a report that arrives after destruction is dropped.
  std::weak_ptr<ESBrowser> weak = weak_from_this();
  nwBrowser_->setStateUpdateHandler([weak](const platform::network::BrowserState& state) {
    if (auto self = weak.lock())
      log(QXLogLevel::Debug, "{} client.browser.stateUpdateHandler: {}", self->description(), state.text());
  });
  // Both handlers are set before start() so that the first reports find them. The full result list
  // is ignored: decisions rest on the changes alone.
  nwBrowser_->setBrowseResultsChangedHandler(
      [weak, handler = std::move(handler)](const std::vector<BrowseResult>&, const std::vector<BrowseChange>& changes) {
        if (auto self = weak.lock()) self->handleChanges(changes, handler);
      });
  nwBrowser_->start(std::move(queue));
}

// Runs each result through the remaining filters, in order: TXT record approval, then endpoint
// kind. One rejected result does not stop the ones after it.
void ESBrowser::handleChanges(const std::vector<BrowseChange>& changes, const Handler& handler) const {
  for (const auto& result : connectableResults(changes)) {
    if (const auto* hostPort = std::get_if<platform::network::HostPort>(&result.endpoint))
      log(QXLogLevel::Debug, "{}: diff service host: {}, port: {}", description(), hostPort->host, hostPort->port);
    // Only a TCP browser asks for approval; UDP results pass without a look at their record.
    if (config_.protocolType == ESProtocol::tcp && !peerApproved(result)) continue;
    // A host and port endpoint gets through connectableResult() and is logged above, but only a
    // named service reaches the handler.
    const auto* service = std::get_if<platform::network::ServiceEndpoint>(&result.endpoint);
    if (service == nullptr) continue;
    log(QXLogLevel::Debug, "{}: `result` service name: {}, type: {}, domain: {}, interface: {}, interfaces: {}",
        description(), service->name, service->type, service->domain, optionalInterface(service->interface),
        describe(result.interfaces));
    if (handler) handler(result);
  }
}

// Approval needs all three: a TXT record, a delegate to judge it, and a verdict without error. If
// one is missing the device is skipped until a later change brings it up again.
bool ESBrowser::peerApproved(const BrowseResult& result) const {
  if (!result.txtRecord) {
    log_info("{} No peer text record found for device result: {}", description(), result.description());
    return false;
  }
  auto delegate = environment_.peer.host ? environment_.peer.host->externalSocketDelegate() : nullptr;
  if (!delegate) {
    // Nobody to vouch for the peer: a record nobody checked is not approved.
    log_error("{} No external socket delegate to validate the peer's text record, skipping device: {}", description(),
              result.description());
    return false;
  }
  auto valid = delegate->validatePeer(*result.txtRecord);
  if (!valid) {
    log_error("Handshake peer validation failed for device: {} with error: {}", result.description(),
              valid.error().message);
    return false;
  }
  log_info("{} Handshake approved for peer: {}", description(), result.description());
  return true;
}

std::vector<BrowseResult> ESBrowser::connectableResults(const std::vector<BrowseChange>& changes) const {
  std::vector<BrowseResult> results;
  for (const auto& change : changes)
    if (auto result = connectableResult(change)) results.push_back(std::move(*result));
  return results;
}

// Decides whether one change is worth a connection attempt. An added result always is, a removed
// or identical one never is, and a changed one only when it gained an interface this configuration
// allows.
std::optional<BrowseResult> ESBrowser::connectableResult(const BrowseChange& change) const {
  switch (change.kind) {
    case BrowseChange::Kind::added: {
      if (const auto* service = std::get_if<platform::network::ServiceEndpoint>(&change.result.endpoint)) {
        log(QXLogLevel::Debug, "{} diff Added service name: {}, type: {}, domain: {}, interface: {}, interaces: {}",
            description(), service->name, service->type, service->domain, optionalInterface(service->interface),
            describe(change.result.interfaces));
      } else {
        const auto& hostPort = std::get<platform::network::HostPort>(change.result.endpoint);
        log(QXLogLevel::Debug, "{} diff Added service host: {}, port: {}", description(), hostPort.host, hostPort.port);
      }
      return change.result;
    }
    case BrowseChange::Kind::removed:
      log(QXLogLevel::Debug, "{}: diff removed {}", description(), change.result.description());
      return std::nullopt;
    case BrowseChange::Kind::identical:
      log(QXLogLevel::Debug, "{}: diff identical", description());
      return std::nullopt;
    case BrowseChange::Kind::changed: break;
  }
  // The flags are tested in order and the first match decides. A change that both adds an
  // interface and alters metadata is therefore judged by the interface, not discarded as a
  // metadata change.
  const auto& flags = change.flags;
  if (flags.contains(BrowseChangeFlags::interfaceAdded)) {
    // Only the newly gained interfaces are tested. If the old result had {x} and the new one has
    // {x, y}, y alone decides, even when x is allowed. On success the whole new result is
    // returned, with x still in its list.
    for (const auto& interface : insertions(change.result.interfaces, change.old.interfaces)) {
      log_info("{} diff interface added: {}", description(), interface.name);
      if (environment_.interfaceAllowed(config_, interface.name)) return change.result;
      log_info("{} diff ignoring endpoint change because the added interface is prohibited: {}", description(),
               interface.name);
    }
    return std::nullopt;
  }
  if (flags.contains(BrowseChangeFlags::interfaceRemoved)) {
    std::string removed;
    for (const auto& interface : insertions(change.old.interfaces, change.result.interfaces))
      removed += (removed.empty() ? "" : ",") + interface.name;
    log_info("{} diff ignoring endpoint change: {}, {}", description(), flags.description(), removed);
    return std::nullopt;
  }
  if (flags.contains(BrowseChangeFlags::metadataChanged)) {
    log_info("{} diff ignoring endpoint meta data change: {}, old: {}, new: {}", description(), flags.description(),
             change.old.description(), change.result.description());
    return std::nullopt;
  }
  log_info("{} diff ignoring endpoint change: {}", description(), flags.description());
  return std::nullopt;
}

void ESBrowser::cancel() {
  log(QXLogLevel::Debug, "{} cancelling browser", description());
  if (nwBrowser_) nwBrowser_->cancel();
}

std::shared_ptr<ESClient> ESClient::make(const ESConfig& config, ESResolvedHandler resolvedHandler,
                                         ESDiscoveryEnvironment environment) {
  return std::make_shared<ESClient>(Passkey{}, config, std::move(resolvedHandler), std::move(environment));
}

ESClient::ESClient(Passkey, const ESConfig& config, ESResolvedHandler resolvedHandler, ESDiscoveryEnvironment environment)
    : config_(config), environment_(std::move(environment)), connections_(std::move(resolvedHandler)) {
  // Created here, not in start(), so a null browser_ later means that it was stopped. A refused
  // platform browser still leaves browser_ set.
  browser_ = ESBrowser::make(config_, environment_);
}

// Weak references to the client have already expired here, so completions triggered by these
// cancellations fail to lock it and do nothing. The destructor runs on whichever thread drops the
// last reference.
ESClient::~ESClient() {
  log(QXLogLevel::Debug, "{} ESClient deinit", description());
  stopAll();
}

// Created on first use. call_once lets threads that race here share one queue, and the pointer is
// never reassigned, so the returned reference holds for the client's life.
const std::shared_ptr<platform::dispatch::SerialQueue>& ESClient::processingQueue() {
  std::call_once(queueOnce_, [this] {
    processingQueue_ = std::make_shared<platform::dispatch::SerialQueue>(std::string(queueLabel), environment_.peer.clock);
  });
  return processingQueue_;
}

std::string ESClient::description() const {
  return fmt::format("{} {}{}", config_.description(), ESSharedUtil::addressDescription(this),
                     connections_.description(" resolvedConnection: "));
}

// Returns at once; the browser starts in a queued task. If stopBrowser() gets there first, the
// task finds no browser and only logs.
void ESClient::start() {
  std::weak_ptr<ESClient> weak = weak_from_this();
  processingQueue()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<ESBrowser> browser;
    {
      // The lock covers just the copy. The local pointer keeps the browser alive if another thread
      // calls stopBrowser() meanwhile.
      std::lock_guard guard(self->lock_);
      browser = self->browser_;
    }
    if (!browser) {
      log_error("{} Skipping P2P browser startup becase a browser does not exist", self->description());
      return;
    }
    log_info("{} starting browser", self->description());
    // Passing the client's own queue makes found results run in turn with resolution, so
    // handleFoundResult() cannot overlap resolveOnQueue().
    browser->start(self->processingQueue(), [weak](const BrowseResult& result) {
      if (auto client = weak.lock()) client->handleFoundResult(result);
    });
  });
}

// Refuses a result once a connection is resolved, or resolved but not yet taken. Connections still
// being set up do not count, so several devices can compete. Otherwise one allowed interface is
// enough.
bool ESClient::shouldConnect(const BrowseResult& result) {
  if (auto resolved = connections_.resolved()) {
    log_info("{} Already have a connection: {}, nwconnection state: {}, skipping new connection: {}", description(),
             resolved->description(), resolved->connection()->state().text(), result.description());
    return false;
  }
  if (auto resolved = connections_.resolvedPending()) {
    log_info("{} Already have a connection in a resolved state: {}, skipping new connection: {}", description(),
             resolved->description(), result.description());
    return false;
  }
  for (const auto& interface : result.interfaces) {
    if (environment_.interfaceAllowed(config_, interface.name)) {
      log_info("{} allowing new device for interface vetting: {}", description(), result.description());
      return true;
    }
  }
  log_info("{} Device interfaces: `{}` does not contain required interface: `{}`", description(),
           describe(result.interfaces), rawValue(config_.requiredInterface));
  return false;
}

// Opens at most one connection per result, on the first allowed interface in the result's order.
void ESClient::handleFoundResult(const BrowseResult& result) {
  {
    std::lock_guard guard(lock_);
    // Results already queued when the browser was stopped still arrive, and this check drops them.
    if (!browser_) return;
  }
  if (!shouldConnect(result)) return;
  const std::string prefix = description();
  // Gathered in a pass of its own, since the parameters must list every disallowed interface,
  // including those after the chosen one. For {a, b, c} with only b allowed, b is required and a
  // and c are prohibited.
  std::vector<std::string> prohibited;
  for (const auto& interface : result.interfaces) {
    if (environment_.interfaceAllowed(config_, interface.name)) continue;
    log_info("{} prohibiting interface: `{}`", prefix, interface.name);
    prohibited.push_back(interface.name);
  }
  for (const auto& interface : result.interfaces) {
    if (!environment_.interfaceAllowed(config_, interface.name)) continue;
    log_info("{} Assigning required interface: {}", prefix, interface.name);
    // Each connection gets parameters of its own: copies of the configuration share theirs.
    auto parameters = std::make_shared<platform::network::Parameters>(*config_.connectionParameters);
    parameters->requiredInterface = interface.name;
    parameters->prohibitedInterfaces = prohibited;
    ESConfig config = config_;
    config.connectionParameters = parameters;
    const auto pending = connections_.pending();
    log_info("{} will create new peer connection. Pending connections [{}]: {}", description(), pending.size(),
             describeConnections(pending));
    auto made = environment_.connection(result, interface.name, parameters);
    // A failed creation ends the work on this result: later allowed interfaces are not tried.
    if (!made) {
      log_error("{} Unable to open a connection to {} on {}: {}", description(), result.description(), interface.name,
                made.error().description());
      return;
    }
    auto connection = ESPeerConnection::make(std::move(*made), config, weak_from_this(), describe(result.endpoint),
                                             environment_.peer);
    std::string prohibitedText;
    for (const auto& name : prohibited) prohibitedText += (prohibitedText.empty() ? "" : ", ") + name;
    log_info("{} ESClient create new ESPeerConnection: {} with required interface: {}, prohibiting interfaces: [{}]",
             description(), connection->description(), interface.name, prohibitedText);
    std::weak_ptr<ESClient> weak = weak_from_this();
    // Set before the connection starts so that an early cancellation is not missed. The weak
    // capture keeps the connection from holding its client.
    connection->setConnectionCancelledCompletion([weak](ESPeerConnection& cancelled) {
      if (auto self = weak.lock()) self->removePendingConnection(cancelled);
    });
    // Must come before start(): removePendingConnection() ignores a connection that is not in the
    // list, so one cancelled before being added would stay pending.
    connections_.append(connection);
    connection->start();
    return;
  }
  log_info("{} No required interface found: {}", prefix, describe(result.interfaces));
}

// Matches by address and does nothing for a connection no longer pending, such as one cancelled
// after it was taken. The local `pending` copy also keeps the connection alive until this method
// returns.
void ESClient::removePendingConnection(ESPeerConnection& connection) {
  const auto pending = connections_.pending();
  if (std::none_of(pending.begin(), pending.end(), [&](const auto& p) { return p.get() == &connection; })) return;
  log_info("{} removing {} from pending connections list", description(), connection.description());
  connections_.removePending(connection);
}

// Returns whether the client took the connection. Callers block while the queue decides, so of two
// that resolve together the second finds the first in place and gets false.
bool ESClient::peerConnectionDidResolve(ESPeerConnection& connection) {
  bool taken = false;
  runSynchronously(*processingQueue(), [&] { taken = resolveOnQueue(connection); });
  return taken;
}

// The decision itself; must run on the processing queue. Both refusals come before anything is
// changed, so a refused connection leaves the browser and the other connections as they were.
bool ESClient::resolveOnQueue(ESPeerConnection& connection) {
  const auto local = connection.interface(ESPeerConnection::Endpoint::local);
  if (!local) {
    log_info("{} Interface required to accept a resolved connection: {}", description(), connection.description());
    return false;
  }
  if (auto resolved = connections_.resolved()) {
    log_info("{} Already have a resolved connection: {}. Skipping requested connection {} with interface: {}",
             description(), resolved->interfacesDescription(), connection.description(), local->name);
    return false;
  }
  log(QXLogLevel::Debug, "{} cancelling browser", description());
  // Stopping comes before taking: with browser_ null, results still waiting on the queue cannot
  // open further connections.
  stopBrowser();
  const auto taken = connections_.take(connection);
  // Built after take() because description() includes the state of the connection set.
  const std::string prefix = description();
  cancelOthers(prefix, taken.others);
  reportTaken(prefix, taken);
  return true;
}

void ESClient::peerConnectionDidFail(const ESPeerConnectionError& error) { connections_.reportFailure(error); }

// Asked on the queue, so the answer takes in the work queued before it, at the price of waiting
// for that work.
bool ESClient::hasResolvedOrResolvingConnection() {
  bool answer = false;
  runSynchronously(*processingQueue(), [&] { answer = connections_.hasResolvedOrResolving(); });
  return answer;
}

// Queues the stop and returns without waiting. If the client is gone by then, its destructor has
// already called stopAll().
void ESClient::cancelConnections() {
  std::weak_ptr<ESClient> weak = weak_from_this();
  processingQueue()->async([weak] {
    if (auto self = weak.lock()) self->stopAll();
  });
}

void ESClient::stopAll() {
  // Read before release(), while the description can still show the connections about to be
  // cancelled.
  const std::string prefix = description();
  // The cancellations below walk these local copies, so completions that alter the set meanwhile
  // do not disturb the loop.
  const auto [resolved, pending] = connections_.release();
  log_info("{} Stopping", prefix);
  if (resolved) {
    log_info("/esc{} Cancelling connection{}", prefix, resolved->description());
    resolved->connection()->cancel();
  } else {
    log_info("/esc {} No resolved peer connection to cancel", prefix);
  }
  for (const auto& connection : pending) {
    log_info("/esc{} Cancelling connection{}", prefix, connection->description());
    connection->connection()->cancel();
  }
  stopBrowser();
  connections_.clear(false);
}

// Does not go through the queue, unlike hasResolvedOrResolvingConnection(), so it never waits for
// queued work; a resolution in progress may not show yet.
bool ESClient::hasResolvedConnection() const { return connections_.resolved() != nullptr; }

// Moving the pointer out under the lock empties browser_, so of several callers only one cancels.
// The cancel runs outside the lock, so callbacks that need it are not blocked.
void ESClient::stopBrowser() {
  std::shared_ptr<ESBrowser> browser;
  {
    std::lock_guard guard(lock_);
    browser = std::move(browser_);
  }
  if (browser) {
    browser->cancel();
  } else {
    // Also reached in normal use: after a resolution has stopped the browser, a later stopAll()
    // ends up here.
    log_error("Skipping P2P browser cancellation becase a browser does not exist");
  }
}

std::shared_ptr<ESPeerConnection> ESClient::resolvedConnection() const { return connections_.resolved(); }

void ESClient::setRecvCompletion(RecvCompletion completion) { connections_.setRecvCompletion(std::move(completion)); }

std::vector<std::shared_ptr<ESPeerConnection>> ESClient::pendingConnections() const { return connections_.pending(); }

}  // namespace framework::networking::p2p
