/*
 * Turns a keypath into a C event record and releases such records. deliver copies the keypath
 * first, then asks the linked runtime for the type, and allocates the record last, so a step that
 * fails has to release only what the steps before it acquired. The finished record owns both
 * parts, and sorvik_runtime_event_free gives them back together with it.
 */
#include "sorvik_runtime/sorvik_runtime_core/ffi/event.h"

#include <cstdlib>
#include <new>

#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"

namespace sorvik_runtime_core::ffi::event {

SorvikResult deliver(std::string_view keypath, const handles::RuntimeLink& link, std::string_view target,
                     SorvikStateSyncEvent** out) {
  auto text = sorvik_ffi_core::c_str::to_c(keypath, target);
  if (!text) return text.error();
  char* owned_keypath = *text;
  // The shared_ptr keeps the runtime alive while its type is fetched, even if the handle is freed
  // on another thread meanwhile.
  auto runtime = link.runtime.lock();
  if (!runtime) {
    std::free(owned_keypath);
    *out = nullptr;
    return sorvik_ffi_core::success();
  }
  SorvikType* type = nullptr;
  SorvikResult typed = runtime->get_type(owned_keypath, &type);
  if (typed.code != SorvikResultSuccess) {
    std::free(owned_keypath);
    *out = nullptr;
    return typed;
  }
  auto* record = static_cast<SorvikStateSyncEvent*>(std::malloc(sizeof(SorvikStateSyncEvent)));
  if (record == nullptr) {
    std::free(owned_keypath);
    ty::free_c(type);
    throw std::bad_alloc();
  }
  record->keypath = owned_keypath;
  record->type = type;
  *out = record;
  return sorvik_ffi_core::success();
}

}  // namespace sorvik_runtime_core::ffi::event

namespace {
constexpr std::string_view kEventTarget = "sorvik_runtime_core::ffi::event";
}

extern "C" {

SORVIK_EXPORT void sorvik_runtime_event_free(SorvikStateSyncEvent* event) {
  if (event == nullptr) return;
  std::free(event->keypath);
  sorvik_runtime_core::ffi::ty::free_c(event->type);
  std::free(event);
}

// Unlike sorvik_runtime_event_free, this one reports a null event as an error instead of ignoring
// it.
SORVIK_EXPORT SorvikResult sorvik_statesync_event_with_source_free(SorvikStateSyncEventWithSource* event) {
  return sorvik_ffi_core::catch_at_boundary(kEventTarget, [&] {
    if (auto bad = sorvik_ffi_core::args::first_null({{event, "event"}})) return *bad;
    std::free(event->keypath);
    std::free(event);
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
