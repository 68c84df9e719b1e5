// Resets of several keys of a node to their defaults, one after the other: a key that fails is
// logged at Error and the next one is reset regardless.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node_keys.h"

namespace app::runtime_system {

// The node's keys (camelCase names under its prefix); failures log "Failed to reset to default: %@".
void resetNodeKeysInOrder(const QXCoreStateSystem& node, std::initializer_list<std::string_view> keys);
// Every key of the table, in its order.
void resetNodeKeysInOrder(const QXCoreStateSystem& node, std::span<const TRKeyRow> rows);
// Whole keypaths; failures log "Failed to reset <keypath>: %@".
void resetKeypathsInOrder(const QXCoreStateSystem& node, std::initializer_list<std::string_view> keypaths);

}  // namespace app::runtime_system
