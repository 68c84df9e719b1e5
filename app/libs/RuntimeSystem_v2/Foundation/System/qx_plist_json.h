// The JSON form of the runtime's property-list values, as the peer messages and the storage file
// carry them: the null placeholder is null, numbers, texts, arrays and dictionaries as they are.
// An absent value, a date and data have no JSON form. Also how their log lines show an error.
// Pure functions.
#pragma once

#include <expected>
#include <string>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_plist.h"
#include "platform/foundation/qx_error.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

// The sentence names the first value without a form.
std::expected<sorvik_utils::json::Value, std::string> jsonFromPlist(const QXPlist& value);
// Null reads as the placeholder; an unsigned number beyond the signed range as a real.
QXPlist plistFromJson(const sorvik_utils::json::Value& value);

// "Error Domain=<domain> Code=<code> \"<description>\"".
std::string describeError(const platform::foundation::QXError& error);

}  // namespace app::runtime_system
