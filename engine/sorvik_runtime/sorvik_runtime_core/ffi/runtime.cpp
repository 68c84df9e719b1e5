/*
 * Implements the operations behind a runtime handle once, on top of the interfaces a root
 * supplies. A C keypath is converted first; typed access then looks up its storage kind and reads
 * or writes the store of that kind. Typed and JSON writes are checked against the keypath's type
 * before anything is stored. Failures of these steps come back as result codes, while a broken
 * internal expectation is thrown. The last part gives sorvik_runtime_handle its keypath interface,
 * of which iter alone is forwarded to the runtime, and the function that frees the handle.
 */
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"

#include <stdexcept>

#include "sorvik_ffi/core/result.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/handles.h"
#include "sorvik_runtime/sorvik_runtime_core/sync.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::ffi::runtime {
namespace {

constexpr std::string_view kRuntimeTarget = "sorvik_runtime_core::ffi::runtime";
namespace log = sorvik_utils::log;
using kv_db::error::Error;
using sorvik_ffi_core::success;

// The log gets the keypath and the error text, the caller gets the converted result. get_type,
// reset_default and is_default convert their errors without logging them here.
SorvikResult fail_fetch(std::string_view keypath, const Error& error) {
  log::error(kRuntimeTarget, "error while fetching the property at {}: {}", keypath, error.log_text());
  return db_error_to_sorvik_result(error);
}

SorvikResult fail_set(std::string_view keypath, const Error& error) {
  log::error(kRuntimeTarget, "error while setting the property at {}: {}", keypath, error.log_text());
  return db_error_to_sorvik_result(error);
}

SorvikResult fail_raw_set(std::string_view keypath, const Error& error) {
  log::error(kRuntimeTarget, "error while setting (with a raw value) the property at {}: {}", keypath, error.log_text());
  return db_error_to_sorvik_result(error);
}

}  // namespace

// Nothing is sent on this channel; its closing is the whole signal, so the sender has to stay a
// member and end with the object.
Runtime::Runtime() {
  auto [tx, rx] = sorvik_utils::channel::bounded<std::uint8_t>(1);
  lifeline_tx_ = std::move(tx);
  lifeline_rx_ = std::move(rx);
}

// When this runs the last shared_ptr is gone, so weak links already count as expired, and the
// derived class has destroyed its root. The lifeline sender goes after that, so a receive woken by
// the lifeline finds runtime.expired() true.
Runtime::~Runtime() = default;

keypath::Iter Runtime::iter() const { return access().iter(); }

observe::Observer Runtime::observe() const { return observation().observe(); }

SorvikResult Runtime::reset(std::uint8_t flag) {
  resetter().reset(flag);
  return success();
}

// The link is left empty, and an empty weak_ptr counts as expired: until the export fills it in,
// the iterator would behave as if its runtime were gone. The same holds for the two kinds of
// observer below.
SorvikResult Runtime::get_properties_iter(sorvik_runtime_iter** out) const {
  *out = new sorvik_runtime_iter{iter(), {}};
  return success();
}

SorvikResult Runtime::get_subscriber(sorvik_runtime_subscriber** out) const {
  *out = new sorvik_runtime_subscriber{observe(), {}};
  return success();
}

// The number is passed on unchanged as a sync::Origin, so the values of that enumeration are part
// of the C interface and can't be renumbered freely.
SorvikResult Runtime::get_synced_subscriber(std::uint32_t origin, sorvik_runtime_filtered_observer** out) const {
  *out = new sorvik_runtime_filtered_observer{observation().observe_synced(static_cast<sync::Origin>(origin)), {}};
  return success();
}

// The caller owns the type written to out; deliver, for one, moves it into the event record. A
// keypath for which the root has no type is reported as an invalid keypath.
SorvikResult Runtime::get_type(const char* keypath, SorvikType** out) const {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  auto type = typed().get_type(*kp);
  if (!type) return db_error_to_sorvik_result(Error(kv_db::error::InvalidKeypath{}));
  *out = type->to_c();
  return success();
}

SorvikResult Runtime::reset_default(const char* keypath) {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  if (auto reset = access().reset_default(*kp); !reset) return db_error_to_sorvik_result(reset.error());
  return success();
}

// Both sides are decoded to JSON values and compared as such, so a difference in spacing alone
// does not make a value count as changed. A keypath without a default fails before the stored
// value is read.
SorvikResult Runtime::is_default(const char* keypath, bool* out) const {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  auto default_bytes = access().get_raw_default(*kp);
  if (!default_bytes) return db_error_to_sorvik_result(default_bytes.error());
  auto code_default = kv_db::KvDb::decode<sorvik_utils::json::Value>(*default_bytes);
  if (!code_default) return db_error_to_sorvik_result(Error(std::move(code_default.error())));
  auto kind = access().get_storage(*kp);
  if (!kind) return db_error_to_sorvik_result(kind.error());
  auto stored = access().store_ref().inner()->db(*kind).value_for_key<sorvik_utils::json::Value>(*kp);
  if (!stored) return db_error_to_sorvik_result(stored.error());
  *out = *stored == *code_default;
  return success();
}

SorvikResult Runtime::get_json(const char* keypath, char** out) const {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  auto kind = access().get_storage(*kp);
  // A failed storage lookup is put into the same expected type as a failed read, so that one
  // branch logs and converts both.
  auto bytes = kind ? access().store_ref().inner()->raw_value_for_key(*kp, *kind)
                    : std::expected<std::string, Error>(std::unexpected(kind.error()));
  if (!bytes) {
    log::error(kRuntimeTarget, "error while fetching (as a raw value) the property at {}: {}", *kp, bytes.error().log_text());
    return db_error_to_sorvik_result(bytes.error());
  }
  // The C copy belongs to the caller. A value with a zero byte in it can't be represented as a C
  // string and fails here.
  auto text = sorvik_ffi_core::c_str::to_c(*bytes, kRuntimeTarget);
  if (!text) return text.error();
  *out = *text;
  return success();
}

SorvikResult Runtime::raw_set(std::string_view keypath, std::string_view bytes) {
  // Bytes that do not read as the keypath's type would make every later typed read of it fail.
  if (auto checked = value_check().check_value(keypath, bytes); !checked) return fail_raw_set(keypath, checked.error());
  // On success set_raw yields the previous bytes, which are dropped; only its error matters here.
  if (auto previous = access().set_raw(keypath, bytes); !previous) return fail_raw_set(keypath, previous.error());
  return success();
}

SorvikResult Runtime::set_json(const char* keypath, const char* json_str) {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  auto text = sorvik_ffi_core::c_str::from_c(json_str, kRuntimeTarget);
  if (!text) return text.error();
  return raw_set(*kp, *text);
}

// The length bounds the text, so the buffer needs no closing zero byte, unlike the string taken by
// set_json.
SorvikResult Runtime::set_json_from_buf(const char* keypath, const std::uint8_t* data, std::size_t length) {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  return raw_set(*kp, std::string_view(reinterpret_cast<const char*>(data), length));
}

// T follows from the out pointer of the getters below. For char* the value is read as std::string
// and then copied into a C string; the other types are assigned directly.
template <typename T>
SorvikResult Runtime::typed_get(const char* keypath, T* out) const {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  auto kind = access().get_storage(*kp);
  if (!kind) return fail_fetch(*kp, kind.error());
  using Stored = std::conditional_t<std::is_same_v<T, char*>, std::string, T>;
  auto value = access().store_ref().inner()->db(*kind).template value_for_key<Stored>(*kp);
  if (!value) return fail_fetch(*kp, value.error());
  if constexpr (std::is_same_v<T, char*>) {
    auto text = sorvik_ffi_core::c_str::to_c(*value, kRuntimeTarget);
    if (!text) return text.error();
    *out = *text;
  } else {
    *out = *value;
  }
  return success();
}

template <typename T>
SorvikResult Runtime::typed_set(const char* keypath, T value) {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  auto kind = access().get_storage(*kp);
  if (!kind) return fail_set(*kp, kind.error());
  auto& store = *access().store_ref().inner();
  // The write below replaces an existing value, so a keypath absent from its store is refused
  // here. This is also why a missing previous value is treated as a bug further down.
  if (!store.contains_key(*kp, *kind)) return fail_set(*kp, Error(kv_db::error::InvalidKeypath{}));
  auto encoded = kv_db::KvDb::encode(value);
  if (!encoded) return fail_set(*kp, Error(std::move(encoded.error())));
  // Nothing before this line compares types: set_i32 with -3 on a std::uint8_t keypath gets this
  // far, and the encoded bytes are judged here, before they can reach the store.
  if (auto checked = value_check().check_value(*kp, *encoded); !checked) return fail_set(*kp, checked.error());
  // The previous bytes are not decoded: the new value is of the keypath's type, and a previous
  // value that was not cannot make this write fail after it is stored.
  auto previous = store.store_and_notify(*kp, *encoded, *kind);
  if (!previous) return fail_set(*kp, previous.error());
  // The new bytes have already gone to the store at this point, so this exception signals a broken
  // expectation and not a refused write.
  if (!*previous) throw std::logic_error(std::string(keypath::kNoPreviousValueBug));
  return success();
}

// The argument type picks the template instance, for example T = bool here. The template bodies
// exist in this source file only, so a new value type needs its getter and setter defined here
// too.
SorvikResult Runtime::get_bool(const char* keypath, bool* out) const { return typed_get(keypath, out); }
SorvikResult Runtime::set_bool(const char* keypath, bool value) { return typed_set(keypath, value); }
SorvikResult Runtime::get_f32(const char* keypath, float* out) const { return typed_get(keypath, out); }
SorvikResult Runtime::set_f32(const char* keypath, float value) { return typed_set(keypath, value); }
SorvikResult Runtime::get_i32(const char* keypath, std::int32_t* out) const { return typed_get(keypath, out); }
SorvikResult Runtime::set_i32(const char* keypath, std::int32_t value) { return typed_set(keypath, value); }
SorvikResult Runtime::get_u32(const char* keypath, std::uint32_t* out) const { return typed_get(keypath, out); }
SorvikResult Runtime::set_u32(const char* keypath, std::uint32_t value) { return typed_set(keypath, value); }
SorvikResult Runtime::get_u8(const char* keypath, std::uint8_t* out) const { return typed_get(keypath, out); }
SorvikResult Runtime::set_u8(const char* keypath, std::uint8_t value) { return typed_set(keypath, value); }

SorvikResult Runtime::get_str(const char* keypath, char** out) const { return typed_get(keypath, out); }

// The keypath is converted here and again in typed_set. The first conversion makes a bad keypath
// the reported error when the text is bad as well.
SorvikResult Runtime::set_str(const char* keypath, const char* val) {
  auto kp = sorvik_ffi_core::c_str::from_c(keypath, kRuntimeTarget);
  if (!kp) return kp.error();
  auto text = sorvik_ffi_core::c_str::from_c(val, kRuntimeTarget);
  if (!text) return text.error();
  return typed_set(keypath, std::string(*text));
}

}  // namespace sorvik_runtime_core::ffi::runtime

namespace {
// Repeated because the constant above sits inside the ffi::runtime namespace, out of reach of the
// global functions below.
constexpr std::string_view kRuntimeTarget = "sorvik_runtime_core::ffi::runtime";

// Being noreturn, it lets the overrides below have a return type but no return statement.
[[noreturn]] void refuse(std::string_view operation) {
  throw std::logic_error("not implemented: can't use " + std::string(operation) +
                         " through ffi::Runtime, you need a proxy...");
}
}  // namespace

const sorvik_runtime_core::store::StateStore& sorvik_runtime_handle::store_ref() const { refuse("StoreBacked::store_ref"); }
sorvik_runtime_core::store::StateStore& sorvik_runtime_handle::store_mut() { refuse("StoreBacked::store_mut"); }
std::expected<std::string, kv_db::error::Error> sorvik_runtime_handle::get_raw_default(std::string_view) const {
  refuse("KeypathDefault::get_raw_default");
}
std::expected<sorvik_runtime_core::store::StorageKind, kv_db::error::Error> sorvik_runtime_handle::get_storage(
    std::string_view) const {
  refuse("KeypathStorage::get_storage");
}
sorvik_runtime_core::keypath::Iter sorvik_runtime_handle::iter() const { return runtime->iter(); }
std::expected<std::string, kv_db::error::Error> sorvik_runtime_handle::get_raw(std::string_view) const {
  refuse("KeypathAccess::get_raw");
}
std::expected<std::string, kv_db::error::Error> sorvik_runtime_handle::set_raw(std::string_view, std::string_view) {
  refuse("KeypathAccess::set_raw");
}

extern "C" {

// A null handle is accepted and gives success, since deleting null does nothing.
SORVIK_EXPORT SorvikResult sorvik_runtime_free(sorvik_runtime_handle* runtime) {
  return sorvik_ffi_core::catch_at_boundary(kRuntimeTarget, [&] {
    // The root goes with the last share: here, or on a thread that is using a subscriber or
    // iterator of this handle at this moment.
    delete runtime;
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
