/*
 * Checks that cursors load from an image and a hot-spot list, that a missing piece gives the
 * standard shape and one warning, and that the shared cursors are cached. The fixture gives each
 * test an empty scratch folder, filled with copies of the real resource files or with written
 * text. A log recorder passed as the sink catches the warnings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/libs/InterfaceHelpers/qx_cursors.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace app::interface_helpers {
namespace {

namespace fs = std::filesystem;
using framework::foundation::QXLogLevel;

class CursorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder;
    // clearing it first removes what an interrupted run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("qx_cursors_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void copy(const char* file) { fs::copy_file(fs::path(CURSOR_RESOURCES) / file, dir_ / file); }
  void write(const char* file, const std::string& text) { std::ofstream(dir_ / file) << text; }

  fs::path dir_;
};

TEST_F(CursorsTest, ImageAndHotSpotFromTheResources) {
  copy("cursor_resizeeastwest.png");
  copy("cursor_resizeeastwest.plist");
  framework::foundation::testing::LogRecorder log;
  const QCursor cursor = QXCustomCursors::customCursorWithName("resizeeastwest", Qt::SizeHorCursor, dir_, log.sink());
  // The fallback passed in has another shape, so a bitmap shape proves that the image was used.
  // The sizes below are those of the resource files and change with them.
  EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
  EXPECT_EQ(cursor.hotSpot(), QPoint(12, 12));
  EXPECT_EQ(cursor.pixmap().size(), QSize(24, 24));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CursorsTest, AMissingPieceGivesTheStandardCursorAndOneWarning) {
  const std::string noHotY = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>hotx</key><integer>3</integer>"
                             "</dict></plist>";
  struct Case {
    const char* name;
    bool image;
    // The word "copy" takes the real list; other text becomes the content of the file.
    std::string plist;  // empty: none
  } cases[] = {
      {"no image", false, "copy"},
      {"no hot-spot list", true, ""},
      {"a list without hoty", true, noHotY},
      {"an unreadable list", true, "not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not for each case, so the folder is emptied here;
    // otherwise the image copied for one case would still be there for the next.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.image) copy("cursor_resizenorthsouth.png");
    if (c.plist == "copy") {
      copy("cursor_resizenorthsouth.plist");
    } else if (!c.plist.empty()) {
      write("cursor_resizenorthsouth.plist", c.plist);
    }
    framework::foundation::testing::LogRecorder log;
    const QCursor cursor =
        QXCustomCursors::customCursorWithName("resizenorthsouth", Qt::SizeVerCursor, dir_, log.sink());
    EXPECT_EQ(cursor.shape(), Qt::SizeVerCursor);
    // An assertion that stops the test, because the lines below index the first entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, QXLogLevel::Warn);
    // The stem appears in the message whichever of the two files was at fault, so one check serves
    // all the cases.
    EXPECT_NE(log.lines()[0].message.find("cursor_resizenorthsouth"), std::string::npos);
  }
}

TEST(Cursors, TheFourAreMadeOnceFromTheShippedResources) {
  const QCursor* cursors[] = {&QXCustomCursors::resizeEastWest(), &QXCustomCursors::resizeNorthSouth(),
                              &QXCustomCursors::resizeNorthEastSouthWest(),
                              &QXCustomCursors::resizeNorthWestSouthEast()};
  for (const QCursor* cursor : cursors) EXPECT_EQ(cursor->shape(), Qt::BitmapCursor);
  // Comparing addresses, not cursors, shows that a second call returns the cached object. It also
  // shows that adding the other three did not move the first.
  EXPECT_EQ(&QXCustomCursors::resizeEastWest(), cursors[0]);
}

}  // namespace
}  // namespace app::interface_helpers
