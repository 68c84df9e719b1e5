// Input: a user-defaults file's bytes (binary or XML property list).
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "../quiet_logs.h"
#include "../require.h"
#include "platform/foundation/user_defaults.h"

namespace {

using platform::foundation::PlistDictionary;
using platform::foundation::PlistValue;
using sorvik_fuzz::require;

// Equal values, a NaN equal to a NaN.
bool same(const PlistValue& a, const PlistValue& b);

// Walks both dictionaries in step, so equal entries must also come in the same order. The size
// check comes first because the loop tests only i, and j would otherwise run past the end of a
// shorter b.
bool same(const PlistDictionary& a, const PlistDictionary& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || !same(i->second, j->second)) return false;
  }
  return true;
}

bool same(const PlistValue& a, const PlistValue& b) {
  // Once the kinds match, a get on b with the type found in a cannot return null, which the
  // dereferences below rely on.
  if (a.kind.index() != b.kind.index()) return false;
  // NaN compares unequal to itself, so without the isnan test a file holding one would fail the
  // round trip although nothing was lost.
  if (const auto* x = a.get<double>()) return *x == *b.get<double>() || (std::isnan(*x) && std::isnan(*b.get<double>()));
  // Arrays and dictionaries recurse through same instead of using ==, so that a NaN nested at any
  // depth is handled too.
  if (const auto* x = a.get<platform::foundation::PlistArray>()) {
    const auto& y = *b.get<platform::foundation::PlistArray>();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* x = a.get<PlistDictionary>()) return same(*x, *b.get<PlistDictionary>());
  return a == b;
}

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    // The process id in the name keeps fuzzers that run side by side from overwriting each other's
    // file.
    auto d = std::filesystem::temp_directory_path() / ("fuzz-user-defaults-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const auto file = folder() / "defaults.plist";
  std::filesystem::remove(file);
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is opened below.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto opened = platform::foundation::PlistUserDefaults::openFile(file);
  if (!opened) return 0;
  // Copied before the change, so it records what was read from the input.
  PlistDictionary expected = (*opened)->dictionaryRepresentation();
  // A change writes the whole file in the program's binary form.
  (*opened)->setBool(true, "fuzz.written");
  require((*opened)->synchronize(), "defaults that were read could not be written");
  // The input may already hold this key with another value, which insert would leave in place.
  expected.insert_or_assign("fuzz.written", PlistValue(true));
  // Lets go of the first handle, so the values compared below come from a second opening of the
  // file.
  opened->reset();
  auto again = platform::foundation::PlistUserDefaults::openFile(file);
  require(again.has_value(), "the written defaults do not open again");
  require(same((*again)->dictionaryRepresentation(), expected), "the written defaults read back different values");
  return 0;
}
