// Battery/Server: this computer's battery for the tablet. While a client is connected a
// QXMacServerBatteryObserver reads the internal power source at creation and after every
// power-source notice and writes, in this order, "battery.server_battery_charging" (on AC power,
// not "charging"), "battery.server_uses_battery" and "battery.server_battery_level". Released, it
// writes nothing more. The client variant writes the client keys. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/iokit/power_sources/power_sources.h"

namespace app::runtime_system {
class TRBatterySystem;
}

namespace app::battery {

struct QXBatteryObserverEnvironment {
  // A fresh copy of the power-source information.
  std::function<std::vector<platform::iokit::power_sources::PowerSourceDescription>()> copyPowerSources =
      [] { return platform::iokit::power_sources::copyPowerSources(); };
  // Starts the notices; `changed` runs on the main queue. Null when none can be had.
  std::function<std::unique_ptr<platform::iokit::power_sources::PowerSourceNotifications>(std::function<void()>)>
      registerNotifications;
  framework::foundation::QXLogSink log;
};

class QXMacBatteryObserver : public std::enable_shared_from_this<QXMacBatteryObserver> {
 public:
  virtual ~QXMacBatteryObserver();
  QXMacBatteryObserver(const QXMacBatteryObserver&) = delete;
  QXMacBatteryObserver& operator=(const QXMacBatteryObserver&) = delete;

  // "<class:address AC:n Battery:n (n%)>".
  std::string description() const;

 protected:
  QXMacBatteryObserver(std::shared_ptr<runtime_system::TRBatterySystem> node, QXBatteryObserverEnvironment environment);
  // Registers for the notices, then reads once; what every maker calls after construction.
  void start();
  virtual void readPowerInformation();
  virtual const char* className() const { return "QXMacBatteryObserver"; }

  bool isBatteryPresent() const;
  bool isACPowered() const;
  std::int32_t currentBatteryPowerLevel() const;

  std::shared_ptr<runtime_system::TRBatterySystem> node_;
  QXBatteryObserverEnvironment environment_;
  framework::foundation::QXLogWriter log_;

 private:
  std::unique_ptr<platform::iokit::power_sources::PowerSourceNotifications> runLoop_;
};

enum class QXBatterySide { Server, Client };

// The two variants: each writes one side's keys, in the same order.
template <QXBatterySide Side>
class QXMacSideBatteryObserver final : public QXMacBatteryObserver {
 public:
  static std::shared_ptr<QXMacSideBatteryObserver> create(std::shared_ptr<runtime_system::TRBatterySystem> node,
                                                          QXBatteryObserverEnvironment environment);
  QXMacSideBatteryObserver(std::shared_ptr<runtime_system::TRBatterySystem> node,
                           QXBatteryObserverEnvironment environment)
      : QXMacBatteryObserver(std::move(node), std::move(environment)) {}

 protected:
  void readPowerInformation() override;
  const char* className() const override;
};
using QXMacServerBatteryObserver = QXMacSideBatteryObserver<QXBatterySide::Server>;
using QXMacClientBatteryObserver = QXMacSideBatteryObserver<QXBatterySide::Client>;
extern template class QXMacSideBatteryObserver<QXBatterySide::Server>;
extern template class QXMacSideBatteryObserver<QXBatterySide::Client>;

// The program's notices: libudev on the main queue; a Warn line and none when unavailable.
QXBatteryObserverEnvironment QXSystemBatteryObserverEnvironment();

}  // namespace app::battery
