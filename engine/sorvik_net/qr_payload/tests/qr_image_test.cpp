// The payload survives a real QR code: encoded with libqrencode, saved as a PNG and read back by
// zbarimg, the way a scanning tablet reads the code the server shows.
#include <gtest/gtest.h>
#include <qrencode.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sorvik_net/qr_payload/qr_payload.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/images/macos.h"

namespace sorvik_net::qr_payload {
namespace {

// Runs a shell command and returns its standard output. The exit status is dropped, so a command
// that fails silently and a pipe that cannot be opened both give an empty string. The pipe's
// deleter, pclose, waits for the command to end.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// BGRA pixels of the code, `scale` pixels a module, with the four-module quiet zone.
std::vector<std::uint8_t> render(const QRcode& code, int scale, int& side) {
  const int quiet = 4;
  side = (code.width + 2 * quiet) * scale;
  // Starts as opaque white; dark modules later clear the three colour bytes and leave alpha at
  // 0xff.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4, 0xff);
  for (int y = 0; y < code.width; ++y) {
    for (int x = 0; x < code.width; ++x) {
      // libqrencode keeps the colour in the lowest bit of a module's byte, 1 for dark; the other
      // bits describe the module's role.
      if (!(code.data[y * code.width + x] & 1)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          // Row times side plus column, times 4 bytes. At scale 6 the top left module starts at
          // row 24, column 24.
          const std::size_t at = (static_cast<std::size_t>((y + quiet) * scale + dy) * side + (x + quiet) * scale + dx) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }
  }
  return pixels;
}

TEST(QrPayloadImage, ACodeOfThePayloadDecodesToTheSameText) {
  // Skips where the reader program is missing, since "command -v" then prints nothing.
  if (run("command -v zbarimg").empty()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  const std::vector<InterfaceAddress> list = {{"eth0", *IpAddress::parse("192.168.1.20"), 24},
                                              {"wlan0", *IpAddress::parse("10.0.0.5"), 24}};
  const std::string text =
      QrCodePayload::from_facts(tessa_identity::AppIdentity::TessaronDrennor, "512-7-99-880", "studio-mac", list, false)
          .to_string();

  // Version 0 lets libqrencode choose the smallest symbol that fits; 8-bit mode keeps lower-case
  // letters.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  ASSERT_TRUE(code) << "libqrencode refused the text";
  int side = 0;
  const auto pixels = render(*code, 6, side);
  kv_db::testing::TempDir dir;
  const auto png = dir / "pairing.png";
  sorvik_utils::images::macos::save_png(png.string(), side, side, static_cast<std::uint64_t>(side) * 4, pixels);
  ASSERT_TRUE(std::filesystem::exists(png));

  // --raw leaves out the symbol type prefix; the line break zbarimg adds is stripped before
  // comparing.
  std::string decoded = run("zbarimg --quiet --raw '" + png.string() + "' 2>/dev/null");
  while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
  EXPECT_EQ(decoded, text);
  EXPECT_TRUE(QrCodePayload::try_from(decoded).has_value());
}

}  // namespace
}  // namespace sorvik_net::qr_payload
