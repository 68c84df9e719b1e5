// sorvik_runtime_core::Error: the engine's error for the callers of the state roots. The
// store-file handling of the roots reports a store that cannot be opened or rebuilt as DataError
// and a failed opening sequence as MigrationFailed; across the C boundary it becomes code 5000.
#pragma once

#include <string>
#include <variant>

#include "sorvik/result.h"
#include "sorvik_runtime/kv_db/error.h"
#include "sorvik_runtime/sorvik_runtime_core/migration.h"

namespace sorvik_runtime_core::error {

struct DataError {
  kv_db::error::Error error;
};

struct MigrationFailed {
  migration::Error error;
};

class Error {
 public:
  using Kind = std::variant<DataError, MigrationFailed>;

  Error(DataError e) : kind_(std::move(e)) {}
  Error(MigrationFailed e) : kind_(std::move(e)) {}
  Error(kv_db::error::Error e) : kind_(DataError{std::move(e)}) {}
  Error(migration::Error e) : kind_(MigrationFailed{std::move(e)}) {}

  const Kind& kind() const { return kind_; }
  const DataError* data_error() const { return std::get_if<DataError>(&kind_); }
  const MigrationFailed* migration_failed() const { return std::get_if<MigrationFailed>(&kind_); }

  // "data error: <database error>" or "migration failed: <migration error>".
  std::string text() const;
  // text(), without stored bytes.
  std::string log_text() const;
  // DataError(...) or MigrationFailed(...).
  std::string debug() const;

 private:
  Kind kind_;
};

// Code 5000 with the error's text (SorvikResult::from).
SorvikResult to_result(const Error& error);

// The result of failing to open a tree for a server: a store written by a newer schema is code
// 5001 with "<stored version>,<newest known version>" (so the caller can say which build wrote
// it); anything else is to_result.
SorvikResult opening_result(const Error& error);

}  // namespace sorvik_runtime_core::error

namespace sorvik_runtime_core {
using error::Error;
}
