// migration::Error: the error of opening a store as a state tree and of a root's versioned
// migration steps.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "sorvik_runtime/kv_db/error.h"

namespace sorvik_runtime_core::migration {

// The store holds a newer schema than this build's.
struct DowngradeNeeded {
  std::uint32_t current_version;  // found in the store
  std::uint32_t target_version;   // the root's current schema version
};

// Stored data that cannot be brought forward, and why.
struct NoWayForward {
  std::string text;
};

struct DataError {
  kv_db::error::Error error;
};

class Error {
 public:
  using Kind = std::variant<DowngradeNeeded, NoWayForward, DataError>;

  Error(DowngradeNeeded e) : kind_(e) {}
  Error(NoWayForward e) : kind_(std::move(e)) {}
  Error(DataError e) : kind_(std::move(e)) {}
  Error(kv_db::error::Error e) : kind_(DataError{std::move(e)}) {}

  const Kind& kind() const { return kind_; }
  const DowngradeNeeded* downgrade_needed() const { return std::get_if<DowngradeNeeded>(&kind_); }
  const NoWayForward* no_way_forward() const { return std::get_if<NoWayForward>(&kind_); }
  const DataError* data_error() const { return std::get_if<DataError>(&kind_); }
  // The database error under a DataError; null for the other variants.
  const kv_db::error::Error* cause() const;

  // "can't automatically downgrade a StateSync (12 -> 11)", "no way forward from the old
  // version: <text>", "error while trying to perform migration: <database error>".
  std::string text() const;
  // text(), with a database error's log_text (no stored bytes).
  std::string log_text() const;
  // DowngradeNeeded { current_version: 12, target_version: 11 }, NoWayForward("..."), DataError(...).
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace sorvik_runtime_core::migration
