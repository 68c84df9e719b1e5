/*
 * Turns a C string into a bundle identifier by cutting it at its points and letting the number of
 * parts choose the form.
 */
#include "sorvik_ffi/shared/bundle_id.h"

#include <string>
#include <string_view>
#include <vector>

#include "sorvik_ffi/core/c_str.h"
#include "sorvik_utils/log.h"

namespace sorvik_ffi_shared {
namespace {

constexpr std::string_view kBundleIdTarget = "sorvik_ffi_shared::bundle_id";

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part,
// never zero parts.
std::vector<std::string> split_at_points(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t point = text.find('.', start);
    // For the last part point is npos, and the huge count npos - start is cut by substr to what
    // remains of the text.
    parts.emplace_back(text.substr(start, point - start));
    if (point == std::string_view::npos) return parts;
    start = point + 1;
  }
}

}  // namespace

std::expected<tessa_identity::BundleID, SorvikResult> bundle_id_from_cstr(const char* text) {
  if (text == nullptr) return std::unexpected(SorvikResult{SorvikResultInvalidArgument, nullptr});
  const std::string_view bytes(text);
  if (sorvik_ffi_core::c_str::utf8_error(bytes)) {
    return std::unexpected(SorvikResult{SorvikResultInvalidString, nullptr});
  }
  auto parts = split_at_points(bytes);
  if (parts.size() == 3) return tessa_identity::BundleID(parts[0], parts[1], parts[2], std::nullopt);
  if (parts.size() == 4) return tessa_identity::BundleID(parts[0], parts[1], parts[2], parts[3]);
  sorvik_utils::log::error(kBundleIdTarget, "Expected a bundle_id with the format <qualifier>.<org>.<app>");
  return std::unexpected(SorvikResult{SorvikResultInvalidArgument, nullptr});
}

}  // namespace sorvik_ffi_shared
