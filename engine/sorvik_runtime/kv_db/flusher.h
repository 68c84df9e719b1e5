// The store-file writer: encodes a database as one compact JSON object and puts the bytes on
// disk by atomic replacement (a staged file beside the target, locked while it exists, written,
// fsynced, renamed onto it, directory fsynced; see staged_file.h). Stateless; safe on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "sorvik_runtime/kv_db/error.h"

namespace kv_db::kv {
class KvDb;
}

namespace kv_db::flusher {

class Flusher {
 public:
  // An in-memory database succeeds at once. An encoding failure is returned unchanged and
  // touches no file or directory; a writing failure is IoError.
  static std::expected<void, error::Error> flush_db(const kv::KvDb& db);

  // Creates the target's directory (0777 less the umask) if missing, then replaces the target
  // atomically with a file of mode 0600 holding `bytes`. When the atomic replacement fails, the
  // failure is logged and the target is rewritten in place as a fallback, only after room for
  // the whole content is reserved, so a full disk cannot leave it truncated. A target without a
  // containing directory (empty path, or the root) ends the process.
  static std::expected<void, error::IoError> flush_bytes(const std::filesystem::path& target, std::string_view bytes);
};

namespace detail {
// Test seam: called with "file" before the rename, "rename" after it and "directory" after the
// directory sync, so the order of the durability steps can be checked. Null by default.
using StepHook = void (*)(std::string_view step, const std::filesystem::path& path);
void set_step_hook(StepHook hook);
// The fallback write on its own.
std::expected<void, error::IoError> write_in_place(const std::filesystem::path& target, std::string_view bytes);
}  // namespace detail

}  // namespace kv_db::flusher
