// The qtable document's JSON form: the one place the codec touches the JSON layer.
#include <fmt/core.h>

#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_runtime/kv_db/json/codec.h"

namespace sorvik_codec::qtables {
namespace {

namespace json = kv_db::json;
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

JsonResult<std::vector<InverseEntry>> read_entries(json::Reader& r) {
  if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
  std::vector<InverseEntry> out;
  bool first = true;
  while (true) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto e = read_entry(r);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
}

}  // namespace

Result<std::vector<InverseEntry>> parse_document(std::string_view text) {
  json::Reader r(text);
  std::vector<InverseEntry> entries;
  auto read = json::codec::read_record(r, "QtableRoot", kRootMembers, [&](std::size_t) -> JsonResult<void> {
    auto e = read_entries(r);
    if (!e) return std::unexpected(e.error());
    entries = std::move(*e);
    return {};
  });
  if (read) read = r.finish();
  if (!read) return std::unexpected(QtablesError{JsonError{read.error().text()}});
  return entries;
}

}  // namespace sorvik_codec::qtables
