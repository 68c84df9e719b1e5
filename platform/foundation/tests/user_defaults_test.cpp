/*
 * Exercises the defaults classes through their public calls, mostly by changing one object,
 * opening a second over the same file and comparing the two. Tests that touch files construct a
 * TempConfigHome before the first open, because the path is worked out from XDG_CONFIG_HOME at
 * that moment. The variable belongs to the whole process, so two of these tests cannot share a
 * process at the same time. every_kind() supplies the values for the round trip, and
 * read_with_plistlib() gives a second opinion on the file from Python, independent of the reader
 * under test.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace platform::foundation {
namespace {

using namespace std::chrono;

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// this helper.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What Python's plistlib reads from the file: one "key=type:repr" line per key, sorted.
std::string read_with_plistlib(const std::filesystem::path& path) {
  // The script sits between single quotes for the shell, so its Python strings use double quotes,
  // and each \n reaches Python as a real line break.
  const std::string command = std::string(SORVIK_PYTHON3) +
                              " -c 'import plistlib,sys\n"
                              "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
                              "for k in sorted(d): print(f\"{k}={type(d[k]).__name__}:{d[k]!r}\")' " +
                              path.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Marks the output even when some lines were printed before the failure, so a partial reading
  // cannot compare equal.
  if (::pclose(pipe) != 0) out += "(python failed)";
  return out;
}

// One row of the round trip: what is stored, and the line read_with_plistlib() must print for it.
struct Kind {
  std::string key;
  PlistValue value;
  std::string python;  // plistlib's view of it
};

// The rows aim at edges: 1 << 40 needs more than 32 bits, the empty string and empty array must
// not be dropped, and the data holds a zero byte and a byte above 0x7f. The dict row is given with
// sorvik_net first but expected with nested first, so dictionary keys must reach the file in
// sorted order.
std::vector<Kind> every_kind() {
  return {
      {"bool", true, "bool=bool:True"},
      {"bool_false", false, "bool_false=bool:False"},
      {"int", std::int64_t{42}, "int=int:42"},
      {"int_negative", std::int64_t{-1000}, "int_negative=int:-1000"},
      {"int_large", std::int64_t{1} << 40, "int_large=int:1099511627776"},
      {"real", 2.5, "real=float:2.5"},
      {"string", std::string("Tessaron ✓"), "string=str:'Tessaron ✓'"},
      {"empty_string", std::string(), "empty_string=str:''"},
      {"data", PlistData{{0x00, 0xff, 0x10}}, "data=bytes:b'\\x00\\xff\\x10'"},
      {"date", PlistDate(sys_days(year{2024} / 3 / 5) + hours(6) + minutes(7) + seconds(8)),
       "date=datetime:datetime.datetime(2024, 3, 5, 6, 7, 8)"},
      {"array", PlistArray{std::int64_t{1}, std::string("two"), PlistArray{}},
       "array=list:[1, 'two', []]"},
      {"dict", PlistDictionary{{"sorvik_net", std::int64_t{4}}, {"nested", PlistDictionary{{"x", false}}}},
       "dict=dict:{'nested': {'x': False}, 'sorvik_net': 4}"},
  };
}

TEST(PlistUserDefaults, EveryValueKindSurvivesAReopenAndPlistlibReadsTheBinaryFile) {
  testing::TempConfigHome home;
  // Outlives the block below, which destroys the first defaults object so that the later checks
  // can draw on nothing but the file.
  std::filesystem::path file;
  {
    auto defaults = PlistUserDefaults::open("com.tessaron.drennor").value();
    file = defaults->path();
    // Each call stores the whole dictionary again, so the last of them writes all the rows, and
    // synchronize() then reports on that write.
    for (const Kind& kind : every_kind()) defaults->setObject(kind.value, kind.key);
    EXPECT_TRUE(defaults->synchronize());
  }
  EXPECT_EQ(file, home.config() / "com.tessaron.drennor.plist");
  EXPECT_TRUE(read_file(file).starts_with("bplist00"));

  auto reopened = PlistUserDefaults::open("com.tessaron.drennor").value();
  std::string python;
  std::vector<std::string> lines;
  for (const Kind& kind : every_kind()) {
    SCOPED_TRACE(kind.key);
    EXPECT_EQ(reopened->objectForKey(kind.key), kind.value);
    lines.push_back(kind.python);
  }
  // The script sorts by key while this sorts whole lines. The two agree because '=' sorts before
  // '_', which keeps "bool=" ahead of "bool_false=". A new key that extends another with a digit
  // or '-' would break this: "int2=" sorts before "int=".
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) python += line + "\n";
  EXPECT_EQ(read_with_plistlib(file), python);
}

TEST(PlistUserDefaults, RemovalsSurviveAReopenAndMissingFilesAreEmpty) {
  testing::TempConfigHome home;
  auto defaults = PlistUserDefaults::open("com.example.app").value();
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  EXPECT_FALSE(std::filesystem::exists(defaults->path()));  // nothing is written before a change
  defaults->setBool(true, "QXAnalyticsDisabled");
  defaults->setInteger(3, "keep");
  defaults->removeObjectForKey("QXAnalyticsDisabled");
  // Removing an absent key must be harmless; it returns before anything is stored.
  defaults->removeObjectForKey("never there");
  // The first object is still alive and synchronize() was not called, so this shows that each
  // change reaches the file by itself.
  auto reopened = PlistUserDefaults::open("com.example.app").value();
  EXPECT_EQ(reopened->dictionaryRepresentation(), (PlistDictionary{{"keep", std::int64_t{3}}}));
}

TEST(PlistUserDefaults, RefusesIdentifiersThatCannotNameAFileAndFilesThatAreNoDictionary) {
  testing::TempConfigHome home;
  // The last entry gives its length explicitly: built from the bare literal, the view would end at
  // the NUL and be "a", a valid identifier.
  for (std::string_view bad : {std::string_view(""), std::string_view("../escape"), std::string_view("a/b"),
                               std::string_view(".hidden"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(PlistUserDefaults::open(bad).has_value()) << bad;
  }
  // No defaults object has stored anything yet, and ofstream does not create missing folders.
  std::filesystem::create_directories(home.config());
  struct Case {
    std::string file;
    std::string bytes;
  } cases[] = {
      {"garbage", "not a list at all"},
      {"array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
  };
  // The first case does not parse at all; the second parses, but its top value is an array. Both
  // must be refused.
  for (const Case& c : cases) {
    std::ofstream(home.config() / (c.file + ".plist")) << c.bytes;
    auto opened = PlistUserDefaults::open(c.file);
    // Must stop the test on failure, since the next line calls error(), which may not be used on a
    // result that holds a value.
    ASSERT_FALSE(opened.has_value()) << c.file;
    EXPECT_NE(opened.error().find(c.file + ".plist"), std::string::npos) << opened.error();
  }
  // An XML list written by another program is read.
  std::ofstream(home.config() / "xml.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>";
  EXPECT_EQ(PlistUserDefaults::open("xml").value()->stringForKey("k"), "v");
}

// Texts that are not UTF-8 (another program's XML file): the binary form cannot hold them, so
// they are read with U+FFFD in place of each bad sequence, and what is written reads back.
TEST(PlistUserDefaults, TextsThatAreNotUtf8ReadAndWriteBackReadably) {
  testing::TempConfigHome home;
  std::filesystem::create_directories(home.config());
  std::ofstream(home.config() / "latin.plist", std::ios::binary)
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k\xC0</key><string>v\xC0\xC1w</string>"
         "<key>keep</key><integer>7</integer></dict></plist>";
  // EF BF BD is U+FFFD in UTF-8. C0 and C1 cannot occur in UTF-8, so each counts as a bad sequence
  // of its own, and v C0 C1 w becomes v, two replacement characters, w.
  const PlistDictionary expected{{"k\xEF\xBF\xBD", std::string("v\xEF\xBF\xBD\xEF\xBF\xBDw")}, {"keep", std::int64_t{7}}};
  {
    auto defaults = PlistUserDefaults::open("latin").value();
    EXPECT_EQ(defaults->dictionaryRepresentation(), expected);
    // Any change rewrites the whole dictionary, so this also puts the repaired key and text into
    // the binary file.
    defaults->setBool(true, "changed");
    // A value set with bad bytes is written readably too.
    defaults->setObject(std::string("x\xFFy"), "bad\xFE");
    EXPECT_TRUE(defaults->synchronize());
  }
  auto reopened = PlistUserDefaults::open("latin");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->objectForKey("keep"), PlistValue(std::int64_t{7}));
  EXPECT_EQ((*reopened)->objectForKey("k\xEF\xBF\xBD"), PlistValue(std::string("v\xEF\xBF\xBD\xEF\xBF\xBDw")));
  EXPECT_EQ((*reopened)->objectForKey("bad\xEF\xBF\xBD"), PlistValue(std::string("x\xEF\xBF\xBDy")));
}

// Dates come back as they were written, to the millisecond, also before 2001 (the list's epoch),
// and one past the list's 32-bit seconds is held at its end instead of wrapping.
TEST(PlistUserDefaults, DatesReadBackTheSameAfterEveryWrite) {
  testing::TempConfigHome home;
  const PlistDate before2001 = PlistDate(sys_days(year{2000} / 6 / 1) + hours(12) + milliseconds(250));
  // 123456 microseconds is 123.456 ms; the check below expects 123 ms, so the rest is dropped.
  const PlistDate fine = PlistDate(sys_days(year{2024} / 1 / 1) + microseconds(123456));
  const PlistDate far = PlistDate(sys_days(year{2100} / 1 / 1));
  // The largest signed 32-bit count of seconds after the start of 2001 falls in January 2069, so
  // the date in 2100 lies beyond it.
  const PlistDate latest = PlistDate(sys_days(year{2001} / 1 / 1) + seconds(std::numeric_limits<std::int32_t>::max()));
  {
    auto defaults = PlistUserDefaults::open("dates").value();
    defaults->setObject(before2001, "before");
    defaults->setObject(fine, "fine");
    defaults->setObject(far, "far");
  }
  PlistDictionary first;
  // Round 0 compares with the dates that were set, later rounds with what round 0 read. An error
  // of a millisecond per write would show up as a difference in round 1 or 2.
  for (int round = 0; round < 3; ++round) {
    auto reopened = PlistUserDefaults::open("dates").value();
    if (round == 0) {
      first = reopened->dictionaryRepresentation();
      EXPECT_EQ(first.at("before"), PlistValue(before2001));
      EXPECT_EQ(first.at("fine"), PlistValue(PlistDate(sys_days(year{2024} / 1 / 1) + milliseconds(123))));
      EXPECT_EQ(first.at("far"), PlistValue(latest));
    } else {
      EXPECT_EQ(reopened->dictionaryRepresentation(), first) << "round " << round;
    }
    // Forces the dates just read to be written again; the expected dictionary gets the same key so
    // that the next round still compares equal.
    reopened->setBool(true, "touched");
    first.insert_or_assign("touched", true);
  }
}

// A damaged file costs no settings made from then on: it is kept aside once, said so once, and
// the defaults start empty and are stored again. A file that cannot be read is left alone.
TEST(PlistUserDefaults, ADamagedFileIsKeptAsideAndTheDefaultsStartAfresh) {
  testing::TempConfigHome home;
  std::filesystem::create_directories(home.config());
  const auto file = home.config() / "damaged.plist";
  // The header is that of a binary list but the rest is not, so the file reads well and fails in
  // parsing, which is what counts as damage.
  std::ofstream(file, std::ios::binary) << "bplist00 cut short";
  std::optional<UserDefaultsDamage> damage;
  auto defaults = PlistUserDefaults::openKeepingDamageAside("damaged", damage);
  ASSERT_TRUE(defaults) << defaults.error();
  ASSERT_TRUE(damage);
  EXPECT_EQ(damage->file, file);
  EXPECT_FALSE(damage->reason.empty());
  EXPECT_TRUE(damage->keptAt.filename().string().starts_with("damaged.plist.corrupt-")) << damage->keptAt;
  EXPECT_EQ(read_file(damage->keptAt), "bplist00 cut short");
  EXPECT_TRUE((*defaults)->dictionaryRepresentation().empty());
  (*defaults)->setInteger(5, "after");
  // The original name was freed by the move, so the change above created a new file there, which
  // the strict open() accepts.
  EXPECT_EQ(PlistUserDefaults::open("damaged").value()->integerForKey("after"), 5);

  // A folder in the file's place fails in reading, before any parsing, so no damage may be
  // reported and nothing moved.
  std::filesystem::create_directory(home.config() / "folder.plist");
  std::optional<UserDefaultsDamage> none;
  EXPECT_FALSE(PlistUserDefaults::openKeepingDamageAside("folder", none));
  EXPECT_FALSE(none);
  EXPECT_TRUE(std::filesystem::is_directory(home.config() / "folder.plist"));
}

TEST(PlistUserDefaults, AFailedWriteIsReportedBySynchronizeAndRetriedByIt) {
  testing::TempConfigHome home;
  // Opened while the folder does not exist yet, so the defaults start empty and the failure below
  // comes from writing alone.
  auto defaults = PlistUserDefaults::open("com.example.retry").value();
  // Puts a plain file at the folder's path, so no file can be created beneath it.
  std::ofstream(home.config()) << "a file where the folder belongs";
  defaults->setBool(true, "kept");
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_TRUE(defaults->boolForKey("kept"));  // still held
  std::filesystem::remove(home.config());
  // No value changed since the failure, so this passes because synchronize() itself stores again.
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_TRUE(PlistUserDefaults::open("com.example.retry").value()->boolForKey("kept"));
}

TEST(PlistUserDefaults, ChangesFromManyThreadsAreAllStored) {
  testing::TempConfigHome home;
  auto defaults = PlistUserDefaults::open("com.example.threads").value();
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the
    // reference to defaults holds because the threads are joined before it goes.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The keys differ across threads and rounds, 8 * 10 = 80 in all, so a lost change shows in
        // the count. The read that follows mixes readers in with the writers, and its result does
        // not matter.
        defaults->setInteger(i, "t" + std::to_string(t) + "." + std::to_string(i));
        (void)defaults->integerForKey("t0.0");
      }
    });
  }
  // Joined before the file is opened again, so the last store is finished and holds the changes of
  // all the threads.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(PlistUserDefaults::open("com.example.threads").value()->dictionaryRepresentation().size(), 80u);
}

TEST(UserDefaults, TypedReadsTakeOneKindForAnother) {
  InMemoryUserDefaults defaults(PlistDictionary{
      {"yes", true},
      {"three", std::int64_t{3}},
      {"real", 2.75},
      {"numeric text", std::string("12.5")},
      {"YES text", std::string("YES")},
      {"words", std::string("hello")},
      {"dict", PlistDictionary{{"a", 1}}},
  });
  // What each key must give through the three converting reads. 2.75 and "12.5" lose their
  // fraction as integers, giving 2 and 12, "YES" counts as 1, and other words, a dictionary and a
  // missing key give the zero values.
  struct Case {
    std::string key;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
  } cases[] = {
      {"yes", true, 1, 1.0},
      {"three", true, 3, 3.0},
      {"real", true, 2, 2.75},
      {"numeric text", true, 12, 12.5},
      {"YES text", true, 1, 1.0},
      {"words", false, 0, 0.0},
      {"dict", false, 0, 0.0},
      {"missing", false, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaults.boolForKey(c.key), c.asBool);
    EXPECT_EQ(defaults.integerForKey(c.key), c.asInteger);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(c.key), c.asDouble);
  }
  EXPECT_EQ(defaults.stringForKey("words"), "hello");
  // Text is not made from numbers: conversion works from text to number but not back.
  EXPECT_EQ(defaults.stringForKey("three"), std::nullopt);
  EXPECT_EQ(defaults.dictionaryForKey("dict"), (PlistDictionary{{"a", 1}}));
  EXPECT_EQ(defaults.arrayForKey("dict"), std::nullopt);
}

}  // namespace
}  // namespace platform::foundation
