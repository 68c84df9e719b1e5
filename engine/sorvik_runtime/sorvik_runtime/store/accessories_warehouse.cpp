/*
 * Defines the AccessoriesWarehouse node from its key list, and the JSON codec through which a
 * NewItemsInfo record is written and read member by member.
 */
#include "sorvik_runtime/sorvik_runtime/store/accessories_warehouse.h"

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"

namespace sorvik_runtime::store::accessories_warehouse {

SORVIK_NODE_DEFINE_PLAIN(AccessoriesWarehouse, SORVIK_ACCESSORIES_WAREHOUSE_KEYS)

}  // namespace sorvik_runtime::store::accessories_warehouse

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::accessories_warehouse::NewItemsInfo;
using sorvik_runtime::store::record_io::read_into;

namespace {
// The position of a name is the index both switches below receive, so a reordering or a new member
// must be matched in write and read; default stands for index 2.
constexpr Member kMembers[] = {{"new_items_timestamp", true, false}, {"new_items_url", true, false}, {"default_url"}};
}  // namespace

void Codec<NewItemsInfo>::write(Writer& w, const NewItemsInfo& v) {
  write_record(w, kMembers, [&](std::size_t i) {
    switch (i) {
      case 0: Codec<std::optional<UtcTimestamp>>::write(w, v.new_items_timestamp); break;
      case 1: Codec<std::optional<std::string>>::write(w, v.new_items_url); break;
      default: w.string(v.default_url); break;
    }
  });
}

Result<NewItemsInfo> Codec<NewItemsInfo>::read(Reader& r) {
  NewItemsInfo v;
  auto ok = read_record(r, "NewItemsInfo", kMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.new_items_timestamp);
      case 1: return read_into(r, v.new_items_url);
      default: return read_into(r, v.default_url);
    }
  });
  // A failed member abandons the whole record: the partly filled value is dropped and only the
  // error is returned.
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
