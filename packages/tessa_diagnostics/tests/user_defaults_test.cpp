/*
 * Places a defaults file in the scratch config folder, runs the diagnostic and checks the folder
 * of output it returns. A readable property list comes back as XML under its own file name. An
 * absent file gives an empty folder and two log messages, while a file that cannot be parsed gives
 * a Diagnosis error.
 */
#include <gtest/gtest.h>

#include "sorvik_utils/log.h"
#include "support.h"
#include "tessa_diagnostics/diagnostics/user_defaults.h"
#include "tessa_prefs/plist_bytes.h"

namespace tessa_diagnostics {
namespace {

using testing::put_file;
using testing::UserFolders;

// Serves both as the name of the file read from the config folder and as the name of the entry in
// the output.
constexpr auto kDefaultsFile = "com.tessa-hq.TessaronDrennor.plist";

TEST(UserDefaultsDiagnostic, TheDefaultsFileAsAnXmlPropertyList) {
  UserFolders user;
  tessa_prefs::OwnedPlist dict(plist_new_dict());
  // The dictionary takes ownership of the new string node, so only the dictionary is freed, by its
  // OwnedPlist.
  plist_dict_set_item(static_cast<plist_t>(dict.get()), "QXAnalyticsAnonymousId", plist_new_string("abc"));
  // Stored in binary form, so the XML found below must come from a conversion and not from a copy
  // of the file.
  put_file(user.config() / kDefaultsFile,
           *tessa_prefs::encode(static_cast<plist_t>(dict.get()), tessa_prefs::PrefsFormat::PlistBinary));
  const auto output = diagnostics::UserDefaults().run(testing::make_reporter(testing::utc(2024, 5, 1)));
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->name, "UserDefaults");
  ASSERT_EQ(testing::entry_names(*output), std::vector<std::string>{kDefaultsFile});
  const auto& xml = std::get<Data>(std::get<Container>(output->data).entries[0].data).bytes;
  EXPECT_TRUE(xml.starts_with("<?xml")) << xml;
  EXPECT_NE(xml.find("<key>QXAnalyticsAnonymousId</key>"), std::string::npos) << xml;
}

TEST(UserDefaultsDiagnostic, NoDefaultsGiveAnEmptyFolderAndDamagedOnesADiagnosis) {
  UserFolders user;
  const auto reporter = testing::make_reporter(testing::utc(2024, 5, 1));
  sorvik_utils::log::ScopedCapture capture;
  // Has to run before the damaged file is written, while the config folder is still without
  // defaults.
  const auto none = diagnostics::UserDefaults().run(reporter);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data, DiagnosticData(Container{}));
  EXPECT_EQ(capture.count("NSUserDefaults persistent domain not found for com.tessa-hq.TessaronDrennor"), 1u);
  EXPECT_EQ(capture.count("No user defaults data collected; returning empty diagnostic."), 1u);

  put_file(user.config() / kDefaultsFile, "not a property list");
  const auto damaged = diagnostics::UserDefaults().run(reporter);
  ASSERT_FALSE(damaged);
  // Only the beginning is compared, as the reason that follows the colon is not fixed by this
  // test.
  EXPECT_TRUE(damaged.error().to_string().starts_with(
      "error while running the Failed to serialize persistent domain for com.tessa-hq.TessaronDrennor: "))
      << damaged.error().to_string();
}

}  // namespace
}  // namespace tessa_diagnostics
