/*
 * Tests where preference files lie, how property lists turn into bytes and back, and how files are
 * read and replaced. The tests built on PrefsFolder redirect the preferences folder into a
 * temporary one through an environment variable, so paths and files are checked on a real file
 * system. The PlistBytes tests need no folder and drive parse and encode directly. The last test
 * forks a writer process and kills it, then reads the file it was replacing.
 */
#include "tessa_prefs/project_prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/fs/read_file.h"
#include "tessa_prefs/internal/root_keys.h"

namespace tessa_prefs {
namespace {

using kv_db::testing::TempDir;

// The temporary folder is built with the fixture, before SetUp, and removed after TearDown, so the
// variable names a valid place for the whole test. The environment belongs to the process, so two
// of these tests must not run on threads of one process.
class PrefsFolder : public ::testing::Test {
 protected:
  // The config folder is only named here, not created; the tests below rely on that to see that
  // reading makes no folder and storing does.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  std::filesystem::path config() const { return dir_.path() / "config"; }

  TempDir dir_;
};

TEST_F(PrefsFolder, AnIdentityNeedsEveryPart) {
  struct Case {
    const char *qualifier, *organization, *application;
    std::optional<std::string> error;
  };
  // An empty part appears as {empty} in the error while the other parts keep their text: "com", ""
  // and "app" give "com.{empty}.app".
  const Case cases[] = {
      {"com", "", "app", "com.{empty}.app is not a valid app identity"},
      {"", "", "", "{empty}.{empty}.{empty} is not a valid app identity"},
      {"com", "tessa-hq", "", "com.tessa-hq.{empty} is not a valid app identity"},
      {"com", "tessa-hq", "TessaronDrennor", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.value_or("valid"));
    auto prefs = ProjectPrefs::from(c.qualifier, c.organization, c.application);
    if (c.error) {
      ASSERT_FALSE(prefs.has_value());
      EXPECT_EQ(prefs.error().message(), *c.error);
      // A refused identity has no value, so the path checks below must be skipped for it.
      continue;
    }
    ASSERT_TRUE(prefs.has_value());
    EXPECT_EQ(prefs->app_identity(), "com.tessa-hq.TessaronDrennor");
    EXPECT_EQ(prefs->default_path(), config() / "com.tessa-hq.TessaronDrennor.plist");
    // The format picks the encoding and not the file name, so all three formats share
    // services.plist.
    for (PrefsFormat format : {PrefsFormat::Plist, PrefsFormat::PlistBinary, PrefsFormat::PlistXml})
      EXPECT_EQ(prefs->custom_prefs_path("services", format), config() / "services.plist");
  }
}

TEST(PrefsError, Texts) {
  // The io case takes its text and number from the system: ENOTDIR is 20 on Linux.
  const std::pair<PrefsError, std::string> cases[] = {
      {{NoProjectPrefsDirResolved{}}, "could not resolve where is the project's preferences directory"},
      {{Io{sorvik_utils::io::IoError::from_errno(ENOTDIR)}}, "io error: Not a directory (os error 20)"},
      {{PlistError{"duplicate field `gpu_diff`"}}, "plist error: duplicate field `gpu_diff`"},
      {{UnsupportedLoadFormat{}}, "PlistBinary and PlistXml are not supported when loading!, use just Plist instead"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(PlistBytes, OnlyPlistLoadsAndItReadsBothForms) {
  for (PrefsFormat format : {PrefsFormat::PlistBinary, PrefsFormat::PlistXml}) {
    // These bytes are only the start of a binary list, yet the error is about the format, so the
    // format is refused before any complaint about the content.
    auto refused = parse("bplist00", format);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), PrefsError{UnsupportedLoadFormat{}});
  }
  OwnedPlist dict(plist_new_dict());
  // The dictionary takes over the new node, which therefore needs no release of its own.
  plist_dict_set_item(static_cast<plist_t>(dict.get()), "k", plist_new_bool(1));
  for (PrefsFormat written : {PrefsFormat::PlistBinary, PrefsFormat::PlistXml, PrefsFormat::Plist}) {
    auto bytes = encode(static_cast<plist_t>(dict.get()), written);
    ASSERT_TRUE(bytes.has_value());
    // Plist writes the binary form just as PlistBinary does; only PlistXml lacks the binary
    // header.
    EXPECT_EQ(bytes->starts_with("bplist00"), written != PrefsFormat::PlistXml);
    auto back = parse(*bytes, PrefsFormat::Plist);
    ASSERT_TRUE(back.has_value());
    // A plist_t is a pointer, so comparing two trees directly would compare addresses. Encoding
    // both as XML compares their content.
    EXPECT_EQ(encode(static_cast<plist_t>(back->get()), PrefsFormat::PlistXml),
              encode(static_cast<plist_t>(dict.get()), PrefsFormat::PlistXml))
        << "the same tree back";
  }
  auto garbage = parse("not a property list", PrefsFormat::Plist);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(std::holds_alternative<PlistError>(garbage.error().kind));
}

// A binary list whose root key "fps_" runs on into zero bytes (the bytes a fuzzer found): libplist
// reads the key whole, then aborts when it is read out of the tree, so parsing refuses it.
TEST(PlistBytes, TextsHoldingAZeroByteAreRefused) {
  const std::string_view hex =
      "62706c6973743030d201020304596670735f180000000000000000000000000023403e0000000000"
      "0008080d030000000000000000010100000000000000050000000000000000000000000000002a";
  std::string bytes;
  // Each step turns two digits into one byte, so the text must hold an even number of digits.
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  auto parsed = parse(bytes, PrefsFormat::Plist);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), PrefsError{PlistError{"a text of the property list holds a zero byte"}});
}

TEST(PlistBytes, RootKeysOfTheXmlFormIncludeRepeats) {
  struct Case {
    const char* xml;
    std::vector<std::string> keys;
  };
  // Keys come back in document order with repeats kept. In the second case x sits in a comment and
  // the inner a and b belong to nested dictionaries, so just the outer a and b count. A root that
  // is an array has no root keys.
  const Case cases[] = {
      {"<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>", {"a", "a"}},
      {"<?xml version=\"1.0\"?><!DOCTYPE plist><!-- <dict><key>x</key> --><plist><dict><key>a</key>"
       "<dict><key>a</key><true/></dict><key>b</key><array><dict><key>b</key><true/></dict></array></dict></plist>",
       {"a", "b"}},
      {"<plist><array><dict><key>a</key><true/></dict></array></plist>", {}},
      {"<plist><dict/></plist>", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::xml_root_keys(c.xml), c.keys) << c.xml;
}

TEST_F(PrefsFolder, BytesOfAMissingFileAreNoneAndOtherFailuresAreIo) {
  // The comparison holds only for a result with a value, so a missing file must give an empty
  // string and not an error.
  EXPECT_EQ(load_bytes(config() / "missing.plist"), std::string());
  EXPECT_FALSE(std::filesystem::exists(config())) << "reading creates nothing";
  // A folder under a file's name exists but cannot be read as a file, which separates a real
  // failure from a missing file.
  std::filesystem::create_directories(config() / "folder.plist");
  auto folder = load_bytes(config() / "folder.plist");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "io error: Is a directory (os error 21)");
}

TEST_F(PrefsFolder, StoringCreatesTheFoldersAndReplacesTheFile) {
  const auto path = config() / "a" / "b" / "services.plist";
  ASSERT_TRUE(store_bytes(path, "first").has_value());
  ASSERT_TRUE(store_bytes(path, "second").has_value());
  EXPECT_EQ(load_bytes(path), std::string("second"));
  // The folder should hold just services.plist; a temporary file left by either store would make
  // the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "no temporary file left";

  // A folder that cannot be made: the place of the preferences folder is a file.
  std::ofstream(dir_.path() / "plain") << "x";
  auto failed = store_bytes(dir_.path() / "plain" / "services.plist", "bytes");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "Not a directory (os error 20)");
}

// A writer killed at random points of its writes: every read afterwards finds one whole version,
// never a truncated or mixed file.
TEST_F(PrefsFolder, AWriteKilledBeforeItsRenameLeavesTheOldFileReadable) {
  const auto path = config() / "services.plist";
  // The versions differ in both letter and length, so a cut or mixed file equals neither: 250,000
  // bytes of b, for example, would fail.
  const std::string versions[] = {std::string(200'000, 'a'), std::string(300'000, 'b')};
  ASSERT_TRUE(store_bytes(path, versions[0]).has_value());
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(ready[0]);
      // The child leaves this loop only through _exit or the kill, so it never returns into the
      // test runner or runs the fixture's destructor on the shared folder.
      for (unsigned i = 0;; ++i) {
        if (!store_bytes(path, versions[i % 2])) ::_exit(1);
        // The byte goes out once, after store number round % 4 + 1. In round 5 that is i == 1, the
        // second store, and the loop keeps writing until the kill lands.
        if (i == static_cast<unsigned>(round % 4)) (void)!::write(ready[1], "r", 1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a writer that dies early makes this read return
    // 0 instead of blocking forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the writer is in the middle of its loop
    ::close(ready[0]);
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // A writer whose store failed has exited with 1, which is not a death by signal, so the round
    // cannot pass on a broken writer.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    // The wait above has already collected the writer, so nothing replaces the file during this
    // read.
    auto bytes = load_bytes(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == versions[0] || *bytes == versions[1]) << "round " << round << ": " << bytes->size() << " bytes";
  }
}

}  // namespace
}  // namespace tessa_prefs
