// `TessaKeyStorage`: the pairing stores of the running identity, for the variants None, Client and
// Server in that order where a store file exists, each as "TessaKeyStore-<Variant>.json" without
// its private key. The files are read as they are: the report never creates, completes or saves a
// store. The run never fails.
#pragma once

#include "tessa_diagnostics/diagnostic.h"

namespace tessa_diagnostics::diagnostics {

class TessaKeyStorage final : public Diagnostic {
 public:
  std::string id() const override { return "TessaKeyStorage"; }
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;
};

}  // namespace tessa_diagnostics::diagnostics
