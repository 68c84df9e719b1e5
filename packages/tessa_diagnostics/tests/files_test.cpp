#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "sorvik_utils/log.h"
#include "support.h"
#include "tessa_diagnostics/files.h"
#include "tessa_diagnostics/internal/glob.h"

namespace tessa_diagnostics {
namespace {

using testing::entry_names;
using testing::put_file;
using testing::TempDir;

TEST(DataFromPath, AFileIsReadAndAnythingAbsentIsEmptyWithAWarning) {
  TempDir dir;
  put_file(dir / "present.log", "bytes");
  struct Case {
    std::optional<std::filesystem::path> path;
    std::string bytes;
    std::string line;
  };
  const Case cases[] = {
      {dir / "present.log", "bytes", "Found thing..."},
      {std::nullopt, "", "thing not present in the expected place: None"},
      {dir / "missing.log", "",
       "thing not present in the expected place: Some(\"" + (dir / "missing.log").string() + "\")"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the count of 1 below cannot include lines of an earlier
    // case.
    sorvik_utils::log::ScopedCapture capture;
    const auto bytes = data_from_path(c.path, "thing");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes);
    EXPECT_EQ(capture.count(c.line), 1u) << c.line;
  }
}

// Absence is forgiven but a failed read is not: the path exists, so the system's error 21 reaches
// the caller instead of empty bytes.
TEST(DataFromPath, AFolderExistsButIsNoFile) {
  TempDir dir;
  const auto bytes = data_from_path(dir.path(), "folder");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().to_string(), "io error: Is a directory (os error 21)");
}

TEST(ContainerFromGlob, MatchesInBytewiseOrderHiddenOnesTooEachNamedByItsFile) {
  TempDir dir;
  for (const char* name : {"b.log", "a.log", ".hidden.log", "B.log", "c.txt", "e.log", "sub/d.log"}) {
    // "e.log" is written empty to show that it still becomes an entry, and "sub/d.log" lies one
    // level down, where "*" does not reach because it stops at a slash.
    put_file(dir / name, std::string(name) == "e.log" ? "" : name);
  }
  const auto entries = container_from_glob(internal::glob_escape(dir.path().native()) + "/*.log");
  ASSERT_TRUE(entries);
  // Byte order puts "." (0x2E) before "B" (0x42) and "B" before "a" (0x61), so upper case sorts
  // ahead of lower case whatever the locale.
  EXPECT_EQ(entry_names(*entries), (std::vector<std::string>{".hidden.log", "B.log", "a.log", "b.log", "e.log"}));
  EXPECT_EQ(std::get<Data>((*entries)[2].data).bytes, "a.log");
  EXPECT_EQ(std::get<Data>((*entries)[4].data).bytes, "");  // left for the reporter to skip
}

TEST(ContainerFromGlob, AMatchingFolderFailsTheWholeCall) {
  TempDir dir;
  // Readable and first in order, yet its bytes are lost too: the caller gets the error and no
  // partial list.
  put_file(dir / "a.log", "a");
  std::filesystem::create_directories(dir / "b.log");
  const auto entries = container_from_glob(internal::glob_escape(dir.path().native()) + "/*.log");
  ASSERT_FALSE(entries);
  EXPECT_TRUE(std::holds_alternative<Io>(entries.error().kind));
}

TEST(ContainerFromGlob, ANameThatIsNotUtf8IsReplacedWhileTheFileIsReadByItsRealPath) {
  TempDir dir;
  put_file(dir / "bad\xff.log", "content");
  const auto entries = container_from_glob(internal::glob_escape(dir.path().native()) + "/*.log");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The entry's name
  // therefore no longer leads back to the file, and the read has to use the path from the walk.
  EXPECT_EQ((*entries)[0].name, "bad\xef\xbf\xbd.log");
  EXPECT_EQ(std::get<Data>((*entries)[0].data).bytes, "content");
}

TEST(ContainerFromGlob, AnEscapedFolderMatchesOnlyItself) {
  TempDir dir;
  // Each folder with wildcard syntax beside folders its unescaped pattern would take instead.
  struct Case {
    std::string folder;
    std::vector<std::string> decoys;
  };
  // Unescaped, "logs[1]*" would take "logs1" and "logs1x", and "q?" would take "qa" and "qb". In
  // "back\*slash" the backslash itself must be escaped as well, or it would turn the star into a
  // literal and match "back*slash".
  const Case cases[] = {
      {"logs[1]*", {"logs1", "logs1x"}},
      {"q?", {"qa", "qb"}},
      {"back\\*slash", {"back*slash", "backxslash"}},
      {"lone[", {}},
      {"]", {}},
  };
  for (const auto& c : cases) {
    put_file(dir / c.folder / "own.log", "own");
    for (const auto& decoy : c.decoys) put_file(dir / decoy / "decoy.log", "decoy");
    const auto entries = container_from_glob(internal::glob_escape((dir / c.folder).native()) + "/*.log");
    ASSERT_TRUE(entries) << c.folder;
    EXPECT_EQ(entry_names(*entries), std::vector<std::string>{"own.log"}) << c.folder;
  }
}

// A FIFO named like a log once blocked the report for ever; it, a socket's stand-in and a link are
// left out with a warning while the regular files beside them are read.
TEST(ContainerFromGlob, FilesThatAreNotRegularAreLeftOutWithoutBlocking) {
  TempDir dir;
  put_file(dir / "a.log", "a");
  put_file(dir / "z.log", "z");
  const auto fifo = dir / "fifo.log";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
  // without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link leads to a regular file and is still left out, so the check must look at the link
  // itself and not at its target.
  std::filesystem::create_symlink(dir / "a.log", dir / "link.log");
  sorvik_utils::log::ScopedCapture capture;
  // Run on another thread so that a blocked read becomes a failure after five seconds and not a
  // hanging test.
  auto pending = std::async(std::launch::async, [&] {
    return container_from_glob(internal::glob_escape(dir.path().native()) + "/*.log");
  });
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Give the blocked reader its end of file, so the test can end and report.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    // Not fatal on purpose: the future still has to be collected below, which works once the
    // reader has been released.
    ADD_FAILURE() << "reading the FIFO blocked";
  }
  const auto entries = pending.get();
  ASSERT_TRUE(entries);
  std::vector<std::string> kept;
  for (const auto& entry : *entries) {
    // Compares the entries that have content, so the test holds whether a left-out file is absent
    // from the list or present with empty bytes.
    if (!std::get<Data>(entry.data).bytes.empty()) kept.push_back(entry.name);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"a.log", "z.log"}));
  for (const char* name : {"fifo.log", "link.log"}) {
    const std::string line = std::string(name) + " is not a regular file, leaving it out: \"" + (dir / name).string() + "\"";
    EXPECT_EQ(capture.count(line), 1u) << line;
  }
}

// Runs as root too: the folder of a later match goes between the walk and its read.
TEST(ContainerFromGlob, AFolderRemovedMidWalkLeavesItsFilesOutWithAWarning) {
  TempDir dir;
  put_file(dir / "a" / "x.log", "x");
  put_file(dir / "b" / "y.log", "y");
  sorvik_utils::log::ScopedCapture capture;
  const auto entries = container_from_glob(internal::glob_escape(dir.path().native()) + "/*/*.log",
                                           [&](const std::filesystem::path&, const std::string& name) {
                                             // The filter is used as a hook: "a/x.log" comes first
                                             // in order, and while it is being considered the
                                             // folder of "b/y.log" disappears.
                                             if (name == "x.log") std::filesystem::remove_all(dir / "b");
                                             return true;
                                           });
  ASSERT_TRUE(entries);
  // The second match was already found, so it stays as an entry with empty bytes and gets the same
  // warning as any absent file.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(std::get<Data>((*entries)[0].data).bytes, "x");
  EXPECT_EQ(std::get<Data>((*entries)[1].data).bytes, "");
  EXPECT_EQ(capture.count("y.log not present in the expected place: Some(\"" + (dir / "b" / "y.log").string() + "\")"), 1u);
}

TEST(ContainerFromGlob, AnUnreadableFolderOnTheWayIsSkippedWithAWarning) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder; the folder removed mid-walk covers root";
  TempDir dir;
  put_file(dir / "closed" / "x.log", "x");
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::none);
  sorvik_utils::log::ScopedCapture capture;
  const auto entries = container_from_glob(internal::glob_escape(dir.path().native()) + "/*/*.log");
  // Restored before the assertions, since a failing ASSERT would otherwise leave behind a folder
  // its owner cannot open.
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  bool warned = false;
  // Compares the start of the message alone, so the test does not depend on the path or system
  // text after it.
  for (const auto& r : capture.records()) warned |= r.message.starts_with("could not access file: ");
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tessa_diagnostics
