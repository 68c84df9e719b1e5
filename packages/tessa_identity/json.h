// JSON forms of this package's values. Enumerations are written by name ("TessaronDrennor",
// "Beta", "MacOS"); records as objects with their field names; an absent variant as null.
// Decoding refuses a value of the wrong shape by naming what it expected ("enum AppIdentity",
// "struct TessaIdentity", ...). Brings in nlohmann/json: include only where JSON is handled.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>

#include "sorvik_utils/json_decode.h"
#include "tessa_identity/app_identity.h"
#include "tessa_identity/app_info.h"
#include "tessa_identity/build_variant.h"
#include "tessa_identity/bundle_id.h"
#include "tessa_identity/platform.h"
#include "tessa_identity/tessa_identity.h"

namespace tessa_identity {

using JsonError = sorvik_utils::json_decode::Error;

void to_json(nlohmann::json& out, AppIdentity value);
void to_json(nlohmann::json& out, BuildVariant value);
void to_json(nlohmann::json& out, Platform value);
// {"build_variant": ..., "app_identity": ...}
void to_json(nlohmann::json& out, const TessaIdentity& value);
// {"qualifier": ..., "organization": ..., "name": ..., "variant": text or null}
void to_json(nlohmann::json& out, const BundleID& value);
// {"version": ..., "build": ..., "bundle_id": {...}, "identity": {...}, "platform": ...}
void to_json(nlohmann::json& out, const AppInfo& value);

std::expected<AppIdentity, JsonError> decode_app_identity(const nlohmann::json& value);
std::expected<BuildVariant, JsonError> decode_build_variant(const nlohmann::json& value);
std::expected<Platform, JsonError> decode_platform(const nlohmann::json& value);
std::expected<TessaIdentity, JsonError> decode_tessa_identity(const nlohmann::json& value);
// Takes the four texts as stored, like the BundleID constructor (no normalisation); a missing
// "variant" reads as none.
std::expected<BundleID, JsonError> decode_bundle_id(const nlohmann::json& value);
std::expected<AppInfo, JsonError> decode_app_info(const nlohmann::json& value);

}  // namespace tessa_identity
