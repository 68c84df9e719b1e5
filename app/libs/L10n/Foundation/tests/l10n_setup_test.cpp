// Set-up: the development strings file, the two test modes, resets, and the private folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"

namespace app::libs::l10n {
namespace {

namespace fs = std::filesystem;
using testing::L10nFixture;

// Two layers of escapes apply: the compiler's, then the table's. The text of "t/back" comes out as
// x\y "q", seven characters, which the placeholder case below relies on. "t/fmt" has six
// characters and one format placeholder.
constexpr const char* kDevTable =
    "\"plain/only\" = \"Dev plain\";\n"
    "\"t/fmt\" = \"a %@ b\";\n"
    "\"t/five\" = \"Hello\";\n"
    "\"t/back\" = \"x\\\\y \\\"q\\\"\";\n";

// Only puts the scheme in front; nothing is percent-encoded, so it suits paths made of plain
// characters.
std::string file_url(const fs::path& path) { return "file://" + path.string(); }

// The path has to be in the defaults before set-up runs, since that is where set-up finds the
// development file.
TEST(QXL10nSetUp, DevelopmentFileIsAppliedAndNamed) {
  L10nFixture fixture;
  const auto dev = fixture.write("dev.strings", kDevTable);
  fixture.defaults->setObject(dev.string(), kQXL10nDevStringsPathKey);
  QXL10nSetUp(true);
  EXPECT_EQ(QXLocalizedStringLookup("plain/only"), "Dev plain");
  // The custom bundle has no localisations: the main table's other keys are gone.
  EXPECT_EQ(QXLocalizedStringLookup("both/entries"), std::nullopt);
  // Comparing the whole list fixes the order of the two lines and also fails on an extra Info
  // line.
  EXPECT_EQ(fixture.messages(QXLogLevel::Info),
            (std::vector<std::string>{"L10n dynamic localization enabled", "activeL10nFile: " + file_url(dev)}));
}

// Two set-ups over the same defaults: first a disabled one, which must ignore the stored settings
// without a word, then an enabled one whose development file does not exist.
TEST(QXL10nSetUp, VanishedDevelopmentFileAndDisabledSetUpLeaveTheMainTables) {
  L10nFixture fixture;
  const auto main_table = fs::path(L10N_FIXTURES) / "tables/en.lproj/Localizable.strings";
  fixture.defaults->setObject((fixture.dir / "gone.strings").string(), kQXL10nDevStringsPathKey);
  fixture.defaults->setBool(true, kQXL10nXxxKey);
  QXL10nSetUp(false);
  EXPECT_TRUE(fixture.lines.empty());
  EXPECT_EQ(QXLocalizedStringLookup("plain/only"), "Plain");

  // Placeholder mode has to be off for the second half, or the main table's "Plain" would be
  // replaced by X's.
  fixture.defaults->setBool(false, kQXL10nXxxKey);
  // A new module carries nothing over from the first set-up, while the defaults object is shared
  // and still holds the missing path.
  fixture.install();
  QXL10nSetUp(true);
  EXPECT_EQ(QXLocalizedStringLookup("plain/only"), "Plain");
  // With the development file gone, the active file named in the log is the main English table.
  EXPECT_EQ(fixture.count(QXLogLevel::Info, "activeL10nFile: " + file_url(main_table)), 1u);
  EXPECT_TRUE(fixture.messages(QXLogLevel::Error).empty());
  // The stored path stays until a reset.
  EXPECT_TRUE(fixture.defaults->stringForKey(kQXL10nDevStringsPathKey));
}

// In double length mode the second copy loses its percent sign, so "a %@ b" becomes "a %@ ba @ b"
// and still takes one argument. In placeholder mode each text becomes one X per character, so
// "Hello" gives five.
TEST(QXL10nSetUp, TestModesRewriteEveryText) {
  struct Case {
    const char* name;
    bool doubled, xxx;
    std::vector<std::pair<const char*, const char*>> texts;
    std::vector<std::string> banners;
  } cases[] = {
      {"double length", true, false,
       {{"t/fmt", "a %@ ba @ b"}, {"t/five", "HelloHello"}, {"t/back", "x\\y \"q\"x\\y \"q\""}},
       {"!!!!! l10n Double Length Enabled !!!!"}},
      {"placeholder", false, true, {{"t/fmt", "XXXXXX"}, {"t/five", "XXXXX"}, {"t/back", "XXXXXXX"}},
       {"!!!!! l10n Xxx Enabled !!!!"}},
      {"both: X wins", true, true, {{"t/fmt", "XXXXXX"}, {"t/five", "XXXXX"}},
       {"!!!!! l10n Double Length Enabled !!!!", "!!!!! l10n Xxx Enabled !!!!"}},
  };
  // Each case gets its own fixture, so tables, flags and log lines of one mode cannot reach the
  // next.
  for (const auto& c : cases) {
    L10nFixture fixture;
    const auto dev = fixture.write("dev.strings", kDevTable);
    fixture.defaults->setObject(dev.string(), kQXL10nDevStringsPathKey);
    fixture.defaults->setBool(c.doubled, kQXL10nDoubleLengthKey);
    fixture.defaults->setBool(c.xxx, kQXL10nXxxKey);
    QXL10nSetUp(true);
    for (const auto& [key, text] : c.texts) EXPECT_EQ(QXLocalizedStringLookup(key), text) << c.name << " " << key;
    EXPECT_TRUE(fixture.messages(QXLogLevel::Error).empty()) << c.name;
    for (const auto& banner : c.banners) {
      EXPECT_EQ(fixture.count(QXLogLevel::Info, banner), 1u) << c.name;
    }
    // Each mode starts from the development file, never from a generated table.
    EXPECT_EQ(fixture.count(QXLogLevel::Info, "QXL10nActiveStringsFileURL: " + file_url(dev)), c.banners.size()) << c.name;
    // count() compares whole messages, so only the bare separator lines match and not the banners
    // that begin with the same characters. There are two per banner: two with one mode on, four
    // with both.
    EXPECT_EQ(fixture.count(QXLogLevel::Info, "!!!!!"), 2 * c.banners.size()) << c.name;
  }
}

// Calls the two generators directly, without set-up, and checks where their files land. The
// differing file names let both tables share one folder.
TEST(QXL10nSetUp, GeneratedTablesReadBackWhole) {
  L10nFixture fixture;
  const auto source = fixture.write("dev.strings", kDevTable);
  const auto doubled = __makeDoubleLengthStringsFromFile(source);
  const auto xxx = __makeXxxStringsFromFile(source);
  ASSERT_TRUE(doubled && xxx);
  EXPECT_EQ(doubled->filename(), "double.strings");
  EXPECT_EQ(xxx->filename(), "xxx.strings");
  EXPECT_EQ(doubled->parent_path(), fixture.dir / "run" / fixture.config.bundle_identifier);
  // All four entries must survive, including "t/back", whose backslash and quotation marks have to
  // be escaped again on writing.
  EXPECT_EQ(QXL10nReadStringsFile(*doubled)->size(), 4u);
  EXPECT_TRUE(fixture.messages(QXLogLevel::Error).empty());
  EXPECT_EQ(__makeXxxStringsFromFile(fixture.dir / "none.strings"), std::nullopt);
}

TEST(QXL10nUseCustomStringsFile, FailuresAreLoggedAndLeaveTheMainBundle) {
  L10nFixture fixture;
  // The text stops before the value, so the file exists but does not parse. That gets it past the
  // existence check and into the later bundle failure.
  const auto broken = fixture.write("broken.strings", "\"k\" = ");
  struct Case {
    std::optional<fs::path> path;
    std::string error;
  } cases[] = {
      {std::nullopt, "fileToPath is nil"},
      {fixture.dir, "String file doesnt exist at path: " + fixture.dir.string()},
      {fixture.dir / "none", "String file doesnt exist at path: " + (fixture.dir / "none").string()},
      {broken, "Failed to load bundle at " +
                   (fixture.dir / "run" / fixture.config.bundle_identifier / "L10n.bundle").string()},
  };
  // The cases cover no path, a folder, an absent file and an unparsable file. A folder is reported
  // like an absent file. After each failure the main table must still answer.
  for (const auto& c : cases) {
    // Clearing first makes the check for exactly one error count this case alone.
    fixture.lines.clear();
    EXPECT_FALSE(QXL10nUseCustomStringsFile(c.path)) << c.error;
    const auto errors = fixture.messages(QXLogLevel::Error);
    ASSERT_EQ(errors.size(), 1u) << c.error;
    // Only the end is compared, because the nil case puts an assertion prefix with a source line
    // before its text.
    EXPECT_TRUE(errors[0].ends_with(c.error)) << errors[0];
    EXPECT_EQ(QXLocalizedStringLookup("plain/only"), "Plain");
  }
  // The lines of the last case are still present here, which shows that the bundle message has no
  // assertion prefix.
  EXPECT_TRUE(fixture.messages(QXLogLevel::Error).back().starts_with("Failed to load bundle at "));
  fixture.lines.clear();
  EXPECT_FALSE(QXL10nUseCustomStringsFile(std::nullopt));
  EXPECT_TRUE(fixture.messages(QXLogLevel::Error)[0].starts_with("Assertion failure: fileToPath in QXL10nUseCustomStringsFile on line "));
}

TEST(QXL10nPrivateFolder, PlantedLinksAreNotFollowedAndTheFolderIsPrivate) {
  L10nFixture fixture;
  const auto dev = fixture.write("dev.strings", kDevTable);
  // What another user could plant at the shared temporary folder's old, predictable path.
  const fs::path shared_tmp = fixture.dir / "tmp";
  const fs::path victim = fixture.dir / "victim";
  fs::create_directories(shared_tmp);
  fs::create_directories(victim);
  // The link carries the bundle identifier as its name, so a write to that path under the
  // temporary folder would end up in `victim`, which must stay empty.
  fs::create_directory_symlink(victim, shared_tmp / fixture.config.bundle_identifier);
  // The module is built from the configuration, so the change needs the install() that follows.
  fixture.config.temporary_folder = shared_tmp;
  fixture.install();
  ASSERT_TRUE(QXL10nUseCustomStringsFile(dev));
  EXPECT_TRUE(fs::is_empty(victim));
  const fs::path folder = fixture.dir / "run" / fixture.config.bundle_identifier;
  struct stat status {};
  // lstat reports on a link itself, not its target, so a link to a folder would fail the S_ISDIR
  // check.
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(folder / "L10n.bundle/Contents/Resources/Localizable.strings"));

  // A link at the runtime path itself is refused, as is a folder others may enter.
  fs::remove_all(folder);
  fs::create_directory_symlink(victim, folder);
  // A fresh module is needed so that the folder is examined again and not remembered from the
  // successful call above.
  fixture.install();
  EXPECT_FALSE(QXL10nUseCustomStringsFile(dev));
  EXPECT_EQ(fixture.messages(QXLogLevel::Error).back(), "Refusing the private folder " + folder.string() + ": not a folder");
  // Removes just the link; `victim` stays for the final check. The real folder made next gets its
  // mode set explicitly, so the result does not depend on the umask.
  fs::remove(folder);
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  fixture.install();
  EXPECT_FALSE(QXL10nUseCustomStringsFile(dev));
  EXPECT_EQ(fixture.messages(QXLogLevel::Error).back(), "Refusing the private folder " + folder.string() + ": open to other users");
  EXPECT_TRUE(fs::is_empty(victim));
}

// With no runtime folder, the private folder is created under the temporary one. Its name is the
// bundle identifier, a dot and a further part, so it cannot be known from the identifier alone.
TEST(QXL10nPrivateFolder, WithoutARuntimeFolderAFreshTemporaryOne) {
  L10nFixture fixture;
  fixture.config.runtime_folder.clear();
  fixture.install();
  const auto made = __makeXxxStringsFromFile(fixture.write("dev.strings", kDevTable));
  ASSERT_TRUE(made);
  const fs::path folder = made->parent_path();
  EXPECT_EQ(folder.parent_path(), fixture.dir);
  EXPECT_TRUE(folder.filename().string().starts_with(fixture.config.bundle_identifier + "."));
  EXPECT_NE(folder.filename().string(), fixture.config.bundle_identifier);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // The same folder for the rest of the process.
  EXPECT_EQ(__makeXxxStringsFromFile(fixture.dir / "dev.strings")->parent_path(), folder);
}

// Walks one module through its settings in order; later checks build on what earlier calls stored.
TEST(QXL10nSettings, DevelopmentPathSwitchesAndResets) {
  L10nFixture fixture;
  const auto dev = fixture.write("dev.strings", kDevTable);
  EXPECT_FALSE(QXL10nSetDevStringsPath(fixture.dir / "none"));
  EXPECT_EQ(fixture.messages(QXLogLevel::Error).back(), "String file doesnt exist at path: " + (fixture.dir / "none").string());
  EXPECT_TRUE(QXL10nSetDevStringsPath(dev));
  EXPECT_EQ(fixture.messages(QXLogLevel::Info).back(), "L10n pointing to: " + dev.string());
  EXPECT_EQ(QXL10nDevStringsPathIfPresent(), dev);
  EXPECT_EQ(QXL10nActiveStringsFileURL(), dev);
  EXPECT_EQ(QXLocalizedStringLookup("plain/only"), "Dev plain");
  // No path means reset: the stored key is removed, not set to an empty value.
  EXPECT_TRUE(QXL10nSetDevStringsPath(std::nullopt));
  EXPECT_EQ(fixture.messages(QXLogLevel::Info).back(), "Resetting QXL10n");
  EXPECT_FALSE(fixture.defaults->objectForKey(kQXL10nDevStringsPathKey));

  // Choosing a language works through the same setting: the path of that language's table becomes
  // the development path.
  QXL10nSelectLanguage("de");
  EXPECT_EQ(QXL10nDevStringsPathIfPresent(), QXL10nStringsFilePathForLanguage("de"));
  QXL10nSetDoubleLengthEnabled(true);
  EXPECT_EQ(fixture.messages(QXLogLevel::Info).back(), "1");
  QXL10nSetXxxEnabled(true);
  EXPECT_TRUE(QXL10nDoubleLengthEnabled() && QXL10nXxxEnabled());
  QXL10nReset();
  EXPECT_FALSE(QXL10nDoubleLengthEnabled() || QXL10nXxxEnabled());
  // The reset stores false for the mode flag, unlike the development path, whose key is removed.
  EXPECT_EQ(fixture.defaults->objectForKey(kQXL10nXxxKey), platform::foundation::PlistValue(false));
  EXPECT_FALSE(QXL10nDevStringsPathIfPresent());
}

// The second toggle removes the key instead of storing false. The unrelated "Other" entry is there
// to show that the full reset clears foreign keys too and leaves just the one flag set to true.
TEST(QXL10nSettings, UserDefaultsResetFastAnimationsAndStateZero) {
  L10nFixture fixture;
  fixture.defaults->setInteger(3, "Other");
  QXL10nToggleFastAnimations();
  EXPECT_EQ(fixture.defaults->objectForKey(kQXFastAnimationsKey), platform::foundation::PlistValue(true));
  QXL10nToggleFastAnimations();
  EXPECT_FALSE(fixture.defaults->objectForKey(kQXFastAnimationsKey));
  QXL10nResetAllUserDefaults();
  EXPECT_EQ(fixture.defaults->dictionaryRepresentation(),
            (platform::foundation::PlistDictionary{{std::string(kIncludeL10nKey), true}}));
  QXL10nPostStateZeroReset();
  ASSERT_EQ(fixture.notifications.posted().size(), 1u);
  EXPECT_EQ(fixture.notifications.posted()[0].name, QXL10nDevelopmentStateZeroResetNotification);
  EXPECT_FALSE(fixture.notifications.posted()[0].object.has_value());
}

// The log wording separates a file that could not be loaded from one that was loaded but is not a
// table. The caller's `error` receives the bare reason without that prefix.
TEST(QXL10nReadStringsFile, ErrorsAreLoggedAndHandedOut) {
  L10nFixture fixture;
  std::string error;
  EXPECT_FALSE(QXL10nReadStringsFile(fixture.dir / "none", &error));
  EXPECT_EQ(fixture.messages(QXLogLevel::Error).back(), "failed to load data err: " + error);
  EXPECT_FALSE(QXL10nReadStringsFile(fixture.write("bad.strings", "\"k\" = \"v\""), &error));
  EXPECT_EQ(error, "line 1: expected \";\" after the value");
  EXPECT_EQ(fixture.messages(QXLogLevel::Error).back(), "failed to read data err: " + error);
  EXPECT_EQ(QXL10nStringsForLanguage("de")->size(), 3u);
  EXPECT_FALSE(QXL10nStringsFileExists(fixture.dir));
  EXPECT_TRUE(QXL10nStringsFileExists(QXL10nStringsFilePathForLanguage("en")));
}

}  // namespace
}  // namespace app::libs::l10n

namespace app::libs::l10n {
namespace {

// The report is framed by lines holding "|". Each entry shows the English text as a comment,
// escaped like the value, then the table line ready to paste. "plain/only" is absent because it is
// not lacking elsewhere.
TEST(QXL10nValidateStrings, ListsTheEnglishEntriesOtherLocalisationsLack) {
  L10nFixture fixture;
  const auto report = QXL10nValidateStrings();
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("//English only\n\"english/only\" = \"English only\";\n\n"), std::string::npos);
  EXPECT_NE(report->find("//Say \\\"hi\\\", it's done..\n\"polish/all\" = \"Say \\\"hi\\\", it's done..\";\n\n"), std::string::npos);
  EXPECT_EQ(report->find("\"plain/only\""), std::string::npos);
  EXPECT_TRUE(report->starts_with("\n|\n\n//Drennor both\n\"both/entries.drennor\" = \"Drennor both\";\n\n"));
  EXPECT_TRUE(report->ends_with(";\n\n\n|\n"));
  EXPECT_EQ(fixture.count(QXLogLevel::Info, "QXL10nValidateStrings"), 1u);

  // The test's own folder has no English table, so there is nothing to compare against: the result
  // is none, with one error logged.
  fixture.config.resources = fixture.dir;
  fixture.install();
  EXPECT_EQ(QXL10nValidateStrings(), std::nullopt);
  EXPECT_EQ(fixture.count(QXLogLevel::Error, "Cannot load english .strings"), 1u);
}

}  // namespace
}  // namespace app::libs::l10n
