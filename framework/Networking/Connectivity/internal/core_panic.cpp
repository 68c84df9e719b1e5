/*
 * Turns one result code into an exception and lets every other result pass, errors included, so
 * callers still have to check isError afterwards.
 */
#include "framework/Networking/Connectivity/internal/core_panic.h"

#include <string>

namespace framework::networking::connectivity::internal {

void raise_if_core_panic(const runtime::QXSorvikCoreResult& result) {
  if (result.coreCode() != SorvikResultCorePanicError) return;
  // A panic without text still throws, with "(null)" in its place.
  throw platform::foundation::NamedException(std::string(runtime::kSorvikCorePanicExceptionName),
                                             "Sorvik Core has thrown a panic: " + result.message().value_or("(null)"));
}

}  // namespace framework::networking::connectivity::internal
