// Interface types from every adapter type, the machine parameters of each, their text forms, and
// what a Wi-Fi lookup's answer makes of the link speed.
#include <gtest/gtest.h>

#include "sorvik_net/tests/support/log_capture.h"
#include "support.h"

namespace sorvik_rate_control::integrated {
namespace {

using sorvik_net::test::LogCapture;
using sorvik_state_machine::Parameters;
using testing::no_wifi;
using testing::wifi_answer;

// Restricts the log checks to this module's lines, so messages logged under other targets do not
// matter.
constexpr std::string_view kTarget = "sorvik_rate_control::integrated";

struct AdapterCase {
  ResolvedAdapterType adapter;
  InterfaceType expected;
  Parameters parameters;
  std::string text;
};

TEST(InterfaceType, FromEveryAdapterTypeWithNoWifiInterfaceReported) {
  // In order: decision interval in ms, initial throughput, throughput threshold, latency threshold
  // and cold start ceiling. Wired links have a ceiling of 0, while for Wi-Fi it equals the link
  // speed.
  const Parameters wired{5, 26'214'400, 51'200, 0.0035, 0};
  const Parameters wifi{5, 1'024'000, 15'360, 0.0035, 12'500'000};
  const AdapterCase cases[] = {
      {ResolvedAdapterType::P2PWiFi, InterfaceType::wifi(12'500'000), wifi, "Wifi(12500000.0)"},
      {ResolvedAdapterType::WiFi, InterfaceType::wifi(12'500'000), wifi, "Wifi(12500000.0)"},
      {ResolvedAdapterType::EthernetAndWiFi, InterfaceType::wifi(12'500'000), wifi, "Wifi(12500000.0)"},
      {ResolvedAdapterType::P2PUSB, InterfaceType::wired(), wired, "Wired"},
      {ResolvedAdapterType::Ethernet, InterfaceType::wired(), wired, "Wired"},
      {ResolvedAdapterType::Thunderbolt, InterfaceType::wired(), wired, "Wired"},
      {ResolvedAdapterType::USB, InterfaceType::wired(), wired, "Wired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sorvik_net::connectivity::adapter_type_name(c.adapter));
    LogCapture logs;
    int lookups = 0;
    // Wraps the lookup to count its calls, since a wired type that asked and ignored the answer
    // would otherwise look the same.
    const InterfaceType type = InterfaceType::from(c.adapter, [&] {
      ++lookups;
      return no_wifi()();
    });
    EXPECT_EQ(type, c.expected);
    EXPECT_EQ(type.parameters(), c.parameters);
    EXPECT_EQ(type.to_string(), c.text);
    const bool wireless = c.expected.kind() == InterfaceType::Kind::Wifi;
    EXPECT_EQ(lookups, wireless ? 1 : 0) << "only Wi-Fi kinds ask the system";
    EXPECT_EQ(logs.lines(kTarget),
              wireless ? std::vector<std::string>{"INFO No wifi link speed available"} : std::vector<std::string>{});
  }
}

TEST(InterfaceType, ThePlatformsWifiManagerReportsNoInterface) {
  // Passes no lookup, so the default one runs; the result holds only where the platform reports no
  // Wi-Fi interface.
  EXPECT_EQ(InterfaceType::from(ResolvedAdapterType::WiFi), InterfaceType::wifi(12'500'000));
}

// No interface and a failed lookup differ: the first falls back to 12,500,000 with an info line,
// the second gives 0 with an error line. A record's rate is multiplied by 62,5 only if it has a
// name, so 866 gives 54,125; without a name the speed is 0 and nothing is logged.
TEST(InterfaceType, LinkSpeedFromTheLookupsAnswer) {
  struct Case {
    const char* name;
    std::expected<std::optional<WifiInterface>, std::string> answer;
    double link_speed;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"none", std::nullopt, 12'500'000, {"INFO No wifi link speed available"}},
      {"error", std::unexpected(std::string("interface gone")), 0, {"ERROR Error fetching Wifi link speed: interface gone"}},
      {"record with a name", WifiInterface{"home", 866}, 866 * 62.5, {}},
      {"record without a name", WifiInterface{std::nullopt, 866}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    const InterfaceType type = InterfaceType::from(ResolvedAdapterType::WiFi, wifi_answer(c.answer));
    EXPECT_EQ(type, InterfaceType::wifi(c.link_speed));
    EXPECT_EQ(type.parameters().cold_start_ceiling, c.link_speed) << "the cold start ramps towards the link speed";
    EXPECT_EQ(logs.lines(kTarget), c.logged);
  }
}

// The given value takes the place of the initial throughput alone; the thresholds and the ceiling
// still come from the interface type, so a Wi-Fi start of 2,000,000 keeps its ceiling of
// 6,000,000.
TEST(InterfaceType, AGivenInitialThroughputReplacesOnlyTheDefault) {
  EXPECT_EQ(InterfaceType::wired().parameters(3'000'000), (Parameters{5, 3'000'000, 51'200, 0.0035, 0}));
  EXPECT_EQ(InterfaceType::wifi(6'000'000).parameters(2'000'000),
            (Parameters{5, 2'000'000, 15'360, 0.0035, 6'000'000}));
  // The text keeps a fraction and avoids exponent form even for large speeds; whole numbers end in
  // .0, as in the adapter cases above.
  EXPECT_EQ(InterfaceType::wifi(54'000'000.5).to_string(), "Wifi(54000000.5)");
}

}  // namespace
}  // namespace sorvik_rate_control::integrated
