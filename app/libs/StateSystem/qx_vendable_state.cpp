/*
 * Maps the property names of a protocol to getters and builds the snapshot that gets published.
 * The constructors settle protocol_, the subclass then fills getters_, and snapshotDictionary()
 * walks the protocol's properties and asks objectForProperty() for each. A state left without a
 * protocol can still be used, but its snapshot is empty.
 */
#include "app/libs/StateSystem/qx_vendable_state.h"

#include <fmt/format.h>

#include <algorithm>

namespace app::state_system {

using framework::foundation::QXLogLevel;

QXVendableState::QXVendableState(std::string className, std::vector<std::string> adoptedProtocols,
                                 framework::foundation::QXLogWriter log)
    : QXKeyValueObject(className),
      className_(std::move(className)),
      adoptedProtocols_(std::move(adoptedProtocols)),
      log_(std::move(log)) {
  protocol_ = stateDefaultProtocol(className_, adoptedProtocols_);
  if (protocol_ == nullptr) log_.assertion("protocol", fmt::format("unable to find protocol: {}Protocol", className_));
}

// The given protocol is not checked against the adopted list here; the state service does that
// through conformsToProtocol() when the state is vended.
QXVendableState::QXVendableState(std::string className, std::vector<std::string> adoptedProtocols,
                                 const QXStateProtocol* protocol, framework::foundation::QXLogWriter log)
    : QXKeyValueObject(className),
      className_(std::move(className)),
      adoptedProtocols_(std::move(adoptedProtocols)),
      log_(std::move(log)),
      protocol_(protocol) {
  if (protocol_ == nullptr) log_.assertion("protocol", "protocol is nil");
}

// Null has two causes: the class does not list the name, or the lookup does not know it.
const QXStateProtocol* QXVendableState::stateDefaultProtocol(const std::string& className,
                                                             const std::vector<std::string>& adoptedProtocols) {
  const std::string name = className + "Protocol";
  if (std::find(adoptedProtocols.begin(), adoptedProtocols.end(), name) == adoptedProtocols.end()) return nullptr;
  return QXStateProtocolNamed(name);
}

bool QXVendableState::conformsToProtocol(const std::string& name) const {
  return std::find(adoptedProtocols_.begin(), adoptedProtocols_.end(), name) != adoptedProtocols_.end();
}

std::vector<std::string> QXVendableState::vendedProperties() const {
  if (protocol_ == nullptr) {
    log_.assertion("_protocol", "protocol is nil, you need to call -initWithProtocol:");
    return {};
  }
  return protocol_->properties;
}

std::optional<sorvik_utils::json::Value> QXVendableState::objectForProperty(const std::string& name) const {
  const auto getter = getters_.find(name);
  // A missing getter is logged, while a getter that answers none is an ordinary absence and passes
  // silently.
  if (getter == getters_.end()) {
    log_.write(QXLogLevel::Error, fmt::format("{} doesnt respond to {}", className_, name));
    return std::nullopt;
  }
  return getter->second();
}

sorvik_utils::json::Object QXVendableState::snapshotDictionary() const {
  sorvik_utils::json::Object snapshot;
  for (const auto& name : vendedProperties()) {
    // A property without a value is left out instead of being stored as null; the service reads
    // its disappearance from one snapshot to the next as a removal.
    if (auto value = objectForProperty(name)) snapshot.emplace(name, std::move(*value));
  }
  return snapshot;
}

void QXVendableState::trackAnalytics() { log_.write(QXLogLevel::Info, className_); }

void QXVendableState::declareVendedGetter(const std::string& name, VendedGetter getter) {
  // A second declaration for a name replaces the first.
  getters_[name] = std::move(getter);
}

}  // namespace app::state_system
