// The exported functions of the news feed over the opaque handle tessa_accessories_warehouse_t.
#include "sorvik/accessories.h"

#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_utils/log.h"
#include "tessa_accessories/warehouse.h"

// Each export runs its body inside catch_at_boundary, tests its pointers with first_null before
// touching them, and reports the outcome as a SorvikResult. A handle starts in the new export,
// which gives it to the caller through `out`, is lent to the poll and mark exports, and ends in
// the free export, after which it must not be passed in again.
struct tessa_accessories_warehouse_t {
  tessa_accessories::AccessoriesWarehouse warehouse;
};

namespace {

constexpr std::string_view kFfiTarget = "tessa_accessories::ffi";
constexpr std::string_view kNotGlobalState = "the StateSync passed as argument is not a GlobalState";

using sorvik_ffi_core::args::first_null;

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_new(const sorvik_runtime_handle* global_state,
                                                           tessa_accessories_warehouse_t** out) {
  return sorvik_ffi_core::catch_at_boundary(kFfiTarget, [&] {
    // Arguments are checked in the order listed, so with both null the message names global_state.
    if (auto bad = first_null({{global_state, "global_state"}, {out, "out"}})) return *bad;
    auto* root = global_state->runtime->downcast<sorvik_runtime::store::GlobalState>();
    // The runtime handle can hold another kind of state. This return comes before `out` is
    // written, so a refused caller keeps the value it had there.
    if (root == nullptr) {
      sorvik_utils::log::error(kFfiTarget, "{}", kNotGlobalState);
      return sorvik_ffi_core::unexpected(kNotGlobalState);
    }
    *out = new tessa_accessories_warehouse_t{
        tessa_accessories::AccessoriesWarehouse(*root, tessa_accessories::NewsSource::from_environment())};
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_free(tessa_accessories_warehouse_t* warehouse) {
  return sorvik_ffi_core::catch_at_boundary(kFfiTarget, [&] {
    // A null handle is refused as an invalid argument, although delete itself would accept it.
    if (auto bad = first_null({{warehouse, "warehouse"}})) return *bad;
    delete warehouse;
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_poll_network(const tessa_accessories_warehouse_t* warehouse) {
  return sorvik_ffi_core::catch_at_boundary(kFfiTarget, [&] {
    if (auto bad = first_null({{warehouse, "warehouse"}})) return *bad;
    // A fetch that fails is logged by the warehouse and not passed on, so success here does not
    // mean that news arrived.
    warehouse->warehouse.poll_network();
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult tessa_accessories_warehouse_mark_new_items_as_seen(
    const tessa_accessories_warehouse_t* warehouse) {
  return sorvik_ffi_core::catch_at_boundary(kFfiTarget, [&] {
    if (auto bad = first_null({{warehouse, "warehouse"}})) return *bad;
    warehouse->warehouse.mark_new_items_as_seen();
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
