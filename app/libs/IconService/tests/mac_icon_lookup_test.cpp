// The theme lookup with the stock icon theme, under the offscreen platform.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <filesystem>
#include <fstream>

#include "app/libs/IconService/Mac/qx_mac_icon_lookup.h"

namespace app::icon_service {
namespace {

TEST(MacIconLookup, DrawsEveryKindOfPathAt128PixelsSquare) {
  // QGuiApplication keeps references to argc and argv, so they are locals declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "icon_lookup_test";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("lookup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "paint.desktop") << "[Desktop Entry]\nType=Application\nName=Paint\nExec=true\nIcon=folder\n";
  std::ofstream(dir / "notes.txt") << "some text\n";
  QXMacIconLookup lookup;
  // A desktop entry that names its own icon, a plain file, a file that was never created and a
  // folder: each must give a picture, the missing one too.
  for (const auto& path : {dir / "paint.desktop", dir / "notes.txt", dir / "missing.pdf", dir}) {
    const auto png = lookup.pngIconDataForPath(path.string(), 128, 128);
    ASSERT_TRUE(png) << path;
    const auto image = QXIconImageFromPNG(*png);
    ASSERT_TRUE(image) << path;
    EXPECT_EQ(image->width, 128u);
    EXPECT_EQ(image->height, 128u);
    std::size_t opaque = 0;
    // Every fourth byte from the fourth on is alpha. Over 1000 nearly opaque pixels are wanted,
    // out of 128 * 128 = 16384.
    for (std::size_t at = 3; at < image->rgba.size(); at += 4) opaque += image->rgba[at] > 200 ? 1 : 0;
    EXPECT_GT(opaque, 1000u) << path << ": an icon, not an empty picture";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app::icon_service
