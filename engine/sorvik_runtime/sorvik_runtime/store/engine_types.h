// The engine's C-interface type tag (ffi::ty::Type), included so that the C header's opaque
// handle typedef `sorvik_runtime` does not collide with this package's namespace of the same
// name: while the C header is read, the handle's name is spelled `sorvik_runtime_c_handle`.
// Include this before anything else that reaches "sorvik/runtime.h".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

#define sorvik_runtime sorvik_runtime_c_handle
#include "sorvik/runtime.h"
#undef sorvik_runtime

#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"
