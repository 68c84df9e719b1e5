// The restart request against a logind of the test's own on a private bus daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/power/restart.h"
#include "platform/power/tests/private_bus.h"

namespace platform::power {
namespace {

// Answers Manager.Reboot, keeping the interactive flag it was given, or refuses it.
class RebootingLogind : public BusPeer {
 public:
  // The object and the name are set up before run() starts the serving thread, so the connection
  // is used by one thread at a time and a request made after construction finds logind's name
  // taken.
  RebootingLogind(const std::string& address, bool refuse) : BusPeer(address), refuse_(refuse) {
    if (!connected()) return;
    sd_bus_add_object(bus_, nullptr, "/org/freedesktop/login1", &onCall, this);
    sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
    run();
  }
  // The serving thread must end before lock_ and interactive_ are destroyed, as onCall uses both;
  // the base destructor would stop it too late.
  ~RebootingLogind() override { stop(); }
  // Empty until a Reboot call has come in, which tells "never asked" from "asked without the
  // flag".
  std::optional<bool> interactive() {
    std::lock_guard guard(lock_);
    return interactive_;
  }

 private:
  static int onCall(sd_bus_message* message, void* self, sd_bus_error* error) {
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Reboot")) return 0;
    int flag = 0;
    sd_bus_message_read(message, "b", &flag);
    auto* fake = static_cast<RebootingLogind*>(self);
    {
      std::lock_guard guard(fake->lock_);
      fake->interactive_ = flag != 0;
    }
    // The negative result makes sd-bus answer with this error. The flag was stored above, so a
    // refused call can be checked as well.
    if (fake->refuse_) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Not allowed");
    return sd_bus_reply_method_return(message, "");
  }

  bool refuse_;
  std::mutex lock_;
  std::optional<bool> interactive_;
};

TEST(RestartTest, ReachesRebootWithInteractiveAuthorization) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  // With refuse false the request succeeds and `error` stays empty; with true it fails and `error`
  // is the D-Bus message "Not allowed", not an errno text. The fake goes at the end of each round,
  // which frees the name for the next.
  for (const bool refuse : {false, true}) {
    RebootingLogind logind(bus.address(), refuse);
    std::string error;
    EXPECT_EQ(requestRestart(&error), !refuse);
    EXPECT_EQ(logind.interactive(), std::optional<bool>(true));
    EXPECT_EQ(error, refuse ? "Not allowed" : "");
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(RestartTest, WithoutLogindItFailsWithAReason) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  std::string error;
  // The daemon runs, so the bus opens and it is the Reboot call itself that fails, for want of an
  // owner of the name.
  EXPECT_FALSE(requestRestart(&error));
  EXPECT_FALSE(error.empty());
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace platform::power
