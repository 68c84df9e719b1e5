// The Bonjour advertiser: the service of each identity, its announce and withdraw states over a
// recording registrar, and the real announcement as avahi-browse sees it on the loopback daemon.
#include "sorvik_net/listener/advertiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "sorvik_net/tests/support/log_capture.h"
#include "tessa_dnssd/tests/avahi_daemon.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
using sorvik_net::test::LogCapture;
using tessa_identity::AppIdentity;
using tessa_dnssd::register_::DNSServiceBuilder;
using tessa_dnssd::register_::RegistrationError;

// The tests pass this target to LogCapture so that their counts concern the advertiser's lines and
// not those of other code that logs meanwhile.
constexpr std::string_view kAdvertiserTarget = "sorvik_net::listener::advertiser";

// setup_dnssd takes the registrar as a parameter, so a lambda can keep the builder it is given and
// no daemon is needed. What is checked is the request itself, before anything is announced.
TEST(AdvertisedService, EachIdentityAnnouncesItsServiceNameOnOnePortWithTheProtocolVersion) {
  // Several identities share one service name: Tessaron, TessaronDrennor and KestrelSketch all map
  // to "Tessaron", while TessaronTovel keeps its own. Identities without a service of their own
  // are expected under "UnknownTool".
  const std::pair<AppIdentity, std::string_view> table[] = {
      {AppIdentity::Tessaron, "Tessaron"},
      {AppIdentity::TessaronDrennor, "Tessaron"},
      {AppIdentity::ProjectQuell, "ProjectQuell"},
      {AppIdentity::VexaDisplay, "VexaDisplay"},
      {AppIdentity::VexaSecondary, "VexaDisplay"},
      {AppIdentity::Linkscope, "Linkscope"},
      {AppIdentity::VexaDiagnostics, "UnknownTool"},
      {AppIdentity::UnknownTool, "UnknownTool"},
      {AppIdentity::VexaIntegrity, "UnknownTool"},
      {AppIdentity::VexaFactory, "UnknownTool"},
      {AppIdentity::VexaQa, "UnknownTool"},
      {AppIdentity::VexaUpdater, "UnknownTool"},
      {AppIdentity::VexaCertification, "UnknownTool"},
      {AppIdentity::VexaResTester, "UnknownTool"},
      {AppIdentity::KestrelSketch, "Tessaron"},
      {AppIdentity::TessaronTovel, "TessaronTovel"},
      {AppIdentity::Forgebay, "Forgebay"},
  };
  // An identity added to all_app_identities() fails here until it has a row in the table.
  ASSERT_EQ(std::size(table), tessa_identity::all_app_identities().size());
  for (const auto& [identity, name] : table) {
    SCOPED_TRACE(tessa_identity::name(identity));
    // Fresh for each row, so the later ASSERT_TRUE(asked) proves that the registrar was called for
    // this identity and not for an earlier one.
    std::optional<DNSServiceBuilder> asked;
    auto registered = Advertiser::setup_dnssd(identity, [&](DNSServiceBuilder builder) -> std::expected<Advertiser::Registration, RegistrationError> {
      asked.emplace(std::move(builder));
      return Advertiser::Registration(std::make_shared<std::atomic<bool>>(false));
    });
    ASSERT_TRUE(registered);
    ASSERT_TRUE(asked);
    // VexaSecondary, for instance, has to ask for "_VexaDisplay._udp".
    EXPECT_EQ(asked->service_type(), fmt::format("_{}._udp", name));
    EXPECT_EQ(asked->port(), 44555);
    EXPECT_EQ(asked->txt_record(), (std::optional<tessa_dnssd::register_::TxtMap>{{{"TessaProtocolVersion", "1021"}}}));
    EXPECT_FALSE(asked->name());
    EXPECT_FALSE(asked->domain());
    EXPECT_FALSE(asked->host());
  }
}

// Hands out registrations whose withdrawal it can see, or refuses while told to.
struct RecordingRegistrar {
  // Each flag is shared with the Registration that was handed out: false while it is announced,
  // true once it is withdrawn. Flags stay in the list after withdrawal, so the size is the number
  // ever made and live() is the number still standing.
  std::vector<std::shared_ptr<std::atomic<bool>>> handed_out;
  // Goes down by one with each refused call. A refused call adds nothing to handed_out.
  int refusals = 0;

  // The returned function holds a pointer to this object, so the recorder must outlive the
  // advertiser that uses it. The tests declare it first for that reason.
  Advertiser::Registrar registrar() {
    return [this](DNSServiceBuilder) -> std::expected<Advertiser::Registration, RegistrationError> {
      if (refusals > 0) {
        --refusals;
        // The same code has to come back in the logged text as "ServiceError(-65537)".
        return std::unexpected(RegistrationError{RegistrationError::Kind::ServiceError, -65537});
      }
      handed_out.push_back(std::make_shared<std::atomic<bool>>(false));
      return Advertiser::Registration(handed_out.back());
    };
  }
  int live() const {
    return static_cast<int>(std::count_if(handed_out.begin(), handed_out.end(), [](const auto& stop) { return !stop->load(); }));
  }
};

// Each step makes one set_enabled call, then compares the registrar's totals, announced() and the
// line written. Checking all of them catches an advertiser whose own view differs from what was
// really registered.
TEST(Advertiser, EnableAndDisableMoveBetweenAnnouncedAndSilent) {
  struct Step {
    bool enable;
    int registrations_after;  // how many were ever made
    int live_after;
    // A prefix of the one expected line. Empty means that the step must write nothing.
    std::string_view logged;
  };
  struct Case {
    std::string name;
    // With 2, the constructor's own attempt uses up one refusal and the first enable the other.
    // The disable in between registers nothing, so the second enable is the first to succeed and
    // the total goes from 0 to 1.
    int refusals_at_start;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"enabling twice keeps one registration",
       0,
       {{true, 1, 1, "INFO dns-sd bonjour already enabled: Some(RegisteredDnsService)"},
        {true, 1, 1, "INFO dns-sd bonjour already enabled: Some(RegisteredDnsService)"}}},
      {"disabling withdraws, disabling again changes nothing",
       0,
       {{false, 1, 0, "INFO Disabling dns-sd bonjour via `drop`: RegisteredDnsService"},
        {false, 1, 0, "INFO No bonjour or it's already disabled."},
        {true, 2, 1, "INFO Updating dns-sd bonjour: Some(RegisteredDnsService)"}}},
      {"a refusal at construction is retried on the next enable",
       2,
       {{true, 0, 0, ""},  // within the minute of the first failure's line: counted, not written
        {false, 0, 0, "INFO No bonjour or it's already disabled."},
        {true, 1, 1, "INFO Updating dns-sd bonjour: Some(RegisteredDnsService)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_utils::log::advance_rate_limit_clock(1h);  // each case's first failure is written
    LogCapture log;
    // Declared outside the inner block so that its flags can still be read after the advertiser is
    // destroyed.
    RecordingRegistrar recording;
    recording.refusals = c.refusals_at_start;
    {
      Advertiser advertiser(AppIdentity::TessaronDrennor, recording.registrar());
      // The constructor registers on its own, before any set_enabled call.
      EXPECT_EQ(advertiser.announced(), c.refusals_at_start == 0);
      EXPECT_EQ(log.count_starting(kAdvertiserTarget, c.refusals_at_start == 0 ? "INFO DNS-SD registration for Tessaron Drennor successful"
                                                                     : "ERROR Failed to register dns-sd service: ServiceError(-65537), discovery offline"),
                1u);
      for (const auto& step : c.steps) {
        // Drops the lines of the constructor or of the previous step, so the count below belongs
        // to this step alone.
        log.clear();
        advertiser.set_enabled(step.enable);
        EXPECT_EQ(static_cast<int>(recording.handed_out.size()), step.registrations_after);
        EXPECT_EQ(recording.live(), step.live_after);
        EXPECT_EQ(advertiser.announced(), step.live_after == 1);
        const auto lines = log.lines(kAdvertiserTarget);
        if (step.logged.empty()) {
          // The streamed lines[0] is evaluated only when the expectation fails, and then there is
          // a line to show.
          EXPECT_TRUE(lines.empty()) << lines[0];
          continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(step.logged)) << lines[0];
      }
    }
    // Releasing the advertiser withdraws whatever it announced.
    EXPECT_EQ(recording.live(), 0);
  }
}

// While the daemon is missing every re-enable fails: one line, then one a minute with the count.
TEST(Advertiser, RepeatedRegistrationFailuresWriteOneLineAMinute) {
  // Moves past any minute that an earlier test's failure opened, so the constructor's failure
  // below is written and not merely counted.
  sorvik_utils::log::advance_rate_limit_clock(1h);
  LogCapture log;
  RecordingRegistrar recording;
  // More than the seven attempts made here, so none of them succeeds.
  recording.refusals = 100;
  Advertiser advertiser(AppIdentity::TessaronDrennor, recording.registrar());
  // The constructor's failure already wrote the line for this minute, so these five are counted
  // silently.
  for (int i = 0; i < 5; ++i) advertiser.set_enabled(true);
  EXPECT_EQ(log.count_starting(kAdvertiserTarget, "ERROR Failed to register dns-sd service: "), 1u);
  // One second past the minute, so the next failure is written again and carries the count.
  sorvik_utils::log::advance_rate_limit_clock(61s);
  advertiser.set_enabled(true);
  const auto lines = log.lines(kAdvertiserTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("ERROR Failed to register dns-sd service: ")) << lines[1];
  // Of seven attempts the first and the last are written, which leaves the five from the loop as
  // dropped.
  EXPECT_TRUE(lines[1].ends_with("discovery offline (5 more like this dropped)")) << lines[1];
}

// Publishing and withdrawing reach the daemon with a delay, so the condition is polled. The limit
// is looked at between tries only, so a slow `done` can run past it.
bool eventually_on_the_daemon(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(Advertiser, TheLoopbackDaemonShowsTheServiceWithPortAndVersionOnlyWhileEnabled) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const std::string type = service_type(AppIdentity::Forgebay);
  auto announced = [&] {
    for (const auto& found : tessa_dnssd::testing::avahi_browse_resolved(type)) {
      // Port and version must match on the same entry, so another service of this type does not
      // pass for ours.
      if (found.port == kAdvertisedPort && std::find(found.txt.begin(), found.txt.end(), "TessaProtocolVersion=1021") != found.txt.end()) return true;
    }
    return false;
  };
  // Stricter than a negated `announced`: no instance of the type may be left, whatever its port or
  // text record.
  auto absent = [&] { return tessa_dnssd::testing::avahi_browse_names(type).empty(); };
  {
    // No registrar is passed, so this one uses the default and really talks to the daemon.
    Advertiser advertiser(AppIdentity::Forgebay);
    ASSERT_TRUE(advertiser.announced());
    EXPECT_TRUE(eventually_on_the_daemon(announced));
    advertiser.set_enabled(false);
    EXPECT_TRUE(eventually_on_the_daemon(absent));
    advertiser.set_enabled(true);
    EXPECT_TRUE(eventually_on_the_daemon(announced));
  }
  // The advertiser was enabled when its block ended, so the service can only have gone through its
  // destruction.
  EXPECT_TRUE(eventually_on_the_daemon(absent));
}

}  // namespace
}  // namespace sorvik_net::listener
