// A state whose facts, the properties of its protocol, a state service publishes to the peer. A
// subclass declares a getter per property and tells each change with didChangeValueForKey, from
// any thread; observers are told on the changing thread. Getters may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"
#include "app/libs/StateSystem/Protocol/qx_state_protocols.h"
#include "framework/Foundation/qx_log_sink.h"
#include "sorvik_utils/json/value.h"

namespace app::state_system {

class QXVendableState : public runtime_system::QXKeyValueObject {
 public:
  using Value = sorvik_utils::json::Value;
  using VendedGetter = std::function<std::optional<Value>()>;

  // With the class's default protocol: among `adoptedProtocols`, the one named after the class
  // with "Protocol"; its absence is asserted.
  QXVendableState(std::string className, std::vector<std::string> adoptedProtocols,
                  framework::foundation::QXLogWriter log = framework::foundation::QXLogWriter());
  // With `protocol`; a null one is asserted.
  QXVendableState(std::string className, std::vector<std::string> adoptedProtocols, const QXStateProtocol* protocol,
                  framework::foundation::QXLogWriter log = framework::foundation::QXLogWriter());

  static const QXStateProtocol* stateDefaultProtocol(const std::string& className,
                                                     const std::vector<std::string>& adoptedProtocols);

  const QXStateProtocol* protocol() const { return protocol_; }
  bool conformsToProtocol(const std::string& name) const;
  // The protocol's properties; empty (asserted) without a protocol.
  std::vector<std::string> vendedProperties() const;
  // The getter's value; none when absent or when the state has no such getter (logged).
  std::optional<Value> objectForProperty(const std::string& name) const;
  // Each vended property that has a value.
  sorvik_utils::json::Object snapshotDictionary() const;
  virtual void trackAnalytics();

 protected:
  // Declared before the state is shared.
  void declareVendedGetter(const std::string& name, VendedGetter getter);
  const framework::foundation::QXLogWriter& log() const { return log_; }

 private:
  std::string className_;
  std::vector<std::string> adoptedProtocols_;
  framework::foundation::QXLogWriter log_;
  const QXStateProtocol* protocol_ = nullptr;
  std::map<std::string, VendedGetter> getters_;
};

}  // namespace app::state_system
