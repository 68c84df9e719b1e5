// State-tree handles over the live state a server manager serves.
#include "sorvik/server_manager.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/handle.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"

namespace {
constexpr std::string_view kStateTarget = "sorvik_ffi_server::state";
}

extern "C" {

// Gives the caller a handle on the state shared through the manager. Both pointers are checked
// before either is dereferenced, so a refused call leaves *state unwritten.
SORVIK_EXPORT SorvikResult sorvik_server_get_global_state(sorvik_server_manager_t* server,
                                                          sorvik_runtime_handle** state) {
  return sorvik_ffi_core::catch_at_boundary(kStateTarget, [&] {
    if (auto bad = sorvik_ffi_core::args::first_null_logged(kStateTarget, {{server, "server"}, {state, "state"}})) {
      return *bad;
    }
    // A new root over the same stores: nothing is copied but the keypath prefixes.
    const auto shared = server->manager.global_state();
    *state = sorvik_runtime_core::ffi::runtime::into_handle(sorvik_runtime::store::GlobalState(*shared));
    return sorvik_ffi_core::success();
  });
}

// Unlike the global state, an app state is optional: a manager may have been made without one, and
// the caller must expect that answer. The null check here is given no log target, while the one in
// sorvik_server_get_global_state is.
SORVIK_EXPORT SorvikResult sorvik_server_get_app_state(sorvik_server_manager_t* server,
                                                       sorvik_runtime_handle** state) {
  return sorvik_ffi_core::catch_at_boundary(kStateTarget, [&] {
    if (auto bad = sorvik_ffi_core::args::first_null({{server, "server"}, {state, "state"}})) return *bad;
    // Reads through server, so it has to follow the null check. On this path *state keeps whatever
    // the caller had in it.
    if (!server->app_state) {
      return sorvik_ffi_core::make_result(SorvikResultFeatureUnavailable,
                                          "the ServerManager passed as arg didn't register an app-specific state");
    }
    *state = new sorvik_runtime_handle(server->app_state->as_ffi_dyn());
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
