// For tests of exported functions: a result's code and message taken in one step (the message
// released), comparable and printable, and the same for handed-out strings.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "sorvik/result.h"

namespace sorvik_ffi_core::testing {

struct Outcome {
  SorvikResultCode code;
  std::optional<std::string> msg;  // none for a null message
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline Outcome take(SorvikResult r) {
  Outcome o{r.code, r.msg ? std::optional<std::string>(r.msg) : std::nullopt};
  sorvik_string_free(r.msg);
  return o;
}

inline void PrintTo(const Outcome& o, std::ostream* os) { *os << o.code << " " << (o.msg ? *o.msg : "<null>"); }

// The text of a handed-out string ("" for null), released.
inline std::string take_string(char* s) {
  std::string out = s ? s : "";
  sorvik_string_free(s);
  return out;
}

}  // namespace sorvik_ffi_core::testing
