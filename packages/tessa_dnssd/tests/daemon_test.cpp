// Against the real avahi-daemon (loopback only) and its independent clients: what we register is
// what avahi-browse sees, it goes away with its handle, and what avahi-publish advertises our
// browser finds and resolves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "avahi_daemon.h"
#include "tessa_dnssd/browse.h"
#include "tessa_dnssd/os/apple/browse.h"
#include "tessa_dnssd/register.h"

namespace tessa_dnssd {
namespace {

using namespace std::chrono_literals;
using browse::Service;
using browse::ServiceBrowser;
using browse::ServiceBrowserBuilder;
using browse::ServiceEventType;
using browse::TxtMap;
using register_::DNSServiceBuilder;
using testing::avahi_browse_names;
using testing::avahi_browse_resolved;
using testing::BrowsedInstance;
using Clock = std::chrono::steady_clock;

// Compares whole entries, so "key=value" must match in full.
bool has(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// avahi-browse until an instance named `name` shows up resolved (the daemon may take a moment to
// finish probing a new name).
std::optional<BrowsedInstance> seen_by_avahi_browse(const std::string& type, const std::string& name) {
  // The deadline is checked only between runs of avahi-browse, so the last run may end after the 5
  // s.
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    // An empty name accepts the first resolved instance, which is only meaningful with a service
    // type that nothing else uses.
    for (const auto& instance : avahi_browse_resolved(type))
      if (name.empty() || instance.name == name) return instance;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// Our browser's results until one for `name` with `event` arrives.
std::optional<Service> browse_until(ServiceBrowser& browser, const std::string& name, ServiceEventType event) {
  const auto deadline = Clock::now() + 5s;
  // No sleep is needed here, as recv_timeout does the waiting when nothing has arrived. Timeouts
  // and other errors are skipped until the deadline.
  while (Clock::now() < deadline) {
    auto result = browser.recv_timeout(100ms);
    // Results for another name or event are consumed and lost, so a test has to ask for events in
    // the order in which they happen: Added before Removed.
    if (result && result->name == name && result->event_type == event) return *result;
  }
  return std::nullopt;
}

TEST(DaemonTest, AvahiBrowseSeesTheRegistrationExactlyAsGiven) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const auto type = testing::unique_service_type();
  const auto name = testing::unique_name("TessaDesk");
  // The handle has to stay in scope until avahi-browse has run, because releasing it withdraws the
  // registration.
  auto handle = DNSServiceBuilder(type, 44555)
                    .with_name(name)
                    .with_key_value("TessaProtocolVersion", "1021")
                    .with_key_value("TessaLegacyCompat", "1")
                    .register_();
  ASSERT_TRUE(handle.has_value()) << handle.error().display();

  auto instance = seen_by_avahi_browse(type, name);
  ASSERT_TRUE(instance) << "avahi-browse did not list " << name;
  EXPECT_EQ(instance->interface, "lo");
  EXPECT_EQ(instance->address, "127.0.0.1");
  EXPECT_EQ(instance->port, 44555);
  // The count together with the two lookups pins the exact set of entries without depending on
  // their order.
  EXPECT_EQ(instance->txt.size(), 2u);
  EXPECT_TRUE(has(instance->txt, "TessaProtocolVersion=1021"));
  EXPECT_TRUE(has(instance->txt, "TessaLegacyCompat=1"));
}

TEST(DaemonTest, RegistrationIsGoneFromAvahiBrowseAfterItsHandleIsReleased) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const auto type = testing::unique_service_type();
  const auto name = testing::unique_name("TessaGone");
  {
    auto handle = DNSServiceBuilder(type, 44554).with_name(name).register_();
    ASSERT_TRUE(handle.has_value()) << handle.error().display();
    // The instance must be seen first; otherwise its absence below would prove nothing.
    ASSERT_TRUE(seen_by_avahi_browse(type, name));
  }
  const auto deadline = Clock::now() + 5s;
  // Starts as true so that avahi-browse runs at least once; only a run that no longer lists the
  // name ends the loop early.
  bool listed = true;
  while (listed && Clock::now() < deadline) {
    // Uses the listing that includes unresolved instances: a name that is still advertised but no
    // longer resolves would be missing from the resolved one and pass as gone.
    listed = has(avahi_browse_names(type), name);
    if (listed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(listed) << name << " is still advertised";
}

TEST(DaemonTest, WithoutANameTheDaemonChoosesOne) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const auto type = testing::unique_service_type();
  auto handle = DNSServiceBuilder(type, 4100).register_();
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  // The chosen name is unknown here, so any instance will do; the type is unique to this test,
  // which makes that instance ours.
  auto instance = seen_by_avahi_browse(type, "");
  ASSERT_TRUE(instance);
  EXPECT_FALSE(instance->name.empty());
  EXPECT_EQ(instance->port, 4100);
}

TEST(DaemonTest, OverLongTxtEntryIsLeftOutAndTheRestAdvertised) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const auto type = testing::unique_service_type();
  const auto name = testing::unique_name("TessaTxt");
  auto handle = DNSServiceBuilder(type, 4101)
                    .with_name(name)
                    .with_key_value("long", std::string(300, 'x'))
                    .with_key_value("ok", "1")
                    .register_();
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  auto instance = seen_by_avahi_browse(type, name);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->txt, std::vector<std::string>{"ok=1"});
}

TEST(DaemonTest, OurBrowserFindsAndResolvesAnAvahiPublishService) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const auto type = testing::unique_service_type();
  const auto name = testing::unique_name("TessaPub");
  // Browsing starts before the publisher, so the instance has to be noticed while the browse is
  // already running.
  auto browser = ServiceBrowserBuilder(type).browse();
  ASSERT_TRUE(browser.has_value()) << browser.error().display();
  // After the port come three TXT entries: one with a value, one without "=", and one with an
  // empty value.
  testing::ChildProcess publisher({"avahi-publish", "-s", name, type, "4242", "k=v", "flag", "empty="});

  auto service = browse_until(*browser, name, ServiceEventType::Added);
  ASSERT_TRUE(service) << "our browser did not find " << name;
  // The type comes back in the daemon's form, with a trailing dot that the builder's text lacks.
  EXPECT_EQ(service->regtype, type + ".");
  EXPECT_EQ(service->domain, "local.");
  EXPECT_TRUE(service->interface_index.has_value());
  EXPECT_FALSE(service->hostname.empty());
  EXPECT_EQ(service->port, 4242);
  // The entry without "=" is expected with its key as its value, and "empty=" is expected to be
  // absent, so three published entries give two in the map.
  EXPECT_EQ(service->txt_record, (TxtMap{{"k", "v"}, {"flag", "flag"}}));

  auto addresses = service->to_socket_addrs();
  ASSERT_TRUE(addresses.has_value()) << addresses.error().display();
  ASSERT_FALSE(addresses->empty());
  // The host name may resolve to further addresses, so it is enough that one of them is the
  // loopback address with the right port.
  EXPECT_TRUE(std::any_of(addresses->begin(), addresses->end(),
                          [](const auto& a) { return a.ip() == "127.0.0.1" && a.port() == 4242; }));
}

TEST(DaemonTest, OurBrowserSeesOurRegistrationComeAndGo) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const auto type = testing::unique_service_type();
  const auto name = testing::unique_name("TessaLoop");
  // No fake library is passed, so the calls go to the real daemon. The short limits matter for the
  // removal below: the default resolve limit of 5 s would use up all the time browse_until allows.
  auto browser = os::apple::browse::browse(ServiceBrowserBuilder(type).with_domain("local."),
                                           {nullptr, 300ms, 250ms});
  ASSERT_TRUE(browser.has_value()) << browser.error().display();
  {
    auto handle = DNSServiceBuilder(type, 44555).with_name(name).with_key_value("TessaProtocolVersion", "1021").register_();
    ASSERT_TRUE(handle.has_value()) << handle.error().display();
    // Waiting for the Added event inside the block keeps the handle alive until the browser has
    // seen and resolved the instance; leaving the block then triggers the removal.
    auto added = browse_until(*browser, name, ServiceEventType::Added);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->port, 44555);
    EXPECT_EQ(added->txt_record, (TxtMap{{"TessaProtocolVersion", "1021"}}));
  }
  // A vanished instance no longer resolves: it comes back without host once the resolve gives up.
  auto removed = browse_until(*browser, name, ServiceEventType::Removed);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->hostname, "");
}

}  // namespace
}  // namespace tessa_dnssd
