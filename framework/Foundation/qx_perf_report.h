// The support report from the object layer: the application-information record from the main
// bundle, then the engine's report over the given state tree (or the store on disk).
#pragma once

#include <string>

#include "sorvik/runtime.h"

namespace framework::foundation {

// Blocks until the archive is written. True with its path in *outPath; false, with an Error
// line, when the record cannot be made, the report fails or outPath is null (the report is then
// written all the same). A failure caught at the engine's boundary raises the panic exception.
bool SorvikGeneratePerfReport(const sorvik_runtime_handle* handle, std::string* outPath);

}  // namespace framework::foundation
