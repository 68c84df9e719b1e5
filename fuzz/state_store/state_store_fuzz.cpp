// Input: a first byte saying which files exist (bit 0: the store file, bit 1: its backup), a
// 2-byte little-endian length of the store file's bytes, those bytes, and the backup's bytes.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_runtime/sorvik_statesync_utils/load.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"

namespace {

namespace fs = std::filesystem;
using sorvik_fuzz::require;
using sorvik_runtime_core::store::StateStore;
using sorvik_runtime_core::store::inner_store::StorageKind;

// Owns one uniquely named directory for as long as the object lives. The fuzz entry point keeps a
// single static instance and empties it before each input, so files left by one input cannot reach
// the next.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "state_store_fuzz.XXXXXX").string();
    // mkdtemp replaces the trailing X's in place, so it needs a writable string, and the path can
    // be taken only after the call.
    require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder");
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    // The error_code form reports a failed removal through ec, where the other form would throw
    // out of a destructor and end the process.
    fs::remove_all(path, ec);
  }
  void clear() const {
    for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
  }
};

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good(), "writing an input file");
}

std::optional<std::string> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether any file of the folder holds exactly `bytes`.
bool kept(const fs::path& folder, const std::string& bytes) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    // A file that cannot be opened reads as nullopt, which differs from any string, even an empty
    // one, so it does not count as a match.
    if (read(entry.path()) == bytes) return true;
  }
  return false;
}

std::string content(const StateStore& store) {
  auto encoded = store.inner()->as_encoded(StorageKind::Persistent, false);
  require(encoded.has_value(), "an opened store encodes");
  return *encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  static const Folder folder;
  if (size < 3) return 0;
  const bool has_store = (data[0] & 1) != 0, has_backup = (data[0] & 2) != 0;
  // The declared length is cut to what is left after the three header bytes. With 10 bytes of
  // input and length bytes 0 and 1, 256 becomes 7 and the backup is empty. The size check above
  // keeps size - 3 from wrapping.
  const std::size_t length = std::min<std::size_t>(data[1] | static_cast<std::size_t>(data[2]) << 8, size - 3);
  const std::string store_bytes(reinterpret_cast<const char*>(data + 3), length);
  const std::string backup_bytes(reinterpret_cast<const char*>(data + 3 + length), size - 3 - length);

  folder.clear();
  const fs::path path = folder.path / "Fuzz.Server.state_sync.json";
  const fs::path backup = sorvik_statesync_utils::backup_filename(path);
  if (has_store) write(path, store_bytes);
  if (has_backup) write(backup, backup_bytes);

  std::optional<std::string> opened;
  {
    auto store = sorvik_statesync_utils::load_store(path);
    // Taken while the store is still open, so that the content reopened from disk can be compared
    // with it.
    if (store) opened = content(*store);
  }  // the last handle writes the store file

  // Loading may not alter or delete the backup, nor create one where the input gave none.
  require(read(backup) == (has_backup ? std::optional<std::string>(backup_bytes) : std::nullopt), "the backup was changed");
  // A missing file reads as nullopt and so differs too, which brings a store file that was moved
  // away into this branch.
  if (has_store && read(path) != store_bytes) {
    // Rewritten: either it read, or its bytes were moved aside.
    const bool readable = kv_db::KvDb::json_map(store_bytes).has_value();
    require(readable || kept(folder.path, store_bytes), "a store file that did not read was lost");
  }
  if (opened) {
    // Reopened with StateStore::open on the store path itself, so this checks the file left by
    // closing the first handle, not another run of load_store.
    auto again = StateStore::open(path);
    require(again.has_value(), "a store written after opening does not open again");
    require(content(*again) == *opened, "a store written after opening opens to other content");
  }
  return 0;
}
