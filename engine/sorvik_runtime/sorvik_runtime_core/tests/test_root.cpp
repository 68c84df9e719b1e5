/*
 * Supplies the key table of a test root, along with a small rectangle type for its one
 * custom-typed key. The JSON codec converts the rectangle to and from a four-member record, and
 * the type record gives it a name, so generic table code can treat it like a built-in type. Both
 * specialisations stand before the table because a template may not be specialised after its first
 * implicit use.
 */
#include "test_root.h"

#include <array>


namespace sorvik_runtime_core::testing::test_root {
namespace {

// The rectangle value type's form: an object of four 32-bit floats.
struct Frame {
  float x = 0, y = 0, width = 0, height = 0;
};

}  // namespace
}  // namespace sorvik_runtime_core::testing::test_root

template <>
struct sorvik_utils::json::codec::Codec<sorvik_runtime_core::testing::test_root::Frame> {
  using Frame = sorvik_runtime_core::testing::test_root::Frame;
  // Index i pairs kMembers[i] with fields[i] in field(), so both lists must keep one order: index
  // 2 is "width" and &Frame::width.
  static constexpr std::array<Member, 4> kMembers{{{"x"}, {"y"}, {"width"}, {"height"}}};
  static float Frame::*field(std::size_t i) {
    static constexpr std::array<float Frame::*, 4> fields{&Frame::x, &Frame::y, &Frame::width, &Frame::height};
    return fields[i];
  }
  static void write(Writer& w, const Frame& v) {
    write_record(w, kMembers, [&](std::size_t i) { Codec<float>::write(w, v.*field(i)); });
  }
  static Result<Frame> read(Reader& r) {
    Frame out;
    // A member that fails to parse hands its error to read_record, and the half-filled Frame is
    // then dropped in favour of that error.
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

template <>
struct sorvik_runtime_core::ffi::ty::KnownType<sorvik_runtime_core::testing::test_root::Frame> {
  static Type ffi_type() { return Type::custom("sorvik_runtime::store::types::Rect"); }
};

namespace sorvik_runtime_core::testing::test_root {

const std::vector<ffi::table_root::Entry>& Schema::entries() {
  using ffi::table_root::entry;
  constexpr auto P = store::StorageKind::Persistent;
  constexpr auto T = store::StorageKind::Temporary;
  // The C++ type of each default fixes the type of its key, hence the explicit widths: a bare 0.5
  // would be a double. The vector is built on the first call and shared by later ones.
  static const std::vector<ffi::table_root::Entry> table{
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

}  // namespace sorvik_runtime_core::testing::test_root
