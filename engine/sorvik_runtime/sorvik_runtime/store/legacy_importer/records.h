// The records of the legacy state file: `RuntimeRoot`, the root dictionary with its one required
// member "G", and `RuntimeBase`, the settings under "G", whose seven sections stay untyped for the
// importer. A root owns its tree; the sections are borrowed views into it, valid while it lives.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"

namespace sorvik_runtime::store::legacy_importer::records {

// Each section as found in the file, or null when it is absent (keys compared byte for byte).
struct RuntimeBase {
  plist_t connectivity = nullptr;
  plist_t drawing = nullptr;
  plist_t gesture = nullptr;
  plist_t keyboard = nullptr;
  plist_t orivane = nullptr;
  plist_t video = nullptr;
  plist_t workspace = nullptr;
};

struct RuntimeRoot {
  plist_reader::OwnedPlist tree;
  RuntimeBase g;

  // The file read whole in any of the three encodings, then the tree read as the record.
  static std::expected<RuntimeRoot, plist_reader::ReaderError> read_file(const std::filesystem::path& path);
  static std::expected<RuntimeRoot, plist_reader::ReaderError> from_bytes(std::string_view bytes);
  // Takes the tree over; on failure it is released.
  static std::expected<RuntimeRoot, plist_reader::ReaderError> from_tree(plist_reader::OwnedPlist tree);
};

}  // namespace sorvik_runtime::store::legacy_importer::records
