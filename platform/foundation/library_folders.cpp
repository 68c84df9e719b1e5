/*
 * Maps each library folder to the per-user directory lookup that supplies it and passes the result
 * on unchanged.
 */
#include "platform/foundation/library_folders.h"

#include "tessa_sysinfo/dirs.h"

namespace platform::foundation {

std::optional<std::filesystem::path> library_folder(LibraryFolder folder) {
  switch (folder) {
    case LibraryFolder::Logs: return tessa_sysinfo::dirs::log_dir();
    case LibraryFolder::ApplicationSupport: return tessa_sysinfo::dirs::data_dir();
    case LibraryFolder::Caches: return tessa_sysinfo::dirs::cache_dir();
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return std::nullopt;
}

}  // namespace platform::foundation
