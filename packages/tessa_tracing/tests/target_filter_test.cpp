/*
 * Checks which log records a filter lets through, given their level and target. A filter is a list
 * of directives, each a target prefix with a level, plus a base without a target for everything
 * else. The longest matching prefix decides alone, even when the base or a shorter prefix would
 * answer differently. Some tests fill a TargetFilter directly, others go through
 * TessaTracingBuilder, which must give the same behaviour.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessa_tracing/builder.h"
#include "tessa_tracing/target_filter.h"

namespace tessa_tracing {
namespace {

using L = LevelFilter;

// One question to the filter and the answer expected from it.
struct Decision {
  L level;
  std::string target;
  bool admitted;
};

void expect_decisions(const TargetFilter& filter, const std::vector<Decision>& cases) {
  for (const auto& c : cases) {
    // A failed case does not stop the loop, so one run reports all wrong decisions with their
    // level and target.
    EXPECT_EQ(filter.admits(c.level, c.target), c.admitted)
        << sorvik_utils::log::level_name(c.level) << " under \"" << c.target << "\"";
  }
}

TEST(TargetFilter, TheDefaultAloneAdmitsInfoAndMoreSevereUnderEveryTarget) {
  const TargetFilter filter;
  // An empty target is valid and falls to the base like any unknown one.
  expect_decisions(filter, {{L::Error, "any", true}, {L::Info, "", true}, {L::Debug, "any", false}});
  EXPECT_EQ(filter.max_level(), L::Info);
}

TEST(TargetFilter, APrefixNeedsNoSeparatorAndARepeatedTargetReplaces) {
  const auto builder = TessaTracingBuilder()
                           .with_base_level(L::Warn)
                           .with_target("tessa_http", L::Error)
                           .with_target("sorvik_net", L::Info)
                           .with_target("sorvik_net", L::Trace);
  // "sorvik_ne" is shorter than the directive's target, so it does not match and falls to the base
  // of Warn, which refuses Trace. "tessa_https" does match "tessa_http", because the comparison
  // ignores where a name ends.
  expect_decisions(builder.target_filter(), {
                                                {L::Trace, "sorvik_net", true},
                                                {L::Trace, "sorvik_network_tools", true},  // plain text prefix
                                                {L::Trace, "sorvik_ne", false},
                                                {L::Warn, "tessa_http::client", false},
                                                {L::Error, "tessa_https", true},
                                                {L::Warn, "other", true},
                                                {L::Info, "other", false},
                                            });
  // The base, tessa_http and sorvik_net: the second sorvik_net call replaced the first and added
  // no entry.
  EXPECT_EQ(builder.target_filter().directives().size(), 3u);
  EXPECT_EQ(builder.target_filter().max_level(), L::Trace);
}

TEST(TargetFilter, AnOffBaseWithOneInfoTargetAdmitsOnlyItAndLongerTargets) {
  const auto builder = TessaTracingBuilder().with_base_level(SorvikLoggerLevel::Off).with_target("vexa", SorvikLoggerLevel::Info);
  expect_decisions(builder.target_filter(), {
                                                {L::Info, "vexa", true},
                                                {L::Error, "vexa::device::usbc", true},
                                                {L::Debug, "vexa::device", false},
                                                {L::Error, "vex", false},
                                                {L::Error, "sorvik_server", false},
                                            });
  // max_level() is the most verbose level over the directives, not the base's. Answering Off here
  // would make a caller that checks it first lose the vexa records.
  EXPECT_EQ(builder.target_filter().max_level(), L::Info);
}

TEST(TargetFilter, OfTwoNestedTargetsTheLongerDecidesInWhicheverOrderTheyCame) {
  for (bool shorter_first : {true, false}) {
    TargetFilter filter;
    const Directive outer{"sorvik_net", L::Error}, inner{"sorvik_net::router", L::Trace};
    filter.add(shorter_first ? outer : inner);
    filter.add(shorter_first ? inner : outer);
    // Longer targets come first and the base last, whatever order they were added in.
    EXPECT_EQ(filter.directives(), (std::vector<Directive>{inner, outer, {std::nullopt, L::Info}}));
    // The first target matches both prefixes and gets Trace from the longer one. The second
    // matches only sorvik_net, whose Error refuses Warn although the base of Info would admit it.
    expect_decisions(filter, {
                                 {L::Trace, "sorvik_net::router::thread", true},
                                 {L::Warn, "sorvik_net::sessions", false},
                                 {L::Info, "sorvik_server", true},
                             });
  }
}

TEST(TargetFilter, CLevelsConvertZeroToFiveAndNothingElse) {
  const std::vector<std::pair<std::int64_t, L>> table{{0, L::Off},  {1, L::Error}, {2, L::Warn},
                                                      {3, L::Info}, {4, L::Debug}, {5, L::Trace}};
  for (const auto& [value, filter] : table) {
    const auto level = sorvik_logger_level(value);
    ASSERT_TRUE(level) << value;
    EXPECT_EQ(level_filter(*level), filter) << value;
    // The enum's own values must equal the C numbers, so a cast back gives the number that came
    // in.
    EXPECT_EQ(static_cast<std::int64_t>(*level), value);
  }
  // The nearest numbers outside the range give no level; they are not clamped to Off or Trace.
  EXPECT_FALSE(sorvik_logger_level(-1));
  EXPECT_FALSE(sorvik_logger_level(6));
}

TEST(TargetFilter, OffLetsNothingThroughEvenErrors) {
  TargetFilter filter;
  // A directive without a target replaces the default base. If it were added beside it, Info would
  // still admit the error.
  filter.add({std::nullopt, L::Off});
  expect_decisions(filter, {{L::Error, "x", false}});
  EXPECT_EQ(filter.max_level(), L::Off);
}

TEST(TargetFilter, CommonThirdpartyFiltersCapTheirLibrariesAndLeaveTheRest) {
  const auto builder = TessaTracingBuilder().with_base_level(L::Trace).with_common_thirdparty_filters();
  // A longer prefix may also be looser: Info is refused under platform::metal::device but admitted
  // under platform::metal::hal.
  expect_decisions(builder.target_filter(), {
                                                {L::Debug, std::string(kHttpClientTarget) + "::client", false},
                                                {L::Info, std::string(kTlsTarget), true},
                                                {L::Debug, std::string(kTlsTarget), false},
                                                {L::Info, "platform::metal::device", false},
                                                {L::Info, "platform::metal::hal::queue", true},
                                                {L::Trace, "sorvik_server", true},
                                            });
  // The base counts as one, so the common filters add six.
  EXPECT_EQ(builder.target_filter().directives().size(), 7u);
}

}  // namespace
}  // namespace tessa_tracing
