/*
 * Searches a list of named pointers for the first null one and turns it into an invalid-argument
 * result, or gives nullopt when there is none. One search serves the three public forms, which
 * differ only in how they report the name.
 */
#include "sorvik_ffi/core/args.h"

#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"

namespace sorvik_ffi_core::args {
namespace {

// The result points into the caller's list, so it must be used before that list goes away; the
// functions below do so before they return.
const Arg* null_among(std::initializer_list<Arg> args) {
  for (const Arg& a : args) {
    if (a.pointer == nullptr) return &a;
  }
  return nullptr;
}

}  // namespace

std::optional<SorvikResult> first_null(std::initializer_list<Arg> args) {
  if (const Arg* bad = null_among(args)) return invalid_argument(bad->name);
  return std::nullopt;
}

std::optional<SorvikResult> first_null_logged(std::string_view target, std::initializer_list<Arg> args) {
  if (const Arg* bad = null_among(args)) {
    sorvik_utils::log::error(target, "Invalid {} argument", bad->name);
    return SorvikResult{SorvikResultInvalidArgument, nullptr};
  }
  return std::nullopt;
}

std::optional<SorvikResult> first_null_silent(std::initializer_list<Arg> args) {
  if (null_among(args) != nullptr) return SorvikResult{SorvikResultInvalidArgument, nullptr};
  return std::nullopt;
}

}  // namespace sorvik_ffi_core::args
