// `StateSync`: every value of a state tree as "StateSync.json", the pairing secret left out, and
// `RetinaTest`, an identifier reserved for a test with no behaviour yet.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime_core/keypath.h"
#include "tessa_diagnostics/diagnostic.h"

namespace sorvik_reporter::diagnostics {

using tessa_diagnostics::DiagnosticOutput;
using tessa_diagnostics::Error;
using tessa_diagnostics::Reporter;

// The pairs as one indented JSON object, members by key in byte order, each value decoded and
// written again (objects inside with sorted members); "connectivity.secret" never, a value that
// does not decode skipped with an error line. "{}" for no pairs. The writer's text on failure.
std::expected<std::string, std::string> state_sync_json(const std::vector<kv_db::KvPair>& pairs);

class StateSync final : public tessa_diagnostics::Diagnostic {
 public:
  // Borrows `tree`, which must outlive the diagnostic; it may change while the report runs.
  explicit StateSync(const sorvik_runtime_core::keypath::KeypathAccess& tree) : source_(&tree) {}
  // The pairs of a tree read earlier (snapshot_of_store_file).
  explicit StateSync(std::vector<kv_db::KvPair> snapshot) : source_(std::move(snapshot)) {}

  std::string id() const override { return "StateSync"; }
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;

 private:
  std::variant<const sorvik_runtime_core::keypath::KeypathAccess*, std::vector<kv_db::KvPair>> source_;
};

// The persistent pairs of the store file at `path`, read without opening the store (which would
// write the file when closed); none when the file is missing or does not read as a store.
std::optional<std::vector<kv_db::KvPair>> snapshot_of_store_file(const std::filesystem::path& path);

// No report runs it; its run gives an empty output.
class RetinaTest final : public tessa_diagnostics::Diagnostic {
 public:
  std::string id() const override { return "RetinaTest"; }
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;
};

}  // namespace sorvik_reporter::diagnostics
