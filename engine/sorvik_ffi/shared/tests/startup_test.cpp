// The process hooks and the bundle identifier taken from a C string.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sorvik/startup.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/shared/bundle_id.h"
#include "sorvik_utils/log.h"

namespace {

using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;

// Startup is called once with null pointers and once with every string filled in, and both calls
// must give the same notice. Shutdown must add nothing: three calls leave exactly two lines on
// stdout and two log records.
TEST(Startup, TheNoticeGoesToTheLogAndToStdoutWhateverTheArguments) {
  sorvik_utils::log::ScopedCapture log;
  ::testing::internal::CaptureStdout();
  sorvik_startup(nullptr, 0, 0, nullptr);
  sorvik_startup("https://0123456789abcdef0123456789abcdef@reports.example/12", 0, 0, "drennor@2.1");
  sorvik_shutdown();
  // Reading the captured text also ends the capture, so this has to come after all three calls.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string line = "*** Warn: crash reporting inside the Sorvik engine is disabled\n";
  EXPECT_EQ(out, line + line);
  const auto records = log.records();
  // The count is asserted before the loop because the loop would pass without checking anything if
  // no records were captured.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, sorvik_utils::log::Level::Warn);
    EXPECT_EQ(r.message, "crash reporting inside the Sorvik engine is disabled");
  }
}

// Only the number of dot-separated parts matters: three or four succeed, while two or five fail.
// Empty parts count, so ".." yields three empty strings.
TEST(BundleIdFromCStr, SplitsWithoutValidating) {
  struct Case {
    const char* text;
    // A null pointer and a wrong number of parts both expect -1. The text holding byte 0xff, which
    // never occurs in UTF-8, expects -2.
    std::optional<SorvikResultCode> failure;  // none: succeeds
    std::string qualifier, organization, name;
    std::optional<std::string> variant;
    // Set only for a wrong number of parts. This separates those cases from the null pointer,
    // which has the same code but must not log the format line.
    bool format_line;
  };
  const Case cases[] = {
      {"com.tessa-hq.TessaronDrennor", std::nullopt, "com", "tessa-hq", "TessaronDrennor", std::nullopt, false},
      {"com.tessa-hq.TessaronDrennor.beta", std::nullopt, "com", "tessa-hq", "TessaronDrennor", "beta", false},
      {"org.Nobody.Thing", std::nullopt, "org", "Nobody", "Thing", std::nullopt, false},
      {"..", std::nullopt, "", "", "", std::nullopt, false},
      {"com.tessa-hq.Drennor.", std::nullopt, "com", "tessa-hq", "Drennor", "", false},
      {"com.tessa-hq", -1, "", "", "", std::nullopt, true},
      {"", -1, "", "", "", std::nullopt, true},
      {"a.b.c.d.e", -1, "", "", "", std::nullopt, true},
      {"com.tessa-hq.Dr\xff", -2, "", "", "", std::nullopt, false},
      {nullptr, -1, "", "", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // A new capture for each case keeps one case's format line out of the next case's count.
    sorvik_utils::log::ScopedCapture log;
    auto id = sorvik_ffi_shared::bundle_id_from_cstr(c.text);
    EXPECT_EQ(log.count("Expected a bundle_id with the format <qualifier>.<org>.<app>"), c.format_line ? 1u : 0u);
    if (c.failure) {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(take(id.error()), (Outcome{*c.failure, std::nullopt}));
      // A failed result holds no identifier, so the field checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->qualifier(), c.qualifier);
    EXPECT_EQ(id->organization(), c.organization);
    EXPECT_EQ(id->name(), c.name);
    // A trailing dot gives a variant that is present but empty, which does not compare equal to an
    // absent one.
    EXPECT_EQ(id->variant(), c.variant);
  }
}

TEST(StringFree, NullIsIgnored) {
  sorvik_string_free(nullptr);
}

}  // namespace
