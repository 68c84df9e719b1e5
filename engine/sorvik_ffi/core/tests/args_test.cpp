// The null-argument forms and the C-string checks shared by every export.
#include "sorvik_ffi/core/args.h"

#include <gtest/gtest.h>

#include <string>

#include "outcome.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_utils/log.h"

namespace sorvik_ffi_core {
namespace {

using testing::Outcome;
using testing::take;

constexpr std::string_view kTarget = "sorvik_ffi_core::tests";

// The three ways an export can report a null argument: in the result's message, as a log line, or
// by the code alone.
enum class Form { Message, Log, Silent };

std::optional<SorvikResult> check(Form form, std::initializer_list<args::Arg> list) {
  switch (form) {
    case Form::Message: return args::first_null(list);
    case Form::Log: return args::first_null_logged(kTarget, list);
    case Form::Silent: return args::first_null_silent(list);
  }
  // The three enumerators all return above; this gives the function a value on the remaining path.
  return std::nullopt;
}

// Argument names go by position, "server" then "app_info". With both null only "server" may be
// reported, and with the first present the report must move on to "app_info".
TEST(NullArguments, TheFirstNullInParameterOrderIsReportedInTheExportsForm) {
  // a and b only lend non-null addresses; their values play no part.
  int a = 0;
  int b = 0;
  struct Case {
    Form form;
    const void* first;
    const void* second;
    std::optional<std::string> msg;
    std::optional<std::string> log_line;
  };
  const Case cases[] = {
      {Form::Message, nullptr, nullptr, "server can't be null", std::nullopt},
      {Form::Message, &a, nullptr, "app_info can't be null", std::nullopt},
      {Form::Log, nullptr, nullptr, std::nullopt, "Invalid server argument"},
      {Form::Log, &a, nullptr, std::nullopt, "Invalid app_info argument"},
      {Form::Silent, nullptr, &b, std::nullopt, std::nullopt},
      {Form::Silent, &a, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Shows the form as its number in a failure: 0 Message, 1 Log, 2 Silent.
    SCOPED_TRACE(static_cast<int>(c.form));
    // A fresh capture for each case keeps the record count below from including lines of earlier
    // cases.
    sorvik_utils::log::ScopedCapture log;
    auto bad = check(c.form, {{c.first, "server"}, {c.second, "app_info"}});
    ASSERT_TRUE(bad.has_value());
    // All three forms share the code and differ in the message; take also frees it.
    EXPECT_EQ(take(*bad), (Outcome{SorvikResultInvalidArgument, c.msg}));
    const auto records = log.records();
    if (c.log_line) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Error);
      EXPECT_EQ(records[0].message, *c.log_line);
      EXPECT_EQ(records[0].target, kTarget);
    } else {
      // Message and Silent must leave the log untouched, so that a null is not reported in two
      // places.
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST(NullArguments, AllPresentPassesInEveryForm) {
  int a = 0;
  // One capture spans all the forms, so the check at the end covers each of them.
  sorvik_utils::log::ScopedCapture log;
  for (Form form : {Form::Message, Form::Log, Form::Silent}) {
    EXPECT_FALSE(check(form, {{&a, "server"}, {&a, "app_info"}}).has_value());
    // An empty list has no null in it and passes too.
    EXPECT_FALSE(check(form, {}).has_value());
  }
  EXPECT_TRUE(log.records().empty());
}

TEST(CStrings, Utf8ErrorsAreDescribedByTheirFirstFault) {
  // In "ab\xff" the byte at index 2 cannot start a sequence. "\xe2\x82" is a good start of a
  // three-byte sequence that the text cuts short, hence "incomplete". In "a\xe2\x28\xa1" the 0x28
  // is no continuation byte, so just the one byte at index 1 is counted and the later \xa1 goes
  // unmentioned.
  const std::pair<std::string, std::optional<std::string>> table[] = {
      {"", std::nullopt},
      {"tablet \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"a\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // an overlong form
  };
  for (const auto& [bytes, error] : table) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(c_str::utf8_error(bytes), error);
  }
}

// from_c and text_argument are given the same bad bytes but log different prefixes, so each count
// of 1 below belongs to one of them.
TEST(CStrings, BorrowedTextsAreCheckedAndCopiesRefuseZeroBytes) {
  sorvik_utils::log::ScopedCapture log;
  auto good = c_str::from_c("keypath.one", kTarget);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, "keypath.one");

  // The three letters take indexes 0 to 2, which puts the bad byte at index 3 in both log lines.
  auto bad = c_str::from_c("key\xff", kTarget);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(take(bad.error()), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(log.count("invalid c str: invalid utf-8 sequence of 1 bytes from index 3"), 1u);

  // As an argument: null is silent, bad bytes are logged in the argument form.
  EXPECT_EQ(take(c_str::text_argument(nullptr, kTarget).error()), (Outcome{SorvikResultInvalidArgument, std::nullopt}));
  EXPECT_EQ(c_str::text_argument("keypath.one", kTarget), std::string_view("keypath.one"));
  EXPECT_EQ(take(c_str::text_argument("key\xff", kTarget).error()), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(log.count("Invalid cstring argument: invalid utf-8 sequence of 1 bytes from index 3"), 1u);

  auto copy = c_str::to_c("plain", kTarget);
  ASSERT_TRUE(copy.has_value());
  // take_string frees the copy with sorvik_string_free, the release that to_c calls for.
  EXPECT_EQ(testing::take_string(*copy), "plain");

  // The length is given because a view made from the bare literal would end at the zero byte and
  // hold only "a".
  auto zero = c_str::to_c(std::string_view("a\0b", 3), kTarget);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(take(zero.error()), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(log.count("error while trying to convert a Core str to a C str: nul byte found in provided data at "
                      "position: 1"),
            1u);
}

}  // namespace
}  // namespace sorvik_ffi_core
