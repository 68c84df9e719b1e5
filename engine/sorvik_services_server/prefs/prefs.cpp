/*
 * Turns a Prefs into a property-list dictionary and back. Writing builds both keys afresh from the
 * value; reading starts from a default Prefs and overwrites what the dictionary names, so an empty
 * dictionary still gives a complete value. A known key with a value of the wrong type fails the
 * whole read, with an error that names the kind found and the one expected.
 */
#include "sorvik_services_server/prefs/prefs.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace {

using sorvik_services_server::prefs::Prefs;
using tessa_prefs::kind_name;
using tessa_prefs::PlistError;

constexpr const char* kFpsLimit = "fps_limit";
constexpr const char* kGpuDiff = "gpu_diff";

PlistError invalid_type(plist_t value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", kind_name(value), expected)};
}

std::expected<float, PlistError> read_fps_limit(plist_t value) {
  switch (plist_get_node_type(value)) {
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(value, &real);
      return static_cast<float>(real);
    }
    case PLIST_UINT: {
      std::uint64_t bits = 0;
      plist_get_uint_val(value, &bits);
      // Without the signed step -1, held as 64 set bits, would read as about 1.8e19 instead of
      // -1.0.
      return static_cast<float>(static_cast<std::int64_t>(bits));  // a negative integer is stored in two's complement
    }
    default:
      return std::unexpected(invalid_type(value, "f32"));
  }
}

}  // namespace

tessa_prefs::OwnedPlist tessa_prefs::PlistCodec<Prefs>::write(const Prefs& prefs) {
  OwnedPlist dict(plist_new_dict());
  // The dictionary takes ownership of the new node, so nothing frees it here. Widening is exact:
  // 29.97f is stored as 29.969999313354492 and narrows back to the same float.
  plist_dict_set_item(static_cast<plist_t>(dict.get()), kFpsLimit, plist_new_real(static_cast<double>(prefs.fps_limit)));
  plist_dict_set_item(static_cast<plist_t>(dict.get()), kGpuDiff, plist_new_bool(prefs.gpu_diff->load() ? 1 : 0));
  return dict;
}

std::expected<Prefs, PlistError> tessa_prefs::PlistCodec<Prefs>::read(plist_t root) {
  if (plist_get_node_type(root) != PLIST_DICT) return std::unexpected(invalid_type(root, "struct Prefs"));
  Prefs prefs;
  std::optional<PlistError> failure;
  tessa_prefs::for_each_entry(root, [&](std::string_view key, plist_t value) {
    if (key == kFpsLimit) {
      auto fps = read_fps_limit(value);
      if (!fps) failure = std::move(fps.error());
      prefs.fps_limit = fps.value_or(prefs.fps_limit);
    } else if (key == kGpuDiff) {
      if (plist_get_node_type(value) != PLIST_BOOLEAN) {
        failure = invalid_type(value, "a boolean");
      } else {
        std::uint8_t flag = 0;
        plist_get_bool_val(value, &flag);
        // This is a new atomic, so handles taken from an earlier read keep their own flag.
        prefs.gpu_diff = sorvik_services_server::prefs::shared_flag(flag != 0);
      }
    }
    return !failure;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return prefs;
}
