// Round-trip and rejection helpers for the value-type tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"

namespace sorvik_runtime::store::testing {

template <typename T>
std::string encode(const T& value) {
  std::string out;
  auto failure = sorvik_utils::json::encode_into(out, value);
  EXPECT_FALSE(failure.has_value()) << *failure;
  return out;
}

template <typename T>
T decode_ok(std::string_view text) {
  auto v = sorvik_utils::json::decode_from<T>(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v ? *v : T{};
}

// The message of the read failure (without its position), or "<read>" when it read.
template <typename T>
std::string decode_failure(std::string_view text) {
  auto v = sorvik_utils::json::decode_from<T>(text);
  if (v) return "<read>";
  return v.error().message;
}

}  // namespace sorvik_runtime::store::testing
