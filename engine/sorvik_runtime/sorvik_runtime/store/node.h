// The node frame: what every node of the state tree shares. A node is a store handle and an
// optional keypath prefix; its properties come from one declarative key table, an X-macro list of
// `P(name, Type, storage, publisher, default)` entries with `N(name)` for a nested node at its
// place in the order. From that one list the node header generates the typed getter and setter of
// every property, and the node source the descriptor array that answers defaults, storage kinds,
// type tags, value checks and synced keys by keypath, and the reset in declared order.
//
// Nodes hold no values and no locks: every access is one store operation, safe from any thread.
// A node is copied freely; every copy holds its own handle of the same store.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"
#include "sorvik_runtime/sorvik_runtime/store/type_info.h"
#include "sorvik_runtime/kv_db/error.h"
#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath.h"
#include "sorvik_runtime/sorvik_runtime_core/new_uninit.h"
#include "sorvik_runtime/sorvik_runtime_core/observe.h"
#include "sorvik_runtime/sorvik_runtime_core/reset.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_runtime/sorvik_runtime_core/store/store_backed.h"
#include "sorvik_runtime/sorvik_runtime_core/sync.h"

namespace sorvik_runtime::store::node {

using kv_db::error::Error;
using sorvik_runtime_core::observe::Observer;
using sorvik_runtime_core::store::StateStore;
using sorvik_runtime_core::store::StorageKind;
using sorvik_runtime_core::sync::Origin;
using type_info::TypeInfo;

// Which side publishes a property to the peer; None: never synced.
enum class Publisher : std::uint8_t { None, Client, Server };

// One property of a node's table. The functions compute the code default's JSON text and the type
// tag each time they are asked (some defaults follow the running application or its files).
struct KeyDescriptor {
  std::string_view name;
  StorageKind storage;
  Publisher publisher;
  std::string (*raw_default)();
  TypeInfo (*type)();
  std::expected<void, Error> (*check)(std::string_view bytes);
};

// A typed accessor met a store error it cannot recover from (an absent key, a refused write).
// Carries the keypath and the error's debug description, never the stored bytes.
class StoreFault : public std::runtime_error {
 public:
  StoreFault(std::string_view keypath, const Error& error);
  const std::string& keypath() const { return keypath_; }
  const std::string& debug() const { return debug_; }

 private:
  std::string keypath_;
  std::string debug_;
};

// The code default of a property as its stored JSON text. The tree's defaults always encode.
template <typename T>
std::string encode_default(const T& value) {
  auto text = kv_db::KvDb::encode(value);
  if (!text) throw std::logic_error(std::string(sorvik_runtime_core::reset::kUnserializableDefaultBug));
  return std::move(*text);
}

// Ends the process: a programming error of the tree's own code (a repository without prefix).
[[noreturn]] void fatal(std::string_view message);

// The record every node holds: its own handle of the store and the prefix.
class NodeFrame {
 public:
  NodeFrame(StateStore store, std::optional<std::string> prefix) : store_(std::move(store)), prefix_(std::move(prefix)) {}
  NodeFrame(const NodeFrame& other) : store_(other.store_.share()), prefix_(other.prefix_) {}
  NodeFrame& operator=(const NodeFrame& other) {
    if (this != &other) {
      store_ = other.store_.share();
      prefix_ = other.prefix_;
    }
    return *this;
  }
  NodeFrame(NodeFrame&&) noexcept = default;
  NodeFrame& operator=(NodeFrame&&) noexcept = default;

  const StateStore& store() const { return store_; }
  StateStore& store() { return store_; }
  sorvik_runtime_core::store::inner_store::Store& inner() const { return *store_.inner(); }
  const std::optional<std::string>& prefix() const { return prefix_; }
  // The prefix, a point and `name`; `name` alone without a prefix.
  std::string keypath(std::string_view name) const;

  // Typed read. A stored text that does not decode as T is logged (one Error line naming the
  // keypath, never the bytes) and the code default is returned; any other store error (the key is
  // absent, which the start-up reset rules out) raises StoreFault.
  template <typename T, typename Fallback>
  T get(std::string_view name, StorageKind kind, Fallback&& fallback) const {
    const std::string kp = keypath(name);
    auto v = inner().db(kind).template value_for_key<T>(kp);
    if (v) return std::move(*v);
    if (v.error().is_deserialization()) {
      log_undecodable(kp, v.error());
      return fallback();
    }
    throw StoreFault(kp, v.error());
  }

  // Typed write: stores and notifies. A previous text that did not decode has just been replaced
  // by a good value: logged, not an error. A refused value (SerializationError: a non-finite
  // float) stores nothing and raises StoreFault.
  template <typename T>
  void set(std::string_view name, StorageKind kind, T value) const {
    const std::string kp = keypath(name);
    auto previous = inner().template set_value_for_key<T>(kp, std::move(value), kind);
    if (previous) return;
    if (previous.error().is_deserialization()) {
      log_replaced_undecodable(kp, previous.error());
      return;
    }
    throw StoreFault(kp, previous.error());
  }

  // One property's share of a reset (the engine's rule, reset::reset_property).
  void reset_key(std::string_view name, StorageKind kind, const std::string& default_json, std::uint8_t force) const;

  Observer observe() const;
  Observer observe_key(std::string_view key) const;

 private:
  static void log_undecodable(const std::string& keypath, const Error& error);
  static void log_replaced_undecodable(const std::string& keypath, const Error& error);

  StateStore store_;
  std::optional<std::string> prefix_;
};

// The engine's interfaces, as every ordinary node implements them; the frame's parts are here,
// the table's parts are generated per node.
class NodeBase : public virtual sorvik_runtime_core::store::StoreBacked,
                 public virtual sorvik_runtime_core::keypath::KeypathDefault,
                 public virtual sorvik_runtime_core::keypath::KeypathStorage,
                 public sorvik_runtime_core::keypath::KeypathValueCheck,
                 public sorvik_runtime_core::ffi::ty::Typed,
                 public sorvik_runtime_core::reset::Reset,
                 public sorvik_runtime_core::observe::Observe {
 public:
  NodeBase(StateStore store, std::optional<std::string> prefix) : frame_(std::move(store), std::move(prefix)) {}
  NodeBase(const NodeBase&) = default;
  NodeBase(NodeBase&&) noexcept = default;
  NodeBase& operator=(const NodeBase&) = default;
  NodeBase& operator=(NodeBase&&) noexcept = default;

  const StateStore& store_ref() const override { return frame_.store(); }
  StateStore& store_mut() override { return frame_.store(); }
  Observer observe() const override { return frame_.observe(); }
  Observer observe_key(std::string_view key) const override { return frame_.observe_key(key); }

  const NodeFrame& frame() const { return frame_; }
  const std::optional<std::string>& prefix() const { return frame_.prefix(); }

 protected:
  NodeFrame frame_;
};

// --- keypath tables over one descriptor array (keypaths relative to the node) ---

// Exact, case-sensitive lookup of a whole name (a name with a point in it matches nothing).
const KeyDescriptor* find_key(std::span<const KeyDescriptor> keys, std::string_view name);
// The part before the first point and the rest (none when there is no point).
std::pair<std::string_view, std::optional<std::string_view>> split_first(std::string_view keypath);

inline constexpr std::string_view kVersionKey = "__version__";

// InvalidKeypath for anything that is not a table name ("__version__" has no default).
std::expected<std::string, Error> table_raw_default(std::span<const KeyDescriptor> keys, std::string_view keypath);
// "__version__" is persistent.
std::expected<StorageKind, Error> table_storage(std::span<const KeyDescriptor> keys, std::string_view keypath);
// "__version__" is u32; none for anything unknown.
std::optional<TypeInfo> table_type(std::span<const KeyDescriptor> keys, std::string_view keypath);
// "__version__" reads as u32; InvalidKeypath for anything unknown.
std::expected<void, Error> table_check(std::span<const KeyDescriptor> keys, std::string_view keypath,
                                       std::string_view bytes);
// The full keypaths of the properties `origin` publishes (Either: every synced one), in table order.
std::vector<std::string> table_synced_keys(std::span<const KeyDescriptor> keys, const NodeFrame& frame, Origin origin);

}  // namespace sorvik_runtime::store::node

// --- the X-macro expansions ---

#define SORVIK_NODE_NO_NESTED(name)

// Getter and setter of one property, inside the node class.
#define SORVIK_NODE_ACCESSORS(name, Type, storage, publisher, default_expr)                          \
  Type name() const {                                                                               \
    return frame_.get<Type>(#name, ::sorvik_runtime::store::node::StorageKind::storage,              \
                            [] { return static_cast<Type>(default_expr); });                        \
  }                                                                                                 \
  void set_##name(Type value) const {                                                               \
    frame_.set<Type>(#name, ::sorvik_runtime::store::node::StorageKind::storage, std::move(value)); \
  }

// A getter only (keys written by other operations of the node).
#define SORVIK_NODE_GETTER(name, Type, storage, publisher, default_expr)                \
  Type name() const {                                                                  \
    return frame_.get<Type>(#name, ::sorvik_runtime::store::node::StorageKind::storage, \
                            [] { return static_cast<Type>(default_expr); });           \
  }

// One entry of the descriptor array.
#define SORVIK_NODE_DESCRIPTOR(name, Type, storage, publisher, default_expr)                           \
  ::sorvik_runtime::store::node::KeyDescriptor{                                                      \
      #name,                                                                                         \
      ::sorvik_runtime::store::node::StorageKind::storage,                                           \
      ::sorvik_runtime::store::node::Publisher::publisher,                                          \
      [] { return ::sorvik_runtime::store::node::encode_default(static_cast<Type>(default_expr)); }, \
      [] { return ::sorvik_runtime::store::type_info::type_of<Type>(); },                           \
      [](std::string_view bytes) { return ::sorvik_runtime_core::keypath::check_decodes<Type>(bytes); }},

// One step of the reset, in a member function with `force` in scope.
#define SORVIK_NODE_RESET(name, Type, storage, publisher, default_expr)                               \
  frame_.reset_key(#name, ::sorvik_runtime::store::node::StorageKind::storage,                        \
                   ::sorvik_runtime::store::node::encode_default(static_cast<Type>(default_expr)), force);
#define SORVIK_NODE_RESET_NESTED(name) name.reset(force);

// The members every node class declares. `with_prefix` takes the store handle over; without a
// prefix the node is the root of its own store and runs the automatic migrations and a reset
// without force; `new_uninit` only builds.
#define SORVIK_NODE_DECLARE(Class)                                                                              \
 public:                                                                                                        \
  Class(::sorvik_runtime::store::node::StateStore store, std::optional<std::string> prefix);                    \
  static Class new_uninit(::sorvik_runtime::store::node::StateStore store, std::optional<std::string> prefix) {  \
    return Class(std::move(store), std::move(prefix));                                                          \
  }                                                                                                             \
  static Class with_prefix(::sorvik_runtime::store::node::StateStore store, std::optional<std::string> prefix) { \
    const bool has_prefix = prefix.has_value();                                                                 \
    return ::sorvik_runtime_core::new_uninit::finish_node(Class(std::move(store), std::move(prefix)), has_prefix); \
  }                                                                                                             \
  std::expected<std::string, ::sorvik_runtime::store::node::Error> get_raw_default(                             \
      std::string_view keypath) const override;                                                                 \
  std::expected<::sorvik_runtime::store::node::StorageKind, ::sorvik_runtime::store::node::Error> get_storage(   \
      std::string_view keypath) const override;                                                                 \
  std::optional<::sorvik_runtime::store::node::TypeInfo> get_type(std::string_view keypath) const override;     \
  std::expected<void, ::sorvik_runtime::store::node::Error> check_value(std::string_view keypath,               \
                                                                        std::string_view bytes) const override; \
  void reset(std::uint8_t force) override;                                                                      \
  std::vector<std::string> synced_keys(::sorvik_runtime::store::node::Origin origin) const override;            \
  /* The node's own properties in declared order (nested nodes not included). */                               \
  static std::span<const ::sorvik_runtime::store::node::KeyDescriptor> keys();

// The descriptor array of a node, in its source file.
#define SORVIK_NODE_DEFINE_TABLE(Class, KEYS)                                                                 \
  namespace {                                                                                                 \
  constexpr ::sorvik_runtime::store::node::KeyDescriptor k##Class##Keys[] = {                                 \
      KEYS(SORVIK_NODE_DESCRIPTOR, SORVIK_NODE_NO_NESTED)};                                                   \
  }                                                                                                           \
  std::span<const ::sorvik_runtime::store::node::KeyDescriptor> Class::keys() { return k##Class##Keys; }

// Everything of a node without nested nodes: table, constructor, keypath tables, reset, synced keys.
#define SORVIK_NODE_DEFINE_PLAIN(Class, KEYS)                                                                    \
  SORVIK_NODE_DEFINE_TABLE(Class, KEYS)                                                                          \
  Class::Class(::sorvik_runtime::store::node::StateStore store, std::optional<std::string> prefix)                \
      : NodeBase(std::move(store), std::move(prefix)) {}                                                         \
  std::expected<std::string, ::sorvik_runtime::store::node::Error> Class::get_raw_default(std::string_view kp)    \
      const {                                                                                                    \
    return ::sorvik_runtime::store::node::table_raw_default(keys(), kp);                                         \
  }                                                                                                              \
  std::expected<::sorvik_runtime::store::node::StorageKind, ::sorvik_runtime::store::node::Error>                \
  Class::get_storage(std::string_view kp) const {                                                                \
    return ::sorvik_runtime::store::node::table_storage(keys(), kp);                                             \
  }                                                                                                              \
  std::optional<::sorvik_runtime::store::node::TypeInfo> Class::get_type(std::string_view kp) const {            \
    return ::sorvik_runtime::store::node::table_type(keys(), kp);                                                \
  }                                                                                                              \
  std::expected<void, ::sorvik_runtime::store::node::Error> Class::check_value(std::string_view kp,              \
                                                                               std::string_view bytes) const {   \
    return ::sorvik_runtime::store::node::table_check(keys(), kp, bytes);                                        \
  }                                                                                                              \
  void Class::reset(std::uint8_t force) { KEYS(SORVIK_NODE_RESET, SORVIK_NODE_RESET_NESTED) }                    \
  std::vector<std::string> Class::synced_keys(::sorvik_runtime::store::node::Origin origin) const {              \
    return ::sorvik_runtime::store::node::table_synced_keys(keys(), frame_, origin);                             \
  }
