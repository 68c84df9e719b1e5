// Stores, dumps and fixtures for the node tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::testing {

inline std::string fixtures_dir() {
  const char* dir = std::getenv("SORVIK_RUNTIME_FIXTURES");
  return dir ? dir : "engine/sorvik_runtime/sorvik_runtime/tests/fixtures";
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(fixtures_dir() + "/" + name);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole text of a file the test wrote or had written ("" when there is none).
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points the resource loader at a fixture folder (no folder of that name: no resource files).
inline void use_resources(const std::string& folder) {
  ::setenv("SORVIK_RESOURCES", (fixtures_dir() + "/" + folder).c_str(), 1);
}

inline node::StateStore memory_store() { return node::StateStore::in_memory(); }

// One database as one JSON object indented by two spaces, keypaths in byte order.
inline std::string dump(const node::StateStore& store, node::StorageKind kind) {
  auto text = store.inner()->as_encoded(kind, true);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

inline void set_raw(const node::StateStore& store, std::string_view keypath, std::string_view json,
                    node::StorageKind kind) {
  auto r = store.inner()->set_raw_value_for_key(keypath, json, kind);
  ASSERT_TRUE(r.has_value()) << keypath;
}

inline std::string raw(const node::StateStore& store, std::string_view keypath, node::StorageKind kind) {
  auto r = store.inner()->raw_value_for_key(keypath, kind);
  return r ? *r : std::string("<absent>");
}

}  // namespace sorvik_runtime::store::testing
