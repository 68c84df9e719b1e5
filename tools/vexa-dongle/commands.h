// The commands of vexa-dongle over any set of unit kinds, writing what they print into strings so
// that tests can run them with kinds of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "unit_kind.h"

namespace vexa_dongle {

struct Outcome {
  int status = 0;  // 0 done, 1 no unit or the unit failed, 2 usage
  std::string out;
  std::string err;
};

// `args` without the program name.
Outcome run(const std::vector<std::string>& args, const std::vector<std::unique_ptr<UnitKind>>& kinds);

}  // namespace vexa_dongle
