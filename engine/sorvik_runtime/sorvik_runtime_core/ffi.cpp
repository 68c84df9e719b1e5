// The exported functions for typed values, JSON, defaults and the whole-tree reset: each checks
// its pointers and hands the call to one operation of the handle's runtime.
#include "sorvik_runtime/sorvik_runtime_core/ffi.h"

#include "sorvik/runtime.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"

namespace sorvik_runtime_core::ffi {

// Same code as error::to_result, but without its "data error: " prefix, since a bare database
// error is not wrapped in an Error here.
SorvikResult db_error_to_sorvik_result(const kv_db::error::Error& error) {
  return sorvik_ffi_core::make_result(SorvikResultStateSyncError, error.text());
}

}  // namespace sorvik_runtime_core::ffi

namespace {

// Handed to catch_at_boundary by each function in this file, so they share one name there.
constexpr std::string_view kTarget = "sorvik_runtime_core::ffi";
using sorvik_ffi_core::catch_at_boundary;
using sorvik_ffi_core::args::first_null;

// Shared path of the getters. Out is deduced from the caller's pointer, so one template serves
// each value type, and op makes the one call that differs.
template <typename Out, typename Op>
SorvikResult keyed_read(sorvik_runtime_handle* runtime, const char* keypath, Out* out, Op op) {
  // The work runs inside catch_at_boundary because a C++ exception must not travel on into a C
  // caller.
  return catch_at_boundary(kTarget, [&] {
    // The check has to come before the next line, which dereferences the handle. A null pointer
    // ends the call here, so op never runs and the out value is not written by it.
    if (auto bad = first_null({{runtime, "runtime"}, {keypath, "keypath"}, {out, "out"}})) return *bad;
    return op(*runtime->runtime);
  });
}

// For writes whose value is passed by value, or that have none: the handle and the keypath are the
// only pointers to check.
template <typename Op>
SorvikResult keyed_write(sorvik_runtime_handle* runtime, const char* keypath, Op op) {
  return catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{runtime, "runtime"}, {keypath, "keypath"}})) return *bad;
    return op(*runtime->runtime);
  });
}

// Chosen by its two extra arguments, for writes whose value is itself a pointer. It is taken as
// const void* so that text and byte buffers share the overload; third_name is the parameter name
// paired with it in the null check.
template <typename Op>
SorvikResult keyed_write(sorvik_runtime_handle* runtime, const char* keypath, const void* third, std::string_view third_name,
                         Op op) {
  return catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{runtime, "runtime"}, {keypath, "keypath"}, {third, third_name}})) return *bad;
    return op(*runtime->runtime);
  });
}

using Runtime = sorvik_runtime_core::ffi::runtime::Runtime;

}  // namespace

extern "C" {

// The lambda captures the arguments by reference but runs only after keyed_read has found them
// non-null, so the pattern needs no checks of its own. The getters below follow it.
SORVIK_EXPORT SorvikResult sorvik_runtime_get_bool(sorvik_runtime_handle* runtime, const char* keypath, bool* out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.get_bool(keypath, out); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_get_f32(sorvik_runtime_handle* runtime, const char* keypath, float* out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.get_f32(keypath, out); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_get_i32(sorvik_runtime_handle* runtime, const char* keypath, int32_t* out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.get_i32(keypath, out); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_get_u32(sorvik_runtime_handle* runtime, const char* keypath, uint32_t* out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.get_u32(keypath, out); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_get_u8(sorvik_runtime_handle* runtime, const char* keypath, uint8_t* out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.get_u8(keypath, out); });
}
// Here out points to the caller's char pointer. The null check covers that outer pointer; what it
// points to beforehand is not looked at.
SORVIK_EXPORT SorvikResult sorvik_runtime_get_str(sorvik_runtime_handle* runtime, const char* keypath, char** out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.get_str(keypath, out); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_get_json(sorvik_runtime_handle* runtime, const char* keypath, char** out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.get_json(keypath, out); });
}
// This is a read whose answer is a bool about the key, so it goes through keyed_read like the
// getters and reports failure through the result, not through out.
SORVIK_EXPORT SorvikResult sorvik_runtime_is_default(sorvik_runtime_handle* runtime, const char* keypath, bool* out) {
  return keyed_read(runtime, keypath, out, [&](Runtime& r) { return r.is_default(keypath, out); });
}
// There is no value and no out pointer, so the shorter keyed_write is enough.
SORVIK_EXPORT SorvikResult sorvik_runtime_reset_default(sorvik_runtime_handle* runtime, const char* keypath) {
  return keyed_write(runtime, keypath, [&](Runtime& r) { return r.reset_default(keypath); });
}
// The value arrives by value and cannot be null. Whether the key exists and has this type is left
// to the runtime's own setter.
SORVIK_EXPORT SorvikResult sorvik_runtime_set_bool(sorvik_runtime_handle* runtime, const char* keypath, bool value) {
  return keyed_write(runtime, keypath, [&](Runtime& r) { return r.set_bool(keypath, value); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_set_f32(sorvik_runtime_handle* runtime, const char* keypath, float value) {
  return keyed_write(runtime, keypath, [&](Runtime& r) { return r.set_f32(keypath, value); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_set_i32(sorvik_runtime_handle* runtime, const char* keypath, int32_t value) {
  return keyed_write(runtime, keypath, [&](Runtime& r) { return r.set_i32(keypath, value); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_set_u32(sorvik_runtime_handle* runtime, const char* keypath, uint32_t value) {
  return keyed_write(runtime, keypath, [&](Runtime& r) { return r.set_u32(keypath, value); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_set_u8(sorvik_runtime_handle* runtime, const char* keypath, uint8_t value) {
  return keyed_write(runtime, keypath, [&](Runtime& r) { return r.set_u8(keypath, value); });
}
// Passing val and its name selects the longer keyed_write, so a null string is refused before
// set_str sees it. An empty string is not null and goes through.
SORVIK_EXPORT SorvikResult sorvik_runtime_set_str(sorvik_runtime_handle* runtime, const char* keypath, const char* val) {
  return keyed_write(runtime, keypath, val, "val", [&](Runtime& r) { return r.set_str(keypath, val); });
}
SORVIK_EXPORT SorvikResult sorvik_runtime_set_json(sorvik_runtime_handle* runtime, const char* keypath, const char* json_str) {
  return keyed_write(runtime, keypath, json_str, "json_str", [&](Runtime& r) { return r.set_json(keypath, json_str); });
}
// A null data pointer is refused even when length is 0, so a caller with an empty buffer still has
// to pass a valid address.
SORVIK_EXPORT SorvikResult sorvik_runtime_set_json_from_buf(sorvik_runtime_handle* runtime, const char* keypath,
                                                            const uint8_t* data, size_t length) {
  return keyed_write(runtime, keypath, data, "data",
                     [&](Runtime& r) { return r.set_json_from_buf(keypath, data, length); });
}

// The reset covers the whole tree and has no keypath, so neither keyed helper fits and the same
// steps are written out: guard, null check, one call. The flag is passed on as it came.
SORVIK_EXPORT SorvikResult sorvik_statesync_reset(sorvik_runtime_handle* state_sync, uint8_t flag) {
  return catch_at_boundary(kTarget, [&] {
    if (auto bad = first_null({{state_sync, "state_sync"}})) return *bad;
    return state_sync->runtime->reset(flag);
  });
}

}  // extern "C"
