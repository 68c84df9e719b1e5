/*
 * Decides whether the stored mail address is an internal one, and builds the lists it is compared
 * with from the build's macros. The node copies those lists when it is made, while the address is
 * read through email() at each question.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_user_system.h"

namespace app::runtime_system {

TRUserSystem::TRUserSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context)
    : QXCoreStateSystem(std::move(core), std::string(kPrefix), context.node), internalUsers_(context.internalUsers) {}

std::shared_ptr<TRUserSystem> TRUserSystem::initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                         const TRNodeContext& context) {
  return std::make_shared<TRUserSystem>(std::move(core), context);
}

bool TRUserSystem::isInternalUser() const {
  const auto mail = email();
  if (!mail) return false;
  for (const auto& domain : internalUsers_.domains) {
    // Every text ends with an empty one, so an unset domain must be skipped or it would match all
    // addresses. The leading "@" keeps a longer domain with the same ending from matching.
    if (!domain.empty() && mail->ends_with(domain)) return true;
  }
  for (const auto& address : internalUsers_.addresses) {
    // Without the empty test, an empty stored address would equal an unset entry.
    if (!address.empty() && *mail == address) return true;
  }
  return false;
}

}  // namespace app::runtime_system

namespace app::runtime_system {

namespace {

// The build's texts (see the CMake cache entries TR_INTERNAL_USER_*); a domain gets its "@".
std::string domainSetting(const char* text) {
  std::string domain(text);
  // An empty text stays empty instead of becoming a bare "@", because isInternalUser skips only
  // empty entries.
  if (!domain.empty() && !domain.starts_with('@')) domain.insert(domain.begin(), '@');
  return domain;
}

}  // namespace

TRInternalUsers TRInternalUsers::fromBuild() {
  return {{domainSetting(TR_INTERNAL_USER_DOMAIN_1), domainSetting(TR_INTERNAL_USER_DOMAIN_2)},
          {TR_INTERNAL_USER_ADDRESS_1, TR_INTERNAL_USER_ADDRESS_2}};
}

}  // namespace app::runtime_system
