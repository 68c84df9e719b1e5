// QXQRCodeProvider: what the manual Wi-Fi pane shows: the code's image and text, an error text, and
// the machine's IPv4 interfaces with their display names. Main thread.
#pragma once

#include <QtGui/QImage>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace app::qrcode {

class QXQRCodeProvider {
 public:
  virtual ~QXQRCodeProvider() = default;

  virtual std::optional<QImage> image() = 0;
  virtual std::optional<std::string> payloadString() = 0;
  virtual std::optional<std::string> errorString() = 0;
  virtual void reload() = 0;
  // Interface name → dotted IPv4 address.
  virtual std::map<std::string, std::string> ipv4Interfaces() = 0;
  // Interface name → display name.
  virtual std::map<std::string, std::string> interfaceNames() = 0;
  // The interface the pane names first, with its address; none without any address.
  virtual std::optional<std::pair<std::string, std::string>> mainInterface() = 0;
};

}  // namespace app::qrcode
