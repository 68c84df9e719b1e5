// The qtable document's JSON form: the one place the codec touches the JSON layer.
#include <fmt/core.h>

#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_utils/json/codec.h"

namespace sorvik_codec::qtables {
namespace {

namespace json = sorvik_utils::json;
using json::codec::Codec;
using json::codec::Member;
template <typename T>
using JsonResult = json::reader::Result<T>;

constexpr std::size_t kTableEntries = 64;
constexpr Member kEntryMembers[] = {{"label"}, {"luma"}, {"chroma"}};
constexpr Member kRootMembers[] = {{"qtables"}};

// Assigns the value read to `out`.
template <typename T>
JsonResult<void> read_into(json::Reader& r, T& out) {
  auto v = Codec<T>::read(r);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

JsonResult<InverseEntry> read_entry(json::Reader& r) {
  InverseEntry e;
  auto read = json::codec::read_record(r, "InverseEntry", kEntryMembers, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return read_into(r, e.label);
      case 1: return read_into(r, e.luma);
      default: return read_into(r, e.chroma);
    }
  });
  if (!read) return std::unexpected(read.error());
  // The transform reads exactly 64 steps; a shorter or longer table is refused here, by name.
  for (const auto& [name, table] : {std::pair{"luma", &e.luma}, std::pair{"chroma", &e.chroma}}) {
    if (table->size() != kTableEntries) {
      return std::unexpected(r.data_error(fmt::format("table `{}` of entry \"{}\" holds {} values, expected {}", name,
                                                      e.label, table->size(), kTableEntries)));
    }
  }
  return e;
}

}  // namespace
}  // namespace sorvik_codec::qtables

// The entry's form, so that the JSON layer reads the list of entries like any other list.
template <>
struct sorvik_utils::json::codec::Codec<sorvik_codec::qtables::InverseEntry> {
  static Result<sorvik_codec::qtables::InverseEntry> read(Reader& r) { return sorvik_codec::qtables::read_entry(r); }
};

namespace sorvik_codec::qtables {

Result<std::vector<InverseEntry>> parse_document(std::string_view text) {
  json::Reader r(text);
  std::vector<InverseEntry> entries;
  auto read = json::codec::read_record(r, "QtableRoot", kRootMembers, [&](std::size_t) -> JsonResult<void> {
    return read_into(r, entries);
  });
  if (read) read = r.finish();
  if (!read) return std::unexpected(QtablesError{JsonError{read.error().text()}});
  return entries;
}

}  // namespace sorvik_codec::qtables
