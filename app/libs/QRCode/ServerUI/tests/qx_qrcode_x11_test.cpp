// The QR window on a real X server (a private Xvfb): the code it draws reads back with zbarimg as
// the text it was given, above a window of the region's level. The screenshot is kept.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>
#include <qrencode.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_image_rep.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_server_window_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "platform/windowing/recording_window_state.h"
#include "platform/windowing/window_levels.h"

namespace app::qrcode {
namespace {

namespace sc = platform::systemconfiguration;

std::vector<std::uint8_t> encode(const std::string& text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) return {};
  const auto side = static_cast<std::size_t>(code->width);
  return {code->data, code->data + side * side};
}

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

TEST(QRCodeServerWindowX11, TheDrawnCodeReadsBackAsItsTextAboveTheRegionLevel) {
  const std::string text = "tessaron-pair:192.168.1.5:44555:Zk3q-Example";
  const auto modules = encode(text);
  ASSERT_FALSE(modules.empty());

  // A recording backend: the X one keeps a connection of its own that would outlive the private
  // server at exit; it hears that the QR window asked to stay above.
  auto state = std::make_shared<platform::windowing::RecordingWindowState>();
  screen_manager_ui::QXInstallRegionWindowState(state);

  // A stays-on-top window of the region's level first, where the QR window will show.
  QWidget overlay(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  overlay.setStyleSheet("background: #202020;");
  overlay.setGeometry(QGuiApplication::primaryScreen()->geometry());
  screen_manager_ui::QXSetWindowLevel(overlay, platform::windowing::kRegionWindowLevel);
  overlay.show();
  settle();

  QXQRCodeServerWindowController controller([&] {
    return std::make_unique<QXQRCodeImageRep>(QXQRCodeImageRepEnvironment{
        [&] { return std::optional(QXQRCodePayload{text, modules}); },
        [] { return std::vector<sc::InterfaceAddress>{}; }, [] { return std::vector<sc::NetworkInterface>{}; },
        [](auto, auto, auto, const auto&) {}});
  });
  controller.showWindow();
  controller.update();
  screen_manager_ui::QXOrderFront(overlay);  // raising the overlay must leave the QR window above it
  settle();

  QDir().mkpath(SCREENSHOT_DIR);
  const std::string shot = std::string(SCREENSHOT_DIR) + "/qr_window.png";
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(shot)));
  EXPECT_EQ(run("zbarimg --quiet --raw " + shot + " 2>/dev/null"), text);
  EXPECT_EQ(controller.payloadField()->text().toStdString(), text);
  EXPECT_EQ(state->stickyAboveCalls.size(), 1u);
  interface_helpers::testing::expectReadable(*controller.window(), "menu-qr-code", LOOK_SCREENSHOT_DIR, Qt::white);
  screen_manager_ui::QXInstallRegionWindowState(nullptr);
}

}  // namespace
}  // namespace app::qrcode
