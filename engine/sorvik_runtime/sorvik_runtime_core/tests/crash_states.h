// The states that the crash test's writer goes through, one per number: state n stores n, a text
// whose length changes with n (so a file cut short or mixed from two states cannot pass for one)
// and a list, all persistent. Shared by the writer process and the test that kills it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/store.h"

namespace sorvik_runtime_core::testing::crash_states {

inline constexpr auto kPersistent = store::StorageKind::Persistent;

inline std::string text_for(std::uint64_t n) {
  return std::string(static_cast<std::size_t>(n % 5 + 1) * 4'000, static_cast<char>('a' + n % 26));
}

inline std::vector<std::uint32_t> list_for(std::uint64_t n) {
  return std::vector<std::uint32_t>(static_cast<std::size_t>(n % 7), static_cast<std::uint32_t>(n));
}

// Stores state n; false when the store refused a write.
inline bool write(store::inner_store::Store& store, std::uint64_t n) {
  return store.set_value_for_key<std::uint64_t>("crash.number", n, kPersistent) &&
         store.set_value_for_key<std::string>("crash.text", text_for(n), kPersistent) &&
         store.set_value_for_key<std::vector<std::uint32_t>>("crash.list", list_for(n), kPersistent);
}

// The number of the state in the store; 0 before the first one.
inline std::uint64_t number_in(const store::StateStore& store) {
  auto n = store.inner()->db(kPersistent).value_for_key<std::uint64_t>("crash.number");
  return n ? *n : 0;
}

// The exact bytes of the store file that holds state n.
inline std::string file_bytes(std::uint64_t n) {
  auto store = store::StateStore::in_memory();
  write(*store.inner(), n);
  return store.inner()->as_encoded(kPersistent, false).value_or("");
}

}  // namespace sorvik_runtime_core::testing::crash_states
