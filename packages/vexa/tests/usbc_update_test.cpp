/*
 * Checks how a firmware file reaches the flash of a simulated unit: which rows are written, in
 * which reports, and what happens when something fails. The fixture opens a unit that claims to
 * run a given image and records the progress values. The tests compare the log with the reports
 * row_reports() builds from the same file contents. Files of the wrong size and units not running
 * an image must be refused before anything is sent.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sorvik_utils/fs/temp_file.h"
#include "vexa/device/usbc.h"
#include "vexa/testing/fake_usbc_unit.h"

namespace vexa::device::usbc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hid::Report;
using testing::SimulatedUsbc;

// A whole-flash image whose every row is told apart by its bytes.
std::string flash_image(std::size_t size = flash::kTotalSize) {
  std::string image(size, '\0');
  // The row number times 31 sets the base, and i % 7 separates rows whose base repeats: rows 0 and
  // 256 share base 0 but start with 0 and 1, because 256 * 128 leaves remainder 1 when divided by
  // 7.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i / flash::kRowSize) * 31 + i % 7);
  return image;
}

class FirmwareUpdate : public ::testing::Test {
 protected:
  std::filesystem::path write_file(const std::string& bytes) {
    auto file = sorvik_utils::fs::TempFile::create_in(std::filesystem::temp_directory_path(), "vexa-fw-");
    EXPECT_TRUE(file.has_value());
    EXPECT_TRUE(file->write_all(bytes).has_value());
    // The fixture takes over the file, so it lives until the test ends and not just until this
    // function returns its path.
    files_.push_back(std::move(*file));
    return files_.back().path();
  }

  VexaDeviceUSBC open_running(std::uint8_t image_byte) {
    // Must precede the open, which reads the identity that later decides which image gets written.
    sim.units[0]->identity.running_image = image_byte;
    const auto callback = std::make_shared<const std::function<void(float)>>([this](float p) { progress.push_back(p); });
    VexaDeviceUSBCClosed closed(testing::usbc_hid_info("/dev/hidraw-sim0"), callback, sim.environment);
    auto opened = std::move(closed).open();
    EXPECT_TRUE(opened.has_value());
    sim.log->clear();
    return std::move(*opened);
  }

  SimulatedUsbc sim = SimulatedUsbc::one_unit();
  std::vector<float> progress;
  std::vector<sorvik_utils::fs::TempFile> files_;
};

// Each row is four reports: flash mode on, the row number, the row's bytes, flash mode off.
std::vector<Report> row_reports(std::uint16_t row, const std::string& image) {
  auto command = [](std::initializer_list<std::uint8_t> bytes) {
    Bytes report(8, 0);
    report[0] = 0xE1;
    std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
    return Report{Report::Kind::Output, "/dev/hidraw-sim0", report};
  };
  // The row number goes low byte first: row 700 is 0x02BC and is sent as BC 02. With the 128 data
  // bytes the report is 132 bytes long.
  Bytes data{0xE2, 0x46, static_cast<std::uint8_t>(row & 0xFF), static_cast<std::uint8_t>(row >> 8)};
  const auto* start = reinterpret_cast<const std::uint8_t*>(image.data()) + row * flash::kRowSize;
  data.insert(data.end(), start, start + flash::kRowSize);
  return {command({0x02, 'P'}), command({0x03, static_cast<std::uint8_t>(row & 0xFF), static_cast<std::uint8_t>(row >> 8)}),
          Report{Report::Kind::Output, "/dev/hidraw-sim0", data}, command({0x02, 0x00})};
}

TEST_F(FirmwareUpdate, WritesTheImageNotRunningAndItsMetaRow) {
  struct Case {
    std::uint8_t running;
    std::uint16_t start;
    std::uint16_t end;
    std::uint16_t meta;
    std::size_t reports;
  };
  const std::string image = flash_image();
  const auto path = write_file(image);
  // The end row is exclusive. With image 1 running, rows 512 to 1016 and meta row 1022 are
  // written: 506 rows of four reports, 2024 in all. With image 2 running it is rows 48 to 509 and
  // meta row 1023: 463 * 4 = 1852.
  for (const Case c : {Case{1, 512, 1017, 1022, 2024}, Case{2, 48, 510, 1023, 1852}}) {
    SCOPED_TRACE(int(c.running));
    progress.clear();
    const auto unit = open_running(c.running);
    ASSERT_TRUE(unit.firmware_update(path).has_value());

    std::vector<Report> want;
    for (std::uint16_t row = c.start; row < c.end; ++row) {
      auto reports = row_reports(row, image);
      want.insert(want.end(), reports.begin(), reports.end());
    }
    auto meta = row_reports(c.meta, image);
    want.insert(want.end(), meta.begin(), meta.end());
    const auto sent = sim.log->reports();
    EXPECT_EQ(sent.size(), c.reports);
    EXPECT_TRUE(sent == want);

    const std::size_t rows = c.end - c.start;
    // One value per image row plus a final 100; the meta row adds none of its own. Row i reports i
    // / rows, so the first value is 0 and row 505 of 505 gives about 99.8.
    ASSERT_EQ(progress.size(), rows + 1);
    for (std::size_t i = 0; i < rows; ++i) {
      EXPECT_EQ(progress[i], static_cast<float>(i) / static_cast<float>(rows) * 100.0f) << i;
    }
    EXPECT_EQ(progress.back(), 100.0f);
    const auto& flashed = sim.units[0]->flash;
    EXPECT_TRUE(std::equal(flashed.begin() + c.start * 128, flashed.begin() + c.end * 128,
                           reinterpret_cast<const std::uint8_t*>(image.data()) + c.start * 128));
  }
}

TEST_F(FirmwareUpdate, RefusesUnitsNotRunningAnImageBeforeOpeningTheFile) {
  for (std::uint8_t running : {0, 3}) {
    const auto unit = open_running(running);
    // A missing file would give PacketError, so FirmwareUpdateError here shows that the running
    // image is checked first.
    EXPECT_EQ(unit.firmware_update("/nonexistent/firmware.bin"),
              std::unexpected(DeviceError::of(DeviceError::Kind::FirmwareUpdateError)));
    EXPECT_TRUE(sim.log->reports().empty());
  }
}

TEST_F(FirmwareUpdate, RefusesFilesThatAreNotAWholeFlash) {
  const auto unit = open_running(1);
  // 1023 rows are a whole number of rows and still refused: only the exact flash size passes, not
  // a multiple of the row size.
  for (std::size_t size : {std::size_t{0}, flash::kRowSize * 1023, flash::kTotalSize - 1, flash::kTotalSize + 1}) {
    EXPECT_EQ(unit.firmware_update(write_file(flash_image(size))),
              std::unexpected(DeviceError::of(DeviceError::Kind::FirmwareUpdateError)))
        << size;
  }
  const auto missing = unit.firmware_update("/nonexistent/firmware.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DeviceError::Kind::PacketError);
  EXPECT_EQ(missing.error().io->kind, sorvik_utils::io::ErrorKind::NotFound);
  EXPECT_TRUE(sim.log->reports().empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(FirmwareUpdate, AFailingRowStopsTheUpdate) {
  const auto unit = open_running(2);
  // Picks the data report of row 100 by putting the row number together from its low and high
  // bytes.
  sim.units[0]->fails = [](const Bytes& r) { return r[0] == 0xE2 && (r[2] | (r[3] << 8)) == 100; };
  const auto result = unit.firmware_update(write_file(flash_image()));
  EXPECT_EQ(result, std::unexpected(DeviceError::hid({"fake unit: report failed"})));
  const auto sent = sim.log->reports();
  // Rows 48 to 99 are complete, 52 * 4 = 208 reports. Row 100 adds flash mode on, the row number
  // and the failed data, 211 in all; no flash mode off follows the failure.
  ASSERT_EQ(sent.size(), 4u * (100 - 48) + 3);  // the failed row's row data is the last report
  EXPECT_EQ(sent.back().bytes[0], 0xE2);
  // A row's progress is reported only once it is written, so the failed row adds no value.
  EXPECT_EQ(progress.size(), 100u - 48u);
}

TEST_F(FirmwareUpdate, FlashModeCommandFailuresAreOnlyLogged) {
  const auto unit = open_running(1);
  // This also fails the row number command, which shares the id 0xE1. The data still lands in row
  // 700 because the 0xE2 report carries the row number itself.
  sim.units[0]->fails = [](const Bytes& r) { return r[0] == 0xE1; };
  EXPECT_TRUE(unit.write_flash(700, Bytes(128, 9)).has_value());
  EXPECT_EQ(sim.units[0]->flash[700 * 128], 9);
}

TEST(Flash, Layout) {
  EXPECT_EQ(flash::get_total_size(), 131072u);
  // A row plan exists only for a running image; these are the two states in which
  // firmware_update() refuses to start.
  EXPECT_FALSE(flash::row_plan(ActiveFirmwareImage::Bootloader).has_value());
  EXPECT_FALSE(flash::row_plan(ActiveFirmwareImage::Invalid).has_value());
}

}  // namespace
}  // namespace vexa::device::usbc
