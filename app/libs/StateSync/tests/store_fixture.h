// A real GlobalState tree over an in-memory store, freed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include "sorvik/state_store.h"

namespace app::state_sync::test_support {

// Owns the handle and cannot be copied, so it is freed only once.
class InMemoryStore {
 public:
  InMemoryStore() {
    const SorvikResult made = sorvik_global_state_new_in_memory(&handle_);
    sorvik_string_free(made.msg);
    // An expectation, since ASSERT_EQ returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(made.code, 0);
  }
  ~InMemoryStore() { free(); }
  InMemoryStore(const InMemoryStore&) = delete;
  InMemoryStore& operator=(const InMemoryStore&) = delete;

  sorvik_runtime_handle* get() const { return handle_; }
  // Tests may call this early to end a store. Clearing the handle makes the destructor's second
  // call do nothing, and get() returns null from then on.
  void free() {
    if (handle_ != nullptr) sorvik_string_free(sorvik_runtime_free(handle_).msg);
    handle_ = nullptr;
  }

 private:
  sorvik_runtime_handle* handle_ = nullptr;
};

}  // namespace app::state_sync::test_support
