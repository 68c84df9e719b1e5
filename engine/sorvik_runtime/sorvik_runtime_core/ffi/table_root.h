// TableRoot: a state root whose keypaths, storage kinds, defaults, types and synced keys come
// from one fixed table. It stands in for a real root wherever the engine must be driven without
// one: the in-memory GlobalState stand-in of the C interface, and the engine's own tests.
// A Schema provides kSchemaVersion, kTypeName, entries() and migrate(StateStore&, from).
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath.h"
#include "sorvik_runtime/sorvik_runtime_core/migration.h"
#include "sorvik_runtime/sorvik_runtime_core/new_uninit.h"
#include "sorvik_runtime/sorvik_runtime_core/observe.h"
#include "sorvik_runtime/sorvik_runtime_core/reset.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_runtime/sorvik_runtime_core/sync.h"

namespace sorvik_runtime_core::ffi::table_root {

using kv_db::error::Error;

// One row of the table. entry() fills it so that the default bytes, the type and the check all
// agree on one value type. default_bytes already has the stored form, so it can be returned or
// written without encoding it again.
struct Entry {
  std::string keypath;
  store::StorageKind kind;
  std::string default_bytes;
  ty::Type type;
  std::function<std::expected<void, Error>(std::string_view)> check;
  std::optional<sync::Origin> synced_by;  // Client or Server; none when not synced
};

// Builds a row from a typed default; T is deduced from that argument and decides the type and the
// check. 1.0f gives F32, while 1.0 is a double and gives the custom name f64. A T without a
// KnownType specialisation does not compile, so text must be passed as std::string, not as a
// literal.
template <typename T>
Entry entry(std::string keypath, store::StorageKind kind, const T& code_default,
            std::optional<sync::Origin> synced_by = std::nullopt) {
  auto bytes = kv_db::KvDb::encode(code_default);
  // A default that cannot be encoded is a mistake in the table, so building the row throws instead
  // of returning an error.
  if (!bytes) throw std::logic_error(std::string(reset::kUnserializableDefaultBug));
  return Entry{std::move(keypath), kind, std::move(*bytes), ty::KnownType<T>::ffi_type(), &keypath::check_decodes<T>,
               synced_by};
}

// Keypath questions are answered from the Schema's table at each call and the object holds nothing
// but its store, so all roots of one Schema share keypaths and defaults. The inherited get_raw and
// set_raw choose their database through get_storage below; reset_default also uses
// get_raw_default.
template <typename Schema>
class TableRoot final : public keypath::KeypathAccess,
                        public keypath::KeypathValueCheck,
                        public ty::Typed,
                        public observe::Observe,
                        public reset::Reset {
 public:
  static constexpr std::uint32_t kSchemaVersion = Schema::kSchemaVersion;
  static constexpr std::string_view kTypeName = Schema::kTypeName;

  explicit TableRoot(store::StateStore store) : store_(std::move(store)) {}
  TableRoot(TableRoot&&) noexcept = default;

  // Only wraps the root. To reconcile the stored values, the caller runs the walk, takes the node
  // out with into_inner and calls reset(0), in the order finish_node uses.
  static new_uninit::UninitStateSync<TableRoot> new_uninit(store::StateStore store) {
    return new_uninit::UninitStateSync<TableRoot>(TableRoot(std::move(store)));
  }
  static std::expected<void, migration::Error> migrate(store::StateStore& store, std::uint32_t from) {
    return Schema::migrate(store, from);
  }

  const store::StateStore& store_ref() const override { return store_; }
  store::StateStore& store_mut() override { return store_; }

  std::expected<std::string, Error> get_raw_default(std::string_view keypath) const override {
    const Entry* e = find(keypath);
    if (!e) return std::unexpected(Error(kv_db::error::InvalidKeypath{}));
    return e->default_bytes;
  }
  std::expected<store::StorageKind, Error> get_storage(std::string_view keypath) const override {
    const Entry* e = find(keypath);
    if (!e) return std::unexpected(Error(kv_db::error::InvalidKeypath{}));
    return e->kind;
  }
  std::expected<void, Error> check_value(std::string_view keypath, std::string_view bytes) const override {
    const Entry* e = find(keypath);
    if (!e) return std::unexpected(Error(kv_db::error::InvalidKeypath{}));
    return e->check(bytes);
  }
  std::optional<ty::Type> get_type(std::string_view keypath) const override {
    const Entry* e = find(keypath);
    if (!e) return std::nullopt;
    return e->type;
  }

  std::vector<std::string> synced_keys(sync::Origin origin) const override {
    std::vector<std::string> keys;
    for (const auto& e : Schema::entries()) {
      // With rows a (Client), b (Server) and c (none), Either gives a and b, Client gives a alone,
      // and c is left out for every origin.
      if (e.synced_by && (origin == sync::Origin::Either || *e.synced_by == origin)) keys.push_back(e.keypath);
    }
    return keys;
  }
  observe::Observer observe() const override { return store_.inner()->observe_prefix(""); }
  // The key is passed on as a prefix and is not looked up in the table, so an unknown key is not
  // refused here.
  observe::Observer observe_key(std::string_view key) const override { return store_.inner()->observe_prefix(key); }

  // Goes by the table, not by the store: stored keypaths without a row are not visited.
  void reset(std::uint8_t force) override {
    for (const auto& e : Schema::entries()) {
      reset::reset_property(*store_.inner(), e.keypath, e.kind, e.default_bytes, force);
    }
  }

 private:
  // Linear search for the whole keypath; the first match wins, so a duplicate row would be hidden
  // here but still visited by reset and synced_keys. The result points into the table, so
  // Schema::entries() must return a reference to a table that outlives the call.
  static const Entry* find(std::string_view keypath) {
    const auto& entries = Schema::entries();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.keypath == keypath; });
    return it == entries.end() ? nullptr : &*it;
  }

  store::StateStore store_;
};

}  // namespace sorvik_runtime_core::ffi::table_root
