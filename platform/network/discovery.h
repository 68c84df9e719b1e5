// Finding and offering peer-to-peer services over DNS-SD: a listener that advertises the service
// it accepts on, a browser whose reports are the changes of its results (one result per service
// instance with all the interfaces it answers on and its TXT record), and the value types of both.
// The Linux backends (dnssd_discovery.h) speak to the system's DNS-SD daemon through tessa_dnssd;
// the recording fakes (recording_discovery.h) let a test play the daemon's and the system's side.
//
// Threading as for connections: handlers run on the queue given to start(), in order; cancel()
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/network/connection.h"
#include "platform/network/txt_record.h"

namespace platform::network {

// A DNS-SD service instance; `interface` is set when the instance was seen on one interface only.
struct ServiceEndpoint {
  std::string name;
  std::string type;
  std::string domain;
  std::optional<Interface> interface;
  friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

using Endpoint = std::variant<ServiceEndpoint, HostPort>;
std::string describe(const Endpoint& endpoint);
std::string describe(const std::vector<Interface>& interfaces);

struct BrowseResult {
  Endpoint endpoint;
  // The TXT record the instance advertises, none when it gives none.
  std::optional<TxtRecord> txtRecord;
  // The interfaces the instance answers on, in the order first seen.
  std::vector<Interface> interfaces;
  // Where the instance's host answers, per interface name (host name from the daemon, and port).
  std::vector<std::pair<std::string, HostPort>> targets;

  std::string description() const;
  friend bool operator==(const BrowseResult&, const BrowseResult&) = default;
};

struct BrowseChangeFlags {
  static constexpr unsigned identical = 1u << 0;
  static constexpr unsigned interfaceAdded = 1u << 1;
  static constexpr unsigned interfaceRemoved = 1u << 2;
  static constexpr unsigned metadataChanged = 1u << 3;
  unsigned bits = 0;
  bool contains(unsigned flag) const { return (bits & flag) != 0; }
  // The names of the flags set, joined by ",": "Identical", "InterfaceAdded", "InterfaceRemoved",
  // "MetadataChanged".
  std::string description() const;
  friend bool operator==(const BrowseChangeFlags&, const BrowseChangeFlags&) = default;
};

struct BrowseChange {
  enum class Kind { identical, added, removed, changed };
  Kind kind = Kind::identical;
  // added and removed: the result; changed: the new one.
  BrowseResult result;
  BrowseResult old;  // changed only
  BrowseChangeFlags flags;  // changed only
  friend bool operator==(const BrowseChange&, const BrowseChange&) = default;
};

// Turns the daemon's per-interface answers into result changes: the first interface of an
// instance gives `added`, another `changed` with interfaceAdded, losing one `changed` with
// interfaceRemoved, losing the last `removed`, a new TXT record `changed` with metadataChanged.
// An answer that changes nothing gives nothing. One thread at a time.
class BrowseChangeTracker {
 public:
  struct Answer {
    bool added = true;
    std::string name, type, domain;
    Interface interface;
    std::optional<TxtRecord> txtRecord;  // added only
    std::optional<HostPort> target;      // added only
  };
  std::optional<BrowseChange> apply(const Answer& answer);
  std::vector<BrowseResult> results() const;

 private:
  std::vector<BrowseResult> results_;
};

enum class ListenerStateKind { setup, waiting, ready, failed, cancelled };
struct ListenerState {
  ListenerStateKind kind = ListenerStateKind::setup;
  std::optional<NetworkError> error;  // waiting and failed
  // "setup", "waiting(<error>)", "ready", "failed(<error>)", "cancelled".
  std::string text() const;
  friend bool operator==(const ListenerState&, const ListenerState&) = default;
};

// What a listener advertises; an empty domain is the daemon's default.
struct ServiceAdvertisement {
  std::string name;
  std::string type;
  std::string domain;
  TxtRecord txtRecord;
  friend bool operator==(const ServiceAdvertisement&, const ServiceAdvertisement&) = default;
};

// A listener with its advertisement, set up before start(); the advertisement goes out once the
// listener listens and is withdrawn by cancel() or by setting none.
class ServiceListener {
 public:
  using StateHandler = std::function<void(const ListenerState&)>;
  using NewConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;
  virtual ~ServiceListener() = default;
  virtual void setService(std::optional<ServiceAdvertisement> service) = 0;
  virtual void setStateUpdateHandler(StateHandler handler) = 0;
  // Null turns new connections away (they are closed).
  virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
  virtual void start(std::shared_ptr<dispatch::SerialQueue> queue) = 0;
  virtual std::optional<std::uint16_t> port() const = 0;
  virtual void cancel() = 0;
};

enum class BrowserStateKind { setup, ready, failed, cancelled };
struct BrowserState {
  BrowserStateKind kind = BrowserStateKind::setup;
  std::optional<std::string> error;  // failed
  std::string text() const;
};

class Browser {
 public:
  using StateHandler = std::function<void(const BrowserState&)>;
  using ResultsHandler = std::function<void(const std::vector<BrowseResult>& results, const std::vector<BrowseChange>& changes)>;
  virtual ~Browser() = default;
  virtual void setStateUpdateHandler(StateHandler handler) = 0;
  virtual void setBrowseResultsChangedHandler(ResultsHandler handler) = 0;
  virtual void start(std::shared_ptr<dispatch::SerialQueue> queue) = 0;
  virtual void cancel() = 0;
};

}  // namespace platform::network
