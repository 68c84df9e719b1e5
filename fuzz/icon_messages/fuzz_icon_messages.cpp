/*
 * Feeds one message to an icon service through a recording link and checks what comes out. The
 * parity of the first byte picks the server or client role, the second byte is the message type
 * and the rest is the payload. A server gets a lookup that returns the same tiny PNG for every
 * path, so what it answers depends on the message alone. Icons handed to the observer are checked
 * as they arrive, and sent answers are taken from the link afterwards.
 */
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/IconService/qx_icon_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "platform/dispatch/manual_main_queue.h"

namespace {

using namespace app::icon_service;
using sorvik_fuzz::require;

// A fixed 1 x 1 PNG for every path.
class OnePixelLookup final : public QXIconLookupProtocol {
 public:
  std::optional<QXPNGData> pngIconDataForPath(const std::string&, std::int32_t, std::int32_t) override {
    static const QXPNGData kPixel = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x60, 0xf8, 0x0f, 0x00, 0x01, 0x04, 0x01, 0x00,
        0x5f, 0xe5, 0xc3, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return kPixel;
  }
};

class CheckingObserver final : public QXIconObserver {
 public:
  void iconServiceReceivedIcon(const QXIconImage& image, const std::string&) override {
    // Widening the width first makes the whole product a std::size_t, so large dimensions do not
    // overflow a narrower type. At four bytes a pixel, a 1 x 1 image needs 4 bytes.
    require(image.width > 0 && image.height > 0 && image.rgba.size() == std::size_t{image.width} * image.height * 4,
            "an observer only sees decoded icons");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  // Both selector bytes must exist, or size - 2 below would wrap. With exactly two bytes the
  // payload is empty.
  if (size < 2) return 0;
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  peer_service_testing::RecordingLink link(8);
  const auto cacheDir = std::filesystem::temp_directory_path() / "fuzz-icon-cache";
  std::filesystem::create_directories(cacheDir);
  // The path callback holds cacheDir by reference, so cacheDir must be declared before the service
  // and outlive it.
  QXIconServiceDependencies deps{queue, [](auto, auto, auto, const auto&) {},
                                 [&](std::string_view) { return std::optional(cacheDir / "icon.png"); }};
  const bool server = data[0] % 2 == 0;
  auto service = server ? QXIconService::serverServiceWithChannel(link.channel(), std::make_shared<OnePixelLookup>(), deps)
                        : QXIconService::clientServiceWithChannel(link.channel(), deps);
  auto observer = std::make_shared<CheckingObserver>();
  // Registered before the link connects and receives, so that no icon from this input is missed.
  service->addIconObserver(observer);
  link.connect();
  const std::string_view payload(reinterpret_cast<const char*>(data + 2), size - 2);
  link.receive(data[1], payload);
  // A client must stay silent: in that role the first answer already fails the check.
  for (const auto& answer : link.takeSent()) {
    require(server && answer.type == kQXIconResponseMessage, "only a server answers, with type 1");
    const auto json = answer.json();
    const auto* object = json ? json->as_object() : nullptr;
    require(object && object->contains("path") && object->contains("version") && object->contains("icon"),
            "an answer carries path, version and icon");
    const auto* icon = object->at("icon").as_string();
    require(icon && QXIconDataFromBase64(*icon) && QXIconImageFromPNG(*QXIconDataFromBase64(*icon)),
            "the icon is a PNG in Base64");
  }
  std::filesystem::remove_all(cacheDir);
  return 0;
}
