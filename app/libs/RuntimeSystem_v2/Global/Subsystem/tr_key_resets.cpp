/*
 * Resets keys one at a time through the node's state object and logs each failure on that node.
 * The three public forms differ in how they reach a keypath, by key name, table row or whole path,
 * and in the failure text; all end in resetOne.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"

#include <fmt/format.h>

namespace app::runtime_system {

namespace {

// The text is passed as a callable so that it is built only on failure. Each call has its own
// error object, so no description carries over from an earlier key.
template <typename Text>
void resetOne(const QXCoreStateSystem& node, const std::string& keypath, Text failureText) {
  platform::foundation::QXError error;
  if (!node.core()->resetKeypathToDefault(keypath, &error)) {
    node.log().write(framework::foundation::QXLogLevel::Error, failureText(error.description));
  }
}

std::string defaultResetFailure(const std::string& error) { return fmt::format("Failed to reset to default: {}", error); }

}  // namespace

void resetNodeKeysInOrder(const QXCoreStateSystem& node, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) resetOne(node, node.keypathForKey(key), defaultResetFailure);
}

void resetNodeKeysInOrder(const QXCoreStateSystem& node, std::span<const TRKeyRow> rows) {
  for (const auto& row : rows) resetOne(node, node.keypathForKey(row.property), defaultResetFailure);
}

// The paths are used as given, without the node's prefix; the node supplies only the state object
// and the log.
void resetKeypathsInOrder(const QXCoreStateSystem& node, std::initializer_list<std::string_view> keypaths) {
  for (const auto keypath : keypaths) {
    resetOne(node, std::string(keypath),
             [keypath](const std::string& error) { return fmt::format("Failed to reset {}: {}", keypath, error); });
  }
}

}  // namespace app::runtime_system
