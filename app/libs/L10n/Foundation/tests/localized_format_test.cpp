// Checked formats: only the declared placeholders pass; arguments go in as plain text.
#include <gtest/gtest.h>

#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"

namespace app::libs::l10n {
namespace {

using Kind = FormatArgumentKind;
using testing::L10nFixture;

// Arguments are taken in order or by a position counted from 1. They may be repeated or left
// unused, but each placeholder must suit the kind of the argument it names: "%2$d, %1$@" passes,
// while "%d" alone meets the text first and is refused.
TEST(QXL10nApplyFormat, OnlyDeclaredPlaceholdersPass) {
  const Kind text_number[] = {Kind::Text, Kind::Number};
  // The text holds a %n of its own, which must come out unchanged: inserted arguments are not read
  // again as part of the format.
  const FormatArgument arguments[] = {std::string("Pen %n"), std::int64_t{-7}};
  struct Case {
    const char* format;
    std::optional<std::string> result;
  } cases[] = {
      {"%@ has %d", "Pen %n has -7"},
      {"%@ has %ld", "Pen %n has -7"},
      {"%2$d, %1$@", "-7, Pen %n"},
      {"%1$@ %1$@", "Pen %n Pen %n"},
      {"100%% %@", "100% Pen %n"},
      {"no placeholder", "no placeholder"},
      {"%@", "Pen %n"},
      {"%s", std::nullopt},
      {"%n", std::nullopt},
      {"%x%@", std::nullopt},
      {"%d", std::nullopt},      // a number where the text goes
      {"%@ %@", std::nullopt},   // the second is a number
      {"%@ %d %@", std::nullopt},  // more placeholders than arguments
      {"%3$@", std::nullopt},
      {"%0$@", std::nullopt},
      {"%.*s", std::nullopt},
      {"trailing %", std::nullopt},
      {"%lld", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = QXL10nApplyFormat(c.format, text_number, arguments);
    // A refusal becomes nullopt, so accepted and refused formats compare with the same expected
    // field.
    EXPECT_EQ(result ? std::optional(*result) : std::nullopt, c.result) << c.format;
  }
}

// The key declares a single text placeholder, so "%s%n" has the wrong kinds and "%@ %@" one too
// many. Both give way to the English wording. The argument itself looks like a format and must
// still appear literally, also when "%@" is accepted.
TEST(QXLocalizedFormat, RefusedDevelopmentFormatsFallBackToEnglish) {
  struct Case {
    const char* dev_text;
    const char* expected;
    bool refused;
  } cases[] = {
      {"%s%n", "“%@%n” wants to connect", true},
      {"%@ %@", "“%@%n” wants to connect", true},
      {"%@", "%@%n", false},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so that no development file or log line carries over from the
    // one before.
    L10nFixture fixture;
    const auto dev = fixture.write("dev.strings", std::string("\"serverAllowAlert/titleFormat\" = \"") + c.dev_text + "\";\n");
    ASSERT_TRUE(QXL10nSetDevStringsPath(dev));
    // Leaves only the errors of the formatting call, which are counted below.
    fixture.lines.clear();
    EXPECT_EQ(QXLocalizedFormat("serverAllowAlert/titleFormat", std::string("%@%n")), c.expected) << c.dev_text;
    const auto errors = fixture.messages(QXLogLevel::Error);
    EXPECT_EQ(errors.size(), c.refused ? 1u : 0u) << c.dev_text;
    if (c.refused) {
      EXPECT_TRUE(errors[0].starts_with("l10n: refusing the format of `serverAllowAlert/titleFormat`: ")) << errors[0];
    }
  }
}

// Follows the fallback to its end: the development text, then the English one, then "L10n(key)"
// with the arguments after it. "%d" is refused for a text argument, and with no English entry to
// turn to, the version string simply follows the key.
TEST(QXLocalizedFormat, WithoutAUsableTextTheKeyAndArguments) {
  L10nFixture fixture;
  const auto dev = fixture.write("dev.strings",
                                 "\"serverIncompatibleApplication/message\" = \"%@ %@ %@ %@\";\n"
                                 "\"about/versionFormat\" = \"%d\";\n");
  ASSERT_TRUE(QXL10nSetDevStringsPath(dev));
  // The English table has no such entry: the key with the arguments.
  EXPECT_EQ(QXLocalizedFormat("about/versionFormat", std::string("2.1 (77)")), "L10n(about/versionFormat) 2.1 (77)");
  // English's own text passes.
  EXPECT_EQ(QXLocalizedFormat("serverIncompatibleApplication/message", std::string("A"), std::string("B"), std::string("C")),
            "A cannot work with B running C.");
  // Not a declared format, or the wrong number of arguments.
  EXPECT_EQ(QXLocalizedFormat("plain/only", std::string("x")), "L10n(plain/only) x");
  // With no arguments nothing follows the key, not even a space.
  EXPECT_EQ(QXLocalizedFormat("about/versionFormat"), "L10n(about/versionFormat)");
  // Missing everywhere: the report and the key.
  fixture.lines.clear();
  // Even a missing format keeps its argument visible to the reader.
  EXPECT_EQ(QXLocalizedFormat("serverAllowAlert/messageFormat", std::string("Pen")), "L10n(serverAllowAlert/messageFormat) Pen");
  ASSERT_EQ(fixture.messages(QXLogLevel::Info).size(), 1u);
  // The report names the calling file without its directory. The check stops before the line
  // number, so this test can be moved within the file.
  EXPECT_TRUE(fixture.messages(QXLogLevel::Info)[0].starts_with("!!! MISSING `l10n` [en] localized_format_test.cpp:"));
}

}  // namespace
}  // namespace app::libs::l10n
