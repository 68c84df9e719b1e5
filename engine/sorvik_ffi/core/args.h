// The argument rule of every export: pointer arguments are checked in order, before anything is
// read or changed, and the first null one gives code -1 in one of three forms, chosen per export:
// a message "<name> can't be null", an Error line "Invalid <name> argument" without message, or
// neither.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "sorvik/result.h"

namespace sorvik_ffi_core::args {

struct Arg {
  const void* pointer;
  std::string_view name;
};

// Message form.
std::optional<SorvikResult> first_null(std::initializer_list<Arg> args);
// Log form: the line goes out under `target`.
std::optional<SorvikResult> first_null_logged(std::string_view target, std::initializer_list<Arg> args);
// Silent form.
std::optional<SorvikResult> first_null_silent(std::initializer_list<Arg> args);

}  // namespace sorvik_ffi_core::args
