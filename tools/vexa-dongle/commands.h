// The commands of vexa-dongle over the units a session reaches (through the dongle's device
// manager), writing what they print into strings so that tests can run them on sessions of their
// own.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace vexa_dongle {

struct Outcome {
  int status = 0;  // 0 done, 1 no unit or the unit failed, 2 usage
  std::string out;
  std::string err;
};

// `args` without the program name.
Outcome run(const std::vector<std::string>& args, const SessionFactory& sessions);

}  // namespace vexa_dongle
