// QXQRCodeImageRep: the provider over the host's pairing payload and the machine's interfaces. The
// payload's text is shown, never logged. The main interface is the first Wi-Fi interface with an
// address, else the first name in order. Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <system_error>
#include <vector>

#include "app/libs/QRCode/ServerUI/qx_qrcode.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_provider.h"
#include "platform/systemconfiguration/network_interfaces.h"

namespace app::qrcode {

struct QXQRCodePayload {
  std::string text;
  std::vector<std::uint8_t> modules;
};

struct QXQRCodeImageRepEnvironment {
  // None: the shared connectivity host's payload (none while it has no text).
  std::function<std::optional<QXQRCodePayload>()> payload;
  // None: the system's interface addresses.
  std::function<std::expected<std::vector<platform::systemconfiguration::InterfaceAddress>, std::error_code>()>
      addresses;
  // None: the system configuration's interfaces.
  std::function<std::vector<platform::systemconfiguration::NetworkInterface>()> interfaces;
  framework::foundation::QXLogSink logSink;
};

// The interface's display name: its alias, else its kind's ("Wi-Fi", "Ethernet", "Thunderbolt"),
// else none.
std::optional<std::string> QXInterfaceDisplayName(const platform::systemconfiguration::NetworkInterface& interface);

class QXQRCodeImageRep final : public QXQRCodeProvider {
 public:
  static constexpr int kImagePoints = 256;

  explicit QXQRCodeImageRep(QXQRCodeImageRepEnvironment environment = {});

  std::optional<QImage> image() override;
  std::optional<std::string> payloadString() override;
  std::optional<std::string> errorString() override { return errorString_; }
  void reload() override;
  std::map<std::string, std::string> ipv4Interfaces() override;
  std::map<std::string, std::string> interfaceNames() override;
  std::optional<std::pair<std::string, std::string>> mainInterface() override;

 private:
  QXQRCodeImageRepEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::optional<std::string> payloadString_;
  std::optional<QImage> image_;
  std::optional<std::string> errorString_;
};

}  // namespace app::qrcode
