/*
 * Tests the preferences from raw bytes up to whole managers. The PrefsList tests run the codec on
 * strings and fixture files; the PrefsFile tests point XDG_CONFIG_HOME into a temporary folder,
 * then drive managers and the one-shot functions against a real services.plist there. Results are
 * compared as plain Values, read either from a manager or straight from the file. What a
 * destructor does can be seen only in the file and the log, so those tests end a manager's scope
 * first and look afterwards.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_services_server/prefs/prefs_manager.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::prefs {
namespace {

using kv_db::testing::TempDir;
using tessa_prefs::from_bytes;
using tessa_prefs::to_bytes;

constexpr const char* kQualifier = "com";
constexpr const char* kOrganization = "tessa-hq";
constexpr const char* kApplication = "TessaronDrennor";

// The variant is set on purpose: the one-shot functions pass none, yet both must reach the same
// services.plist.
const tessa_identity::BundleID kBundleId{kQualifier, kOrganization, kApplication, std::string("Beta")};

std::string xml(std::string_view dict_body) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n{}</dict>\n</plist>\n", dict_body);
}

// A missing fixture records a failure and returns an empty string, because a function with a
// result cannot use ASSERT. Empty bytes read as the defaults, so it is the recorded failure that
// shows what went wrong.
std::string fixture(std::string_view name) {
  const char* dir = std::getenv("PREFS_FIXTURES");  // set by ctest; from the source folder otherwise
  auto bytes = sorvik_utils::fs::read_file(std::filesystem::path(dir ? dir : "engine/sorvik_services_server/prefs/tests/fixtures") / name);
  EXPECT_TRUE(bytes.has_value()) << "missing fixture " << name;
  return bytes.value_or(std::string());
}

// A snapshot that compares by content. The flag in a Prefs is a shared pointer, whose own
// comparison would look at addresses and not at the Boolean.
struct Values {
  float fps_limit;
  bool gpu_diff;
  bool operator==(const Values&) const = default;
};
Values values(const Prefs& prefs) { return {prefs.fps_limit, prefs.gpu_diff->load()}; }

class PrefsFile : public ::testing::Test {
 protected:
  // The config folder is named but not created, which lets tests check that reading leaves no
  // trace. setenv copies the string, so the temporary path may go at the end of the statement.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::filesystem::path services() const { return config() / "services.plist"; }
  // The stream is a temporary, so the bytes are flushed and the file closed before this returns;
  // an earlier file is truncated.
  void write_file(std::string_view bytes) const {
    std::filesystem::create_directories(config());
    std::ofstream(services(), std::ios::binary) << bytes;
  }
  // Reads the disk without a manager, so a value that is merely in memory cannot pass for a
  // written one. Bytes that do not parse record a failure and give 0 and false.
  Values file_values() const {
    auto prefs = from_bytes<Prefs>(*sorvik_utils::fs::read_file(services()), PrefsFormat::Plist);
    EXPECT_TRUE(prefs.has_value());
    return prefs ? values(*prefs) : Values{};
  }
  // Needs a file that loads, or none, as the result is dereferenced unchecked. The manager is
  // moved out of the expected, so in write-on-release mode this also relies on moved-from managers
  // not writing.
  PrefsManager manager(bool cached_reads, WriteMode mode) const {
    return std::move(*PrefsManager::create(kBundleId, PrefsFormat::Plist, cached_reads, mode));
  }

  TempDir dir_;
};

TEST(PrefsList, ReadsAsTheRulesSay) {
  // Either read holds the values expected, or it is empty and error holds the exact message.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Values> read;
    std::string error;
  };
  // The cases mark the borders of what is accepted. An integer serves as fps_limit, but an integer
  // 0 does not serve as a false gpu_diff. A key repeated at the root is refused, while the same
  // repetition inside the value of an unknown key is let through. The long real is 29.97f widened
  // to a double, and must narrow back to exactly that float.
  const Case cases[] = {
      {"empty file", "", Values{60.0f, true}, ""},
      {"only gpu_diff", xml("\t<key>gpu_diff</key>\n\t<false/>\n"), Values{60.0f, false}, ""},
      {"integer fps_limit", xml("\t<key>fps_limit</key>\n\t<integer>30</integer>\n"), Values{30.0f, true}, ""},
      {"a real widened from f32", xml("\t<key>fps_limit</key>\n\t<real>29.969999313354492</real>\n"), Values{29.97f, true}, ""},
      {"an unknown key", xml("\t<key>hz</key>\n\t<array><true/></array>\n\t<key>gpu_diff</key>\n\t<false/>\n"),
       Values{60.0f, false}, ""},
      {"gpu_diff twice", xml("\t<key>gpu_diff</key>\n\t<false/>\n\t<key>gpu_diff</key>\n\t<true/>\n"), std::nullopt,
       "plist error: duplicate field `gpu_diff`"},
      {"gpu_diff twice, binary", fixture("services.repeated-key.binary.plist"), std::nullopt,
       "plist error: duplicate field `gpu_diff`"},
      {"a repeated key inside an unknown value",
       xml("\t<key>hz</key>\n\t<dict><key>gpu_diff</key><true/><key>gpu_diff</key><true/></dict>\n"), Values{60.0f, true}, ""},
      {"gpu_diff an integer", xml("\t<key>gpu_diff</key>\n\t<integer>0</integer>\n"), std::nullopt,
       "plist error: invalid type: integer, expected a boolean"},
      {"fps_limit a string", xml("\t<key>fps_limit</key>\n\t<string>60</string>\n"), std::nullopt,
       "plist error: invalid type: string, expected f32"},
      {"an array at the root", "<plist version=\"1.0\"><array/></plist>", std::nullopt,
       "plist error: invalid type: array, expected struct Prefs"},
      {"not a list", "fps_limit=60", std::nullopt, "plist error: the bytes are not a property list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = from_bytes<Prefs>(c.bytes, PrefsFormat::Plist);
    if (c.read) {
      ASSERT_TRUE(prefs.has_value()) << prefs.error().message();
      EXPECT_EQ(values(*prefs), *c.read);
    } else {
      ASSERT_FALSE(prefs.has_value());
      EXPECT_EQ(prefs.error().message(), c.error);
    }
  }
}

TEST(PrefsList, BinaryAndXmlFixturesReadTheSame) {
  for (const char* name : {"services.binary.plist", "services.xml.plist"}) {
    SCOPED_TRACE(name);
    auto prefs = from_bytes<Prefs>(fixture(name), PrefsFormat::Plist);
    ASSERT_TRUE(prefs.has_value()) << prefs.error().message();
    EXPECT_EQ(values(*prefs), (Values{30.5f, false}));
    // Plist reads both encodings. The two explicit formats are refused on loading even when the
    // bytes are in that very encoding.
    for (PrefsFormat format : {PrefsFormat::PlistBinary, PrefsFormat::PlistXml}) {
      EXPECT_EQ(from_bytes<Prefs>(fixture(name), format).error().message(),
                "PlistBinary and PlistXml are not supported when loading!, use just Plist instead");
    }
  }
}

TEST(PrefsList, TheXmlFormMatchesItsGoldenFile) {
  const Prefs prefs{60.0f, shared_flag(false)};
  // Compared byte for byte, so a change in key order, indentation or number format shows up here.
  EXPECT_EQ(*to_bytes(prefs, PrefsFormat::PlistXml), fixture("services.golden.xml.plist"));
  // "bplist00" is the signature of a binary property list: plain Plist writes the binary form as
  // well.
  for (PrefsFormat format : {PrefsFormat::Plist, PrefsFormat::PlistBinary})
    EXPECT_TRUE(to_bytes(prefs, format)->starts_with("bplist00"));
}

// python3's plistlib, an independent reader, sees the same keys, types and values in what we write.
TEST(PrefsList, AnIndependentReaderReadsWhatWeWrite) {
  TempDir dir;
  for (PrefsFormat format : {PrefsFormat::Plist, PrefsFormat::PlistXml}) {
    const auto path = dir.path() / "written.plist";
    // 29.5 is exact in binary, so Python prints it without a tail of digits.
    std::ofstream(path, std::ios::binary) << *to_bytes(Prefs{29.5f, shared_flag(false)}, format);
    // Error output is merged into the pipe, so that a shell's "not found" can be recognised below
    // and a Python traceback appears in the failed comparison.
    const std::string command = fmt::format(
        "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
        "print([(k, type(v).__name__, v) for k, v in d.items()])' {} 2>&1",
        path.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // pclose runs whatever the output was, and waits for the child. The test is skipped only when
    // the command failed and the text says "not found"; other failures go on to the comparison.
    if (::pclose(pipe) != 0 && out.find("not found") != std::string::npos) GTEST_SKIP() << "no python3 here";
    EXPECT_EQ(out, "[('fps_limit', 'float', 29.5), ('gpu_diff', 'bool', False)]\n");
  }
}

TEST_F(PrefsFile, NoFileGivesTheDefaultsAndCreatesNothing) {
  // Comparing an expected with a plain value is false when it holds an error, so no separate check
  // for success is needed.
  EXPECT_EQ(get_gpu_diff(kQualifier, kOrganization, kApplication), true);
  EXPECT_EQ(manager(true, WriteMode::ReadOnly).get_fps_limit(), 60.0f);
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(PrefsFile, TheOneShotFunctionsWriteTheServicesFile) {
  // An empty before means that the act starts with no file.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::function<std::expected<void, PrefsError>()> act;
    Values after;
  };
  const Case cases[] = {
      {"set_gpu_diff on no file", std::nullopt, [] { return set_gpu_diff(kQualifier, kOrganization, kApplication, false); },
       Values{60.0f, false}},
      {"set_gpu_diff keeps fps_limit", xml("\t<key>fps_limit</key>\n\t<integer>30</integer>\n"),
       [] { return set_gpu_diff(kQualifier, kOrganization, kApplication, false); }, Values{30.0f, false}},
      {"reset_defaults", xml("\t<key>fps_limit</key>\n\t<real>24</real>\n\t<key>gpu_diff</key>\n\t<false/>\n"),
       [] { return reset_defaults(kQualifier, kOrganization, kApplication); }, Values{60.0f, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote; otherwise "no file" would hold for the first case at
    // most.
    std::filesystem::remove_all(config());
    if (c.before) write_file(*c.before);
    auto done = c.act();
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(file_values(), c.after);
    EXPECT_EQ(get_gpu_diff(kQualifier, kOrganization, kApplication), c.after.gpu_diff);
  }
  // An empty part of the identity is refused before a file is touched, and is shown as {empty} in
  // the message.
  EXPECT_EQ(get_gpu_diff(kQualifier, "", kApplication).error().message(), "com.{empty}.TessaronDrennor is not a valid app identity");
}

// A Prefs has no place for a key it does not know, and writing builds a new dictionary, so two
// entries remain. The 30.5 from the fixture must survive the change of the other key.
TEST_F(PrefsFile, WritingBackDropsAnUnknownKey) {
  write_file(fixture("services.xml.plist"));
  ASSERT_TRUE(set_gpu_diff(kQualifier, kOrganization, kApplication, true).has_value());
  tessa_prefs::OwnedPlist tree = std::move(*tessa_prefs::parse(*sorvik_utils::fs::read_file(services()), PrefsFormat::Plist));
  EXPECT_EQ(plist_dict_get_size(static_cast<plist_t>(tree.get())), 2u);
  EXPECT_EQ(plist_dict_get_item(static_cast<plist_t>(tree.get()), "extra"), nullptr);
  EXPECT_EQ(file_values(), (Values{30.5f, true}));
}

TEST_F(PrefsFile, FreshReadsFollowTheFileAndAFailedReloadKeepsTheValue) {
  write_file(xml("\t<key>fps_limit</key>\n\t<real>30</real>\n"));
  PrefsManager cached = manager(true, WriteMode::ReadOnly);
  PrefsManager fresh = manager(false, WriteMode::ReadOnly);
  // Both managers loaded 30 before this write, so the file now differs from what they hold and
  // shows which of them reads again.
  write_file(xml("\t<key>fps_limit</key>\n\t<real>45</real>\n\t<key>gpu_diff</key>\n\t<false/>\n"));
  EXPECT_EQ(cached.get_fps_limit(), 30.0f);
  EXPECT_EQ(fresh.get_fps_limit(), 45.0f);
  EXPECT_FALSE((*fresh.get_gpu_diff())->load());
  write_file(xml("\t<key>fps_limit</key>\n\t<true/>\n"));
  EXPECT_EQ(fresh.get_fps_limit().error().message(), "plist error: invalid type: boolean, expected f32");
  // current() is used because a getter would reload and fail again. The value is that of the last
  // good read, 45 and false.
  EXPECT_EQ(values(fresh.current()), (Values{45.0f, false}));
}

TEST_F(PrefsFile, WriteModesDecideWhenTheFileIsWritten) {
  {
    PrefsManager read_only = manager(true, WriteMode::ReadOnly);
    ASSERT_TRUE(read_only.set_fps_limit(24.0f).has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(services()));
  {
    // The inner scope ends the manager: the file must be absent before the closing brace and
    // present after it.
    PrefsManager on_release = manager(true, WriteMode::WriteOnRelease);
    ASSERT_TRUE(on_release.set_fps_limit(24.0f).has_value());
    EXPECT_FALSE(std::filesystem::exists(services()));
  }
  EXPECT_EQ(file_values(), (Values{24.0f, true}));
  // Loads the 24.0 written on release, which is why the next write of gpu_diff keeps it.
  PrefsManager through = manager(true, WriteMode::WriteThrough);
  ASSERT_TRUE(through.set_gpu_diff(shared_flag(false)).has_value());
  EXPECT_EQ(file_values(), (Values{24.0f, false}));

  // The flag is shared: a handle changes the manager's value, and is written with it.
  SharedFlag handle = *through.get_gpu_diff();
  // Storing through the handle writes no file by itself. The next setter writes the whole value,
  // and so carries the changed flag along with 25.0.
  handle->store(true);
  ASSERT_TRUE(through.set_fps_limit(25.0f).has_value());
  EXPECT_EQ(file_values(), (Values{25.0f, true}));
}

// Collects the messages logged under the preferences target and ignores the rest, so that the
// counts below are not upset by other logging. The lock guards the list between writing and
// reading.
class Records : public sorvik_utils::log::Sink {
 public:
  void write(const sorvik_utils::log::Record& record) override {
    std::lock_guard lock(mutex_);
    if (record.target == "sorvik_services_server::prefs") lines_.push_back(record.message);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(PrefsFile, AFailedWriteOnReleaseIsLoggedOnceAndAFailedWriteThroughKeepsTheValue) {
  auto records = std::make_shared<Records>();
  sorvik_utils::log::add_sink(records);
  {
    PrefsManager on_release = manager(true, WriteMode::WriteOnRelease);
    PrefsManager through = manager(true, WriteMode::WriteThrough);
    ASSERT_TRUE(on_release.set_fps_limit(24.0f).has_value());
    // A regular file in the folder's place makes both writes fail. It comes after the managers are
    // made, since they load on creation, and after the setter, which has nothing to write yet.
    std::ofstream(config()) << "a file where the preferences folder should be";
    auto failed = through.set_fps_limit(12.0f);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with("io error: ")) << failed.error().message();
    EXPECT_EQ(through.current().fps_limit, 12.0f);
  }
  // Removed after the scope has closed, because the destructors do the logging. The write-through
  // manager logs nothing on release, so one line is left.
  sorvik_utils::log::remove_sink(records);
  const auto lines = records->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("PrefsManager failed to be synced on drop: io error: ")) << lines[0];

  std::filesystem::remove(config());
  sorvik_utils::log::add_sink(records);
  { PrefsManager on_release = manager(true, WriteMode::WriteOnRelease); }
  sorvik_utils::log::remove_sink(records);
  EXPECT_EQ(records->lines().back(), "PrefsManager successfully synced on drop");
  EXPECT_EQ(file_values(), (Values{60.0f, true}));
}

TEST_F(PrefsFile, TheMockedManagerHoldsTheDefaultsAndNeverWrites) {
  {
    PrefsManager mocked = PrefsManager::mocked();
    EXPECT_EQ(mocked.project().app_identity(), "mock.mock.mock");
    // The mock identity's default path is named after the identity, not "services".
    EXPECT_EQ(mocked.project().default_path(), config() / "mock.mock.mock.plist");
    EXPECT_EQ(mocked.get_fps_limit(), 60.0f);
    ASSERT_TRUE(mocked.set_gpu_diff(shared_flag(false)).has_value());
  }
  // Checked after the scope, so that it covers the destructor as well as the setter.
  EXPECT_FALSE(std::filesystem::exists(config()));
}

}  // namespace
}  // namespace sorvik_services_server::prefs
