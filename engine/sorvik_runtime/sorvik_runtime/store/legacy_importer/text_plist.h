// The old text form of a property list, which libplist 2.2 does not read: dictionaries
// { key = value; }, arrays ( a, b ), data < hex >, and strings, quoted ("..." or '...', with
// backslash escapes, \U and octal forms) or bare ([A-Za-z0-9_$+/:.-]); // and /* */ comments.
// The form holds strings, data, arrays and dictionaries only: no numbers, Booleans or dates.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"

namespace sorvik_runtime::store::legacy_importer::text_plist {

// The one value of `text` (UTF-8, an optional byte-order mark), or what stopped the read and
// where ("expected ';' at byte 17"). Nesting deeper than 512 levels is refused.
std::expected<plist_reader::OwnedPlist, std::string> parse(std::string_view text);

}  // namespace sorvik_runtime::store::legacy_importer::text_plist
