// The writer of the crash tests: from the state after the one its files hold, it writes one state
// after another and prints each state's number on stdout once the write has returned. It runs
// until killed. Modes:
//   store <file>    the store file, by a forced flush
//   backup <file>   the store file and its backup, as a stopping server saves them
//   pairing         the pairing store below $XDG_DATA_HOME (one more authorised peer a state)
//   key <folder>    one key item of a file-backed keychain rooted at <folder>
//   defaults <file> a user-defaults file (the key file's states as one string value)
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "crash/key_states.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/file_key_item_store.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/crash_states.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace {

namespace states = sorvik_runtime_core::testing::crash_states;
using sorvik_runtime_core::store::StateStore;

bool report(std::uint64_t n) {
  const std::string line = std::to_string(n) + "\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

int fail(std::string_view what) {
  std::fprintf(stderr, "crash writer: %.*s\n", static_cast<int>(what.size()), what.data());
  return 3;
}

// Writes state after state from `first`; `write` returns false when a write fails.
int run(std::uint64_t first, const std::function<bool(std::uint64_t)>& write) {
  for (std::uint64_t n = first;; ++n) {
    if (!write(n)) return 5;
    if (!report(n)) return 6;
  }
}

int store_mode(const char* path) {
  auto store = StateStore::open(path);
  if (!store) return fail(store.error().text());
  return run(states::number_in(*store) + 1, [&](std::uint64_t n) {
    if (!states::write(*store->inner(), n)) return false;
    auto flushed = store->force_flush();
    if (!flushed) fail(flushed.error().text());
    return flushed.has_value();
  });
}

int backup_mode(const char* path) {
  auto existing = StateStore::open(path);
  if (!existing) return fail(existing.error().text());
  auto store = StateStore::in_memory();
  return run(states::number_in(*existing) + 1, [&](std::uint64_t n) {
    if (!states::write(*store.inner(), n)) return false;
    auto saved = sorvik_statesync_utils::save_store_as_json(store, path);
    if (!saved) fail(saved.error().text());
    return saved.has_value();
  });
}

int pairing_mode() {
  auto keychain = std::make_shared<platform::security::FileKeyItemStore>(platform::security::FileKeyItemStore::default_root());
  auto store = tessa_key_store::TessaKeyStorage::open(crash_test::kStoreIdentity, tessa_key_store::Variant::Server, keychain);
  if (!store) return fail(store.error().to_string());
  return run((*store)->peer_list().size() + 1, [&](std::uint64_t n) {
    tessa_peer_identity::PeerInfo peer{tessa_peer_identity::PeerId::new_random(), "tablet " + std::to_string(n),
                                       "RBNvo1WzZ4oRRq0W9+hknpT7T8If536DEMBg9hyq/4o=", n};
    auto saved = (*store)->authorize_peer(peer, tessa_peer_identity::AuthorizationKind::Authorized);
    if (!saved) fail(saved.error().to_string());
    return saved.has_value();
  });
}

int key_mode(const char* folder) {
  platform::security::FileKeyItemStore items{std::filesystem::path(folder)};
  const platform::security::ItemQuery item{crash_test::kKeyService, crash_test::kKeyAccount};
  std::uint64_t first = 1;
  if (auto held = items.copy_data(item)) {
    auto n = crash_test::key_number(*held);
    if (!n) return fail("the key item holds no whole state");
    first = *n + 1;
  }
  return run(first, [&](std::uint64_t n) {
    const std::string text = crash_test::key_text(n);
    auto written = items.update(item, text);
    if (!written && written.error().kind == platform::security::ItemError::Kind::ItemNotFound) written = items.add(item, text);
    if (!written) fail(written.error().message);
    return written.has_value();
  });
}

int defaults_mode(const char* path) {
  auto defaults = platform::foundation::PlistUserDefaults::openFile(path);
  if (!defaults) return fail(defaults.error());
  std::uint64_t first = 1;
  if (auto held = (*defaults)->stringForKey(crash_test::kDefaultsKey)) {
    auto n = crash_test::key_number(*held);
    if (!n) return fail("the defaults hold no whole state");
    first = *n + 1;
  }
  return run(first, [&](std::uint64_t n) {
    (*defaults)->setObject(platform::foundation::PlistValue(crash_test::key_text(n)), crash_test::kDefaultsKey);
    return (*defaults)->synchronize();
  });
}

}  // namespace

int main(int argc, char** argv) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "store" && argc == 3) return store_mode(argv[2]);
  if (mode == "backup" && argc == 3) return backup_mode(argv[2]);
  if (mode == "pairing" && argc == 2) return pairing_mode();
  if (mode == "key" && argc == 3) return key_mode(argv[2]);
  if (mode == "defaults" && argc == 3) return defaults_mode(argv[2]);
  std::fputs("usage: crash_writer store|backup <store file> | pairing | key <folder> | defaults <file>\n", stderr);
  return 2;
}
