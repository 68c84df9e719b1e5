// The keypath interfaces of the nodes and roots of a state tree: the code default and the storage
// kind of each keypath (KeypathDefault, KeypathStorage), a check that bytes read as a keypath's
// value type (KeypathValueCheck), and raw access to any keypath (KeypathAccess), which the
// engine provides once from the first three.
//
// A node answers for the part of a keypath after its prefix and its point; a root for full
// keypaths. The tables behind the answers are fixed, so any thread may ask at any time. The
// provided operations run on the calling thread and take no lock; each store operation they use
// is atomic, a sequence of them is not.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath/iter.h"
#include "sorvik_runtime/sorvik_runtime_core/store/inner_store.h"
#include "sorvik_runtime/sorvik_runtime_core/store/store_backed.h"

namespace sorvik_runtime_core::keypath {

using kv_db::error::Error;
using store::StorageKind;

class KeypathDefault {
 public:
  virtual ~KeypathDefault() = default;
  // The keypath's current code default in its stored form (KvDb::encode of the default);
  // InvalidKeypath for a keypath the node does not have. Reads no store; never fails otherwise.
  virtual std::expected<std::string, Error> get_raw_default(std::string_view keypath) const = 0;
};

class KeypathStorage {
 public:
  virtual ~KeypathStorage() = default;
  // The database that holds the keypath, fixed per property; InvalidKeypath for an unknown one.
  virtual std::expected<StorageKind, Error> get_storage(std::string_view keypath) const = 0;
};

class KeypathValueCheck {
 public:
  virtual ~KeypathValueCheck() = default;
  // Success when `bytes` read whole as the keypath's value type (KvDb::decode<T> succeeds);
  // DeserializationError with the decoder's text when they do not; InvalidKeypath for a keypath
  // the node does not have. Every write that comes from outside the engine passes this first.
  virtual std::expected<void, Error> check_value(std::string_view keypath, std::string_view bytes) const = 0;
};

// The check of one value type, for implementing KeypathValueCheck from a type table.
template <typename T>
std::expected<void, Error> check_decodes(std::string_view bytes) {
  auto decoded = kv_db::KvDb::decode<T>(bytes);
  if (!decoded) return std::unexpected(Error(std::move(decoded.error())));
  return {};
}

// Raw access by keypath, provided for every implementor of the three interfaces it requires.
class KeypathAccess : public virtual store::StoreBacked,
                      public virtual KeypathDefault,
                      public virtual KeypathStorage {
 public:
  // Every pair of the store: the persistent database's, then the temporary database's.
  virtual Iter iter() const;
  // A copy of the stored bytes, from the keypath's database; InvalidKeypath when the node does
  // not know the keypath or its database does not hold it.
  virtual std::expected<std::string, Error> get_raw(std::string_view keypath) const;
  // Replaces the bytes of a keypath that is already stored (never creates one), notifies the
  // observers and returns the previous bytes. InvalidKeypath, with nothing written, for an unknown
  // or absent keypath. Bytes that are not one JSON value are refused by the store. When another
  // thread removes the key between the check and the write, the new bytes stay stored and the
  // call throws std::logic_error "bug: there must be a previous value, reset not working?".
  virtual std::expected<std::string, Error> set_raw(std::string_view keypath, std::string_view bytes);
  // Stores the keypath's default bytes through set_raw: an absent keypath is not recreated.
  std::expected<void, Error> reset_default(std::string_view keypath);
};

// The message of set_raw's programming error.
inline constexpr std::string_view kNoPreviousValueBug = "bug: there must be a previous value, reset not working?";

}  // namespace sorvik_runtime_core::keypath
