/*
 * Makes one blocking Reboot call to logind on a bus connection of its own, closed before
 * returning.
 */
#include "platform/power/restart.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace platform::power {

bool requestRestart(std::string* error) {
  sd_bus* bus = nullptr;
  const int opened = sd_bus_open_system(&bus);
  if (opened < 0) {
    if (error) *error = std::string("no system bus: ") + std::strerror(-opened);
    return false;
  }
  sd_bus_error failure{};
  const int called = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Reboot", &failure, nullptr, "b", 1);
  // Copied before sd_bus_error_free releases the message. A failure without a message falls back
  // to the errno text, and success leaves `error` untouched.
  if (called < 0 && error) *error = failure.message ? failure.message : std::strerror(-called);
  sd_bus_error_free(&failure);
  sd_bus_flush_close_unref(bus);
  return called >= 0;
}

}  // namespace platform::power
