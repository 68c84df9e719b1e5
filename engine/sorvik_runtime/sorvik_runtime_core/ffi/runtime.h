// The runtime interface behind every runtime handle of the exported C functions: typed and JSON
// reads and writes by keypath, type queries, defaults, observers, property iteration and reset,
// provided once for every root on top of its keypath and observation interfaces, so all roots
// behave alike and differ only in their tables.
//
// Ownership: a handle (sorvik_runtime) shares its Runtime; subscribers, filtered observers and
// iterators made from it hold it weakly and are told through the lifeline when it goes, so a
// handle freed while one of them receives ends that receive cleanly (no event). One runtime is
// used by several threads at once; its operations take no lock of their own.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "sorvik/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath.h"
#include "sorvik_runtime/sorvik_runtime_core/observe.h"
#include "sorvik_runtime/sorvik_runtime_core/reset.h"
#include "sorvik_utils/channel.h"

namespace sorvik_runtime_core::ffi::runtime {

// What a root must implement to be served behind a runtime handle.
template <typename R>
concept FfiRoot = std::derived_from<R, keypath::KeypathAccess> && std::derived_from<R, keypath::KeypathValueCheck> &&
                  std::derived_from<R, ty::Typed> && std::derived_from<R, observe::Observe> &&
                  std::derived_from<R, reset::Reset>;

// Closed (every receive reports Disconnected) once its Runtime is gone; never carries a message.
using Lifeline = sorvik_utils::channel::Receiver<std::uint8_t>;

class Runtime {
 public:
  Runtime();
  virtual ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The root, as a dynamically typed reference (as_any).
  virtual std::type_index root_type() const = 0;
  virtual void* root() = 0;
  template <typename R>
  R* downcast() {
    return root_type() == std::type_index(typeid(R)) ? static_cast<R*>(root()) : nullptr;
  }

  // Slots 1-3 (__iter, __observe, __reset).
  keypath::Iter iter() const;
  observe::Observer observe() const;
  SorvikResult reset(std::uint8_t flag);

  // Slots 5-7: new objects with an empty runtime link, which the calling export sets.
  SorvikResult get_properties_iter(sorvik_runtime_iter** out) const;
  SorvikResult get_subscriber(sorvik_runtime_subscriber** out) const;
  SorvikResult get_synced_subscriber(std::uint32_t origin, sorvik_runtime_filtered_observer** out) const;

  // Slots 8-25. Pointers are non-null (the exports check them); out is written only on success.
  SorvikResult get_type(const char* keypath, SorvikType** out) const;
  SorvikResult reset_default(const char* keypath);
  SorvikResult is_default(const char* keypath, bool* out) const;
  SorvikResult get_json(const char* keypath, char** out) const;
  SorvikResult set_json(const char* keypath, const char* json_str);
  SorvikResult set_json_from_buf(const char* keypath, const std::uint8_t* data, std::size_t length);
  SorvikResult get_bool(const char* keypath, bool* out) const;
  SorvikResult set_bool(const char* keypath, bool value);
  SorvikResult get_f32(const char* keypath, float* out) const;
  SorvikResult set_f32(const char* keypath, float value);
  SorvikResult get_i32(const char* keypath, std::int32_t* out) const;
  SorvikResult set_i32(const char* keypath, std::int32_t value);
  SorvikResult get_u32(const char* keypath, std::uint32_t* out) const;
  SorvikResult set_u32(const char* keypath, std::uint32_t value);
  SorvikResult get_u8(const char* keypath, std::uint8_t* out) const;
  SorvikResult set_u8(const char* keypath, std::uint8_t value);
  SorvikResult get_str(const char* keypath, char** out) const;
  SorvikResult set_str(const char* keypath, const char* val);

  // A receiver that closes when this runtime is destroyed.
  Lifeline lifeline() const { return lifeline_rx_; }

 protected:
  virtual keypath::KeypathAccess& access() = 0;
  virtual const keypath::KeypathAccess& access() const = 0;
  virtual const keypath::KeypathValueCheck& value_check() const = 0;
  virtual const ty::Typed& typed() const = 0;
  virtual const observe::Observe& observation() const = 0;
  virtual reset::Reset& resetter() = 0;

 private:
  // T is the C value type; char* reads a string and hands out a new copy.
  template <typename T>
  SorvikResult typed_get(const char* keypath, T* out) const;
  template <typename T>
  SorvikResult typed_set(const char* keypath, T value);
  SorvikResult raw_set(std::string_view keypath, std::string_view bytes);

  sorvik_utils::channel::Sender<std::uint8_t> lifeline_tx_;
  sorvik_utils::channel::Receiver<std::uint8_t> lifeline_rx_;
};

// The runtime of one root type, owning the root.
template <FfiRoot R>
class RootRuntime final : public Runtime {
 public:
  explicit RootRuntime(R root) : root_(std::move(root)) {}

  std::type_index root_type() const override { return std::type_index(typeid(R)); }
  void* root() override { return &root_; }

 protected:
  keypath::KeypathAccess& access() override { return root_; }
  const keypath::KeypathAccess& access() const override { return root_; }
  const keypath::KeypathValueCheck& value_check() const override { return root_; }
  const ty::Typed& typed() const override { return root_; }
  const observe::Observe& observation() const override { return root_; }
  reset::Reset& resetter() override { return root_; }

 private:
  R root_;
};

}  // namespace sorvik_runtime_core::ffi::runtime

// The C handle of a runtime (a boxed runtime). Engine code written for the keypath interfaces
// accepts it; only iter() works through it, the other operations need the concrete root and
// throw std::logic_error ("not implemented: can't use ... through ffi::Runtime, you need a proxy...").
struct sorvik_runtime_handle final : sorvik_runtime_core::keypath::KeypathAccess {
  explicit sorvik_runtime_handle(std::shared_ptr<sorvik_runtime_core::ffi::runtime::Runtime> r) : runtime(std::move(r)) {}

  const sorvik_runtime_core::store::StateStore& store_ref() const override;
  sorvik_runtime_core::store::StateStore& store_mut() override;
  std::expected<std::string, kv_db::error::Error> get_raw_default(std::string_view keypath) const override;
  std::expected<sorvik_runtime_core::store::StorageKind, kv_db::error::Error> get_storage(
      std::string_view keypath) const override;
  sorvik_runtime_core::keypath::Iter iter() const override;
  std::expected<std::string, kv_db::error::Error> get_raw(std::string_view keypath) const override;
  std::expected<std::string, kv_db::error::Error> set_raw(std::string_view keypath, std::string_view bytes) override;

  std::shared_ptr<sorvik_runtime_core::ffi::runtime::Runtime> runtime;
};

namespace sorvik_runtime_core::ffi::runtime {

// A new handle owning `root` (StateSyncUtils::as_ffi_dyn); released with sorvik_runtime_free.
template <FfiRoot R>
sorvik_runtime_handle* into_handle(R root) {
  return new sorvik_runtime_handle(std::make_shared<RootRuntime<R>>(std::move(root)));
}

}  // namespace sorvik_runtime_core::ffi::runtime
