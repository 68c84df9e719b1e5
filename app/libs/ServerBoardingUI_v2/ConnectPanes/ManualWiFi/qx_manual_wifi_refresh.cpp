/*
 * Works out the content of one refresh without touching a widget. QXDefaultIPv4Address() asks the
 * networks library for an address, and QXRefreshManualWiFi() combines it with what the provider
 * reports after a reload, choosing one main interface and listing the rest as text.
 */
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/ManualWiFi/qx_manual_wifi_refresh.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "framework/Runtime/qx_sorvik_core_result.h"

namespace app::server_boarding::connect_panes {
namespace {

using framework::foundation::QXLogLevel;
using Interfaces = std::map<std::string, std::string>;

const std::array<std::string, 4> kNoNumbers{"-", "-", "-", "-"};

std::string describe(const Interfaces& interfaces) {
  std::string text = "{";
  for (const auto& [name, address] : interfaces) text += fmt::format(" {} = {};", name, address);
  return text + " }";
}

// Missing parts stay empty and extra ones are dropped: "10.0" gives "10", "0", "", "" and
// "1.2.3.4.5" loses its "5". The test on start keeps substr() within range.
std::array<std::string, 4> numbersOf(const std::string& address) {
  std::array<std::string, 4> numbers{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < numbers.size() && start <= address.size(); ++i) {
    const std::size_t dot = address.find('.', start);
    numbers[i] = address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

}  // namespace

std::optional<std::string> QXDefaultIPv4Address(const QXNetworksFunctions& functions) {
  // Starts empty, so the release below gets defined values even if the call fills in nothing.
  networks_ipv4_addresses_t list{nullptr, 0};
  const framework::runtime::QXSorvikCoreResult result(functions.default_ipv4_addresses(&list),
                                                      {functions.string_free});
  std::optional<std::string> address;
  if (result.isSuccess() && list.addresses != nullptr && list.count > 0) {
    const auto& octets = list.addresses[0].octets;
    address = fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
  }
  // Released before a panic is raised, so the raise loses nothing.
  functions.ipv4_addresses_free(list);
  result.raiseIfPanic();
  return address;
}

QXManualWiFiRefresh QXRefreshManualWiFi(qrcode::QXQRCodeProvider& provider,
                                        const std::optional<std::string>& defaultAddress,
                                        const framework::foundation::QXLogWriter& log) {
  QXManualWiFiRefresh shown;
  provider.reload();
  const Interfaces names = provider.interfaceNames();
  // Leaves showCode false and the interface name empty, so the fields turn to dashes while the
  // rest is not replaced.
  if (auto error = provider.errorString()) {
    shown.errorMessage = std::move(error);
    shown.fields = kNoNumbers;
    return shown;
  }
  shown.showCode = true;
  shown.image = provider.image();
  shown.payload = provider.payloadString();

  const auto main = provider.mainInterface();
  const Interfaces all = provider.ipv4Interfaces();
  log.write(QXLogLevel::Info, fmt::format("ipv4Dict: {}", main ? describe({*main}) : std::string("(null)")));
  log.write(QXLogLevel::Info, fmt::format("allInterfacesDict: {}", describe(all)));
  std::optional<std::string> mainName = main ? std::optional(main->first) : std::nullopt;
  Interfaces others = all;
  if (defaultAddress) {
    // The default address outranks the provider's main interface: the name is looked up again by
    // address. If en0 and en1 both hold it, en0 gives the name and both leave the others.
    mainName.reset();
    for (auto it = others.begin(); it != others.end();) {
      if (it->second != *defaultAddress) {
        ++it;
        continue;
      }
      if (!mainName) mainName = it->first;
      it = others.erase(it);
    }
  } else if (mainName) {
    others.erase(*mainName);
  }

  const std::optional<std::string> address = defaultAddress ? defaultAddress
                                             : main         ? std::optional(main->second)
                                                            : std::nullopt;
  if (!address) {
    shown.interfaceName = "-";
    shown.fields = kNoNumbers;
  } else {
    // Empty when no interface holds the default address; the four numbers are shown all the same.
    shown.interfaceName = mainName.value_or("");
    shown.fields = numbersOf(*address);
  }

  if (!others.empty()) {
    std::string text;
    for (const auto& [name, otherAddress] : others) {
      const auto display = names.find(name);
      text += fmt::format("{} ({}), \n", otherAddress, display != names.end() ? display->second : name);
    }
    // Each entry ends in three characters, and others is not empty here, so the size can't go
    // below zero.
    text.resize(text.size() - 3);  // the last ", \n"
    shown.others = std::move(text);
  }
  return shown;
}

}  // namespace app::server_boarding::connect_panes
