/*
 * Pairs the online displays with their registry services, reads and sets brightness through those
 * services, and saves the levels so they can be put back. Saving and restoring each list the
 * displays afresh, so a stored level finds its display by name and ID and not by object. The
 * manager completes its environment once and shares it with the monitors it creates, which
 * therefore use the same parameters and log. A delayed restore posts a copy of the manager to the
 * main queue, where the immediate restore then runs.
 */
#include "app/libs/MonitorManagement/qx_monitor.h"

#include <fmt/format.h>

#include <functional>

namespace app::monitor_management {

namespace cg = platform::coregraphics;
using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;

namespace {

std::string nameText(const std::optional<std::string>& name) { return name.value_or("(null)"); }

// Fills only the fields left empty, so a caller can replace one service and keep the defaults for
// the others. The result is const because it is shared by several objects.
std::shared_ptr<const QXMonitorEnvironment> complete(QXMonitorEnvironment e) {
  if (!e.displays) e.displays = cg::system_display_list();
  if (!e.parameters) e.parameters = std::make_shared<const platform::iokit::DisplayParameters>();
  if (!e.mainQueue) e.mainQueue = platform::dispatch::main_queue();
  return std::make_shared<const QXMonitorEnvironment>(std::move(e));
}

}  // namespace

// A monitor created without an environment gets a default one of its own.
QXMonitor::QXMonitor(std::optional<std::string> displayName, std::uint32_t displayID, std::uint32_t servicePort,
                     std::shared_ptr<const QXMonitorEnvironment> environment)
    : displayName_(std::move(displayName)),
      displayID_(displayID),
      servicePort_(servicePort),
      environment_(environment ? std::move(environment) : complete({})) {}

std::optional<float> QXMonitor::currentBrightness() const {
  const auto value = environment_->parameters->getFloatParameter(servicePort_, platform::iokit::kIODisplayBrightnessKey);
  if (!value) {
    QXLogWriter(environment_->log)
        .write(QXLogLevel::Error, fmt::format("Error reading brightness of monitor {}: {}", nameText(displayName_), value.error()));
    return std::nullopt;
  }
  return *value;
}

// False means that the call returned a status other than success; the status is logged here, so
// callers need not report it again.
bool QXMonitor::setBrightness(float brightness) const {
  const std::int32_t status =
      environment_->parameters->setFloatParameter(servicePort_, platform::iokit::kIODisplayBrightnessKey, brightness);
  if (status != platform::iokit::kIOReturnSuccess) {
    QXLogWriter(environment_->log)
        .write(QXLogLevel::Error, fmt::format("Error setting brightness for monitor {}: {}", nameText(displayName_), status));
    return false;
  }
  return true;
}

// Uses the same two fields as operator==. The service port must stay out of both, or a monitor
// listed later with another port would miss its stored level. A missing name hashes like an empty
// one, and equality still tells them apart.
std::size_t QXMonitorHash::operator()(const QXMonitor& m) const {
  return std::hash<std::string>()(m.displayName().value_or("")) * 31 + m.displayID();
}

// Created at the first call and never deleted, so it remains usable while other static objects are
// being destroyed.
QXMonitorManager& QXMonitorManager::shared() {
  static QXMonitorManager* manager = new QXMonitorManager();
  return *manager;
}

// log_ reads the completed environment_, which works because the class declares environment_
// first.
QXMonitorManager::QXMonitorManager(QXMonitorEnvironment environment)
    : environment_(complete(std::move(environment))), log_(environment_->log) {}

std::uint32_t QXMonitorManager::IOServicePortFromCGDisplayID(std::uint32_t displayID, cg::DisplayList& list,
                                                             const std::vector<platform::iokit::DisplayRegistryEntry>& registry) {
  const std::int64_t vendor = list.vendor_number(displayID), product = list.model_number(displayID),
                     serial = list.serial_number(displayID);
  // The first match wins, so the order of the registry decides between entries with equal numbers.
  for (const auto& entry : registry) {
    // An entry without a vendor or product cannot be matched, and the comparison below
    // dereferences both.
    if (!entry.vendorID || !entry.productID) continue;
    // An entry without a serial stands for serial 0.
    if (*entry.vendorID == vendor && *entry.productID == product && entry.serialNumber.value_or(0) == serial) {
      return entry.service;
    }
  }
  return 0;
}

std::optional<std::vector<QXMonitor>> QXMonitorManager::allMonitors() const {
  cg::DisplayList& list = *environment_->displays;
  if (list.connection_error()) {
    log_.write(QXLogLevel::Error, "CGGetOnlineDisplayList() failed to get display count");
    return std::nullopt;
  }
  // Read once per call, so all the displays are matched against the same state of the registry.
  const auto registry = platform::iokit::display_registry(list);
  std::vector<QXMonitor> out;
  for (const auto& screen : list.screens()) {
    if (!screen.id) continue;
    // Counts the monitors collected, so screens skipped for having no ID do not use up the limit.
    if (out.size() == 64) break;
    const std::uint32_t service = IOServicePortFromCGDisplayID(*screen.id, list, registry);
    std::optional<std::string> name;
    for (const auto& entry : registry) {
      // Service 0 means that no entry matched, so an entry whose own service is 0 must not lend
      // its name.
      if (service != 0 && entry.service == service) name = entry.productName;
    }
    // A display without a match is still listed, with port 0 and no name.
    out.emplace_back(std::move(name), *screen.id, service, environment_);
  }
  return out;
}

// None means the displays could not be listed; an empty snapshot means that no brightness could be
// read.
std::optional<QXMonitorBrightnessSnapshot> QXMonitorManager::monitorBrightnessSnapshot() const {
  const auto monitors = allMonitors();
  if (!monitors) return std::nullopt;
  QXMonitorBrightnessSnapshot snapshot;
  for (const auto& m : *monitors) {
    if (auto b = m.currentBrightness()) snapshot.emplace(m, *b);
  }
  return snapshot;
}

void QXMonitorManager::restoreMonitorBrightnessSnapshot(const QXMonitorBrightnessSnapshot& snapshot) const {
  const auto monitors = allMonitors();
  if (!monitors) return;
  for (const auto& m : *monitors) {
    const auto stored = snapshot.find(m);
    // A display connected since the snapshot has no stored level and is left alone. One that has
    // gone is never reached, because the loop runs over the present displays.
    if (stored == snapshot.end()) continue;
    // An unreadable brightness is an empty optional and equals no number, so setting the level is
    // still attempted.
    if (m.currentBrightness() == stored->second) {
      log_.write(QXLogLevel::Info, fmt::format("NOT restoring brightness for {} because it is already set correctly",
                                               nameText(m.displayName())));
      continue;
    }
    log_.write(QXLogLevel::Info, fmt::format("Restoring brightness level of {} for {}", stored->second, nameText(m.displayName())));
    // The result is not needed: a failure is logged inside, and the loop goes on to the next
    // monitor.
    m.setBrightness(stored->second);
  }
}

// The displays are listed when the task runs, not when it is posted, so one that returns during
// the delay is restored as well. Fractions finer than the queue's duration unit are cut off.
void QXMonitorManager::restoreMonitorBrightnessSnapshot(QXMonitorBrightnessSnapshot snapshot,
                                                        std::chrono::duration<double> delay) const {
  (void)environment_->mainQueue->postAfter(std::chrono::duration_cast<platform::dispatch::Duration>(delay),
                                     [manager = *this, snapshot = std::move(snapshot)] {
                                       // A copy: the task may outlive this manager.
                                       manager.restoreMonitorBrightnessSnapshot(snapshot);
                                     });
}

}  // namespace app::monitor_management
