// The saved meters of the main tree, through the video node's rate-control storage.
#include "sorvik/rate_storage.h"

#include <string_view>

#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/error.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"

namespace {

constexpr std::string_view kRateStorageTarget = "sorvik_ffi_shared::rate_storage";

using sorvik_ffi_core::args::first_null;
using sorvik_runtime::store::GlobalState;

// Gives null both when the handle has no runtime and when its runtime holds some other state type,
// so callers report the two cases alike. The handle itself must already have passed the null
// check.
const GlobalState* main_tree(sorvik_runtime_handle* state) {
  return state->runtime ? state->runtime->downcast<GlobalState>() : nullptr;
}

SorvikResult not_a_main_tree() {
  return sorvik_ffi_core::make_result(SorvikResultInvalidArgument, "state is not a main state tree");
}

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_rate_storage_set(sorvik_runtime_handle* state, const char* name, uint32_t rate) {
  return sorvik_ffi_core::catch_at_boundary(kRateStorageTarget, [&] {
    if (auto bad = first_null({{state, "state"}, {name, "name"}})) return *bad;
    auto text = sorvik_ffi_core::c_str::from_c(name, kRateStorageTarget);
    if (!text) return text.error();
    // The name is converted before the tree is looked up, so a bad name on a wrong state reports
    // the name.
    const GlobalState* root = main_tree(state);
    if (root == nullptr) return not_a_main_tree();
    auto saved = root->video.rate_control_storage.set_rate_for_name(*text, rate);
    if (!saved) return sorvik_runtime_core::error::to_result(saved.error());
    return sorvik_ffi_core::success();
  });
}

// A name without a saved rate is a success: *out_found is false and *out_rate is 0. A saved rate
// of 0 differs only in *out_found being true, so callers must read that first. Neither output is
// written on an error.
SORVIK_EXPORT SorvikResult sorvik_rate_storage_get(sorvik_runtime_handle* state, const char* name, bool* out_found,
                                                   uint32_t* out_rate) {
  return sorvik_ffi_core::catch_at_boundary(kRateStorageTarget, [&] {
    if (auto bad = first_null({{state, "state"}, {name, "name"}, {out_found, "out_found"}, {out_rate, "out_rate"}})) {
      return *bad;
    }
    auto text = sorvik_ffi_core::c_str::from_c(name, kRateStorageTarget);
    if (!text) return text.error();
    const GlobalState* root = main_tree(state);
    if (root == nullptr) return not_a_main_tree();
    auto rate = root->video.rate_control_storage.rate_for_name(*text);
    // Two layers are unpacked: the outer one fails when the lookup itself failed, the inner one is
    // empty when the name has no rate. A saved 5000 gives true and 5000.
    if (!rate) return sorvik_runtime_core::error::to_result(rate.error());
    *out_found = rate->has_value();
    *out_rate = rate->value_or(0);
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
