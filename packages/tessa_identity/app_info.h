// `AppInfo`: what one program tells about itself (version, build, bundle identifier, identity,
// platform). A plain value, copied freely. Not the state tree's own identity record.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tessa_identity/bundle_id.h"
#include "tessa_identity/error.h"
#include "tessa_identity/platform.h"
#include "tessa_identity/tessa_identity.h"

namespace tessa_identity {

struct AppInfo {
  std::string version;
  std::string build;
  BundleID bundle_id;
  TessaIdentity identity;
  Platform platform = Platform::MacOS;

  // Parses and normalises `bundle_id` (BundleID::normalized_from_str), reads the identity from it
  // and copies version and build. The platform is always `MacOS`: it is what the desktop program
  // reports to its peers, whatever it runs on.
  static std::expected<AppInfo, BundleIdError> from_bundle_id_str(std::string_view bundle_id, std::string_view version,
                                                                  std::string_view build);

  // Field by field; the bundle identifiers by their case-insensitive equality.
  bool operator==(const AppInfo&) const = default;
};

}  // namespace tessa_identity
