// What one refresh of the manual Wi-Fi pane shows, worked out apart from its widgets: the
// framework's default IPv4 address, then the provider's code, text, main interface and the other
// interfaces. An empty field of the result leaves that part of the pane as it was. Main thread.
#pragma once

#include <QtGui/QImage>

#include <array>
#include <optional>
#include <string>

#include "app/libs/QRCode/ServerUI/qx_qrcode_provider.h"
#include "framework/Foundation/qx_log_sink.h"
#include "sorvik/networks.h"

namespace app::server_boarding::connect_panes {

// The exports the default address comes from; the library's unless a test scripts them.
struct QXNetworksFunctions {
  SorvikResult (*default_ipv4_addresses)(networks_ipv4_addresses_t*) = &networks_default_ipv4_addresses;
  SorvikResult (*ipv4_addresses_free)(networks_ipv4_addresses_t) = &networks_ipv4_addresses_free;
  void (*string_free)(char*) = &sorvik_string_free;
};

// The first default address as "a.b.c.d"; none on any failure. The list is released once; a
// panic code (3008) is raised as the framework's exception.
std::optional<std::string> QXDefaultIPv4Address(const QXNetworksFunctions& functions = {});

struct QXManualWiFiRefresh {
  std::optional<std::string> errorMessage;
  bool showCode = false;  // the image (possibly none) and, when present, the text below
  std::optional<QImage> image;
  std::optional<std::string> payload;
  std::optional<std::string> interfaceName;
  std::optional<std::array<std::string, 4>> fields;
  // The other interfaces' text; none hides the list.
  std::optional<std::string> others;
};

QXManualWiFiRefresh QXRefreshManualWiFi(qrcode::QXQRCodeProvider& provider,
                                        const std::optional<std::string>& defaultAddress,
                                        const framework::foundation::QXLogWriter& log);

}  // namespace app::server_boarding::connect_panes
