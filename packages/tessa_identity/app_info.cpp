/*
 * Builds an AppInfo from a bundle identifier text, passing a parse refusal on unchanged.
 */
#include "tessa_identity/app_info.h"

namespace tessa_identity {

std::expected<AppInfo, BundleIdError> AppInfo::from_bundle_id_str(std::string_view bundle_id, std::string_view version,
                                                                  std::string_view build) {
  auto parsed = BundleID::normalized_from_str(bundle_id);
  if (!parsed) return std::unexpected(parsed.error());
  // The identity must be read before the next statement moves the parsed identifier out.
  TessaIdentity identity = TessaIdentity::from_bundle_id(*parsed);
  return AppInfo{std::string(version), std::string(build), std::move(*parsed), identity, Platform::MacOS};
}

}  // namespace tessa_identity
