/*
 * Folds per-interface browse answers into one result per service instance, and writes results,
 * change flags and states as text. BrowseChangeTracker::apply() finds the instance by name, type
 * and domain, updates its stored interfaces, targets and TXT record, and returns the change if
 * there is one to report. The tracker's result list is its whole state and each change is worked
 * out against it, so answers must be applied in the order they came. BrowseResult::description()
 * is put together from the describe() overloads.
 */
#include "platform/network/discovery.h"

#include <fmt/core.h>

#include <algorithm>

namespace platform::network {
namespace {

// An entry without a value shows its key alone, and a value that text() gives no text for shows
// its size, as in "[id=7, flag, blob=<4 bytes>]". "none" means no record, "[]" an empty one.
std::string describe(const std::optional<TxtRecord>& txt) {
  if (!txt) return "none";
  std::string text = "[";
  bool first = true;
  for (const auto& [key, value] : txt->entries()) {
    if (!first) text += ", ";
    first = false;
    text += key;
    if (value) text += "=" + (txt->text(key) ? *txt->text(key) : fmt::format("<{} bytes>", value->size()));
  }
  return text + "]";
}

// The endpoint's interface is left out of the comparison: it changes as interfaces come and go,
// and comparing it would split one instance into several results.
bool sameInstance(const BrowseResult& result, const BrowseChangeTracker::Answer& answer) {
  const auto* service = std::get_if<ServiceEndpoint>(&result.endpoint);
  return service != nullptr && service->name == answer.name && service->type == answer.type &&
         service->domain == answer.domain;
}

// A result seen on one interface names it in its endpoint, as a single-interface answer would.
void settleEndpointInterface(BrowseResult& result) {
  // std::get throws on a HostPort, so this takes only results with a service endpoint, the one
  // sort the tracker stores.
  auto& service = std::get<ServiceEndpoint>(result.endpoint);
  service.interface = result.interfaces.size() == 1 ? std::optional(result.interfaces.front()) : std::nullopt;
}

}  // namespace

std::string describe(const Endpoint& endpoint) {
  if (const auto* service = std::get_if<ServiceEndpoint>(&endpoint))
    return fmt::format("{}.{}{}", service->name, service->type, service->domain);
  const auto& hostPort = std::get<HostPort>(endpoint);
  return fmt::format("{}:{}", hostPort.host, hostPort.port);
}

std::string describe(const std::vector<Interface>& interfaces) {
  std::string text = "[";
  for (std::size_t i = 0; i < interfaces.size(); ++i) text += (i > 0 ? ", " : "") + interfaces[i].name;
  return text + "]";
}

std::string BrowseResult::description() const {
  return fmt::format("{} interfaces: {} txt: {}", describe(endpoint), describe(interfaces), describe(txtRecord));
}

std::string BrowseChangeFlags::description() const {
  // The order of this table decides the text, whatever order the flags were set in: bits 10 (2 +
  // 8) give "InterfaceAdded,MetadataChanged".
  static constexpr std::pair<unsigned, const char*> names[] = {{identical, "Identical"},
                                                               {interfaceAdded, "InterfaceAdded"},
                                                               {interfaceRemoved, "InterfaceRemoved"},
                                                               {metadataChanged, "MetadataChanged"}};
  std::string text;
  for (const auto& [flag, name] : names) {
    if (!contains(flag)) continue;
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

// For one instance, eth0 appearing gives added with eth0 in the endpoint; wlan0 appearing gives
// changed and clears the endpoint's interface; eth0 going gives changed and puts wlan0 there;
// wlan0 going gives removed.
std::optional<BrowseChange> BrowseChangeTracker::apply(const Answer& answer) {
  auto it = std::find_if(results_.begin(), results_.end(), [&](const BrowseResult& r) { return sameInstance(r, answer); });
  if (answer.added) {
    if (it == results_.end()) {
      BrowseResult result;
      result.endpoint = ServiceEndpoint{answer.name, answer.type, answer.domain, std::nullopt};
      result.txtRecord = answer.txtRecord;
      result.interfaces.push_back(answer.interface);
      if (answer.target) result.targets.emplace_back(answer.interface.name, *answer.target);
      settleEndpointInterface(result);
      results_.push_back(result);
      return BrowseChange{BrowseChange::Kind::added, std::move(result), {}, {}};
    }
    // Copied before the edits below, which change the stored result in place.
    BrowseResult old = *it;
    BrowseChangeFlags flags;
    if (std::find(it->interfaces.begin(), it->interfaces.end(), answer.interface) == it->interfaces.end()) {
      it->interfaces.push_back(answer.interface);
      flags.bits |= BrowseChangeFlags::interfaceAdded;
    }
    if (answer.target) {
      auto target = std::find_if(it->targets.begin(), it->targets.end(),
                                 [&](const auto& t) { return t.first == answer.interface.name; });
      if (target == it->targets.end()) {
        it->targets.emplace_back(answer.interface.name, *answer.target);
      } else {
        target->second = *answer.target;
      }
    }
    if (answer.txtRecord != it->txtRecord) {
      it->txtRecord = answer.txtRecord;
      flags.bits |= BrowseChangeFlags::metadataChanged;
    }
    settleEndpointInterface(*it);
    // A new target alone sets no flag: it is stored and comes out with later results, but gives no
    // change.
    if (flags.bits == 0) return std::nullopt;
    return BrowseChange{BrowseChange::Kind::changed, *it, std::move(old), flags};
  }
  if (it == results_.end()) return std::nullopt;
  auto lost = std::find(it->interfaces.begin(), it->interfaces.end(), answer.interface);
  if (lost == it->interfaces.end()) return std::nullopt;
  // The last interface takes the whole result with it, handed out as it stood, with that interface
  // still listed.
  if (it->interfaces.size() == 1) {
    BrowseResult result = std::move(*it);
    results_.erase(it);
    return BrowseChange{BrowseChange::Kind::removed, std::move(result), {}, {}};
  }
  BrowseResult old = *it;
  it->interfaces.erase(lost);
  std::erase_if(it->targets, [&](const auto& t) { return t.first == answer.interface.name; });
  settleEndpointInterface(*it);
  return BrowseChange{BrowseChange::Kind::changed, *it, std::move(old), {BrowseChangeFlags::interfaceRemoved}};
}

std::vector<BrowseResult> BrowseChangeTracker::results() const { return results_; }

std::string ListenerState::text() const {
  switch (kind) {
    case ListenerStateKind::setup: return "setup";
    case ListenerStateKind::waiting: return fmt::format("waiting({})", error ? error->description() : "");
    case ListenerStateKind::ready: return "ready";
    case ListenerStateKind::failed: return fmt::format("failed({})", error ? error->description() : "");
    case ListenerStateKind::cancelled: return "cancelled";
  }
  return {};
}

std::string BrowserState::text() const {
  switch (kind) {
    case BrowserStateKind::setup: return "setup";
    case BrowserStateKind::ready: return "ready";
    case BrowserStateKind::failed: return fmt::format("failed({})", error.value_or(""));
    case BrowserStateKind::cancelled: return "cancelled";
  }
  return {};
}

}  // namespace platform::network
