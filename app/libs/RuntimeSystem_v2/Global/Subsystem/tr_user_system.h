// The user's name, company and mail address, under "user".
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

#define TR_USER_KEYS(K)               \
  K(name, Name, RW, std::string)      \
  K(company, Company, RW, std::string) \
  K(email, Email, RW, std::string)

class TRUserSystem final : public QXCoreStateSystem {
 public:
  static constexpr std::string_view kClassName = "TRUserSystem";
  static constexpr std::string_view kPrefix = "user";
  TRUserSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context);
  static std::shared_ptr<TRUserSystem> initWithCore(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context);

  TR_NODE_KEYS(TR_USER_KEYS)

  // The stored mail address ends with a configured domain or equals a configured address.
  bool isInternalUser() const;

 private:
  TRInternalUsers internalUsers_;
};

}  // namespace app::runtime_system
