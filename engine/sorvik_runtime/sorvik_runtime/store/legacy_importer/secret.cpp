// The legacy pairing secret: the preferences file's "QXPairedDeviceSecretKey", else its
// "QXSecretKey", copied unchanged into "connectivity.secret", the one place the current tree keeps
// the pairing secret (the key store of the v9 step holds identities and peers, no secret). Only
// which key was found is logged, never the text or its length.
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/import_support.h"

namespace sorvik_runtime::store::legacy_importer {

namespace {

using import_support::kLogTarget;

struct SecretKey {
  const char* key;
  std::string_view found_line;
};

constexpr SecretKey kSecretKeys[] = {
    {"QXPairedDeviceSecretKey", "Legacy secret found, importing"},
    {"QXSecretKey", "Legacy server secret found, importing"},
};

}  // namespace

std::expected<void, Error> import_legacy_secret(const std::filesystem::path& path, GlobalState& root) {
  auto tree = plist_reader::read_file(path);
  if (!tree) return std::unexpected(import_support::to_error(tree.error()));
  for (const auto& candidate : kSecretKeys) {
    auto secret = plist_reader::string(import_support::member(tree->get(), candidate.key));
    if (!secret) continue;
    sorvik_utils::log::info(kLogTarget, "{}", candidate.found_line);
    import_support::guarded_write(candidate.key, [&] { root.connectivity.set_secret(std::move(*secret)); });
    return {};
  }
  sorvik_utils::log::warn(kLogTarget, "No legacy secret found, re-pairing likely required");
  return {};
}

}  // namespace sorvik_runtime::store::legacy_importer
