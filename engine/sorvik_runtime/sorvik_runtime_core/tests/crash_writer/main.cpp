// The writer of the crash test: opens the store file given as its argument and, from the state
// after the one stored there, writes one state after another, each followed by a forced flush,
// printing the state's number on stdout once its flush has returned. It runs until killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sorvik_runtime/sorvik_runtime_core/tests/crash_states.h"
#include "sorvik_utils/log.h"

int main(int argc, char** argv) {
  namespace states = sorvik_runtime_core::testing::crash_states;
  if (argc != 2) {
    std::fputs("usage: sorvik_runtime_core_crash_writer <store file>\n", stderr);
    return 2;
  }
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  auto store = sorvik_runtime_core::store::StateStore::open(argv[1]);
  if (!store) {
    std::fprintf(stderr, "crash writer: %s\n", store.error().text().c_str());
    return 3;
  }
  for (std::uint64_t n = states::number_in(*store) + 1;; ++n) {
    if (!states::write(*store->inner(), n)) return 4;
    if (auto flushed = store->force_flush(); !flushed) {
      std::fprintf(stderr, "crash writer: %s\n", flushed.error().text().c_str());
      return 5;
    }
    const std::string line = std::to_string(n) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 6;
  }
}
