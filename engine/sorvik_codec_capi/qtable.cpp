// The qtable document for C callers.
#include <string>

#include "sorvik/qxcodec.h"
#include "sorvik_codec/qtables/qtables.h"

extern "C" SORVIK_EXPORT const char* qxcodec_qtable_get_json(void) {
  // Never freed: callers may hold the pointer for the rest of the process, exit included.
  static const std::string* const kJson = new std::string(sorvik_codec::qtables::builtin_document());
  return kJson->c_str();
}
