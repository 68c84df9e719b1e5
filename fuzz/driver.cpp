// A bounded stand-in for libFuzzer's driver: replays the seed corpus, then feeds mutated inputs
// (bit flips, byte edits, splices, truncations) for a fixed time. No coverage guidance: the
// machine's clang cannot compile this C++23 tree, and sanitizers catch what the inputs reach.
//
// Usage: fuzz_<name> [-seconds=N] [-seed=N] [corpus files or directories...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The harness linked with this driver defines this; the driver ignores its return value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// A path that cannot be opened gives an empty input and no error.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// For an empty input data() may be null, so a harness must look at the size before it reads.
void run(const Bytes& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

// Copies one pool entry and applies one to eight random edits to the copy. The pool must not be
// empty, since its size is a divisor. Edits that need a byte to work on do nothing to an empty
// buffer; only the two inserting cases can grow it again.
Bytes mutate(const std::vector<Bytes>& pool, std::mt19937_64& rng) {
  Bytes out = pool[rng() % pool.size()];
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 7) {
      case 0:
        if (!out.empty()) out[rng() % out.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!out.empty()) out[rng() % out.size()] = static_cast<std::uint8_t>(rng());
        break;
      // The position is below the current size, so a byte is put before an existing one and never
      // after the last, except in an empty buffer.
      case 2: out.insert(out.begin() + static_cast<long>(out.empty() ? 0 : rng() % out.size()), static_cast<std::uint8_t>(rng())); break;
      case 3:
        if (!out.empty()) out.erase(out.begin() + static_cast<long>(rng() % out.size()));
        break;
      case 4:
        // The new length runs from 0 to size − 1, so this edit shortens the input and may empty
        // it.
        if (!out.empty()) out.resize(rng() % out.size());
        break;
      case 5: {
        const Bytes& other = pool[rng() % pool.size()];
        if (!other.empty()) {
          // The slice stays inside the other entry: with 10 bytes and a start of 7, the length is
          // 1 to 3 and the end at most 10. Picking the entry that was copied is harmless, as out
          // has its own storage.
          std::size_t from = rng() % other.size();
          std::size_t len = 1 + rng() % (other.size() - from);
          out.insert(out.begin() + static_cast<long>(out.empty() ? 0 : rng() % out.size()), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + len));
        }
        break;
      }
      case 6: {
        static constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
        if (!out.empty()) out[rng() % out.size()] = interesting[rng() % std::size(interesting)];
        break;
      }
    }
  }
  // Repeated splices can multiply the length, so the result is cut to 65,536 bytes.
  if (out.size() > 1 << 16) out.resize(1 << 16);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::uint64_t seed = std::random_device{}();
  std::vector<Bytes> pool;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("-seconds=", 0) == 0) {
      seconds = std::atof(arg.c_str() + 9);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      // Subdirectories are not entered. The order of entries is unspecified, so the same seed may
      // pick other inputs on another machine.
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) pool.push_back(read_file(entry.path()));
    } else {
      pool.push_back(read_file(arg));
    }
  }
  // One empty input keeps the divisor in mutate above zero.
  if (pool.empty()) pool.push_back({});
  for (const auto& input : pool) run(input);

  std::mt19937_64 rng(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  // The clock is read once per 256 inputs, so slow inputs can carry the run past its limit.
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 256; ++i, ++runs) {
      Bytes input = mutate(pool, rng);
      run(input);
      // About one mutant in 64 joins the pool, whatever it reached, so later edits build on
      // earlier ones; from 4,096 entries on the pool stays as it is.
      if (pool.size() < 4096 && rng() % 64 == 0) pool.push_back(std::move(input));
    }
  }
  // The count covers mutated inputs only, not the replayed corpus. The seed is printed so that
  // -seed can start the same random sequence again.
  std::printf("fuzz: %llu inputs in %.0f s, seed %llu, no failure\n", static_cast<unsigned long long>(runs), seconds,
              static_cast<unsigned long long>(seed));
  return 0;
}
