/*
 * Turns a value type into text and into the C record that callers outside the engine receive, and
 * exports the lookup and the release of that record. The record and its name are separate heap
 * blocks with one owner, and both go back through free_c.
 */
#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"

#include <cstdlib>
#include <new>

#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"

namespace sorvik_runtime_core::ffi::ty {

std::string Type::to_string() const {
  switch (tag_) {
    case Tag::Custom: return "Custom(" + name_ + ")";
    case Tag::Bool: return "bool";
    case Tag::F32: return "f32";
    case Tag::I8: return "i8";
    case Tag::I32: return "i32";
    case Tag::U8: return "u8";
    case Tag::U32: return "u32";
    case Tag::Char: return "Char";
    case Tag::String: return "String";
  }
  // Reached only when the tag holds a number outside the enumerators.
  return "Custom(" + name_ + ")";
}

SorvikType* Type::to_c() const {
  auto* record = static_cast<SorvikType*>(std::malloc(sizeof(SorvikType)));
  if (record == nullptr) throw std::bad_alloc();
  record->tag = static_cast<std::uint32_t>(tag_);
  // Stays null for the built-in tags; only Custom carries a name.
  record->name = nullptr;
  if (tag_ == Tag::Custom) {
    try {
      record->name = sorvik_ffi_core::copy_to_c_string(name_);
    } catch (...) {
      // Without this the record would leak when copying the name throws.
      std::free(record);
      throw;
    }
  }
  return record;
}

void free_c(SorvikType* type) noexcept {
  if (type == nullptr) return;
  // The tag decides whether there is a name to free, so a caller must not change it.
  if (type->tag == static_cast<std::uint32_t>(Tag::Custom)) std::free(type->name);
  std::free(type);
}

}  // namespace sorvik_runtime_core::ffi::ty

namespace {
constexpr std::string_view kTyTarget = "sorvik_runtime_core::ffi::ty";
}

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_runtime_get_type(sorvik_runtime_handle* runtime, const char* keypath, SorvikType** out) {
  return sorvik_ffi_core::catch_at_boundary(kTyTarget, [&] {
    using sorvik_ffi_core::args::first_null;
    // Checked before the handle is dereferenced; the first null argument ends the call with its
    // error.
    if (auto bad = first_null({{runtime, "runtime"}, {keypath, "keypath"}, {out, "out"}})) return *bad;
    return runtime->runtime->get_type(keypath, out);
  });
}

SORVIK_EXPORT void sorvik_runtime_type_free(SorvikType* type) { sorvik_runtime_core::ffi::ty::free_c(type); }

}  // extern "C"
