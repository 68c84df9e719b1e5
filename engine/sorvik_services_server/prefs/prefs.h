// The server's two video preferences and their property-list form: one dictionary of "fps_limit"
// (a real; an integer is read as well) and "gpu_diff" (a boolean), in that order. The flag is
// shared: copies of a Prefs, and the handles a manager hands out, name one atomic Boolean that any
// holder may read or change from any thread.
#pragma once

#include <atomic>
#include <expected>
#include <memory>

#include "tessa_prefs/plist_bytes.h"

namespace sorvik_services_server::prefs {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag shared_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

struct Prefs {
  float fps_limit = 60.0f;
  SharedFlag gpu_diff = shared_flag(true);
};

}  // namespace sorvik_services_server::prefs

template <>
struct tessa_prefs::PlistCodec<sorvik_services_server::prefs::Prefs> {
  static OwnedPlist write(const sorvik_services_server::prefs::Prefs& prefs);
  // A missing key takes its default and an unknown key is skipped; a value of another type is
  // refused (a repeated key is refused by the parser).
  static std::expected<sorvik_services_server::prefs::Prefs, PlistError> read(plist_t root);
};
