/*
 * Copies the state of the internal power source into the runtime system's battery node, once at
 * the start and again after each power-source notice. The base class owns the registration and the
 * queries over the source list, and the side template decides which keys of the node are written.
 * Control runs from create() through start() to the overridden readPowerInformation(), and later
 * from the notice callback to that same override. Each query asks the environment for a new copy
 * of the sources, so no power state is cached between reads.
 */
#include "app/libs/Battery/Server/qx_mac_battery_observer.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_battery_system.h"
#include "platform/dispatch/main_queue.h"

namespace app::battery {
namespace {

using framework::foundation::QXLogLevel;
using platform::iokit::power_sources::kPowerSourceStateAC;
using platform::iokit::power_sources::kTransportTypeInternal;

}  // namespace

QXMacBatteryObserver::QXMacBatteryObserver(std::shared_ptr<runtime_system::TRBatterySystem> node,
                                           QXBatteryObserverEnvironment environment)
    : node_(std::move(node)), environment_(std::move(environment)), log_(environment_.log) {}

QXMacBatteryObserver::~QXMacBatteryObserver() = default;

void QXMacBatteryObserver::start() {
  // Without a registration function the observer still works, but it reads just once, below.
  if (environment_.registerNotifications) {
    // The callback ends up with the notices this object owns, so a strong pointer in it could keep
    // the observer alive for good. weak_from_this() also needs an existing shared_ptr owner, which
    // is why this cannot run in the constructor.
    std::weak_ptr<QXMacBatteryObserver> weak = weak_from_this();
    runLoop_ = environment_.registerNotifications([weak] {
      if (auto self = weak.lock()) self->readPowerInformation();
    });
  }
  // Reading after registering means that a change just before the registration is still picked up
  // here.
  readPowerInformation();
}

// Reached only when a subclass does not override it; it logs an error and leaves the node
// untouched.
void QXMacBatteryObserver::readPowerInformation() {
  log_.write(QXLogLevel::Error,
             "ABSTRACT SHOULD NOT GET HERE: use either QXMacClientBatteryObserver or QXMacServerBatteryObserver");
}

bool QXMacBatteryObserver::isBatteryPresent() const {
  for (const auto& source : environment_.copyPowerSources()) {
    if (source.transportType == kTransportTypeInternal) return true;
  }
  return false;
}

bool QXMacBatteryObserver::isACPowered() const {
  for (const auto& source : environment_.copyPowerSources()) {
    // Both conditions must hold for the same source, so an external device on AC power does not
    // count.
    if (source.transportType == kTransportTypeInternal && source.powerSourceState == kPowerSourceStateAC) return true;
  }
  return false;
}

// Every internal source overwrites the level, so the last one wins: capacities 80 and then 30 give
// 30. With no internal source the result is 0.
std::int32_t QXMacBatteryObserver::currentBatteryPowerLevel() const {
  std::int32_t level = 0;
  for (const auto& source : environment_.copyPowerSources()) {
    if (source.transportType == kTransportTypeInternal) level = static_cast<std::int32_t>(source.currentCapacity);
  }
  return level;
}

std::string QXMacBatteryObserver::description() const {
  return fmt::format("<{}:{} AC:{} Battery:{} ({}%)>", className(), static_cast<const void*>(this),
                     isACPowered() ? 1 : 0, isBatteryPresent() ? 1 : 0, currentBatteryPowerLevel());
}

template <QXBatterySide Side>
void QXMacSideBatteryObserver<Side>::readPowerInformation() {
  if (!node_) return;
  const bool charging = isACPowered();
  const bool usesBattery = isBatteryPresent();
  // A negative capacity is no level: stored as 0 rather than wrapped to a huge unsigned value.
  const std::int32_t level = currentBatteryPowerLevel();
  const std::uint64_t stored = level > 0 ? static_cast<std::uint64_t>(level) : 0;
  if constexpr (Side == QXBatterySide::Server) {
    node_->setServerBatteryCharging(charging);
    node_->setServerUsesBattery(usesBattery);
    node_->setServerBatteryLevel(stored);
  } else {
    node_->setClientBatteryCharging(charging);
    node_->setClientUsesBattery(usesBattery);
    node_->setClientBatteryLevel(stored);
  }
}

template <QXBatterySide Side>
const char* QXMacSideBatteryObserver<Side>::className() const {
  return Side == QXBatterySide::Server ? "QXMacServerBatteryObserver" : "QXMacClientBatteryObserver";
}

template <QXBatterySide Side>
std::shared_ptr<QXMacSideBatteryObserver<Side>> QXMacSideBatteryObserver<Side>::create(
    std::shared_ptr<runtime_system::TRBatterySystem> node, QXBatteryObserverEnvironment environment) {
  // The object must belong to a shared_ptr before start() asks for a weak pointer to it, and it
  // must be fully built for the virtual read to reach this class.
  auto observer = std::make_shared<QXMacSideBatteryObserver>(std::move(node), std::move(environment));
  observer->start();
  return observer;
}

// The template's members are defined in this source file and the header declares both variants
// extern, so other files link against these two instantiations. A further side would need its own
// line here and in the header.
template class QXMacSideBatteryObserver<QXBatterySide::Server>;
template class QXMacSideBatteryObserver<QXBatterySide::Client>;

QXBatteryObserverEnvironment QXSystemBatteryObserverEnvironment() {
  QXBatteryObserverEnvironment environment;
  environment.registerNotifications =
      [](std::function<void()> changed) -> std::unique_ptr<platform::iokit::power_sources::PowerSourceNotifications> {
    auto notices = platform::iokit::power_sources::notifyPowerSourceChanges(platform::dispatch::main_queue(),
                                                                            std::move(changed));
    // On success the notices move out to the observer, which keeps them for its lifetime. On
    // failure the null result leaves the observer with its first reading.
    if (notices) return std::move(*notices);
    framework::foundation::QXLogWriter().write(QXLogLevel::Warn,
                                               "No power-source notices (" + notices.error() + "): read once");
    return nullptr;
  };
  return environment;
}

}  // namespace app::battery
