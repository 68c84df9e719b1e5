// The application's video service on channel 5: it answers the tablet's Init, Start and resize
// messages, configures the display stream for the selected region, makes one encoder per start
// (announced by one handshake), hands the encoder's output to the meter that sends it as
// datagrams, and turns loss reports into lost-tile and lost-frame notices for the encoder.
//
// The tablet's Init, resize and Start messages go through an inbox that keeps only the latest
// client screen, so one drain task at a time stands for them on the queue; a screen outside the
// engine's bounds is refused on arrival, a repeat of the screen whose handshake is still awaiting
// its Start restarts nothing, and restarts the tablet causes are spaced by a minimum interval.
// Each line of a restart is written a few times an interval; the restarts left out are counted in
// one line an interval later, with where the last one left the capture.
//
// Threads: the serial queue runs the message handling, the restarting setters, start and stop;
// the meter thread takes the output; the framework's loss thread reports losses. The encoder sits
// in a session record under a reader-writer lock: codec calls from the meter and loss threads
// share it, stop takes it alone to release the encoder, so no call ever uses a released one. The
// output receiver belongs to the meter thread, which releases it when its wait ends after a stop.
// The last owner may be any thread, the service's queue and meter thread among them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <thread>

#include "app/libs/Codec/qx_client_screen_inbox.h"
#include "app/libs/Codec/qx_line_budget.h"
#include "app/libs/Codec/qx_meter.h"
#include "app/libs/Codec/qx_video_display_stream.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Foundation/qx_records.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/coregraphics/display_reconfiguration.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "sorvik_utils/json/value.h"
#include "sorvik_utils/log.h"

namespace app::codec {

class QXVideoEncoderService;

class QXVideoEncoderServiceDelegate {
 public:
  virtual ~QXVideoEncoderServiceDelegate() = default;
  virtual void videoEncoderServiceWillStart(QXVideoEncoderService& service,
                                            const framework::foundation::QXDisplaySize& clientDisplaySize) = 0;
};

// What the service works with; the program's unless a test gives its own.
// The least time between two encoder restarts, whatever asks for them.
inline constexpr platform::dispatch::Duration kMinEncoderRestartInterval = std::chrono::milliseconds(300);

struct QXVideoEncoderServiceEnvironment {
  std::shared_ptr<QXVideoDisplayStream> displayStream;  // null: the library's
  std::function<bool()> h264EncoderAvailable;            // empty: the codec's probe
  framework::foundation::QXLogSink log;                  // empty: the object layer's log
  std::shared_ptr<QXMeterChannel> meterChannel;          // null: the service's channel
  std::optional<QXMeterEnvironment> meter;               // none: the program's
  std::optional<rate_control::QXRateControlEnvironment> rateControl;  // none: the program's
  std::shared_ptr<platform::coregraphics::ReconfigurationEvents> reconfiguration;  // null: the system's
  std::function<bool(const platform::coregraphics::NSScreen&)> isVexa;              // empty: none is
  std::function<std::string()> logPath;  // empty: "console.log" under the caches' "diagnostics"
  // The encoder's loss notices; empty: the codec's.
  std::function<void(Encoder*, const std::uint32_t*, std::size_t)> notifyLostTiles;
  std::function<void(Encoder*)> notifyLostFrame;
  // The next output of the meter's receiver; empty: the codec's (blocks until there is one).
  std::function<OutputMessage(const OutputMessageReceiver*)> nextOutput;
  std::shared_ptr<platform::dispatch::DispatchClock> queueClock;  // null: the steady clock
  // The least time between two restarts the tablet's messages cause.
  platform::dispatch::Duration minRestartInterval = kMinEncoderRestartInterval;
};

class QXVideoEncoderService final : public framework::networking::connectivity::QXService,
                                    public QXMeterDelegate {
 public:
  // Encoder modes.
  static constexpr std::int32_t kMultiCodec = 0;
  static constexpr std::int32_t kTile = 1;
  static constexpr std::int32_t kH264 = 2;
  static constexpr std::int64_t kMaxThroughput = 100 * 1024 * 1024;
  static constexpr std::uint8_t kVideoChannel = 5;

  // A server service on `channel` with its meter running.
  static std::shared_ptr<QXVideoEncoderService> serverService(
      std::shared_ptr<framework::networking::connectivity::QXChannel> channel,
      QXVideoEncoderServiceEnvironment environment = {});

  explicit QXVideoEncoderService(QXVideoEncoderServiceEnvironment environment);
  ~QXVideoEncoderService() override;

  // Stops the encoder on the queue, then the meter; the service does nothing more afterwards.
  void shutdown();

  static bool encoderModeSupportsH264(std::int32_t mode) { return mode == kMultiCodec || mode == kH264; }
  static std::string encoderModeDescription(std::int32_t mode);

  // Queued on the service queue.
  void reconfigure();
  void setUseColorSync(bool use);
  void setRateControlMode(std::int32_t mode);
  void setUseRetinaResolution(bool use);
  void setPreferredCodecMode(std::int32_t mode);
  void disableH264ForSession();

  // On the caller's thread.
  void setManualRateControlMeteredThroughput(std::int64_t kilobytesPerSecond);
  std::int64_t manualRateControlMeteredThroughput() const { return manualKilobytesPerSecond_.load(); }
  void setMaxThroughput(std::int64_t bytesPerSecond);
  std::int64_t maxThroughput() const;
  bool isRunning() const;

  // Service queue only.
  void assignActiveEncoderModeInner();
  void start();
  void stop();
  void pause();
  void resume();
  std::uint32_t encoderFrameId();
  void initMessageHandler(const sorvik_utils::json::Value& message);
  void clientResizeHandler(const sorvik_utils::json::Value& message);
  void startRecordingNetworkStats();
  void stopRecordingNetworkStats();
  // Used by the next encoder.
  void setDebugOverlayFlags(std::uint8_t flags) { debugOverlayFlags_ = flags; }
  void setScreenSelection(app::screen_manager_ui::QXScreenSelection::Ptr selection) {
    screenSelection_ = std::move(selection);
  }

  // Any thread.
  sorvik_utils::json::Object stats() const;
  std::int64_t smoothedMeteredThroughput() const { return meter_ ? meter_->bytesPerSecond() : 0; }

  // Read on the service queue (or once it is idle).
  std::int32_t encoderMode() const { return encoderMode_; }
  std::int32_t preferredCodecMode() const { return preferredCodecMode_; }
  std::int32_t clientSupportedCodecs() const { return clientSupportedCodecs_; }
  bool h264EncoderNotAvailableNow() const { return h264EncoderNotAvailableNow_; }
  bool useRetinaResolution() const { return useRetinaResolution_; }
  bool useColorSync() const { return useColorSync_; }
  std::int32_t rateControlMode() const { return rateControlMode_; }
  std::int32_t destColorGamut() const { return destColorGamut_; }
  std::uint8_t debugOverlayFlags() const { return debugOverlayFlags_; }
  const framework::foundation::QXDisplaySize& clientDisplaySize() const { return clientDisplaySize_; }
  bool autostartDisabled() const { return autostartDisabled_; }
  void setAutostartDisabled(bool disabled) { autostartDisabled_ = disabled; }
  void setDelegate(std::weak_ptr<QXVideoEncoderServiceDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<platform::dispatch::SerialQueue>& serviceQueue() const { return serviceQueue_; }
  const std::shared_ptr<QXMeter>& meter() const { return meter_; }
  const std::shared_ptr<rate_control::QXRateControl>& rateControl() const { return rateControl_; }
  const std::shared_ptr<QXVideoDisplayStream>& displayStream() const { return displayStream_; }

  // Hooks of the channel and the meter.
  void didDisconnect() override;
  void streamDidReceiveMessages(const framework::networking::connectivity::QXMessages& messages,
                                std::uint8_t type) override;
  void dgramDidReceiveMessages(const framework::networking::connectivity::QXMessages& messages,
                               std::uint8_t type) override;
  void dgramDidLoseMessages(const framework::networking::connectivity::QXLossReports& reports) override;
  void dgramDidLoseMessagesWithID(const std::uint32_t* ids, std::uint64_t count, std::uint8_t type) override;
  std::shared_ptr<framework::networking::data::QXWriteData> outputDataForMeter(QXMeter& meter) override;
  // No encoder: no output until start makes one (and wakes the meter).
  bool meterOutputExpected(QXMeter& meter) override;
  void meterDidUpdateBytesPerSecond(QXMeter& meter, std::int64_t bytesPerSecond) override;

 private:
  void setUp();
  // Runs `work` on the queue while the service lives.
  void async(std::function<void(QXVideoEncoderService&)> work);
  // Stops when running and `changed`, applies, starts again when it was running.
  void restartAround(bool changed, const std::function<void()>& apply);
  void reevaluateEncoderMode();
  void setClientDisplaySize(const sorvik_utils::json::Object& message);
  void afterSizeChange();
  // A restart whose lines were left out: its figures go into one line an interval later.
  void noteUnloggedRestart(const framework::foundation::CGRect& source, const framework::foundation::QXDisplaySize& agreed);
  void writeRestartSummary();
  void sendHandshake(const framework::foundation::QXDisplaySize& agreed, const FrameFormat& format,
                     std::uint32_t startingFrameId);
  void releaseReceiver();
  // The tablet's screen of `message`, unless it is outside the bounds (then logged).
  std::optional<framework::foundation::QXDisplaySize> acceptedClientScreen(const sorvik_utils::json::Object& message);
  void drainClientMessages();
  // Whether the service restarted for it.
  bool handleScreen(QXClientScreenInbox::Screen screen);
  bool repeatsHandshakeInProgress(const QXClientScreenInbox::Screen& screen);
  void startDisplayStream();
  // The lines of an encoder restart, which a tablet can cause a few times a second: each is
  // written a few times an interval (QXLineBudget), the rest counted.
  enum class RestartLine {
    Stop, StopBeforeStart, Start, NotConnected, SourceRect, ForcingOneX, ColorSync, NoEncoder, NewEncoder, WillSend,
    Sent, InitHandler, Codecs, ResettingH264, ClientCodecs, ModeFallback, Mode, ScreenSize, ScreenScale,
    StartingStream, Pausing, Resuming, Count
  };
  void stopEncoder(RestartLine line);
  // Whether the line was written.
  template <typename Make>
  bool restartLine(RestartLine line, framework::foundation::QXLogLevel level, Make&& make,
                   std::source_location where = std::source_location::current());
  // Writes the line `text()` gives when `limit` admits it.
  template <typename Text>
  void limited(sorvik_utils::log::RateLimit& limit, framework::foundation::QXLogLevel level, Text&& text);

  QXVideoEncoderServiceEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::shared_ptr<QXVideoDisplayStream> displayStream_;
  std::shared_ptr<rate_control::QXRateControl> rateControl_;
  std::shared_ptr<QXMeter> meter_;
  std::shared_ptr<platform::dispatch::SerialQueue> serviceQueue_;
  platform::coregraphics::ReconfigurationRegistration reconfiguration_;
  std::weak_ptr<QXVideoEncoderServiceDelegate> delegate_;
  std::atomic<bool> shutDown_{false};
  std::shared_ptr<platform::dispatch::DispatchClock> clock_;
  QXClientScreenInbox inbox_;
  // One per line a peer can cause at will.
  sorvik_utils::log::RateLimit recvInitLimit_, recvStartLimit_, refusedLimit_, repeatLimit_, dgramLimit_,
      startSkippedLimit_, startWithoutEncoderLimit_;
  std::array<QXLineBudget, static_cast<std::size_t>(RestartLine::Count)> restartBudgets_;

  // The session record.
  mutable std::shared_mutex sessionLock_;
  Encoder* encoder_ = nullptr;
  std::uint64_t session_ = 0;  // counts stops

  // The meter thread's.
  std::atomic<std::thread::id> meterThread_{};
  OutputMessageReceiver* receiver_ = nullptr;
  std::uint64_t receiverSession_ = 0;

  // The service queue's.
  app::screen_manager_ui::QXScreenSelection::Ptr screenSelection_;
  framework::foundation::QXDisplaySize clientDisplaySize_{};
  std::int32_t destColorGamut_ = 0;
  std::int32_t encoderMode_ = kTile;
  std::int32_t preferredCodecMode_ = kMultiCodec;
  std::int32_t clientSupportedCodecs_ = kTile;
  bool h264EncoderNotAvailableNow_ = false;
  bool useColorSync_ = false;
  bool useRetinaResolution_ = false;
  std::int32_t rateControlMode_ = 0;
  std::uint8_t debugOverlayFlags_ = 0;
  bool autostartDisabled_ = false;
  bool handshakePending_ = false;  // sent, its Start not yet come
  std::optional<platform::dispatch::Instant> lastPeerRestart_;
  std::optional<bool> h264Available_;  // asked once
  // Restarts whose lines were left out since the last summary, and the last one's figures.
  std::uint64_t unloggedRestarts_ = 0;
  std::string lastUnloggedRestart_;
  bool restartSummaryOwed_ = false;

  std::atomic<std::int64_t> manualKilobytesPerSecond_{0};
};

}  // namespace app::codec
