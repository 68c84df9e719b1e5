// vexa-dongle: lists the display dongle's units and shows one unit's identity.
//   vexa-dongle list [--simulate KIND]
//   vexa-dongle info [--simulate KIND] [--device PATH]
// Exit status: 0 done, 1 no unit or the unit failed, 2 usage.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = vexa_dongle::run(args, vexa_dongle::unit_kinds());
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  return outcome.status;
}
