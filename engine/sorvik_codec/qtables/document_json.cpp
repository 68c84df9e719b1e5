// The qtable document's JSON form: the one place the codec touches the JSON layer.
#include <fmt/core.h>

#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_utils/json/record.h"

namespace sorvik_codec::qtables {
namespace {

namespace json = sorvik_utils::json;
template <typename T>
using JsonResult = json::reader::Result<T>;

constexpr std::size_t kTableEntries = 64;

// The document: {"qtables": [entry, ...]}.
struct Document {
  std::vector<InverseEntry> qtables;
};

constexpr auto kEntry = json::record<InverseEntry>("InverseEntry", json::member("label", &InverseEntry::label),
                                                   json::member("luma", &InverseEntry::luma),
                                                   json::member("chroma", &InverseEntry::chroma));
constexpr auto kDocument = json::record<Document>("QtableRoot", json::member("qtables", &Document::qtables));

JsonResult<InverseEntry> read_entry(json::Reader& r) {
  auto e = kEntry.read(r);
  if (!e) return e;
  // The transform reads exactly 64 steps; a shorter or longer table is refused here, by name.
  for (const auto& [name, table] : {std::pair{"luma", &e->luma}, std::pair{"chroma", &e->chroma}}) {
    if (table->size() != kTableEntries) {
      return std::unexpected(r.data_error(fmt::format("table `{}` of entry \"{}\" holds {} values, expected {}", name,
                                                      e->label, table->size(), kTableEntries)));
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
  auto document = kDocument.read(r);
  if (!document) return std::unexpected(QtablesError{JsonError{document.error().text()}});
  if (auto end = r.finish(); !end) return std::unexpected(QtablesError{JsonError{end.error().text()}});
  return std::move(document->qtables);
}

}  // namespace sorvik_codec::qtables
