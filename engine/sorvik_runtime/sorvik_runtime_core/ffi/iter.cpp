// Property iteration for C callers: a snapshot of every entry of a store, stepped one at a time.
#include "sorvik/runtime.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/event.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/handles.h"

namespace {
constexpr std::string_view kIterTarget = "sorvik_runtime_core::ffi::iter";
using sorvik_ffi_core::catch_at_boundary;
using sorvik_ffi_core::args::first_null;
}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_runtime_iter_new(sorvik_runtime_handle* runtime, sorvik_runtime_iter** out) {
  return catch_at_boundary(kIterTarget, [&] {
    if (auto bad = first_null({{runtime, "runtime"}, {out, "out"}})) return *bad;
    sorvik_runtime_iter* iter = nullptr;
    SorvikResult made = runtime->runtime->get_properties_iter(&iter);
    if (made.code != SorvikResultSuccess) return made;
    iter->link = sorvik_runtime_core::ffi::handles::RuntimeLink::to(runtime->runtime);
    *out = iter;
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_runtime_iter_next(sorvik_runtime_iter* iter, SorvikStateSyncEvent** out) {
  return catch_at_boundary(kIterTarget, [&] {
    if (auto bad = first_null({{iter, "iter"}, {out, "out"}})) return *bad;
    // Taken before anything can fail, so a failed step skips only its own entry.
    auto entry = iter->entries.next();
    if (!entry) {
      *out = nullptr;
      return sorvik_ffi_core::success();
    }
    return sorvik_runtime_core::ffi::event::deliver(entry->key, iter->link, kIterTarget, out);
  });
}

SORVIK_EXPORT SorvikResult sorvik_runtime_iter_free(sorvik_runtime_iter* iter) {
  delete iter;
  return sorvik_ffi_core::success();
}

}  // extern "C"
