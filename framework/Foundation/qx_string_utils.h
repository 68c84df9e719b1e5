// String, data and dictionary helpers of the object layer: hexadecimal text, SHA-1 and MD5
// digests (GnuTLS), keypath prefixes, case conversion between snake_case and camelCase, colour
// components from "RRGGBB" text, and null-stripping of JSON objects. Stateless; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_utils/json/value.h"

namespace framework::foundation {

// Two upper-case hexadecimal digits per byte.
std::string hexString(std::span<const std::uint8_t> data);
// Digests of the text's bytes up to its first zero byte.
std::array<std::uint8_t, 20> sha1(std::string_view text);
// 32 lower-case hexadecimal digits.
std::string md5(std::string_view text);

bool safeContainsString(std::string_view text, std::string_view part);
// Pieces between runs of "_", each after the first (or every one, with capitalizeFirst) capitalised.
std::string snakeToCamelCase(std::string_view text, bool capitalizeFirst);
// An ASCII capital becomes "_" and its lower case; everything else passes unchanged.
std::string camelToSnakeCase(std::string_view text);

// "RRGGBB" (six hexadecimal digits) as components in [0, 1], stored where a pointer is given; on
// failure an Error line and nothing stored.
bool getRed(std::string_view text, float* red, float* green, float* blue);
// The same colour darkened for a pressed state: times 0.6, black to 0.4 grey.
bool darkenStateGetRed(std::string_view text, float* red, float* green, float* blue);

// "a.b.c" gives "a", "a.b", "a.b.c".
std::vector<std::string> possibleKeypathPrefixes(std::string_view keypath);
// A copy without members whose value is null, nested objects likewise; arrays are kept as they are.
sorvik_utils::json::Object dictionaryByRemovingNulls(const sorvik_utils::json::Object& dictionary);

}  // namespace framework::foundation
