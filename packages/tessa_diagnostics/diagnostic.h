// `Diagnostic`: one kind of information for the support report, and `DiagnosticOutput`, what it
// contributes to the archive: file contents or a folder of further outputs, nested to any depth.
#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "tessa_diagnostics/error.h"

namespace tessa_diagnostics {

class Reporter;
struct DiagnosticOutput;

// The complete contents of one file member; empty means no member at all.
struct Data {
  std::string bytes;
  friend bool operator==(const Data&, const Data&) = default;
};

// A folder entry; its entries are written inside it in list order.
struct Container {
  std::vector<DiagnosticOutput> entries;
  friend bool operator==(const Container&, const Container&) = default;
};

using DiagnosticData = std::variant<Data, Container>;

struct DiagnosticOutput {
  DiagnosticData data;
  // At the top of the archive for a diagnostic's own output, else relative to its container. A
  // slash in it is kept: it simply becomes part of the member path.
  std::string name;
  friend bool operator==(const DiagnosticOutput&, const DiagnosticOutput&) = default;
};

// Runs on the thread that builds the report; the reporter only refers to a diagnostic, which must
// outlive it.
class Diagnostic {
 public:
  virtual ~Diagnostic() = default;
  // The display name, for log lines; not the name of anything in the archive.
  virtual std::string id() const = 0;
  // Builds the whole output in memory; may read the reporter's app_info.
  virtual std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const = 0;
};

}  // namespace tessa_diagnostics
