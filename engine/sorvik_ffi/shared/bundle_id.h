// A bundle identifier handed in as a C string, split into its parts without validating them (the
// logger names its files after whatever the application passes).
#pragma once

#include <expected>

#include "sorvik/result.h"
#include "tessa_identity/bundle_id.h"

namespace sorvik_ffi_shared {

// Three "."-separated components (empty ones count) give qualifier, organisation and name, four
// add the variant. Null gives -1, bytes that are not UTF-8 -2, any other count -1 with an Error
// line; no failure carries a message.
std::expected<tessa_identity::BundleID, SorvikResult> bundle_id_from_cstr(const char* text);

}  // namespace sorvik_ffi_shared
