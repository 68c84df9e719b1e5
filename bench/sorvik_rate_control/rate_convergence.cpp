// Where the integrated rate control takes the byte budget on the simulated link of
// simulated_link.h, in link time.
#include <memory>

#include "sorvik_rate_control/engine_drive.h"
#include "sorvik_utils/log.h"

int main() {
  using namespace bench_rate;
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn);
  print_heading();
  print(rows([](double capacity, double loss, bool wired) { return std::make_unique<EngineDrive>(wired, capacity, loss); }));
  return 0;
}
