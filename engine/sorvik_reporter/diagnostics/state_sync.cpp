/*
 * Turns the key/value pairs of a state tree into the bytes of the report's state entry. The pairs
 * come either from a live tree, collected when run() is called, or from a list that
 * snapshot_of_store_file made earlier; both go through state_sync_json, which filters, decodes and
 * prints them. A value that does not decode costs only its own entry, while a failure of the
 * writer fails the whole diagnostic.
 */
#include "sorvik_reporter/diagnostics/state_sync.h"

#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/value.h"
#include "sorvik_utils/log.h"

namespace sorvik_reporter::diagnostics {

namespace {

constexpr std::string_view kStateSyncTarget = "sorvik_reporter::diagnostics::state_sync";
// The pairing secret of the connectivity node, and the record of its default beside it.
constexpr std::string_view kSecretKeypath = "connectivity.secret";
constexpr std::string_view kSecretDefaultKey = "__def__connectivity.secret";

}  // namespace

std::expected<std::string, std::string> state_sync_json(const std::vector<kv_db::KvPair>& pairs) {
  namespace json = sorvik_utils::json;
  json::Object values;
  for (const auto& pair : pairs) {
    // Checked before decoding, so a secret that is not valid JSON does not reach the error line
    // below either.
    if (pair.key == kSecretKeypath || pair.key == kSecretDefaultKey) continue;
    auto value = kv_db::KvDb::decode<json::Value>(pair.value);
    if (!value) {
      // log_text() gives the length of the bytes that failed, not the bytes: "{not json" is
      // reported as data of 9 bytes.
      sorvik_utils::log::error(kStateSyncTarget, "failed to get StateSync value for key {}: {}, skipping entry...",
                               pair.key, kv_db::error::Error(std::move(value.error())).log_text());
      continue;
    }
    values.insert_or_assign(pair.key, std::move(*value));
  }
  std::string out;
  out.reserve(128);
  std::string failure;
  if (!json::value::write(out, json::Value(std::move(values)), json::Format::Indented, &failure)) {
    return std::unexpected(std::move(failure));
  }
  return out;
}

std::expected<DiagnosticOutput, Error> StateSync::run(const Reporter&) const {
  const auto* tree = std::get_if<const sorvik_runtime_core::keypath::KeypathAccess*>(&source_);
  // `tree` is null exactly when the variant holds the snapshot, so std::get cannot throw here.
  auto bytes = state_sync_json(tree ? (*tree)->iter().collect() : std::get<std::vector<kv_db::KvPair>>(source_));
  if (!bytes) {
    sorvik_utils::log::error(kStateSyncTarget, "failed to serialize StateSync data: {}", bytes.error());
    // The writer's text goes to the log only; the returned error carries just this diagnostic's
    // id.
    return std::unexpected(Error{tessa_diagnostics::Diagnosis{id()}});
  }
  return DiagnosticOutput{tessa_diagnostics::Data{std::move(*bytes)}, "StateSync.json"};
}

std::optional<std::vector<kv_db::KvPair>> snapshot_of_store_file(const std::filesystem::path& path) {
  auto bytes = sorvik_utils::fs::read_file(path);
  if (!bytes) return std::nullopt;
  auto members = kv_db::KvDb::json_map(std::move(*bytes));
  if (!members) return std::nullopt;
  std::vector<kv_db::KvPair> pairs;
  for (auto& [key, value] : *members) {
    auto encoded = sorvik_utils::json::encode(value);
    // A value that does not encode is dropped without a log line and the other pairs are kept.
    if (encoded) pairs.push_back(kv_db::KvPair{key, std::move(*encoded)});
  }
  return pairs;
}

std::expected<DiagnosticOutput, Error> RetinaTest::run(const Reporter&) const {
  return DiagnosticOutput{tessa_diagnostics::Data{}, id()};
}

}  // namespace sorvik_reporter::diagnostics
