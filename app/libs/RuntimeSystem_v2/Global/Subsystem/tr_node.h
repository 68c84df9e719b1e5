// The constructor and factory every node class shares: a node is made over the root's state
// object with its fixed prefix and the root's context, and is always held by a shared pointer.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node_context.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node_keys.h"

// Inside `class Class : public QXCoreStateSystem`: kClassName, kPrefix, the constructor over a
// state object and `initWithCore(core, context)`.
#define TR_NODE_BASICS(Class, prefixText)                                                                   \
 public:                                                                                                    \
  static constexpr std::string_view kClassName = #Class;                                                    \
  static constexpr std::string_view kPrefix = prefixText;                                                   \
  Class(std::shared_ptr<QXCoreStateSync> core, const ::app::runtime_system::TRNodeContext& context)         \
      : QXCoreStateSystem(std::move(core), std::string(kPrefix), context.node) {}                           \
  static std::shared_ptr<Class> initWithCore(std::shared_ptr<QXCoreStateSync> core,                         \
                                             const ::app::runtime_system::TRNodeContext& context) {         \
    return std::make_shared<Class>(std::move(core), context);                                               \
  }
