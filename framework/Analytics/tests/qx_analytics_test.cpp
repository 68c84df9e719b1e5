// QXAnalytics on a recording export table: once-events per name and identifier, the disabled
// flag and its user default, the attributes as JSON or a null pointer, the merge, the bundle's
// texts at start, and one once-event from eight threads.
#include "framework/Analytics/qx_analytics.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace framework::analytics {
namespace {

namespace json = sorvik_utils::json;
using platform::foundation::InMemoryUserDefaults;

// One recorded track call; the comparison lets tests check whole sequences with a single
// EXPECT_EQ.
struct Call {
  std::string name;
  std::optional<std::string> properties;  // none: a null pointer
  friend bool operator==(const Call&, const Call&) = default;
};

// Plain function pointers cannot capture state, so the recording functions write to these globals.
// The lock guards `recorded` because one test tracks from several threads.
std::mutex recorded_lock;
std::vector<Call> recorded;
std::vector<std::string> init_arguments;

SorvikResult record_track(const char* name, const char* properties) {
  std::lock_guard lock(recorded_lock);
  // Null pointers are turned into distinguishable values here: a null name becomes "(null)", and
  // null properties become an empty optional, which differs from the text "{}".
  recorded.push_back({name != nullptr ? name : "(null)",
                      properties != nullptr ? std::optional<std::string>(properties) : std::nullopt});
  return SorvikResult{SorvikResultSuccess, nullptr};
}
SorvikResult record_init(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f) {
  // Replaces the whole list, so a test sees only the latest start. Each argument becomes a
  // std::string and must therefore not be null.
  init_arguments = {a, b, c, d, e, f};
  return SorvikResult{SorvikResultSuccess, nullptr};
}
SorvikResult record_shutdown() { return SorvikResult{SorvikResultSuccess, nullptr}; }

// The initialisers follow the field order of the table: init, track, shutdown.
constexpr QXAnalyticsExports kRecording{&record_init, &record_track, &record_shutdown};

// Gives each test an empty record and its own in-memory user defaults, so no flag carries over
// from one test to the next.
class QXAnalyticsTest : public ::testing::Test {
 protected:
  // The record is global and would otherwise still hold the previous test's calls.
  void SetUp() override { recorded.clear(); }
  // Reads the record without the lock, so call it only when no other thread is tracking.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& call : recorded) out.push_back(call.name);
    return out;
  }
  std::shared_ptr<InMemoryUserDefaults> defaults_ = std::make_shared<InMemoryUserDefaults>();
};

// Checks that the once-check compares name and identifier as a pair, in a single instance whose
// memory builds up from row to row.
TEST_F(QXAnalyticsTest, OnceEventsPerNameAndIdentifierPair) {
  QXAnalytics analytics(kRecording, defaults_);
  struct Case {
    const char* name;
    const char* identifier;
    bool sent;
  };
  // The order matters, since each false row repeats an earlier one. "ab" with "c" and "a" with
  // "bc" would be the same text if joined, yet both must be sent.
  const Case cases[] = {
      {"Paired", "tablet-1", true},  {"Paired", "tablet-1", false}, {"Paired", "tablet-2", true},
      {"ab", "c", true},             {"a", "bc", true},             {"a", "bc", false},
      {"Other", "tablet-1", true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    analytics.track(c.name, std::nullopt, true, std::string(c.identifier));
    if (c.sent) expected.push_back(c.name);
  }
  EXPECT_EQ(names(), expected);
  // Without an identifier there is no once-check.
  analytics.track("Paired", std::nullopt, false, std::nullopt);
  analytics.track("Paired", std::nullopt, false, std::nullopt);
  // Five of the seven rows are sent, and both calls without an identifier add to them, giving
  // seven.
  EXPECT_EQ(recorded.size(), expected.size() + 2);
}

// The once-check runs before the disabled check, so the pair is used up although nothing was sent.
TEST_F(QXAnalyticsTest, AOnceEventMetWhileDisabledStaysSuppressed) {
  QXAnalytics analytics(kRecording, defaults_);
  analytics.storeDisabled(true);
  EXPECT_TRUE(defaults_->boolForKey(kQXAnalyticsDisabledKey));
  // Dropped, but the pair is recorded as seen.
  analytics.track("Paired", std::nullopt, true, std::string("tablet-1"));
  analytics.track("Plain", std::nullopt, false, std::nullopt);
  EXPECT_TRUE(recorded.empty());

  analytics.storeDisabled(false);
  // The default must hold an explicit false; `boolForKey` alone could not tell that from a missing
  // entry.
  EXPECT_EQ(defaults_->objectForKey(kQXAnalyticsDisabledKey), platform::foundation::PlistValue(false));
  analytics.track("Paired", std::nullopt, true, std::string("tablet-1"));
  analytics.track("Plain", std::nullopt, false, std::nullopt);
  // The once-event stays suppressed, while the plain event, dropped earlier as well, now gets
  // through because nothing remembers it.
  EXPECT_EQ(names(), std::vector<std::string>{"Plain"});
}

// Checks that the constructor takes both flags from the defaults and that later changes there do
// not reach a living instance.
TEST_F(QXAnalyticsTest, FlagsAreReadOnceFromTheUserDefaults) {
  defaults_->setBool(true, kQXAnalyticsDisabledKey);
  defaults_->setBool(true, kQXAnalyticsDebugModeKey);
  QXAnalytics analytics(kRecording, defaults_);
  EXPECT_TRUE(analytics.disabled());
  EXPECT_TRUE(analytics.debugMode());
  defaults_->setBool(false, kQXAnalyticsDisabledKey);  // behind its back: the next launch's value
  EXPECT_TRUE(analytics.disabled());
  // Without a defaults object the flag falls back to false, and construction must not dereference
  // the null pointer.
  EXPECT_FALSE(QXAnalytics(kRecording, nullptr).disabled());
}

TEST_F(QXAnalyticsTest, AttributesGoAsJsonTextAndNoneAsANullPointer) {
  QXAnalytics analytics(kRecording, defaults_);
  analytics.track("None", std::nullopt, false, std::nullopt);
  // An empty object is still an attribute value and is sent as "{}", unlike the missing attributes
  // above it.
  analytics.track("Empty", json::Value(json::Object{}), false, std::nullopt);
  analytics.track("Some", json::Value(json::Object{{"plan", "pro"}, {"seats", 3}}), false, std::nullopt);
  // A value the serialiser refuses at the top level goes without properties.
  analytics.track("Scalar", json::Value(7), false, std::nullopt);
  const std::vector<Call> expected = {{"None", std::nullopt},
                                      {"Empty", "{}"},
                                      {"Some", R"({"plan":"pro","seats":3})"},
                                      {"Scalar", std::nullopt}};
  EXPECT_EQ(recorded, expected);
}

TEST_F(QXAnalyticsTest, ANullNameIsAssertedAndStillHandedOn) {
  QXAnalytics analytics(kRecording, defaults_);
  analytics.track(nullptr, std::nullopt, false, std::nullopt);
  // Stops the test unless exactly one call arrived and its name was a null pointer, which the
  // recorder stores as "(null)".
  ASSERT_EQ(names(), std::vector<std::string>{"(null)"});
}

TEST(QXAnalyticsMerge, TheSecondWinsAndNonDictionariesAreAsserted) {
  const json::Value one(json::Object{{"a", 1}});
  const json::Value two(json::Object{{"a", 2}, {"b", 3}});
  const json::Value scalar(5);
  struct Case {
    const json::Value* first;
    const json::Value* second;
    json::Object expected;
  };
  // The first two rows swap the arguments to show that position decides: "a" is 2 when `two` comes
  // second and 1 when `one` does, while "b" survives both ways. The scalar rows show that a
  // rejected argument on either side leaves the other's entries intact.
  const Case cases[] = {
      {&one, &two, {{"a", 2}, {"b", 3}}},
      {&two, &one, {{"a", 1}, {"b", 3}}},
      {nullptr, nullptr, {}},
      {&one, nullptr, {{"a", 1}}},
      {&scalar, &one, {{"a", 1}}},
      {&two, &scalar, {{"a", 2}, {"b", 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(attributesWith(c.first, c.second), c.expected);
}

TEST(QXAnalyticsInit, TheBundlesTextsInOrderWithTheNameAsFallback) {
  const platform::foundation::Bundle with_display({"com.tessa-hq.TessaronDrennor", "Name", "Display", "2.1", "77"}, "/x");
  QXAnalytics::initializeCoreAnalytics(kRecording, &with_display, "wk", "anon");
  // The display name is taken over the plain name, and the identifier comes last although it is
  // the first field given to the bundle.
  EXPECT_EQ(init_arguments,
            (std::vector<std::string>{"wk", "anon", "Display", "2.1", "77", "com.tessa-hq.TessaronDrennor"}));
  // The same bundle with an empty display name, which must fall back to the plain name.
  const platform::foundation::Bundle without_display({"com.tessa-hq.TessaronDrennor", "Name", "", "2.1", "77"}, "/x");
  QXAnalytics::initializeCoreAnalytics(kRecording, &without_display, "wk", "anon");
  EXPECT_EQ(init_arguments[2], "Name");
}

// Exercises the lock around the once-check: with a separate lookup and insertion, two threads
// could both find the pair new and send it twice.
TEST_F(QXAnalyticsTest, EightThreadsSendOneOnceEventOnce) {
  QXAnalytics analytics(kRecording, defaults_);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Eight threads with fifty rounds make 400 calls for one pair, of which exactly one may
      // reach the recorder.
      for (int round = 0; round < 50; ++round) analytics.track("Paired", std::nullopt, true, std::string("tablet-1"));
    });
  }
  // All threads must have ended before `names` reads the record and before the captured
  // `analytics` is destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(names(), std::vector<std::string>{"Paired"});
}

}  // namespace
}  // namespace framework::analytics
