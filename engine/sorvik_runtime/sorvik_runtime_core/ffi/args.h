// The argument rule of every export: pointer arguments are checked in order and the first null
// one is reported as code -1 "<name> can't be null", before anything else is done.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "sorvik_ffi/core/result.h"

namespace sorvik_runtime_core::ffi::args {

struct Arg {
  const void* pointer;
  std::string_view name;
};

inline std::optional<SorvikResult> first_null(std::initializer_list<Arg> args) {
  for (const auto& a : args) {
    if (a.pointer == nullptr) return sorvik_ffi_core::invalid_argument(a.name);
  }
  return std::nullopt;
}

}  // namespace sorvik_runtime_core::ffi::args
