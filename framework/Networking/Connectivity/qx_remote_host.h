// The peer described in the host's delegate calls: its name, its pairing secret and the record of
// its application. Two hosts are the same peer when their names are equal. The description never
// shows the secret. A plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/property_list.h"

namespace framework::networking::connectivity {

class QXRemoteHost {
 public:
  std::string name;
  std::string secret;
  platform::foundation::PlistDictionary infoDictionary;

  // The application identity number of infoDictionary's "CFBundleIdentifier"; 0 without one.
  std::uint64_t identity() const;
  bool isEqualToRemoteHost(const QXRemoteHost& other) const { return name == other.name; }
  // "<QXRemoteHost: address name>".
  std::string description() const;
};

}  // namespace framework::networking::connectivity
