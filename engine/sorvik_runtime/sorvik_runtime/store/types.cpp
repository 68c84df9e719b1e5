/*
 * Converts the geometry records to and from JSON through two shared helpers. Each codec pairs a
 * table of member names with an array of pointers to the fields, and the helpers use one index for
 * both. Adding a field therefore means extending the name table and the pointer arrays of write
 * and read together.
 */
#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::types::Point;
using sorvik_runtime::store::types::Rect;
using sorvik_runtime::store::types::ScreenSize;
using sorvik_runtime::store::types::Size;

namespace {

// Reads a record whose members are all of one type into `fields`, in declared order.
template <typename F, std::size_t N>
Result<void> read_uniform(Reader& r, std::string_view name, const Member (&members)[N], F* (&fields)[N]) {
  // The index picks the target field, so for a Rect index 2 stores into `width` whatever the key
  // order in the input. A failed member stops with its error, and fields stored before it keep
  // their new values; the callers then drop the whole record.
  return read_record(r, name, members, [&](std::size_t i) -> Result<void> {
    auto v = Codec<F>::read(r);
    if (!v) return std::unexpected(v.error());
    *fields[i] = *v;
    return {};
  });
}

// N is deduced from both arrays, so a differing number of names and pointers does not compile. A
// swapped order does compile and would write values under the wrong names.
template <typename F, std::size_t N>
void write_uniform(Writer& w, const Member (&members)[N], const F* (&fields)[N]) {
  write_record(w, members, [&](std::size_t i) { Codec<F>::write(w, *fields[i]); });
}

constexpr Member kXY[] = {{"x"}, {"y"}};
// Shared by Size and ScreenSize, so a renamed key changes the stored form of both.
constexpr Member kWH[] = {{"width"}, {"height"}};
constexpr Member kXYWH[] = {{"x"}, {"y"}, {"width"}, {"height"}};

}  // namespace

void Codec<Point>::write(Writer& w, const Point& v) {
  const float* f[] = {&v.x, &v.y};
  write_uniform(w, kXY, f);
}
Result<Point> Codec<Point>::read(Reader& r) {
  Point v;
  float* f[] = {&v.x, &v.y};
  if (auto ok = read_uniform(r, "Point", kXY, f); !ok) return std::unexpected(ok.error());
  return v;
}

void Codec<Size>::write(Writer& w, const Size& v) {
  const float* f[] = {&v.width, &v.height};
  write_uniform(w, kWH, f);
}
Result<Size> Codec<Size>::read(Reader& r) {
  Size v;
  float* f[] = {&v.width, &v.height};
  if (auto ok = read_uniform(r, "Size", kWH, f); !ok) return std::unexpected(ok.error());
  return v;
}

void Codec<Rect>::write(Writer& w, const Rect& v) {
  const float* f[] = {&v.x, &v.y, &v.width, &v.height};
  write_uniform(w, kXYWH, f);
}
Result<Rect> Codec<Rect>::read(Reader& r) {
  Rect v;
  float* f[] = {&v.x, &v.y, &v.width, &v.height};
  if (auto ok = read_uniform(r, "Rect", kXYWH, f); !ok) return std::unexpected(ok.error());
  return v;
}

void Codec<ScreenSize>::write(Writer& w, const ScreenSize& v) {
  // The pointer type makes F a 64-bit integer here, so 16777217 is written exactly, where a float
  // would round it to 16777216.
  const std::uint64_t* f[] = {&v.width, &v.height};
  write_uniform(w, kWH, f);
}
Result<ScreenSize> Codec<ScreenSize>::read(Reader& r) {
  ScreenSize v;
  std::uint64_t* f[] = {&v.width, &v.height};
  if (auto ok = read_uniform(r, "ScreenSize", kWH, f); !ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
