// The engine's own test root: a small tree with a key of every value type, behind the runtime
// interface, so the exported functions are driven without the real trees above the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/ffi/table_root.h"

namespace sorvik_runtime_core::testing::test_root {

struct Schema {
  static constexpr std::uint32_t kSchemaVersion = 1;
  static constexpr std::string_view kTypeName = "sorvik_runtime_core::testing::test_root::TestRoot";
  // debug.enabled bool false (synced by Server), drawing.smoothing f32 0.5, drawing.offset i32 -3,
  // video.fps_limit u32 60 (Server), screen.brightness u8 200, input.level i8 -1,
  // user.name "tessa" (Client), workspace.frame a rect (x 0, y 0, width 1, height 1),
  // connectivity.connected bool false (temporary, Server).
  static const std::vector<ffi::table_root::Entry>& entries();
  static std::expected<void, migration::Error> migrate(store::StateStore&, std::uint32_t) { return {}; }
};

using TestRoot = ffi::table_root::TableRoot<Schema>;

}  // namespace sorvik_runtime_core::testing::test_root
