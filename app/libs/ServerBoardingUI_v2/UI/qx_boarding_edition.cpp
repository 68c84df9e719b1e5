/*
 * Answers with the edition in force: the override if one is set, otherwise one built afresh from
 * the identity predicates at each call.
 */
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"

#include "framework/Foundation/qx_identity.h"

namespace app::server_boarding {
namespace {

std::optional<QXBoardingEdition>& override_() {
  static std::optional<QXBoardingEdition> edition;
  return edition;
}

}  // namespace

QXBoardingEdition QXBoardingEdition::current() {
  if (override_()) return *override_();
  return {framework::foundation::TessaronOmbrel(), framework::foundation::TessaronDrennor(),
          framework::foundation::VexaDisplay()};
}

ScopedBoardingEdition::ScopedBoardingEdition(QXBoardingEdition edition) : previous_(override_()) {
  override_() = edition;
}

// Puts back what was there before, so scopes must end in reverse order.
ScopedBoardingEdition::~ScopedBoardingEdition() { override_() = previous_; }

}  // namespace app::server_boarding
