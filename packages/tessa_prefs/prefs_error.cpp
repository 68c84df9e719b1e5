/*
 * Turns whichever error a PrefsError holds into its display text.
 */
#include "tessa_prefs/prefs_error.h"

#include <fmt/format.h>

namespace tessa_prefs {

std::string PrefsError::message() const {
  // One overload for each alternative of the variant: an alternative added without its own
  // overload stops the visit below from compiling, unless it converts to a type already handled.
  struct Text {
    std::string operator()(const BadAppIdentity& e) const { return fmt::format("{} is not a valid app identity", e.identity); }
    std::string operator()(const NoProjectPrefsDirResolved&) const {
      return "could not resolve where is the project's preferences directory";
    }
    std::string operator()(const Io& e) const { return fmt::format("io error: {}", e.error.to_string()); }
    std::string operator()(const PlistError& e) const { return fmt::format("plist error: {}", e.text); }
    std::string operator()(const UnsupportedLoadFormat&) const {
      return "PlistBinary and PlistXml are not supported when loading!, use just Plist instead";
    }
  };
  return std::visit(Text{}, kind);
}

}  // namespace tessa_prefs
