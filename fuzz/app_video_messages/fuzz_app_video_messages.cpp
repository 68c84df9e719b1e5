/*
 * Feeds arbitrary peer messages and loss reports to one QXVideoEncoderService wired to a recording
 * link, a display stream that captures nothing and a source of no display events. The first byte
 * modulo 3 picks the path: 0 and 1 deliver the remaining bytes as a message of type 0 or 3, and 2
 * reads them as loss reports. The service lives across inputs, so the message path stops the
 * encoder and waits for its threads before the next input.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "../threads_settled.h"
#include "app/libs/Codec/qx_video_encoder_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"

namespace {

using app::codec::QXVideoEncoderService;
using sorvik_fuzz::require;

// Answers the requested size without capturing anything.
class StillStream final : public app::codec::QXVideoDisplayStream {
 public:
  framework::foundation::QXDisplaySize configure(const framework::foundation::QXDisplaySize& requested,
                                                 const std::optional<platform::coregraphics::NSScreen>&,
                                                 const framework::foundation::CGRect&, const std::string&) override {
    // Capture sizes stay small, as a screen's would.
    const auto side = [](std::uint64_t v) { return v > 512 ? std::uint64_t{512} : v; };
    // Each side is capped separately, so 1920 by 1080 becomes 512 by 512 while 300 by 200 stays as
    // it is.
    return framework::foundation::QXDisplaySizeMake(side(requested.size.width), side(requested.size.height), 1.0f);
  }
  bool start() override { return true; }
  void stop() override {}
  void pause() override {}
  void resume() override {}
  bool isActive() const override { return false; }
  // The encoder is not kept, so this stream never hands it a frame.
  void setEncoder(Encoder*) override {}
  void setUseColorSync(bool) override {}
  std::string description() const override { return "<StillStream>"; }
};

class NoEvents final : public platform::coregraphics::ReconfigurationEvents {
 public:
  // The callback is dropped and the registration is empty, so display changes on the host machine
  // can't disturb a run.
  platform::coregraphics::ReconfigurationRegistration register_callback(
      platform::coregraphics::ReconfigurationCallback) override {
    return {};
  }
};

struct Rig {
  Rig() {
    link.connect();
    app::codec::QXVideoEncoderServiceEnvironment env;
    env.displayStream = std::make_shared<StillStream>();
    env.h264EncoderAvailable = [] { return false; };
    env.log = [](auto, auto, auto, const auto&) {};
    app::codec::QXMeterEnvironment meter;
    meter.log = env.log;
    env.meter = meter;
    app::codec::rate_control::QXRateControlEnvironment control;
    control.log = env.log;
    env.rateControl = control;
    env.reconfiguration = std::make_shared<NoEvents>();
    env.logPath = [] { return std::string("/dev/null"); };
    env.minRestartInterval = {};  // each input's screen handled before its checks
    service = QXVideoEncoderService::serverService(link.channel(), std::move(env));
    // The empty block waits for the work queued ahead of it, so the thread count below is taken
    // once the service has settled.
    service->serviceQueue()->sync([] {});
    // The baseline that later waits return to; it includes the threads the idle service itself
    // keeps.
    idle_threads = sorvik_fuzz::thread_count();
  }
  // The encoder's threads end on their own once it stops; the leak check at exit comes after them.
  ~Rig() {
    service->shutdown();
    sorvik_fuzz::wait_for_threads(idle_threads, "the encoder's threads end after the service shuts down");
  }
  std::size_t idle_threads = 0;
  peer_service_testing::RecordingLink link{5};
  // Declared after link and so destroyed before it, since the service was given the link's
  // channel.
  std::shared_ptr<QXVideoEncoderService> service;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  // Built on the first non-empty input and torn down at exit, which is when the destructor's
  // shutdown and wait run.
  static Rig rig;
  const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
    case 1: {
      const std::uint8_t type = data[0] % 3 == 0 ? 0 : 3;
      rig.link.receive(type, payload);
      // Waits until the service queue has worked through the message, so the checks see its
      // effect.
      rig.service->serviceQueue()->sync([] {});
      const auto& client = rig.service->clientDisplaySize();
      // A running encoder means a usable size was asked for.
      require(!rig.service->isRunning() || (client.size.width > 0 && client.size.height > 0),
              "an encoder exists only for a non-zero size");
      // Stopping on the service queue keeps it in order with the service's other work there.
      rig.service->serviceQueue()->sync([] { rig.service->stop(); });
      sorvik_fuzz::wait_for_threads(rig.idle_threads, "a stopped encoder's threads end");
      break;
    }
    default: {
      framework::networking::connectivity::QXLossReports reports;
      // Six bytes make a report: a little-endian id of four bytes, a type and a channel. For
      // example 01 02 00 00 07 03 gives id 1 + 2 * 256 = 513, type 7, channel 3. A shorter tail is
      // ignored.
      for (std::size_t at = 1; at + 6 <= size; at += 6) {
        // Widened before shifting, so a high top byte gives a large positive id rather than a
        // negative one.
        const std::int64_t id = static_cast<std::int64_t>(data[at]) | static_cast<std::int64_t>(data[at + 1]) << 8 |
                                static_cast<std::int64_t>(data[at + 2]) << 16 |
                                static_cast<std::int64_t>(data[at + 3]) << 24;
        reports.push_back({{"msg_id", id}, {"msg_type", std::int64_t{data[at + 4]}}, {"channel", std::int64_t{data[at + 5]}}});
      }
      rig.service->dgramDidLoseMessages(reports);
      break;
    }
  }
  return 0;
}
