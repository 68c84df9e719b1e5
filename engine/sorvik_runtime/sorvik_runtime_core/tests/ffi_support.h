// Helpers for the tests of the exported functions: results checked and released in one step,
// and runtime handles over the test root or over a test table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "sorvik/runtime.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "test_root.h"

namespace sorvik_runtime_core::testing {

using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_core::testing::take_string;

inline const Outcome kOk{SorvikResultSuccess, std::nullopt};
inline Outcome invalid(std::string msg) { return Outcome{SorvikResultStateSyncError, std::move(msg)}; }
inline Outcome null_arg(std::string name) { return Outcome{SorvikResultInvalidArgument, name + " can't be null"}; }

// Frees the handle at scope end (unless released earlier).
struct Handle {
  sorvik_runtime_handle* h = nullptr;
  Handle() {
    auto root = runtime::Runtime::temporary<test_root::TestRoot>();
    EXPECT_TRUE(root);
    h = ffi::runtime::into_handle(std::move(*root));
  }
  explicit Handle(sorvik_runtime_handle* handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { sorvik_runtime_free(h); }
  void free() {
    EXPECT_EQ(take(sorvik_runtime_free(h)), kOk);
    h = nullptr;
  }
  operator sorvik_runtime_handle*() const { return h; }
  store::inner_store::Store& store() const {
    auto* root = h->runtime->downcast<test_root::TestRoot>();
    EXPECT_NE(root, nullptr);
    return *root->store_ref().inner();
  }
};


}  // namespace sorvik_runtime_core::testing
