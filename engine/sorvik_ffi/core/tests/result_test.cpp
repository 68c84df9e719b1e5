/*
 * Tests how results are built, named and printed, how owned strings are handed out, and how the
 * boundary turns exceptions into results. Most results go through take, which copies the code and
 * message and frees the message, so the checks that follow work on plain values. Numeric codes are
 * written out in places, which pins the values that C callers see and not only the names. The hook
 * test changes process-wide state and restores it before it ends.
 */
#include "sorvik_ffi/core/result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "outcome.h"
#include "sorvik_utils/log.h"

namespace sorvik_ffi_core {
namespace {

using testing::take;

TEST(SorvikResultBuild, MessagesAreCopiedOrDroppedOnZeroByte) {
  // The explicit length of 8 keeps the zero byte and the text after it inside the view.
  auto with_nul = take(make_result(SorvikResultStateSyncError, std::string_view("bad\0text", 8)));
  EXPECT_EQ(with_nul.code, 5000);
  EXPECT_FALSE(with_nul.msg.has_value());

  // An empty message must stay distinct from none: the pointer is set and the text is "".
  auto empty = take(make_result(SorvikResultStateSyncError, ""));
  ASSERT_TRUE(empty.msg.has_value());
  EXPECT_EQ(*empty.msg, "");

  auto other = take(unexpected("no code of its own"));
  EXPECT_EQ(other.code, -1000);
  EXPECT_EQ(other.msg, "no code of its own");

  auto argument = take(invalid_argument("runtime"));
  EXPECT_EQ(argument.code, -1);
  EXPECT_EQ(argument.msg, "runtime can't be null");
}

// Pairs each number with its name, so a renumbered code or a changed spelling fails here. Names
// are compared letter for letter, odd spellings included.
TEST(SorvikResultCodes, EveryCodeHasItsPrintedName) {
  const std::pair<SorvikResultCode, std::string_view> table[] = {
      {0, "SorvikResultSuccess"},
      {-1, "SorvikResultInvalidArgument"},
      {-2, "SorvikResultInvalidString"},
      {-3, "SorvikResultInvalidSession"},
      {-4, "SorvikResultInvalidAppInfo"},
      {-5, "SorvikResultPayloadToolarge"},
      {-6, "SorvikResultInstaceAlreadyRunning"},
      {-1000, "SorvikResultUnexpectedError"},
      {3001, "SorvikResultHandshakeVersionMismatch"},
      {3002, "SorvikResultHandshakeAppIdentityMismatch"},
      {3003, "SorvikResultHandshakeCommunicationError"},
      {3004, "SorvikResultHandshakePairingRejected"},
      {3005, "SorvikResultEmptyChannel"},
      {3006, "SorvikResultFeatureUnavailable"},
      {3007, "SorvikResultSettingsError"},
      {3008, "SorvikResultCorePanicError"},
      {3009, "SorvikResultNetworksError"},
      {3010, "SorvikResultUnsupportedOsVersion"},
      {3011, "SorvikResultManagerStopped"},
      {3012, "SorvikResultNetworksWiFiAddressesNotFound"},
      {4000, "SorvikResultCaptureSystemUnsupported"},
      {5000, "SorvikResultStateSyncError"},
      {5001, "SorvikResultStateSyncDowngradeError"},
      {6000, "SorvikResultExternalSocketError"},
      {6001, "SorvikResultExternalSocketRecvTimeoutError"},
      {6002, "SorvikResultExternalSocketRecvDisconnectedError"},
  };
  for (const auto& [code, name] : table) EXPECT_EQ(code_name(code), name) << code;
  // 42 lies between the ranges in use and stands for values that are no code.
  EXPECT_EQ(code_name(42), "");
}

TEST(SorvikResultDescribe, ShowsCodeNameAndLossyMessage) {
  EXPECT_EQ(describe(SorvikResult{SorvikResultCorePanicError, nullptr}),
            "SorvikResult { code: SorvikResultCorePanicError, msg: None }");
  // A local array is enough because describe only reads the message; passing this result to take
  // would free stack memory. The space after \xFF also ends the hex escape. The one bad byte comes
  // out as the three bytes of U+FFFD.
  char text[] = "bad \xFF byte";
  EXPECT_EQ(describe(SorvikResult{SorvikResultStateSyncError, text}),
            "SorvikResult { code: SorvikResultStateSyncError, msg: Some(\"bad \xEF\xBF\xBD byte\") }");
}

TEST(OwnedCStringConversion, RefusesZeroBytesWithTheirPosition) {
  // With length 4 the zero byte is inside the view at index 2, the position the message must name.
  auto refused = OwnedCString::try_from(std::string_view("ab\0d", 4));
  ASSERT_FALSE(refused.has_value());
  auto result = take(refused.error());
  EXPECT_EQ(result.code, -2);
  EXPECT_EQ(result.msg, "data isn't C compatible: nul byte found in provided data at position: 2");

  auto accepted = OwnedCString::try_from("abc");
  ASSERT_TRUE(accepted.has_value());
  // After release the string belongs to the test, so the object's destructor frees nothing and
  // sorvik_string_free below is needed.
  char* handed_out = accepted->release();
  EXPECT_STREQ(handed_out, "abc");
  EXPECT_EQ(accepted->get(), nullptr);
  sorvik_string_free(handed_out);
}

TEST(CatchAtBoundary, ExceptionsBecomeCode3008) {
  // A body that returns normally passes through with its own code and message.
  auto returned = take(catch_at_boundary("test::export", [] { return make_result(SorvikResultEmptyChannel, "x"); }));
  EXPECT_EQ(returned.code, 3005);
  EXPECT_EQ(returned.msg, "x");

  auto with_text = take(catch_at_boundary("test::export", []() -> SorvikResult {
    throw std::logic_error("index out of bounds");
  }));
  EXPECT_EQ(with_text.code, 3008);
  EXPECT_EQ(with_text.msg, "index out of bounds");

  // Started after the exception with text, so the single record expected below comes from throw
  // 42.
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  // An int matches none of the handlers that can read a text, which leads to the null message and
  // the warning.
  auto without_text = take(catch_at_boundary("test::export", []() -> SorvikResult { throw 42; }));
  EXPECT_EQ(without_text.code, 3008);
  EXPECT_FALSE(without_text.msg.has_value());
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "failed to get message of caught panic");
  // The warning is logged under the target given by the export, not under one of the core's own.
  EXPECT_EQ(records[0].target, "test::export");
  EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Warn);
}

// The hook sees every caught failure, with or without text, and none of the plain returns.
std::vector<std::pair<std::string, std::string>> hooked;
// Copies both views into strings, since they are only lent for the length of the call.
void record_failure(std::string_view target, std::string_view text) { hooked.emplace_back(target, text); }

TEST(CatchAtBoundary, TheFailureHookSeesEveryCaughtFailure) {
  // The list is a global, so entries from an earlier run of this test in the same process are
  // dropped first.
  hooked.clear();
  set_boundary_failure_hook(record_failure);
  take(catch_at_boundary("test::export", [] { return make_result(SorvikResultEmptyChannel, "x"); }));
  take(catch_at_boundary("test::export", []() -> SorvikResult { throw std::runtime_error("broke"); }));
  take(catch_at_boundary("test::other", []() -> SorvikResult { throw 42; }));
  // The hook is process-wide and would go on recording in later tests. The throw that follows
  // shows that null really switches it off.
  set_boundary_failure_hook(nullptr);
  take(catch_at_boundary("test::export", []() -> SorvikResult { throw std::runtime_error("unhooked"); }));
  // Two entries from four calls: the plain return and the unhooked throw are absent, and throw 42
  // arrives with an empty text.
  const std::vector<std::pair<std::string, std::string>> expected = {{"test::export", "broke"}, {"test::other", ""}};
  EXPECT_EQ(hooked, expected);
}

}  // namespace
}  // namespace sorvik_ffi_core
