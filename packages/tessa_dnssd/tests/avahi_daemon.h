// Helpers for the tests that talk to a real avahi-daemon. They run only against the loopback-only
// daemon that scripts/with-test-services.sh starts (it exports SORVIK_TEST_AVAHI=loopback), so a
// test never advertises on a real network through some other daemon.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tessa_dnssd::testing {

// Empty when the loopback daemon answers; otherwise why the test is skipped.
std::string loopback_daemon_unavailable();

#define TESSA_REQUIRE_LOOPBACK_DAEMON()                                                  \
  do {                                                                                   \
    if (auto why = ::tessa_dnssd::testing::loopback_daemon_unavailable(); !why.empty()) \
      GTEST_SKIP() << why;                                                               \
  } while (0)

// A service type no other test uses: "_t" and 8 random hex digits, then "._udp".
std::string unique_service_type();
std::string unique_name(const std::string& prefix);

// One resolved line of `avahi-browse -rpt`.
struct BrowsedInstance {
  std::string interface;
  std::string name;
  std::string host;
  std::string address;
  int port = 0;
  std::vector<std::string> txt;  // "key=value" as avahi-browse prints them, unquoted
};

// Runs `avahi-browse -rpt <type>` (with -r: resolved instances only) and parses its output.
std::vector<BrowsedInstance> avahi_browse_resolved(const std::string& type);
// Instance names that `avahi-browse -pt <type>` lists, resolved or not.
std::vector<std::string> avahi_browse_names(const std::string& type);

// A child process started here and ended (SIGTERM, then reaped) when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace tessa_dnssd::testing
