// The creation exports of state trees without a server.
#include "sorvik/state_store.h"

#include <filesystem>
#include <string>

#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/shared/app_info.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/sync.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_utils/log.h"

namespace {

constexpr std::string_view kStateStoreTarget = "sorvik_ffi_shared::state_store";

using sorvik_runtime::store::GlobalState;
using sorvik_ffi_core::args::first_null;
using sorvik_runtime_core::sync::Origin;
using sorvik_statesync_tovel::TovelState;

// Callers pass 0, 1 or 2; anything else is refused rather than read as a side.
Origin origin_argument(std::uint32_t origin) {
  // Origin 2 passes this conversion and is left to the callee to judge, while 3 throws with
  // "unknown store origin 3". The throw is meant to happen inside a catch_at_boundary body, where
  // it becomes a result instead of an exception leaving a C function.
  auto side = sorvik_runtime_core::sync::origin_from_u32(origin);
  if (!side) throw std::invalid_argument("unknown store origin " + std::to_string(origin));
  return *side;
}

// Serves both in-memory exports, which differ only in the root type and in the text put before the
// error. The same message goes to the log and into the result, and *out is written only on
// success, so a failed call leaves the caller's pointer as it was.
template <typename Root>
SorvikResult new_in_memory(sorvik_runtime_handle** out, std::string_view failure_prefix) {
  if (auto bad = first_null({{out, "out"}})) return *bad;
  auto root = Root::temporary();
  if (!root) {
    const std::string message = std::string(failure_prefix) + root.error().log_text();
    sorvik_utils::log::error(kStateStoreTarget, "{}", message);
    return sorvik_ffi_core::make_result(SorvikResultStateSyncError, message);
  }
  *out = sorvik_runtime_core::ffi::runtime::into_handle(std::move(*root));
  return sorvik_ffi_core::success();
}

// A new C copy of a store path; a path holding a zero byte is refused as the engine's own texts are.
SorvikResult path_result(const std::filesystem::path& path, char** out_path) {
  const std::string text = path.string();
  // A C reader stops at the first zero byte, so a path "a\0b" would arrive as "a" and name another
  // file. The check has to come before the copy; on refusal out_path stays unwritten and the
  // reason is found only in the log, because the result carries no message.
  if (text.find('\0') != std::string::npos) {
    sorvik_utils::log::error(kStateStoreTarget, "StateSync path can't be turned into a C str: nul byte found in provided data");
    return SorvikResult{SorvikResultInvalidString, nullptr};
  }
  *out_path = sorvik_ffi_core::copy_to_c_string(text);
  return sorvik_ffi_core::success();
}

// The store of a tree of either kind the exports create; null for any other root.
const sorvik_runtime_core::store::StateStore* store_of(sorvik_runtime_handle* state) {
  // A handle without a runtime ends like one with an unknown root: null, which the save export
  // reports as an invalid argument. A pointer that is returned is borrowed from the root inside
  // the handle, so it must not be used after the handle is released.
  if (!state->runtime) return nullptr;
  if (const auto* root = state->runtime->downcast<GlobalState>()) return &root->store_ref();
  if (const auto* root = state->runtime->downcast<TovelState>()) return &root->store_ref();
  return nullptr;
}

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_global_state_new_in_memory(sorvik_runtime_handle** out) {
  return sorvik_ffi_core::catch_at_boundary(
      kStateStoreTarget, [&] { return new_in_memory<GlobalState>(out, "failed to create in-memory GlobalState: "); });
}

SORVIK_EXPORT SorvikResult sorvik_tovel_state_new_in_memory(sorvik_runtime_handle** out) {
  return sorvik_ffi_core::catch_at_boundary(kStateStoreTarget, [&] { return new_in_memory<TovelState>(out, ""); });
}

SORVIK_EXPORT SorvikResult sorvik_global_state_rebuild(const sorvik_appinfo_t* app_info, uint32_t origin) {
  return sorvik_ffi_core::catch_at_boundary(kStateStoreTarget, [&] {
    // The null check has to precede the read of app_info->info on the next line. The origin is
    // converted inside the same body, so a bad one is also caught at the boundary.
    if (auto bad = first_null({{app_info, "app_info"}})) return *bad;
    auto root = GlobalState::rebuild(app_info->info, origin_argument(origin));
    if (!root) {
      sorvik_utils::log::error(kStateStoreTarget, "failed to rebuild GlobalState: {}", root.error().log_text());
      // Here the error chooses its own result code, unlike the in-memory exports, which report a
      // state sync error for each failed creation.
      return sorvik_runtime_core::error::to_result(root.error());
    }
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_state_sync_get_path(const sorvik_appinfo_t* app_info, uint32_t origin,
                                                      char** out_path) {
  return sorvik_ffi_core::catch_at_boundary(kStateStoreTarget, [&] {
    // The names are listed in argument order and the first null one is reported: with both null
    // the message is about app_info, not out_path.
    if (auto bad = first_null({{app_info, "app_info"}, {out_path, "out_path"}})) return *bad;
    return path_result(GlobalState::default_path(app_info->info.identity.app_identity, origin_argument(origin)),
                       out_path);
  });
}

SORVIK_EXPORT SorvikResult sorvik_state_sync_get_backup_path(const sorvik_appinfo_t* app_info, uint32_t origin,
                                                             char** out_path) {
  return sorvik_ffi_core::catch_at_boundary(kStateStoreTarget, [&] {
    if (auto bad = first_null({{app_info, "app_info"}, {out_path, "out_path"}})) return *bad;
    // The backup name is derived from the very path that sorvik_state_sync_get_path returns, so a
    // change to the default path moves both together.
    return path_result(sorvik_statesync_utils::backup_filename(
                           GlobalState::default_path(app_info->info.identity.app_identity, origin_argument(origin))),
                       out_path);
  });
}

SORVIK_EXPORT SorvikResult sorvik_state_sync_save(sorvik_runtime_handle* state) {
  return sorvik_ffi_core::catch_at_boundary(kStateStoreTarget, [&] {
    if (auto bad = first_null({{state, "state"}})) return *bad;
    const auto* store = store_of(state);
    if (store == nullptr) return sorvik_ffi_core::make_result(SorvikResultInvalidArgument, "state has no store of its own");
    // A store without a path has no file to go to, so saving it is a success that writes nothing.
    // This test also guards the dereference of path() below.
    if (!store->path()) return sorvik_ffi_core::success();
    if (auto saved = sorvik_statesync_utils::save_store_as_json(*store, *store->path()); !saved) {
      return sorvik_ffi_core::make_result(SorvikResultStateSyncError, saved.error().text());
    }
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
