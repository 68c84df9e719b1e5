// The states the crash test's writer puts the key file and the pairing store through, one per
// number, and how to read the number back. Shared by the writer process and the test that kills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace crash_test {

inline constexpr const char* kKeyService = "CrashTest-PrivateKey";
inline constexpr const char* kKeyAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kStoreIdentity = "CrashTest";
inline constexpr const char* kDefaultsKey = "CrashTestState";

// Key state n: its number on the first line, then a body whose length changes with n, so that a
// file cut short or mixed from two states cannot pass for one.
inline std::string key_text(std::uint64_t n) {
  return "n=" + std::to_string(n) + "\n" +
         std::string(static_cast<std::size_t>(n % 5 + 1) * 600, static_cast<char>('a' + n % 26)) + "\n";
}

// The number of a whole key state; none for anything else.
inline std::optional<std::uint64_t> key_number(const std::string& text) {
  if (!text.starts_with("n=")) return std::nullopt;
  const auto end = text.find('\n');
  if (end == std::string::npos) return std::nullopt;
  const std::uint64_t n = std::stoull(text.substr(2, end - 2));
  if (text != key_text(n)) return std::nullopt;
  return n;
}

}  // namespace crash_test
