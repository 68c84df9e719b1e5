// Input: the preferences file's bytes.
#include <plist/plist.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_services_server/prefs/prefs.h"
#include "tessa_prefs/plist_bytes.h"

namespace {

using sorvik_fuzz::require;
using tessa_prefs::PrefsFormat;

// NaN is unequal to itself, so a plain comparison would reject an fps limit of NaN that came back
// unchanged.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The untyped tree is tried first, because a file can be a readable plist without holding valid
  // preferences.
  if (auto tree = tessa_prefs::parse(bytes, PrefsFormat::Plist)) {
    // libplist does not keep every tree through a binary round (texts that are not UTF-8): only
    // the typed preferences below must come back.
    for (const auto format : {PrefsFormat::PlistBinary, PrefsFormat::PlistXml})
      require(tessa_prefs::encode(static_cast<plist_t>(tree->get()), format).has_value(), "a tree that read does not write");
  }
  using sorvik_services_server::prefs::Prefs;
  const auto prefs = tessa_prefs::from_bytes<Prefs>(bytes, PrefsFormat::Plist);
  if (!prefs) return 0;
  // Starts from the same preferences for each format, so a loss in one cannot hide in the other.
  for (const auto format : {PrefsFormat::PlistBinary, PrefsFormat::PlistXml}) {
    const auto written = tessa_prefs::to_bytes(*prefs, format);
    require(written.has_value(), "preferences that read do not write");
    // Plist is the reading format for both encodings, so the reader has to tell binary from XML by
    // itself.
    const auto again = tessa_prefs::from_bytes<Prefs>(*written, PrefsFormat::Plist);
    // gpu_diff is reached through a pointer, so the loaded values are compared, not the addresses.
    require(again.has_value() && same(again->fps_limit, prefs->fps_limit) && again->gpu_diff->load() == prefs->gpu_diff->load(),
            "the written preferences do not read back");
  }
  return 0;
}
