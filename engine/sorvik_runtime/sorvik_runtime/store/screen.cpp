/*
 * Defines the Screen node's keys, looks up a display by position and converts one display record
 * to and from JSON. The list codec in the header works on a vector of ServerScreen and so relies
 * on the record codec here.
 */
#include "sorvik_runtime/sorvik_runtime/store/screen.h"

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"

namespace sorvik_runtime::store::screen {

SORVIK_NODE_DEFINE_PLAIN(Screen, SORVIK_SCREEN_KEYS)

const ServerScreen* AllScreens::at_index(std::int32_t index) const {
  // With two screens, 0 and 1 give a display, while -1 and 2 give null. The pointer refers into
  // `screens`, so it is valid only until that vector is changed or destroyed.
  if (index < 0 || static_cast<std::size_t>(index) >= screens.size()) return nullptr;
  return &screens[static_cast<std::size_t>(index)];
}

}  // namespace sorvik_runtime::store::screen

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::record_io::read_into;
using sorvik_runtime::store::screen::ServerScreen;

namespace {
// The position here is the case number in both switches below, so reordering means changing all
// three. Index 4 is handled by `default`, which would also catch a sixth name.
constexpr Member kScreenMembers[] = {{"display_id"}, {"localized_name"}, {"frame"}, {"vendor"}, {"is_mirrored"}};
}  // namespace

void Codec<ServerScreen>::write(Writer& w, const ServerScreen& v) {
  write_record(w, kScreenMembers, [&](std::size_t i) {
    switch (i) {
      case 0: w.unsigned_integer(v.display_id); break;
      case 1: w.string(v.localized_name); break;
      case 2: Codec<sorvik_runtime::store::types::Rect>::write(w, v.frame); break;
      case 3: w.unsigned_integer(v.vendor); break;
      default: w.boolean(v.is_mirrored); break;
    }
  });
}

Result<ServerScreen> Codec<ServerScreen>::read(Reader& r) {
  ServerScreen v;
  auto ok = read_record(r, "ServerScreen", kScreenMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.display_id);
      case 1: return read_into(r, v.localized_name);
      case 2: return read_into(r, v.frame);
      case 3: return read_into(r, v.vendor);
      default: return read_into(r, v.is_mirrored);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
