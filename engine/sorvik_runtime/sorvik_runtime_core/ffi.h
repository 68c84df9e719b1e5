// Conversions of the engine's errors into results for C callers. The exported functions of the
// state store (include/sorvik/runtime.h) are defined in ffi.cpp and ffi/*.cpp.
#pragma once

#include "sorvik/result.h"
#include "sorvik_runtime/kv_db/error.h"

namespace sorvik_runtime_core::ffi {

// Code 5000 with the database error's text ("given keypath is invalid", "error deserializing
// data: ...").
SorvikResult db_error_to_sorvik_result(const kv_db::error::Error& error);

}  // namespace sorvik_runtime_core::ffi
