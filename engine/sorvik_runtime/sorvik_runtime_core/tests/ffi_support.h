// Helpers for the tests of the exported functions: results checked and released in one step,
// and runtime handles over the test root or over a test table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "sorvik/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "test_root.h"

namespace sorvik_runtime_core::testing {

// The code and the message (none for null) of a result, whose message is released.
struct Outcome {
  SorvikResultCode code;
  std::optional<std::string> msg;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline Outcome take(SorvikResult r) {
  Outcome o{r.code, r.msg ? std::optional<std::string>(r.msg) : std::nullopt};
  std::free(r.msg);
  return o;
}

inline void PrintTo(const Outcome& o, std::ostream* os) { *os << o.code << " " << (o.msg ? *o.msg : "<null>"); }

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

inline std::string take_string(char* s) {
  std::string out = s ? s : "";
  sorvik_string_free(s);
  return out;
}

}  // namespace sorvik_runtime_core::testing
