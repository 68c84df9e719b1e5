// The machine's current Wi-Fi interface: its name, the network it has joined and its transmit
// rate. Every call asks the system afresh. Safe to call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform::corewlan {

class WifiClient {
 public:
  virtual ~WifiClient() = default;
  // The default Wi-Fi interface's name; nothing when the machine has none.
  virtual std::optional<std::string> interface_name() = 0;
  // The joined network's name; nothing without an interface or a joined network.
  virtual std::optional<std::string> ssid() = 0;
  // Megabits per second; 0 without an interface or a link.
  virtual double transmit_rate() = 0;
};

// nl80211 on the first wireless interface listed in /sys/class/net.
std::shared_ptr<WifiClient> shared_wifi_client();

// A client answering from stored values, for tests.
class FixedWifiClient final : public WifiClient {
 public:
  FixedWifiClient(std::optional<std::string> name, std::optional<std::string> ssid, double rate)
      : name_(std::move(name)), ssid_(std::move(ssid)), rate_(rate) {}
  std::optional<std::string> interface_name() override { return name_; }
  std::optional<std::string> ssid() override { return name_ ? ssid_ : std::nullopt; }
  double transmit_rate() override { return name_ ? rate_ : 0.0; }

 private:
  std::optional<std::string> name_, ssid_;
  double rate_;
};

}  // namespace platform::corewlan
