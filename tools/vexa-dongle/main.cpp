// vexa-dongle: the display dongle's units from the shell, real or simulated.
//   vexa-dongle list | info [N] | firmware | update [FILE-NAME] | find-screen [--serial S] [--timeout SECS]
// Exit status: 0 done, 1 no unit or the unit failed, 2 usage.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto outcome = vexa_dongle::run(args, vexa_dongle::default_sessions());
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  return outcome.status;
}
