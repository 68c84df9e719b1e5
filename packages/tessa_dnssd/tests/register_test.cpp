// Registration against a stand-in daemon: what reaches DNSServiceRegister, the first-answer wait
// and its failures, and the thread that withdraws the service.
#include "tessa_dnssd/os/apple/register.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fake_dns_sd.h"
#include "sorvik_utils/log.h"
#include "tessa_dnssd/os/apple/txt.h"
#include "tessa_dnssd/register.h"

namespace tessa_dnssd {
namespace {

using namespace std::chrono_literals;
using os::apple::register_::register_service;
using os::apple::register_::RegisterOptions;
using register_::DNSServiceBuilder;
using register_::RegistrationError;
using testing::FakeDnsSd;
using Clock = std::chrono::steady_clock;

// GoogleTest builds a new fixture object for each test, so the registrations and callbacks held by
// one fake never show up in another test.
class RegisterTest : public ::testing::Test {
 protected:
  // The braces fill the options in order: the daemon to call, the longest wait for the first
  // answer, and the poll period. Two seconds is far more than the fake needs, so only a test that
  // passes a shorter wait is meant to reach the timeout.
  RegisterOptions options(std::chrono::milliseconds wait = 2s) { return {fake, wait, 100ms}; }
  // The daemon accepts every registration at once.
  void accept_registrations() {
    // The answer has to be queued from inside the register call, because register_service does not
    // return before the first answer or the end of the wait. A test that leaves this callback
    // unset therefore gets the timeout, not a handle.
    fake->on_register = [](FakeDnsSd& daemon, FakeDnsSd::Ref& ref) {
      daemon.queue(ref, FakeDnsSd::registered("Instance", "_tessa._udp.", "local."));
    };
  }

  // Shared ownership lets the options passed to register_service and the test refer to the same
  // fake.
  std::shared_ptr<FakeDnsSd> fake = std::make_shared<FakeDnsSd>();
};

TEST_F(RegisterTest, RawEntriesAndTheInterfaceIndexReachTheDaemon) {
  accept_registrations();
  auto builder = DNSServiceBuilder("_tessa._tcp", 9)
                     .with_interface_index(7)
                     .with_raw_entries({{"flag", std::nullopt}, {"k", "v"}});
  // The handle stays in a variable because dropping it withdraws the service while the checks
  // below still look at it.
  auto handle = register_service(builder, options());
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  auto ref = fake->wait_for_ref(FakeDnsSd::Kind::Register);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->interface_index, 7u);
  // A key without a value is written bare, so "flag" has length 4, while "k=v" has length 3. The
  // literal is split after each length because a hex escape swallows every hex digit that follows,
  // and the "f" of "flag" is one.
  EXPECT_EQ(ref->txt, std::string("\x04" "flag" "\x03" "k=v"));
}

TEST_F(RegisterTest, PassesTheBuilderToTheDaemonAndWithdrawsOnDrop) {
  accept_registrations();
  auto builder = DNSServiceBuilder("_tessa._udp", 44555)
                     .with_name("Desk")
                     .with_domain("example.")
                     .with_host("host.example.")
                     .with_key_value("TessaProtocolVersion", "1020")
                     .with_key_value("TessaProtocolVersion", "1021");
  // The handle comes back only after the first answer, so the daemon's record of the call is
  // complete when it is inspected below.
  auto handle = register_service(builder, options());
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  EXPECT_EQ(handle->debug(), "RegisteredDnsService");

  auto ref = fake->wait_for_ref(FakeDnsSd::Kind::Register);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->flags, 0u);
  EXPECT_EQ(ref->interface_index, 0u);
  EXPECT_EQ(ref->name, "Desk");
  EXPECT_EQ(ref->regtype, "_tessa._udp");
  EXPECT_EQ(ref->domain, std::nullopt);  // recorded by the builder, left to the daemon
  EXPECT_EQ(ref->host, std::nullopt);
  // The port must be in network byte order. 44555 is 0xAE0B, so the high byte 0xAE comes first in
  // memory; looking at single bytes makes the check independent of the host's own byte order.
  const auto* port = reinterpret_cast<const unsigned char*>(&ref->port);
  EXPECT_EQ(port[0], 0xAE);
  EXPECT_EQ(port[1], 0x0B);
  // The length byte 0x19 is 25: 20 characters of key, the equals sign and 4 digits. Only one entry
  // may appear although the key was given twice.
  EXPECT_EQ(ref->txt, std::string("\x19TessaProtocolVersion=1021"));  // the later value won

  // Moving the handle into an inner scope destroys it at the closing brace, between the two clock
  // readings. The 50 ms limit is half the 100 ms poll period, so a drop that waited out a whole
  // period would fail.
  const auto before = Clock::now();
  { auto dropped = std::move(*handle); }
  EXPECT_LT(Clock::now() - before, 50ms);  // the drop does not wait for the thread
  EXPECT_TRUE(fake->wait_deallocated(*ref));
}

// Voluntary context switches of this process's threads named NAME (as /proc shows it, cut to 15).
long switches_of_threads_named(const std::string& name) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread can end between the directory listing and this read; its file then yields no line
    // and it is skipped, not treated as an error.
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    // The match must be at the start of the line, since "nonvoluntary_ctxt_switches:" contains the
    // same text three characters in. The prefix is 24 characters long, and stol skips the white
    // space before the number.
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

// The registration's thread sleeps until the daemon answers or the handle is dropped: it neither
// wakes every poll period nor needs one to see the drop.
TEST_F(RegisterTest, TheThreadSleepsUntilAnAnswerOrTheDropWhateverThePollPeriod) {
  accept_registrations();
  // With a poll period of an hour, a thread that noticed the drop only at its next poll would make
  // the wait for deallocation below fail.
  auto handle = register_service(DNSServiceBuilder("_tessa._udp", 44555), {fake, 2s, std::chrono::hours(1)});
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  auto ref = fake->wait_for_ref(FakeDnsSd::Kind::Register);
  ASSERT_TRUE(ref);
  // The name is already cut to the 15 characters the kernel keeps; a longer string would match no
  // thread and the count would stay at zero.
  const long before = switches_of_threads_named("tessa-dnssd: re");
  std::this_thread::sleep_for(1s);
  // One switch is allowed because the thread may still be on its way into its wait when the first
  // count is taken.
  EXPECT_LE(switches_of_threads_named("tessa-dnssd: re") - before, 1) << "woken in its wait";
  { auto dropped = std::move(*handle); }
  EXPECT_TRUE(fake->wait_deallocated(*ref)) << "withdrawn at the drop, not an hour later";

  // With the default period too: no wake-ups ten times a second.
  auto again = register_service(DNSServiceBuilder("_tessa._udp", 44556), options());
  ASSERT_TRUE(again.has_value());
  const long start = switches_of_threads_named("tessa-dnssd: re");
  std::this_thread::sleep_for(1s);
  // Waking every 100 ms would add about ten switches in this second, well above the one allowed.
  EXPECT_LE(switches_of_threads_named("tessa-dnssd: re") - start, 1);
}

TEST_F(RegisterTest, WithoutNameOrTxtTheDaemonChoosesAndNoRecordIsSent) {
  accept_registrations();
  auto handle = register_service(DNSServiceBuilder("_tessa._udp", 1), options());
  ASSERT_TRUE(handle.has_value());
  auto ref = fake->wait_for_ref(FakeDnsSd::Kind::Register);
  // An absent name must reach the daemon as no name at all, not as an empty string, so that the
  // daemon picks one.
  EXPECT_EQ(ref->name, std::nullopt);
  EXPECT_TRUE(ref->txt.empty());
}

TEST_F(RegisterTest, WithTxtRecordReplacesEarlierEntries) {
  accept_registrations();
  auto builder = DNSServiceBuilder("_tessa._udp", 1).with_key_value("old", "1").with_txt_record({{"new", "2"}});
  // The returned handle is a temporary that dies at the end of this statement, so the withdrawal
  // may already be under way when the next line reads what was registered.
  ASSERT_TRUE(register_service(builder, options()).has_value());
  // Only the five bytes of "new=2" remain; the earlier "old" entry must not be merged in.
  EXPECT_EQ(fake->wait_for_ref(FakeDnsSd::Kind::Register)->txt, std::string("\x05new=2"));
}

TEST_F(RegisterTest, InteriorNulIsRefusedBeforeAnythingIsRegistered) {
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would end at the NUL and be a valid "a".
  const std::string with_nul("a\0b", 3);
  // The NUL is tried once in the instance name and once in the service type, as each is turned
  // into a C string.
  for (const auto& builder : {DNSServiceBuilder("_tessa._udp", 1).with_name(with_nul),
                              DNSServiceBuilder(with_nul, 1)}) {
    auto result = register_service(builder, options());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RegistrationError::invalid_string());
    EXPECT_EQ(result.error().display(), "Invalid string argument, must be C string compatible");
  }
  // An error result alone would not show that the daemon was left alone; the empty list does.
  EXPECT_TRUE(fake->refs(FakeDnsSd::Kind::Register).empty());
}

TEST_F(RegisterTest, DaemonRefusingTheCallGivesItsCode) {
  // The fake fails the register call itself, so the error comes from its return value and not from
  // an answer that arrives later.
  fake->register_result = kDNSServiceErr_BadParam;
  auto result = register_service(DNSServiceBuilder("_tessa._udp", 1), options());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), RegistrationError::service_error(kDNSServiceErr_BadParam));
  EXPECT_EQ(result.error().display(), "DNSSD Error: -65540");
  EXPECT_EQ(result.error().debug(), "ServiceError(-65540)");
}

TEST_F(RegisterTest, ErrorInTheFirstAnswerIsReturnedAndTheServiceWithdrawn) {
  struct Case {
    const char* label;
    FakeDnsSd::Answer answer;
    RegistrationError expected;
    std::string logged;
  };
  // The first case is an error code carried by the answer. In the second the answer reports
  // success, but its name holds the byte 0xFF, which never occurs in UTF-8, so the failure arises
  // while the answer is read.
  const Case cases[] = {
      {"daemon error", FakeDnsSd::registered("n", "_t._udp.", "local.", kDNSServiceErr_NameConflict),
       RegistrationError::service_error(kDNSServiceErr_NameConflict), "Error in reply: -65548"},
      {"name not UTF-8", FakeDnsSd::registered("bad\xff", "_t._udp.", "local."),
       RegistrationError::internal_invalid_string(), "Error in reply: InternalInvalidString"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own daemon, so waiting for a registration cannot pick up the one left by
    // the case before.
    auto daemon = std::make_shared<FakeDnsSd>();
    daemon->on_register = [&](FakeDnsSd& d, FakeDnsSd::Ref& ref) { d.queue(ref, c.answer); };
    // The capture starts before the call so that lines logged during the wait for the first answer
    // are counted.
    sorvik_utils::log::ScopedCapture logs;
    auto result = register_service(DNSServiceBuilder("_t._udp", 1), {daemon, 2s, 100ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(logs.count(c.logged), 1u);
    // The caller gets no handle here, so nothing but register_service and its thread can withdraw
    // the service.
    EXPECT_TRUE(daemon->wait_deallocated(*daemon->wait_for_ref(FakeDnsSd::Kind::Register)));
  }
}

TEST_F(RegisterTest, NoAnswerWithinTheWaitGivesCodeZeroAndWithdraws) {
  sorvik_utils::log::ScopedCapture logs;
  const auto before = Clock::now();
  // No callback is set, so the fake accepts the call but stays silent and the whole 150 ms pass.
  auto result = register_service(DNSServiceBuilder("_tessa._udp", 1), options(150ms));
  const auto waited = Clock::now() - before;
  ASSERT_FALSE(result.has_value());
  // A timeout has no error kind of its own: it is a service error with code 0. Callers must
  // therefore look at whether a result exists and not read code 0 as success.
  EXPECT_EQ(result.error(), RegistrationError::service_error(0));
  EXPECT_EQ(result.error().display(), "DNSSD Error: 0");
  EXPECT_GE(waited, 150ms);
  // The upper limit shows that the wait passed in was used and not the ten-second default.
  EXPECT_LT(waited, 1s);
  EXPECT_EQ(logs.count("Error waiting for callback: Timeout"), 1u);
  EXPECT_EQ(logs.count("Signaling thread to exit..."), 1u);

  auto ref = fake->wait_for_ref(FakeDnsSd::Kind::Register);
  EXPECT_TRUE(fake->wait_deallocated(*ref, 500ms));
}

TEST_F(RegisterTest, TheDefaultWaitIsTenSeconds) { EXPECT_EQ(RegisterOptions{}.reply_wait, 10s); }

TEST_F(RegisterTest, LaterAnswersAreDroppedWithoutEndingTheRegistration) {
  accept_registrations();
  sorvik_utils::log::ScopedCapture logs;
  auto handle = register_service(DNSServiceBuilder("_tessa._udp", 1), options());
  ASSERT_TRUE(handle.has_value());
  auto ref = fake->wait_for_ref(FakeDnsSd::Kind::Register);
  fake->queue(*ref, FakeDnsSd::registered("Instance (2)", "_tessa._udp.", "local."));  // a rename
  // The count includes the first answer, so 2 means that the rename has been processed as well.
  ASSERT_TRUE(fake->wait_processed(*ref, 2));
  // The pause is longer than the 100 ms poll period, which gives a thread that wrongly ended on
  // the rename time to withdraw the service before the check.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(fake->is_deallocated(*ref));
  EXPECT_EQ(logs.count("Got reply"), 2u);
  EXPECT_EQ(logs.count("Reply info sent"), 1u);  // the rename found no receiver
  // Assigning an error to the expected destroys the handle it held, which withdraws the service
  // just as leaving a scope does.
  handle = std::unexpected(RegistrationError::service_error(0));  // drops the handle
  EXPECT_TRUE(fake->wait_deallocated(*ref));
}

TEST_F(RegisterTest, DaemonConnectionTroubleEndsTheThreadAndWithdraws) {
  struct Case {
    const char* label;
    std::function<void(FakeDnsSd&, FakeDnsSd::Ref&)> trouble;
    std::string logged;
  };
  // The first two cases queue a failure that processing then returns; the third closes the
  // connection, so the trouble is seen by the wait and not by processing. Each path logs its own
  // line before the thread ends.
  const Case cases[] = {
      {"daemon gone", [](FakeDnsSd& d, FakeDnsSd::Ref& r) { d.queue(r, FakeDnsSd::failing(-65563)); },
       "DNS-SD service stopped, exiting thread"},
      {"processing fails", [](FakeDnsSd& d, FakeDnsSd::Ref& r) { d.queue(r, FakeDnsSd::failing(-65537)); },
       "Error processing DNS-SD result: -65537, exiting thread"},
      {"hang-up", [](FakeDnsSd& d, FakeDnsSd::Ref& r) { d.hang_up(r); },
       "DNS-SD socket error/hangup (revents: 16), exiting thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto daemon = std::make_shared<FakeDnsSd>();
    // The first answer must succeed, so that the trouble hits a running registration and not the
    // wait inside register_service.
    daemon->on_register = [](FakeDnsSd& d, FakeDnsSd::Ref& ref) {
      d.queue(ref, FakeDnsSd::registered("n", "_t._udp.", "local."));
    };
    sorvik_utils::log::ScopedCapture logs;
    auto handle = register_service(DNSServiceBuilder("_t._udp", 1), {daemon, 2s, 100ms});
    ASSERT_TRUE(handle.has_value());
    auto ref = daemon->wait_for_ref(FakeDnsSd::Kind::Register);
    c.trouble(*daemon, *ref);
    // The handle is still alive here, so the withdrawal must come from the thread itself.
    EXPECT_TRUE(daemon->wait_deallocated(*ref));
    EXPECT_EQ(logs.count(c.logged), 1u);
    EXPECT_EQ(logs.count("DNS-SD processing thread exited"), 1u);
  }  // dropping the handle afterwards only sets the flag
}

TEST_F(RegisterTest, DescriptorsAbove1023AreWaitedOn) {
  // The limit of 1600 leaves room above the floor of 1500 set below; where it cannot be had the
  // test is skipped, not failed.
  if (!testing::make_room_for_descriptors(1600)) GTEST_SKIP() << "descriptor limit below 1600";
  // The floor has to be set before registering, since the descriptor belongs to the connection
  // made by that call. Numbers this high do not fit select's usual set of 1024.
  fake->descriptor_floor = 1500;
  accept_registrations();
  auto handle = register_service(DNSServiceBuilder("_tessa._udp", 1), options());
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  auto ref = fake->wait_for_ref(FakeDnsSd::Kind::Register);
  EXPECT_GE(ref->read_fd, 1500);
  // A second answer shows that the thread's own later wait also works on the high descriptor, not
  // just the wait for the first answer.
  fake->queue(*ref, FakeDnsSd::registered("Instance (2)", "_tessa._udp.", "local."));
  EXPECT_TRUE(fake->wait_processed(*ref, 2));
  handle = std::unexpected(RegistrationError::service_error(0));
  EXPECT_TRUE(fake->wait_deallocated(*ref));
}

TEST(RegistrationErrorTest, DisplayAndDebugTexts) {
  struct Case {
    RegistrationError error;
    const char* display;
    const char* debug;
  };
  // The display text is a sentence for messages, while the debug text is the bare kind, with the
  // code in brackets where there is one.
  const Case cases[] = {
      {RegistrationError::invalid_string(), "Invalid string argument, must be C string compatible", "InvalidString"},
      {RegistrationError::internal_invalid_string(), "DNSSD API returned invalid UTF-8 string",
       "InternalInvalidString"},
      {RegistrationError::service_error(-65548), "DNSSD Error: -65548", "ServiceError(-65548)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace tessa_dnssd
