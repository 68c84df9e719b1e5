// JSON forms of this package's values. Enumerations are written by name ("TessaronDrennor",
// "Beta", "MacOS"); records as objects of their field names, listed by name; an absent variant
// as null. Records are read from objects only, and a value of the wrong shape fails naming what
// was expected ("enum AppIdentity", "struct TessaIdentity", ...).
#pragma once

#include "sorvik_utils/json/codec.h"
#include "tessa_identity/app_identity.h"
#include "tessa_identity/app_info.h"
#include "tessa_identity/build_variant.h"
#include "tessa_identity/bundle_id.h"
#include "tessa_identity/platform.h"
#include "tessa_identity/tessa_identity.h"

namespace sorvik_utils::json::codec {

template <>
struct Codec<tessa_identity::AppIdentity> {
  static void write(Writer& w, tessa_identity::AppIdentity v);
  static Result<tessa_identity::AppIdentity> read(Reader& r);
};

template <>
struct Codec<tessa_identity::BuildVariant> {
  static void write(Writer& w, tessa_identity::BuildVariant v);
  static Result<tessa_identity::BuildVariant> read(Reader& r);
};

template <>
struct Codec<tessa_identity::Platform> {
  static void write(Writer& w, tessa_identity::Platform v);
  static Result<tessa_identity::Platform> read(Reader& r);
};

// {"app_identity": ..., "build_variant": ...}
template <>
struct Codec<tessa_identity::TessaIdentity> {
  static void write(Writer& w, const tessa_identity::TessaIdentity& v);
  static Result<tessa_identity::TessaIdentity> read(Reader& r);
};

// {"name": ..., "organization": ..., "qualifier": ..., "variant": text or null}. Read as stored,
// like the BundleID constructor (no normalisation); a missing "variant" reads as none.
template <>
struct Codec<tessa_identity::BundleID> {
  static void write(Writer& w, const tessa_identity::BundleID& v);
  static Result<tessa_identity::BundleID> read(Reader& r);
};

// {"build": ..., "bundle_id": {...}, "identity": {...}, "platform": ..., "version": ...}
template <>
struct Codec<tessa_identity::AppInfo> {
  static void write(Writer& w, const tessa_identity::AppInfo& v);
  static Result<tessa_identity::AppInfo> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
