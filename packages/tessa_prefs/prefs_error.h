// The errors of reading and writing preference files, with their display texts. Plain values.
#pragma once

#include <string>
#include <variant>

#include "sorvik_utils/io_error.h"

namespace tessa_prefs {

struct BadAppIdentity {
  std::string identity;  // the three parts joined by points, an empty part as "{empty}"
  bool operator==(const BadAppIdentity&) const = default;
};
struct NoProjectPrefsDirResolved {
  bool operator==(const NoProjectPrefsDirResolved&) const = default;
};
struct Io {
  sorvik_utils::io::IoError error;
  bool operator==(const Io&) const = default;
};
struct PlistError {
  std::string text;  // what was wrong with the list
  bool operator==(const PlistError&) const = default;
};
// Loading asked for in a format that only writes.
struct UnsupportedLoadFormat {
  bool operator==(const UnsupportedLoadFormat&) const = default;
};

struct PrefsError {
  std::variant<BadAppIdentity, NoProjectPrefsDirResolved, Io, PlistError, UnsupportedLoadFormat> kind;

  // "com.{empty}.app is not a valid app identity", "could not resolve where is the project's
  // preferences directory", "io error: …", "plist error: …", "PlistBinary and PlistXml are not
  // supported when loading!, use just Plist instead".
  std::string message() const;
  bool operator==(const PrefsError&) const = default;
};

}  // namespace tessa_prefs
