// StateSyncUtils: the interface of a storable state root, through which the framework loads,
// rebuilds, saves, copies and hands out a root without knowing which one it is, and the shared
// procedures every root runs with its own path and opening sequence.
//
// A root type R used with the procedures below provides, besides the engine's root interfaces:
//   static std::filesystem::path default_path(tessa_identity::AppIdentity, Origin);
//   static std::expected<R, LoadError> load(const tessa_identity::AppInfo&, Origin);
//   static std::expected<R, sorvik_runtime_core::Error> rebuild(const tessa_identity::AppInfo&, Origin);
// and is opened by sorvik_runtime_core::runtime::Runtime::from_store<R>.
#pragma once

#include <any>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "sorvik_runtime/sorvik_runtime_core/error.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath.h"
#include "sorvik_runtime/sorvik_runtime_core/observe.h"
#include "sorvik_runtime/sorvik_runtime_core/reset.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "sorvik_runtime/sorvik_statesync_utils/errors.h"
#include "sorvik_runtime/sorvik_statesync_utils/load.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "tessa_identity/app_info.h"

namespace sorvik_statesync_utils {

using sorvik_runtime_core::store::StateStore;
using sorvik_runtime_core::sync::Origin;

class StateSyncUtils : public virtual sorvik_runtime_core::keypath::KeypathAccess,
                       public virtual sorvik_runtime_core::observe::Observe,
                       public virtual sorvik_runtime_core::reset::Reset {
 public:
  // A copy of the root sharing its store.
  virtual std::unique_ptr<StateSyncUtils> clone_box() const = 0;
  // The root's store file path for `identity` and `origin`.
  virtual std::filesystem::path obj_safe_default_path(tessa_identity::AppIdentity identity, Origin origin) const = 0;
  // The concrete root, for std::any_cast<const R*>.
  virtual std::any as_any() const = 0;
  // A runtime over a copy of the root, behind the exported state functions.
  virtual std::shared_ptr<sorvik_runtime_core::ffi::runtime::Runtime> as_ffi_dyn() const = 0;

  // Writes the persistent database, compact and in key order, to the store file and then with the
  // same bytes to its backup; the store file's failure first, else the backup's.
  std::expected<void, kv_db::error::Error> save_as_json(tessa_identity::AppIdentity identity, Origin origin) const;
};

// The second, application-specific root a server keeps beside its main one.
using AppSpecificState = std::unique_ptr<StateSyncUtils>;

// The save procedure on its own, for any store and path.
std::expected<void, kv_db::error::Error> save_store_as_json(const StateStore& store, const std::filesystem::path& path);

// Opens the root R from its store file: load_store, then R's opening sequence. A file that opens
// but does not migrate (a newer schema aside) is replaced by its backup, as a file that does not
// open is, so that a wrong-shaped value cannot cost the settings the backup still holds.
template <typename R>
std::expected<R, LoadError> load_from_location(const std::filesystem::path& path) {
  auto opened = open_store(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto root = sorvik_runtime_core::runtime::Runtime::from_store<R>(std::move(opened->store));
  if (root) return std::move(*root);
  if (opened->from_backup || root.error().downgrade_needed()) return std::unexpected(LoadError(std::move(root.error())));
  auto restored = load_backup(path, CorruptedError(std::move(root.error())));
  if (!restored) return std::unexpected(std::move(restored.error()));
  auto from_backup = sorvik_runtime_core::runtime::Runtime::from_store<R>(std::move(*restored));
  if (!from_backup) return std::unexpected(LoadError(std::move(from_backup.error())));
  return std::move(*from_backup);
}

// A fresh root R at `path`: any file there is deleted and an empty store opened as R.
template <typename R>
std::expected<R, sorvik_runtime_core::Error> rebuild_at_location(const std::filesystem::path& path) {
  auto store = StateStore::rebuild_from_backup(path, {});
  if (!store) return std::unexpected(sorvik_runtime_core::Error(std::move(store.error())));
  auto root = sorvik_runtime_core::runtime::Runtime::from_store<R>(std::move(*store));
  if (!root) return std::unexpected(sorvik_runtime_core::Error(std::move(root.error())));
  return std::move(*root);
}

// R over a new in-memory store.
template <typename R>
std::expected<R, LoadError> temporary() {
  auto root = sorvik_runtime_core::runtime::Runtime::temporary<R>();
  if (!root) return std::unexpected(LoadError(std::move(root.error())));
  return std::move(*root);
}

namespace detail {
// Logs the failed load; decides whether a rebuild may replace the file and, when it may, moves
// the file and its backup aside first. Returns the error to give instead of rebuilding, if any.
std::optional<sorvik_runtime_core::Error> before_rebuild(const LoadError& failure, const std::filesystem::path& path);
}  // namespace detail

// R loaded for `info` and `origin`; when neither the file's content nor its backup is usable, a
// fresh R in its place, the old file and the backup moved aside (the next save writes the backup
// anew, and must not destroy one that may still be recovered by hand). A newer schema, or a file
// that could not be read at all, is given as an error and left untouched.
template <typename R>
std::expected<R, sorvik_runtime_core::Error> load_or_rebuild(const tessa_identity::AppInfo& info, Origin origin) {
  auto loaded = R::load(info, origin);
  if (loaded) return std::move(*loaded);
  if (auto refused = detail::before_rebuild(loaded.error(), R::default_path(info.identity.app_identity, origin))) {
    return std::unexpected(std::move(*refused));
  }
  return R::rebuild(info, origin);
}

// The StateSyncUtils operations a root provides from its own type.
template <typename R>
class StateSyncUtilsOf : public StateSyncUtils {
 public:
  std::unique_ptr<StateSyncUtils> clone_box() const override {
    return std::make_unique<R>(static_cast<const R&>(*this));
  }
  std::filesystem::path obj_safe_default_path(tessa_identity::AppIdentity identity, Origin origin) const override {
    return R::default_path(identity, origin);
  }
  std::any as_any() const override { return static_cast<const R*>(this); }
  std::shared_ptr<sorvik_runtime_core::ffi::runtime::Runtime> as_ffi_dyn() const override {
    return std::make_shared<sorvik_runtime_core::ffi::runtime::RootRuntime<R>>(static_cast<const R&>(*this));
  }
};

}  // namespace sorvik_statesync_utils
