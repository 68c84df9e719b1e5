// Browsing against a stand-in daemon: browse answers taken in by recv_timeout, resolution on the
// resolver thread, the results that come back, the resolve time limit and the browser's end.
#include "tessa_dnssd/os/apple/browse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fake_dns_sd.h"
#include "sorvik_utils/log.h"
#include "tessa_dnssd/browse.h"

namespace tessa_dnssd {
namespace {

using namespace std::chrono_literals;
using browse::BrowseError;
using browse::Service;
using browse::ServiceBrowser;
using browse::ServiceBrowserBuilder;
using browse::ServiceEventType;
using browse::TxtMap;
using os::apple::browse::BrowseOptions;
using testing::FakeDnsSd;
using Clock = std::chrono::steady_clock;

// Each test queues answers on a fake daemon and reads the browser's results on its own thread. The
// order matters: start() sets browse_ref, which announce() dereferences, and resolve_with() has to
// run before the announcement whose resolve it should answer.
class BrowseTest : public ::testing::Test {
 public:  // the case tables below arrange through these
  // Short limits keep unanswered resolves quick: the default resolve limit is 5 s, longer than the
  // roughly 3 s for which next() polls.
  BrowseOptions options() { return {fake, 300ms, 50ms}; }

  ServiceBrowser start(ServiceBrowserBuilder builder = ServiceBrowserBuilder("_tessa._udp")) {
    auto browser = os::apple::browse::browse(builder, options());
    EXPECT_TRUE(browser.has_value());
    // Takes the first browse reference the fake recorded, so a test that calls start() twice needs
    // a new fake in between, as FailuresReachTheConsumer does.
    browse_ref = fake->wait_for_ref(FakeDnsSd::Kind::Browse);
    return std::move(*browser);
  }
  // The default flag announces an added instance; passing 0 announces a removal. The interface
  // index is 1 in both cases.
  void announce(const std::string& name, DNSServiceFlags flags = kDNSServiceFlagsAdd) {
    fake->queue(*browse_ref, FakeDnsSd::browsed(flags, 1, name, "_tessa._udp.", "local."));
  }
  // Every resolve gets these answers.
  void resolve_with(std::vector<FakeDnsSd::Answer> answers) {
    // The hook runs inside the fake's resolve call, before the caller has its handle, so the
    // answers are already waiting at the first read. It holds its own copy of them, and each
    // resolve queues fresh copies.
    fake->on_resolve = [answers](FakeDnsSd& daemon, FakeDnsSd::Ref& ref) {
      for (const auto& answer : answers) daemon.queue(ref, answer);
    };
  }
  // Calls recv_timeout until something other than Timeout comes back (at most ~3 s).
  std::expected<Service, BrowseError> next(ServiceBrowser& browser) {
    // One recv_timeout(50ms) that finds nothing takes about 100 ms, twice its argument, so 30
    // rounds make about 3 s.
    for (int i = 0; i < 30; ++i) {
      auto result = browser.recv_timeout(50ms);
      if (result || result.error().kind != BrowseError::Kind::Timeout) return result;
    }
    return std::unexpected(BrowseError::timeout());
  }

  std::shared_ptr<FakeDnsSd> fake = std::make_shared<FakeDnsSd>();
  // The fake keeps its references after deallocation, so this one can still be inspected once the
  // browser is gone.
  std::shared_ptr<FakeDnsSd::Ref> browse_ref;
};

TEST_F(BrowseTest, PassesTypeAndDomainToTheDaemon) {
  {
    auto browser = start();
    EXPECT_EQ(browse_ref->flags, 0u);
    EXPECT_EQ(browse_ref->interface_index, 0u);
    EXPECT_EQ(browse_ref->regtype, "_tessa._udp");
    // The fake records a null pointer as nullopt and an empty text as "", so this shows that no
    // domain was passed at all.
    EXPECT_EQ(browse_ref->domain, std::nullopt);
    // Has to be compared while the browser lives, because deallocation resets the recorded read_fd
    // to -1.
    EXPECT_EQ(browser.socket(), browse_ref->read_fd);
  }
  EXPECT_TRUE(fake->is_deallocated(*browse_ref));
  auto browser = os::apple::browse::browse(ServiceBrowserBuilder("_tessa._udp").with_domain("example."), options());
  ASSERT_TRUE(browser.has_value());
  // Index 1 is the second browse: the first reference stays recorded although it is deallocated.
  EXPECT_EQ(fake->wait_for_ref(FakeDnsSd::Kind::Browse, 1)->domain, "example.");
}

TEST_F(BrowseTest, RefusedBrowsesAndInvalidTexts) {
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone, it
  // would end after "a".
  const std::string with_nul("a\0b", 3);
  for (auto builder : {ServiceBrowserBuilder(with_nul), ServiceBrowserBuilder("_t._udp").with_domain(with_nul)}) {
    auto result = os::apple::browse::browse(builder, options());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), BrowseError::invalid_string());
  }
  // From here the fake refuses the call before it creates a reference. It is set after the loop so
  // that the errors above can only come from the NUL check.
  fake->browse_result = kDNSServiceErr_Unknown;
  sorvik_utils::log::ScopedCapture logs;
  auto result = os::apple::browse::browse(ServiceBrowserBuilder("_t._udp"), options());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), BrowseError::service_error(kDNSServiceErr_Unknown));
  EXPECT_EQ(logs.count("DNSServiceBrowser error: -65537"), 1u);
}

TEST_F(BrowseTest, DiscoveredInstanceComesBackResolved) {
  // A TXT record is a run of entries, each led by a length byte: "TessaProtocolVersion=1021" has
  // 20 + 1 + 4 = 25 characters, which is 0x19.
  resolve_with({FakeDnsSd::resolved(0, "Desk._tessa._udp.local.", "desk.local.", 44555,
                                    std::string("\x19TessaProtocolVersion=1021"))});
  auto browser = start();
  announce("Desk");
  auto service = next(browser);
  ASSERT_TRUE(service.has_value()) << service.error().display();
  EXPECT_EQ(service->name, "Desk");
  EXPECT_EQ(service->regtype, "_tessa._udp.");
  EXPECT_EQ(service->domain, "local.");
  EXPECT_EQ(service->event_type, ServiceEventType::Added);
  EXPECT_EQ(service->interface_index, 1u);
  EXPECT_EQ(service->hostname, "desk.local.");
  // The fake hands the port over in network byte order, so this also checks the conversion: 44555
  // is 0xAE0B, and left swapped it would read 0x0BAE, or 2990.
  EXPECT_EQ(service->port, 44555);
  EXPECT_EQ(service->txt_record, (TxtMap{{"TessaProtocolVersion", "1021"}}));

  // The resolve has to repeat what the browse answer said, including the trailing dots and the
  // interface index, and not the type text given to the builder.
  auto resolve_ref = fake->wait_for_ref(FakeDnsSd::Kind::Resolve);
  EXPECT_EQ(resolve_ref->name, "Desk");
  EXPECT_EQ(resolve_ref->regtype, "_tessa._udp.");
  EXPECT_EQ(resolve_ref->domain, "local.");
  EXPECT_EQ(resolve_ref->interface_index, 1u);
  // The resolve runs on the resolver thread, so its release is waited for instead of being checked
  // at once.
  EXPECT_TRUE(fake->wait_deallocated(*resolve_ref));
}

TEST_F(BrowseTest, RemovedInstanceIsResolvedLikeAnAddedOne) {
  resolve_with({FakeDnsSd::resolved(0, "Desk._tessa._udp.local.", "desk.local.", 1, "")});
  auto browser = start();
  // Without the Add flag the answer means that the instance went away.
  announce("Desk", 0);
  auto service = next(browser);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->event_type, ServiceEventType::Removed);
  // An empty TXT record comes back as no record at all, not as an empty map.
  EXPECT_EQ(service->txt_record, std::nullopt);
}

TEST_F(BrowseTest, TwoResolveAnswersUseTheFirstWithAWarning) {
  // The MoreComing flag on the first answer announces the second one, so both are read within one
  // resolve. The differing hosts and ports show which of them was used.
  resolve_with({FakeDnsSd::resolved(kDNSServiceFlagsMoreComing, "Desk._tessa._udp.local.", "first.local.", 1, ""),
                FakeDnsSd::resolved(0, "Desk._tessa._udp.local.", "second.local.", 2, "")});
  sorvik_utils::log::ScopedCapture logs;
  auto browser = start();
  announce("Desk");
  auto service = next(browser);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->hostname, "first.local.");
  EXPECT_EQ(service->port, 1);
  EXPECT_EQ(logs.count("We resolved > 1 services, unsupported. using first"), 1u);
}

TEST_F(BrowseTest, ResolveErrorAnswerGivesAServiceWithoutResolution) {
  // Here the error travels as an argument of the callback while process_result itself succeeds.
  // That is only logged, and the instance is still reported with an empty host, port 0 and no TXT
  // record; compare the failing process_result in FailuresReachTheConsumer.
  resolve_with({FakeDnsSd::resolved(0, "", "", 0, "", kDNSServiceErr_Unknown)});
  sorvik_utils::log::ScopedCapture logs;
  auto browser = start();
  announce("Desk");
  auto service = next(browser);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->name, "Desk");
  EXPECT_EQ(service->hostname, "");
  EXPECT_EQ(service->port, 0);
  EXPECT_EQ(service->txt_record, std::nullopt);
  EXPECT_EQ(logs.count("Error resolving service: -65537"), 1u);
}

TEST_F(BrowseTest, FailuresReachTheConsumer) {
  struct Case {
    const char* label;
    // Runs after start(), since the arrangements need the browse_ref of the running browser.
    std::function<void(BrowseTest&)> arrange;
    BrowseError expected;
  };
  const Case cases[] = {
      {"browse error answer",
       [](BrowseTest& t) {
         t.fake->queue(*t.browse_ref, FakeDnsSd::browsed(0, 0, "", "", "", kDNSServiceErr_NoSuchName));
       },
       BrowseError::service_error(kDNSServiceErr_NoSuchName)},
      {"browse answer not UTF-8",
       [](BrowseTest& t) {
         // The byte 0xff cannot occur in valid UTF-8, so the name cannot be converted.
         t.fake->queue(*t.browse_ref, FakeDnsSd::browsed(kDNSServiceFlagsAdd, 1, "\xff", "_t._udp.", "local."));
       },
       BrowseError::internal_invalid_string()},
      {"resolve refused",
       [](BrowseTest& t) {
         // The fake now returns this error from the resolve call itself, before any reference
         // exists, so no callback ever runs.
         t.fake->resolve_result = kDNSServiceErr_Refused;
         t.announce("Desk");
       },
       BrowseError::service_error(kDNSServiceErr_Refused)},
      {"processing a resolve answer fails",
       [](BrowseTest& t) {
         // process_result returns the error and the callback is never called. Unlike an error
         // passed to the callback, this one reaches the consumer.
         t.resolve_with({FakeDnsSd::failing(kDNSServiceErr_BadState)});
         t.announce("Desk");
       },
       BrowseError::service_error(kDNSServiceErr_BadState)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fake for each case: the old one would still hold the previous browse as its first
    // reference, and settings such as resolve_result would carry over.
    fake = std::make_shared<FakeDnsSd>();
    auto browser = start();
    c.arrange(*this);
    const auto before = Clock::now();
    auto result = next(browser);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << result.error().debug();
    // Stays below the roughly 3 s that next() may poll, so an error that arrives only at the end
    // of the polling fails the case.
    EXPECT_LT(Clock::now() - before, 2s);
  }
}

TEST_F(BrowseTest, UnansweredResolveEndsAtItsTimeLimit) {
  os::apple::browse::DiscoveredService found{"Desk", "_tessa._udp.", "local.", 1, ServiceEventType::Added};
  const auto before = Clock::now();
  // Calls resolve directly, without a browser or resolver thread. No on_resolve hook is set, so
  // the reference is created but its descriptor never becomes readable.
  auto answers = found.resolve({fake, 200ms});
  const auto waited = Clock::now() - before;
  ASSERT_FALSE(answers.has_value());
  EXPECT_EQ(answers.error(), BrowseError::resolve_timeout());
  EXPECT_EQ(answers.error().display(), "Timeout waiting for the service to resolve");
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 1s);
  // The resolve has already returned on this thread, so its reference must be released by now and
  // no wait is needed.
  EXPECT_TRUE(fake->is_deallocated(*fake->wait_for_ref(FakeDnsSd::Kind::Resolve)));
  EXPECT_EQ(os::apple::browse::ResolveOptions{}.time_limit, 5s);
}

TEST_F(BrowseTest, UnansweredResolveStillReportsTheInstance) {
  sorvik_utils::log::ScopedCapture logs;
  auto browser = start();
  announce("Desk", 0);  // a vanished instance, which the daemon may never resolve
  auto service = next(browser);
  ASSERT_TRUE(service.has_value()) << service.error().debug();
  EXPECT_EQ(service->name, "Desk");
  EXPECT_EQ(service->event_type, ServiceEventType::Removed);
  EXPECT_EQ(service->hostname, "");
  EXPECT_EQ(service->port, 0);
  // The time limit shows up in the log only; the consumer gets the instance without host or port
  // instead of an error.
  EXPECT_EQ(logs.count("Error resolving: ResolveTimeout"), 1u);
}

TEST_F(BrowseTest, NothingDiscoveredTimesOutAfterTwiceTheWait) {
  auto browser = start();
  const auto before = Clock::now();
  auto result = browser.recv_timeout(100ms);
  const auto waited = Clock::now() - before;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), BrowseError::timeout());
  EXPECT_EQ(result.error().display(), "Timeout waiting for more data");
  // The wait is spent twice when nothing arrives: 100 ms asked for means at least 200 ms elapsed.
  // next() relies on this for its total time.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 1s);
}

TEST_F(BrowseTest, DroppingTheBrowserEndsTheBrowseAndItsResolver) {
  sorvik_utils::log::ScopedCapture logs;
  { auto browser = start(); }
  EXPECT_TRUE(fake->is_deallocated(*browse_ref));
  // The browse reference is released by the time the destructor returns, but the resolver thread
  // may write its last message later, so the log is polled for up to 2 s.
  const auto deadline = Clock::now() + 2s;
  while (logs.count("Resolver channel disconnected, exiting thread as we're likely stopped/dropped") == 0 &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logs.count("Resolver channel disconnected, exiting thread as we're likely stopped/dropped"), 1u);
}

TEST_F(BrowseTest, DescriptorsAbove1023AreWaitedOn) {
  // select() on common platforms handles only descriptors up to 1023. The limit of 1700 leaves
  // room above the floor of 1600 for the descriptors the test opens.
  if (!testing::make_room_for_descriptors(1700)) GTEST_SKIP() << "descriptor limit below 1700";
  // Must be set before start(), because the fake reads the floor when it creates a reference.
  fake->descriptor_floor = 1600;
  resolve_with({FakeDnsSd::resolved(0, "Desk._tessa._udp.local.", "desk.local.", 7, "")});
  auto browser = start();
  EXPECT_GE(browser.socket(), 1600);
  announce("Desk");
  auto service = next(browser);
  ASSERT_TRUE(service.has_value()) << service.error().debug();
  EXPECT_EQ(service->port, 7);
}

TEST(BrowseErrorTest, DisplayAndDebugTexts) {
  struct Case {
    BrowseError error;
    std::string display;
    std::string debug;
  };
  // The message text comes from the standard library and differs between platforms, so the
  // expected texts are built from it.
  const auto reset = std::make_error_code(std::errc::connection_reset);
  const Case cases[] = {
      {BrowseError::invalid_string(), "Invalid string argument, must be C string compatible", "InvalidString"},
      {BrowseError::internal_invalid_string(), "DNSSD API returned invalid UTF-8 string", "InternalInvalidString"},
      {BrowseError::service_error(-65549), "DNSSD Error: -65549", "ServiceError(-65549)"},
      {BrowseError::io_error(reset), "IO Error: " + reset.message(), "IoError(" + reset.message() + ")"},
      {BrowseError::timeout(), "Timeout waiting for more data", "Timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ServiceDebugTest, ReadsLikeTheRecord) {
  os::apple::browse::DiscoveredService found{"Desk", "_t._udp.", "local.", 1, ServiceEventType::Added};
  // The debug text puts interface_index before domain, the reverse of the order in the initializer
  // above.
  EXPECT_EQ(found.debug(),
            "DiscoveredService { name: \"Desk\", regtype: \"_t._udp.\", interface_index: 1, domain: \"local.\", "
            "event_type: Added }");
  os::apple::browse::ResolvedService resolved{"Desk._t._udp.local.", "desk.local.", 9, TxtMap{{"a", "1"}}, {}};
  EXPECT_EQ(resolved.debug(),
            "ResolvedService { full_name: \"Desk._t._udp.local.\", hostname: \"desk.local.\", port: 9, "
            "txt_record: Some({\"a\": \"1\"}) }");
}

TEST(SocketAddrsTest, NumericHostGivesItsAddress) {
  Service service;
  // A numeric host needs no name lookup, so exactly one address can be expected on any machine.
  service.hostname = "127.0.0.1";
  service.port = 44555;
  auto addresses = service.to_socket_addrs();
  ASSERT_TRUE(addresses.has_value()) << addresses.error().display();
  ASSERT_EQ(addresses->size(), 1u);
  EXPECT_EQ(addresses->front().ip(), "127.0.0.1");
  EXPECT_EQ(addresses->front().port(), 44555);
  // This is the state a service is in after a failed or timed-out resolve; asking for its
  // addresses gives an error, not an empty list.
  service.hostname = "";  // never resolved
  auto missing = service.to_socket_addrs();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, BrowseError::Kind::IoError);
}

}  // namespace
}  // namespace tessa_dnssd
