/*
 * Turns a property list into a RuntimeRoot. The file and byte entry points only parse, then hand
 * the tree to from_tree, which requires "G" and has read_base pick out its optional sections. An
 * error at any stage is returned as a ReaderError and no partial record gets out. The section
 * pointers refer into the tree, so both travel together in the result.
 */
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/records.h"

#include <array>

namespace sorvik_runtime::store::legacy_importer::records {

namespace {

using plist_reader::Field;
using plist_reader::ReaderError;

// Collects the sections as bare pointers without checking their kinds, which is left to the
// importer. A section that is absent keeps its null default.
std::expected<RuntimeBase, ReaderError> read_base(plist_t value) {
  static constexpr std::array<Field, 7> kFields{{{"connectivity", false},
                                                 {"drawing", false},
                                                 {"gesture", false},
                                                 {"keyboard", false},
                                                 {"orivane", false},
                                                 {"video", false},
                                                 {"workspace", false}}};
  RuntimeBase base;
  // Runs parallel to kFields: the index passed to the callback picks the slot, so index 3 is
  // "keyboard" in both lists. A new section must go into both at the same position, or values land
  // under the wrong name.
  const std::array<plist_t*, 7> slots{&base.connectivity, &base.drawing, &base.gesture,  &base.keyboard,
                                      &base.orivane,      &base.video,   &base.workspace};
  auto done = plist_reader::read_record(value, "struct RuntimeBase", kFields,
                                        [&](std::size_t field, plist_t item) -> std::expected<void, ReaderError> {
                                          *slots[field] = item;
                                          return {};
                                        });
  if (!done) return std::unexpected(done.error());
  return base;
}

}  // namespace

std::expected<RuntimeRoot, ReaderError> RuntimeRoot::read_file(const std::filesystem::path& path) {
  auto tree = plist_reader::read_file(path);
  if (!tree) return std::unexpected(tree.error());
  return from_tree(std::move(*tree));
}

std::expected<RuntimeRoot, ReaderError> RuntimeRoot::from_bytes(std::string_view bytes) {
  auto tree = plist_reader::read_bytes(bytes);
  if (!tree) return std::unexpected(tree.error());
  return from_tree(std::move(*tree));
}

std::expected<RuntimeRoot, ReaderError> RuntimeRoot::from_tree(plist_reader::OwnedPlist tree) {
  static constexpr std::array<Field, 1> kFields{{{"G", true}}};
  RuntimeBase base;
  auto done = plist_reader::read_record(tree.get(), "struct RuntimeRoot", kFields,
                                        [&](std::size_t, plist_t item) -> std::expected<void, ReaderError> {
                                          auto read = read_base(item);
                                          if (!read) {
                                            // "G" that is not a dictionary is the member's wrong type.
                                            if (read.error().kind == ReaderError::Kind::UnexpectedValue) {
                                              return std::unexpected(ReaderError{ReaderError::Kind::InvalidType, read.error().detail});
                                            }
                                            // Other kinds of error pass through unchanged; only
                                            // the wrong-type case above is renamed.
                                            return std::unexpected(read.error());
                                          }
                                          base = *read;
                                          return {};
                                        });
  if (!done) return std::unexpected(done.error());
  // Moving the owner hands over the tree without rebuilding its nodes, so the pointers already
  // stored in base stay valid.
  return RuntimeRoot{std::move(tree), base};
}

}  // namespace sorvik_runtime::store::legacy_importer::records
