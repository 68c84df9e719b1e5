// Lookup with edition entries and the English fallback, the missing-key report and polish notes.
#include <gtest/gtest.h>

#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"

namespace app::libs::l10n {
namespace {

using testing::L10nFixture;

// An edition entry is tried first and the plain key second; the flag tells which of them supplied
// the text and is false when neither did.
TEST(QXLocalizedStringLookup, EditionEntryThenPlainKeyWithTheFlag) {
  struct Case {
    Edition edition;
    const char* key;
    std::optional<std::string> text;
    bool used_edition;
  } cases[] = {
      {Edition::Drennor, "both/entries", "Drennor both", true},
      {Edition::Vexa, "both/entries", "Vexa both", true},
      {Edition::Other, "both/entries", "Plain both", false},
      {Edition::Drennor, "plain/only", "Plain", false},
      // An edition entry holding the marker is absent; so is a plain one.
      {Edition::Drennor, "marked/edition", "Plain marked", false},
      {Edition::Other, "marked/plain", std::nullopt, false},
      {Edition::Drennor, "nowhere/atAll", std::nullopt, false},
  };
  for (const auto& c : cases) {
    L10nFixture fixture(c.edition);
    // Starts as the opposite of the expected value, so the test fails if the lookup leaves the
    // flag unwritten.
    bool used = !c.used_edition;
    EXPECT_EQ(QXLocalizedStringLookup(c.key, &used), c.text) << c.key;
    EXPECT_EQ(used, c.used_edition) << c.key;
    // Preferred "en": a missing key has no fallback line.
    EXPECT_TRUE(fixture.messages(QXLogLevel::Error).empty()) << c.key;
  }
}

// French is asked for first but has no table, so German supplies the texts while the language code
// stays "fr". The preferred localisation and the current language can therefore differ.
TEST(QXLocalizedStringLookup, EnglishFallbackOnlyForAnotherLocalisation) {
  L10nFixture fixture(Edition::Drennor, {"fr", "de", "en"});
  EXPECT_EQ(QXL10nPreferredLocalization(), "de");  // the first code that has a table
  EXPECT_EQ(QXL10nCurrentLanguageCode(), "fr");
  // Found in the German table, so English is not needed.
  EXPECT_EQ(QXLocalizedStringLookup("plain/only"), "Schlicht");
  // English's own edition entries are not consulted.
  EXPECT_EQ(QXLocalizedStringLookup("english/only"), "English only");
  // The text is recovered from English, yet it is logged as an error because the German table
  // lacks the key.
  EXPECT_EQ(fixture.count(QXLogLevel::Error, "Reverting to English for l10n: `english/only`"), 1u);
  // Absent from both tables, so the caller gets nullopt and the log a different message from the
  // one for a recovered key.
  EXPECT_EQ(QXLocalizedStringLookup("nowhere/atAll"), std::nullopt);
  EXPECT_EQ(fixture.count(QXLogLevel::Error, "l10n: `nowhere/atAll` missing from English strings, cannot recover"), 1u);
  // Without a report.
  fixture.lines.clear();
  // Takes the same way through English as the lookup above, but leaves no line in the log.
  EXPECT_EQ(QXLocalizedStringIfPresent("english/only"), "English only");
  EXPECT_TRUE(fixture.lines.empty());
}

TEST(QXLocalizedStringLookup, NoLanguageWithATableMeansEnglish) {
  L10nFixture fixture(Edition::Other, {"C", "xx"});
  EXPECT_EQ(QXL10nPreferredLocalization(), "en");
  EXPECT_EQ(QXLocalizedStringLookup("plain/only"), "Plain");
  // The code is what stands before the country, the encoding and the modifier: "de_AT.UTF-8@euro"
  // gives "de". "POSIX" names no language and counts as English.
  EXPECT_EQ(language_code_of("de_AT.UTF-8@euro"), "de");
  EXPECT_EQ(language_code_of("pt.UTF-8"), "pt");
  EXPECT_EQ(language_code_of("POSIX"), "en");
}

TEST(QXLocalizedStringWithSource, MissingKeyGivesTheReportAndL10nText) {
  L10nFixture fixture;
  // The note does not become part of the result.
  EXPECT_EQ(QXLocalizedStringWithSource("plain/only", "a note", "caller.cpp", 7), "Plain");
  // The caller gets a visible "L10n(gone/key)", while the report offers the bare key as the value.
  EXPECT_EQ(QXLocalizedStringWithSource("gone/key", "", "caller.cpp", 42), "L10n(gone/key)");
  EXPECT_EQ(fixture.count(QXLogLevel::Info, "!!! MISSING `l10n` [en] caller.cpp:42 =>\n|\n\"gone/key\" = \"gone/key\";\n|"), 1u);
  // The macro supplies the file and line by itself, so the report has to name this test's file.
  const std::string here = QXLocalizedString("gone/macro", "");
  EXPECT_EQ(here, "L10n(gone/macro)");
  ASSERT_FALSE(fixture.messages(QXLogLevel::Info).empty());
  // The leading space matters: with a directory in front of the name, a slash would stand there
  // instead.
  EXPECT_NE(fixture.messages(QXLogLevel::Info).back().find(" localized_string_test.cpp:"), std::string::npos);
}

// An object's class takes precedence over the place in the source: the second case has both and
// shows only QPushButton. With neither, the line number is left out as well. Percent signs stay as
// they are, while quotes and line breaks in the value are escaped.
TEST(QXL10nReportMissing, LoggedVerbatimNamingObjectOrPlace) {
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::string_view> object_class;
    const char* file;
    const char* expected;
  } cases[] = {
      {"a/%@%n%s", "100% \"q\"\nx", std::nullopt, "f.cpp",
       "!!! MISSING `l10n` [de] f.cpp:3 =>\n|\n\"a/%@%n%s\" = \"100% \\\"q\\\"\\nx\";\n|"},
      {"b/key", "Text", "QPushButton", "f.cpp", "!!! MISSING `l10n` [de] QPushButton =>\n|\n\"b/key\" = \"Text\";\n|"},
      {"c/key", "Text", std::nullopt, nullptr, "!!! MISSING `l10n` [de] =>\n|\n\"c/key\" = \"Text\";\n|"},
  };
  for (const auto& c : cases) {
    L10nFixture fixture(Edition::Other, {"de"});
    QXL10nReportMissing(c.key, c.value, c.object_class, c.file, 3);
    // Comparing the whole list also proves that a single line was logged.
    EXPECT_EQ(fixture.messages(QXLogLevel::Info), std::vector<std::string>{c.expected}) << c.key;
  }
}

// One text triggers all three notes: straight quotes, a straight apostrophe and two dots in a row.
// The notes only advise, so the lookup returns the text as stored, and they quote it without the
// escaping used for missing keys.
TEST(QXL10nPolishCheck, ThreeNotesAndTheTextUnchanged) {
  L10nFixture fixture;
  EXPECT_EQ(QXLocalizedStringLookup("polish/all"), "Say \"hi\", it's done..");
  EXPECT_EQ(fixture.messages(QXLogLevel::Info),
            (std::vector<std::string>{
                "l10n polish use pretty quotes [ “ ” ] polish/all:\n|\n Say \"hi\", it's done..\n|\n",
                "l10n polish use actual apostrophe [ ’ ] polish/all:\n|\n Say \"hi\", it's done..\n|\n",
                "l10n polish use proper dots [ … ] polish/all:\n|\n Say \"hi\", it's done..\n|\n"}));
  fixture.lines.clear();
  // The typographic forms that the notes ask for pass in silence.
  QXL10nPolishCheck("k", "“Fine” … ’");
  EXPECT_TRUE(fixture.lines.empty());
}

TEST(QXL10nHelpers, EscapeAndControlKind) {
  // The backslash added before a quote must not be escaped again, while the one already in the
  // text is doubled.
  EXPECT_EQ(QXL10nEscapeForStringsFile("a\"b\nc\\d"), "a\\\"b\\nc\\d");
  struct Case {
    const char* class_name;
    std::optional<std::string> kind;
  } cases[] = {{"QPushButton", "button"}, {"NSTextField", "label"}, {"QLabel", "label"}, {"QLineEdit", std::nullopt},
               {"QRadioBUTTON", "button"}};
  // The match ignores case, as "QRadioBUTTON" shows, and a class of neither kind gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(QXL10nControlKind(c.class_name), c.kind) << c.class_name;
}

TEST(QXL10nEnglishStrings, ShippedEnglishTableReadsAndHoldsTheFormats) {
  L10nFixture fixture;
  // Replaces the fixture's own tables with the shipped resources; install has to run again for the
  // change to take effect.
  fixture.config.resources = L10N_RESOURCES;
  fixture.install();
  const auto& english = QXL10nEnglishStrings();
  ASSERT_TRUE(english);
  // Checks only that the keys exist, so the wording can change freely. The ".vexa" ending shows
  // how an edition entry is stored: as a key of its own with a suffix.
  for (const char* key : {"about/title", "about/versionFormat", "serverAllowAlert/titleFormat",
                          "serverIncompatibleApplication/message", "factoryResetAlert/title", "mainMenu/size/fullScreen",
                          "preferences/windowTitle.vexa", "sidebar/magicGesture/config/win"}) {
    EXPECT_TRUE(english->contains(key)) << key;
  }
}

}  // namespace
}  // namespace app::libs::l10n
