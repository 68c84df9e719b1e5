// For tests of store files: the copies of a damaged store file that were moved aside beside it.
#pragma once

#include <filesystem>
#include <vector>

namespace sorvik_statesync_utils::testing {

// Every "<store file>.corrupt-..." in the store file's folder (none when the folder is missing).
inline std::vector<std::filesystem::path> corrupt_copies(const std::filesystem::path& store_path) {
  std::vector<std::filesystem::path> out;
  const auto folder = store_path.parent_path();
  if (!std::filesystem::exists(folder)) return out;
  const std::string stem = store_path.filename().string() + ".corrupt-";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(stem)) out.push_back(entry.path());
  }
  return out;
}

}  // namespace sorvik_statesync_utils::testing
