/*
 * Provides a small in-memory global state with a fixed table of properties, served to C callers
 * through an ordinary runtime handle. Schema::entries lists the keypaths with their storage,
 * default and, for some, an origin. Frame is the one composite value among them, so it needs its
 * own JSON codec and type name. sorvik_global_state_new_in_memory builds a temporary root and
 * wraps it in a handle.
 */
#include "sorvik_runtime/sorvik_runtime_core/ffi/stand_in_global_state.h"

#include <array>

#include "sorvik/runtime.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/args.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::ffi::stand_in_global_state {
namespace {

// The rectangle value type's form: an object of four 32-bit floats.
struct Frame {
  float x = 0, y = 0, width = 0, height = 0;
};

}  // namespace
}  // namespace sorvik_runtime_core::ffi::stand_in_global_state

// Both specialisations for Frame must stand before the table below, whose use of Frame would
// otherwise instantiate the general templates.
template <>
struct kv_db::json::codec::Codec<sorvik_runtime_core::ffi::stand_in_global_state::Frame> {
  using Frame = sorvik_runtime_core::ffi::stand_in_global_state::Frame;
  static constexpr std::array<Member, 4> kMembers{{{"x"}, {"y"}, {"width"}, {"height"}}};
  // The order must match kMembers, because one index selects both the name and the field: index 2
  // is "width" and &Frame::width.
  static float Frame::*field(std::size_t i) {
    static constexpr std::array<float Frame::*, 4> fields{&Frame::x, &Frame::y, &Frame::width, &Frame::height};
    return fields[i];
  }
  static void write(Writer& w, const Frame& v) {
    write_record(w, kMembers, [&](std::size_t i) { Codec<float>::write(w, v.*field(i)); });
  }
  static Result<Frame> read(Reader& r) {
    // The members are filled in one by one, so out may be half read when an error occurs; it is
    // returned only if the whole record succeeded.
    Frame out;
    auto read = read_record(r, "Rect", kMembers, [&](std::size_t i) -> Result<void> {
      auto v = Codec<float>::read(r);
      if (!v) return std::unexpected(v.error());
      out.*field(i) = *v;
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
  }
};

// The type reported for a Frame property is a custom one under this name, not the name of the C++
// struct.
template <>
struct sorvik_runtime_core::ffi::ty::KnownType<sorvik_runtime_core::ffi::stand_in_global_state::Frame> {
  static Type ffi_type() { return Type::custom("sorvik_runtime::store::types::Rect"); }
};

namespace sorvik_runtime_core::ffi::stand_in_global_state {

const std::vector<table_root::Entry>& Schema::entries() {
  using table_root::entry;
  constexpr auto P = store::StorageKind::Persistent;
  constexpr auto T = store::StorageKind::Temporary;
  // Built once, on the first call, so the returned reference stays valid. Defaults carry their
  // exact C++ type: a plain 0.5 would be a double and a plain 200 an int.
  static const std::vector<table_root::Entry> table{
      entry("debug.enabled", P, false, sync::Origin::Server),
      entry("drawing.smoothing", P, 0.5f),
      entry("drawing.offset", P, std::int32_t{-3}),
      entry("video.fps_limit", P, std::uint32_t{60}, sync::Origin::Server),
      entry("screen.brightness", P, std::uint8_t{200}),
      entry("input.level", P, std::int8_t{-1}),
      entry("user.name", P, std::string("tessa"), sync::Origin::Client),
      entry("workspace.frame", P, Frame{0, 0, 1, 1}),
      entry("connectivity.connected", T, false, sync::Origin::Server),
  };
  return table;
}

}  // namespace sorvik_runtime_core::ffi::stand_in_global_state

namespace {
constexpr std::string_view kTarget = "sorvik_runtime_core::ffi::stand_in_global_state";
}

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_global_state_new_in_memory(sorvik_runtime** out) {
  return sorvik_ffi_core::catch_at_boundary(kTarget, [&] {
    using namespace sorvik_runtime_core;
    if (auto bad = ffi::args::first_null({{out, "out"}})) return *bad;
    auto root = runtime::Runtime::temporary<ffi::stand_in_global_state::StandInGlobalState>();
    // The same message goes to the log and into the result, and out is left untouched.
    if (!root) {
      auto message = "failed to create in-memory GlobalState: " + root.error().text();
      sorvik_utils::log::error(kTarget, "{}", message);
      return sorvik_ffi_core::make_result(SorvikResultStateSyncError, message);
    }
    *out = ffi::runtime::into_handle(std::move(*root));
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
