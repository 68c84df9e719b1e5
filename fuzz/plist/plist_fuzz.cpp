// Input: a first byte choosing the reader (bit 0: the previous generation's files, else the
// preferences file), then the file's bytes.
#include <plist/plist.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"
#include "sorvik_services_server/prefs/prefs.h"
#include "tessa_prefs/plist_bytes.h"

namespace {

using sorvik_fuzz::require;
using tessa_prefs::PrefsFormat;
namespace reader = sorvik_runtime::store::legacy_importer::plist_reader;

bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void preferences(std::string_view bytes) {
  if (auto tree = tessa_prefs::parse(bytes, PrefsFormat::Plist)) {
    const auto binary = tessa_prefs::encode(static_cast<plist_t>(tree->get()), PrefsFormat::PlistBinary);
    require(binary.has_value(), "a tree that read does not write");
    const auto again = tessa_prefs::parse(*binary, PrefsFormat::Plist);
    require(again.has_value(), "the written tree does not read back");
    const auto twice = tessa_prefs::encode(static_cast<plist_t>(again->get()), PrefsFormat::PlistBinary);
    require(twice.has_value() && *twice == *binary, "the written tree does not write back the same");
    require(tessa_prefs::encode(static_cast<plist_t>(tree->get()), PrefsFormat::PlistXml).has_value(), "a tree that read does not write as XML");
  }
  using sorvik_services_server::prefs::Prefs;
  const auto prefs = tessa_prefs::from_bytes<Prefs>(bytes, PrefsFormat::Plist);
  if (!prefs) return;
  for (const auto format : {PrefsFormat::PlistBinary, PrefsFormat::PlistXml}) {
    const auto written = tessa_prefs::to_bytes(*prefs, format);
    require(written.has_value(), "preferences that read do not write");
    const auto again = tessa_prefs::from_bytes<Prefs>(*written, PrefsFormat::Plist);
    require(again.has_value() && same(again->fps_limit, prefs->fps_limit) && again->gpu_diff->load() == prefs->gpu_diff->load(),
            "the written preferences do not read back");
  }
}

void walk(plist_t node, int depth) {
  if (depth > 1024) return;
  (void)reader::kind_name(node);
  const auto is_integer = reader::is(node, PLIST_UINT);
  const auto signed_value = reader::signed_integer(node);
  const auto unsigned_value = reader::unsigned_integer(node);
  require(reader::integer_text(node).has_value() == is_integer, "an integer's text exactly for integers");
  require(is_integer || (!signed_value && !unsigned_value), "an integer read from another kind");
  if (signed_value && unsigned_value) require(*signed_value >= 0 && static_cast<std::uint64_t>(*signed_value) == *unsigned_value, "an integer read two ways");
  (void)reader::boolean(node);
  (void)reader::real(node);
  (void)reader::string(node);
  if (reader::is(node, PLIST_ARRAY)) {
    for (std::uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) walk(plist_array_get_item(node, i), depth + 1);
  } else if (reader::is(node, PLIST_DICT)) {
    tessa_prefs::for_each_entry(node, [depth](std::string_view, plist_t value) {
      walk(value, depth + 1);
      return true;
    });
  }
}

void legacy_file(std::string_view bytes) {
  const auto tree = reader::read_bytes(bytes);
  if (!tree) return;
  const auto root = static_cast<plist_t>(tree->get());
  walk(root, 0);
  (void)reader::holds_uid(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) {
    legacy_file(bytes);
  } else {
    preferences(bytes);
  }
  return 0;
}
