/*
 * Lists the unit kinds, USB-C before mDP, as newly made caller-owned objects.
 */
#include "unit_kind.h"

namespace vexa_dongle {

std::vector<std::unique_ptr<UnitKind>> unit_kinds() {
  std::vector<std::unique_ptr<UnitKind>> kinds;
  kinds.push_back(usbc_kind());
  kinds.push_back(mdp_kind());
  return kinds;
}

}  // namespace vexa_dongle
