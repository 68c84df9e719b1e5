/*
 * Runs the sending side of a tablet's video session: it turns the peer's messages into a
 * configured capture, an encoder and a handshake, and feeds the encoder's output to the meter.
 * Received screens and Starts pass through the inbox to drainClientMessages on the serial service
 * queue, where encoders are made and replaced. At the same time the meter thread pulls output
 * through outputDataForMeter. Both sides meet at encoder_ and session_ under sessionLock_: a
 * change takes the lock exclusively, a use takes it shared. setUp must follow construction before
 * the service is used, as it makes the meter and the rate control.
 */
#include "app/libs/Codec/qx_video_encoder_service.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "app/libs/Codec/RateControl/qx_rate_control_recorder.h"
#include "framework/Foundation/qx_geometry.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Foundation/qx_platform.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik_utils/client_info.h"
#include "sorvik_utils/thread.h"

namespace app::codec {
namespace {

using framework::foundation::QXDisplaySize;
using framework::foundation::QXLogLevel;
using framework::networking::data::QXWriteData;
namespace json = sorvik_utils::json;

constexpr const char* kQueueLabel = "com.tessaron.video-service-queue";
constexpr std::uint8_t kHandshakeType = 1;
constexpr std::uint8_t kTileType = 0;
// Used both for outgoing H.264 messages and to recognize their loss reports, so the two uses
// change together.
constexpr std::uint8_t kH264Type = 10;

std::string threadText() {
  const std::string_view name = sorvik_utils::thread::current_name();
  return fmt::format("<NSThread: {}>", name.empty() ? std::string_view("unnamed") : name);
}

std::string yesNo(bool value) { return value ? "YES" : "NO"; }

std::optional<double> number(const json::Value* value) { return framework::foundation::QXJSONNumber(value); }

// The result points into `object`, so it is valid only while that object lives and keeps the
// entry. Null means that the name is missing, which the readers below accept.
const json::Value* member(const json::Object& object, const std::string& name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &found->second;
}

// A float of the message; a missing, negative or non-finite one reads 0.
float nonNegativeFloat(const json::Value* value) {
  const auto read = number(value);
  const float f = read ? static_cast<float>(*read) : 0.0f;
  return std::isfinite(f) && f > 0.0f ? f : 0.0f;
}

// A side truncated to an unsigned integer; what has no unsigned value reads 0.
std::uint64_t side(float value) {
  // The bound is 2^64 - 2048, the greatest double below 2^64. Converting a float that the integer
  // type can't hold is undefined behavior, so the test comes first: the largest float below 2^64
  // passes, 2^64 itself reads 0, and so does NaN, which fails the comparison.
  return static_cast<double>(value) < 18446744073709549568.0 ? static_cast<std::uint64_t>(value) : 0;
}

// The tablet's size and scale; a scale whose pixel size has no unsigned value reads 0.
QXDisplaySize displaySizeOf(const json::Object& message) {
  float width = 0, height = 0;
  if (const json::Value* size = member(message, "size"); size != nullptr && size->as_object() != nullptr) {
    width = nonNegativeFloat(member(*size->as_object(), "width"));
    height = nonNegativeFloat(member(*size->as_object(), "height"));
  }
  float scale = nonNegativeFloat(member(message, "scale"));
  // The sides are truncated before they are scaled: 1024.7 counts as 1024 in the pixel size too.
  const std::uint64_t w = side(width), h = side(height);
  // A product that truncates to 0 has two causes, told apart by the last test. 1 x 0.5 gives 0.5,
  // which is merely small, so the scale stays. A width of 2^40 with a scale of 2^30 gives 2^70,
  // which no unsigned value holds, so the scale becomes 0 and the height's test below is skipped.
  if (side(static_cast<float>(w) * scale) == 0 && w != 0 && scale > 0.0f && static_cast<float>(w) * scale >= 1.0f) {
    scale = 0.0f;
  }
  if (side(static_cast<float>(h) * scale) == 0 && h != 0 && scale > 0.0f && static_cast<float>(h) * scale >= 1.0f) {
    scale = 0.0f;
  }
  return framework::foundation::QXDisplaySizeMake(w, h, scale);
}

std::string sizeText(const QXDisplaySize& size) {
  return fmt::format("{{{}, {}}} x{}", size.size.width, size.size.height, size.scale);
}

bool containsCodec(const json::Value* codecs, std::string_view name) {
  const json::Array* array = codecs != nullptr ? codecs->as_array() : nullptr;
  if (array == nullptr) return false;
  // Entries that are not strings are passed over, and names must match exactly, case included.
  for (const auto& entry : *array) {
    if (const std::string* text = entry.as_string(); text != nullptr && *text == name) return true;
  }
  return false;
}

// The codec set an Init's "codecs" announces.
std::int32_t codecSetOf(const json::Value* codecs) {
  const bool h264 = containsCodec(codecs, "h264"), tile = containsCodec(codecs, "tile");
  if (h264 && tile) return QXVideoEncoderService::kMultiCodec;
  // A list with neither name, or no list at all, also gives kTile.
  return h264 ? QXVideoEncoderService::kH264 : QXVideoEncoderService::kTile;
}

std::int32_t gamutOf(const json::Object& message) {
  const auto gamut = number(member(message, "color_gamut"));
  // The range is tested before the cast, which would be undefined outside it. NaN fails the
  // comparison and reads 0 like a missing value; 2.9 is truncated to 2.
  return gamut && *gamut >= std::numeric_limits<std::int32_t>::min() && *gamut <= std::numeric_limits<std::int32_t>::max()
             ? static_cast<std::int32_t>(*gamut)
             : 0;
}

// A null message, one without a property list and one whose payload is not an object all give an
// empty object. Its size reads 0 by 0, so the screen check turns it away like any other bad
// screen.
json::Object objectOf(const framework::networking::connectivity::QXMessages::value_type& message) {
  auto payload = message ? message->propertyList().value_or(json::Value()) : json::Value();
  return payload.as_object() != nullptr ? std::move(*payload.as_object()) : json::Object{};
}

// -1 marks a missing or non-integer entry. Callers compare with values of 0 and above, so it
// matches none of them.
std::int64_t integerOf(const platform::foundation::PlistDictionary& entry, std::string_view name) {
  const auto found = entry.find(name);
  if (found == entry.end()) return -1;
  return platform::foundation::integer_value(found->second).value_or(-1);
}

}  // namespace

// Every RestartLine has a budget of its own, so one kind that repeats does not silence the others.
// `make` runs only when the line is written, which spares the formatting, and the result tells
// start whether its line was left out.
template <typename Make>
bool QXVideoEncoderService::restartLine(RestartLine line, QXLogLevel level, Make&& make, std::source_location where) {
  auto& budget = restartBudgets_[static_cast<std::size_t>(line)];
  auto text = budget.admitted(clock_->now(), std::forward<Make>(make));
  if (text) log_.write(level, *text, where);
  return text.has_value();
}

std::shared_ptr<QXVideoEncoderService> QXVideoEncoderService::serverService(
    std::shared_ptr<framework::networking::connectivity::QXChannel> channel,
    QXVideoEncoderServiceEnvironment environment) {
  auto service = serverServiceWithChannel<QXVideoEncoderService>(std::move(channel), std::move(environment));
  // Not part of the constructor: setUp calls shared_from_this, which works only once a shared_ptr
  // owns the object.
  service->setUp();
  return service;
}

QXVideoEncoderService::QXVideoEncoderService(QXVideoEncoderServiceEnvironment environment)
    : environment_(std::move(environment)),
      log_(environment_.log),
      clock_(environment_.queueClock ? environment_.queueClock : platform::dispatch::system_dispatch_clock()) {
  displayStream_ = environment_.displayStream ? environment_.displayStream : exportedDisplayStream();
  serviceQueue_ = std::make_shared<platform::dispatch::SerialQueue>(kQueueLabel, clock_);
  // These four hooks get the codec library's functions when left empty, so later code calls them
  // without testing them first.
  if (!environment_.h264EncoderAvailable) environment_.h264EncoderAvailable = [] { return qxcodec_h264_encoder_available(); };
  if (!environment_.notifyLostTiles) environment_.notifyLostTiles = qxcodec_encoder_notify_lost_tiles;
  if (!environment_.notifyLostFrame) environment_.notifyLostFrame = qxcodec_encoder_notify_lost_frame;
  if (!environment_.nextOutput) environment_.nextOutput = qxcodec_output_message_receiver_get_message;
}

void QXVideoEncoderService::setUp() {
  // Weak in every callback registered here, so that neither the display events nor the meter keep
  // the service alive.
  const std::weak_ptr<QXVideoEncoderService> weak = std::static_pointer_cast<QXVideoEncoderService>(shared_from_this());
  auto events = environment_.reconfiguration ? environment_.reconfiguration
                                             : platform::coregraphics::system_reconfiguration_events();
  if (events) {
    reconfiguration_ = events->register_callback([weak](platform::coregraphics::DisplayId, std::uint32_t flags) {
      // Only a change of display mode restarts the capture; other reconfiguration flags are
      // ignored.
      if ((flags & platform::coregraphics::kDisplaySetModeFlag) == 0) return;
      if (auto self = weak.lock()) {
        self->log_.write(QXLogLevel::Info, "Detected a display reconfiguration. Restarting display stream...");
        self->reconfigure();
      }
    });
  }
  QXMeterEnvironment meterEnvironment = environment_.meter ? *environment_.meter : QXMeterEnvironment::system();
  auto controlEnvironment =
      environment_.rateControl ? *environment_.rateControl : rate_control::QXRateControlEnvironment::system();
  // The Kalman filter's Wi-Fi start: the rate the meter last saved for the current link.
  if (!controlEnvironment.loadInitialMeter) {
    // Captures a copy, because meterEnvironment itself is moved into the meter a few lines below.
    // A loader that the environment already has is kept.
    controlEnvironment.loadInitialMeter = [meterEnvironment] { return QXMeter::loadInitialMeter(meterEnvironment); };
  }
  rateControl_ = rate_control::QXRateControl::create(std::move(controlEnvironment));
  // The local variable hides the function of the same name, hence the qualified call.
  auto meterChannel = environment_.meterChannel ? environment_.meterChannel : app::codec::meterChannel(channel());
  meter_ = std::make_shared<QXMeter>(std::move(meterChannel), rateControl_, std::move(meterEnvironment));
  meter_->setDelegate(weak);
  meter_->start();
  log_.write(QXLogLevel::Info, "Video Server Service initialized");
}

QXVideoEncoderService::~QXVideoEncoderService() {
  reconfiguration_.reset();
  // Released from its own queue or meter thread, neither can join itself: another thread joins
  // them once this returns.
  if (serviceQueue_->isCurrent() || std::this_thread::get_id() == meterThread_.load()) {
    // Both members are moved out, so meter_ is null from here on and the stop below is skipped;
    // the meter's own destructor stops and joins it on the new thread.
    std::thread([queue = std::move(serviceQueue_), meter = std::move(meter_)]() mutable {
      meter.reset();
      queue.reset();
    }).detach();
  }
  if (meter_) meter_->stop();
  // The capture must be stopped and have let go of the encoder before the encoder is freed below,
  // or it could still deliver a frame to it.
  displayStream_->stop();
  displayStream_->setEncoder(nullptr);
  std::unique_lock lock(sessionLock_);
  qxcodec_encoder_free(std::exchange(encoder_, nullptr));
  // No call is waiting on the receiver now: the meter holds a strong reference during
  // outputDataForMeter, so this destructor can't run meanwhile.
  qxcodec_output_message_receiver_free(std::exchange(receiver_, nullptr));
}

void QXVideoEncoderService::shutdown() {
  // Set before anything else, so async takes no new work while the service closes. A second call
  // returns at once.
  if (shutDown_.exchange(true)) return;
  reconfiguration_.reset();
  // Waits for the block, which runs after the work already queued because the queue is serial.
  serviceQueue_->sync([this] {
    stop();
    writeRestartSummary();  // what the summary owed would have said
  });
  // Last, since stop has released the encoder by now: that ends a wait for output on the meter
  // thread, which the meter's join would otherwise sit through.
  if (meter_) meter_->stop();
}

void QXVideoEncoderService::async(std::function<void(QXVideoEncoderService&)> work) {
  // Tested only when work is queued; work accepted earlier still runs. It is skipped only if the
  // service is gone by then.
  if (shutDown_.load()) return;
  const std::weak_ptr<QXVideoEncoderService> weak = std::static_pointer_cast<QXVideoEncoderService>(shared_from_this());
  serviceQueue_->async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

std::string QXVideoEncoderService::encoderModeDescription(std::int32_t mode) {
  switch (mode) {
    case kMultiCodec:
      return "Automatic (Multi-codec)";
    case kTile:
      return "Sorvik Tile";
    case kH264:
      return "H264";
    default:
      return fmt::format("Failed to get descrition for unexpected encoder mode: {}", mode);
  }
}

// Restarts the capture alone: the encoder stays and no new handshake is sent. A capture that was
// not active is left off.
void QXVideoEncoderService::reconfigure() {
  async([](QXVideoEncoderService& self) {
    if (!self.displayStream_->isActive()) return;
    self.displayStream_->stop();
    self.displayStream_->start();
  });
}

// Settings are read when an encoder is made, so a changed one needs a stop and a start around it.
// `apply` runs even when nothing changed, without a restart. Call it on the service queue, as stop
// and start demand.
void QXVideoEncoderService::restartAround(bool changed, const std::function<void()>& apply) {
  const bool wasRunning = isRunning();
  if (changed && wasRunning) stop();
  apply();
  // Makes a new encoder and handshake but does not begin the capture, which waits for the peer's
  // next Start.
  if (changed && wasRunning) start();
}

void QXVideoEncoderService::setUseColorSync(bool use) {
  async([use](QXVideoEncoderService& self) {
    self.restartAround(self.useColorSync_ != use, [&] { self.useColorSync_ = use; });
  });
}

void QXVideoEncoderService::setUseRetinaResolution(bool use) {
  async([use](QXVideoEncoderService& self) {
    self.restartAround(self.useRetinaResolution_ != use, [&] { self.useRetinaResolution_ = use; });
  });
}

void QXVideoEncoderService::setRateControlMode(std::int32_t mode) {
  async([mode](QXVideoEncoderService& self) {
    self.restartAround(self.rateControlMode_ != mode, [&] {
      self.rateControlMode_ = mode;
      // Passed on even when the mode equals the held one, so the rate control is brought into line
      // with the service either way.
      self.rateControl_->setRateControlMode(mode);
      // The next encoder's first budget is the algorithm's start (a saved rate), not the meter's
      // figure from before any decision.
      if (const double start = self.rateControl_->meteredThroughput(); start > 0) {
        self.meter_->setBytesPerSecond(static_cast<std::int64_t>(start));
      }
    });
  });
}

void QXVideoEncoderService::setPreferredCodecMode(std::int32_t mode) {
  async([mode](QXVideoEncoderService& self) {
    self.log_.write(QXLogLevel::Info, fmt::format("Preferred codec mode changed to: {}", encoderModeDescription(mode)));
    self.preferredCodecMode_ = mode;
    self.reevaluateEncoderMode();
  });
}

// The meter thread calls this on an encoder failure, so the change goes through the queue.
// Repeated failures before the restart stop at the flag and are logged once. The next accepted
// Init clears the flag again.
void QXVideoEncoderService::disableH264ForSession() {
  async([](QXVideoEncoderService& self) {
    if (self.h264EncoderNotAvailableNow_) return;
    self.log_.write(QXLogLevel::Error, "Non-recoverable h264 error. Disabling H264 encoder for this session.");
    self.h264EncoderNotAvailableNow_ = true;
    self.reevaluateEncoderMode();
  });
}

// Restarts only when the outcome differs. If H.264 fails while it is in use, the mode falls to
// kTile and a new encoder is made; if kTile was already active, nothing is interrupted.
void QXVideoEncoderService::reevaluateEncoderMode() {
  const std::int32_t before = encoderMode_;
  assignActiveEncoderModeInner();
  if (isRunning() && encoderMode_ != before) {
    stop();
    start();
  }
}

void QXVideoEncoderService::setManualRateControlMeteredThroughput(std::int64_t kilobytesPerSecond) {
  // Setting the value already held does nothing. A kilobyte is 1000 bytes here, so 2500 becomes
  // 2500000 bytes per second, which the meter applies only in manual mode.
  if (manualKilobytesPerSecond_.exchange(kilobytesPerSecond) == kilobytesPerSecond) return;
  meter_->setManualRateControlBytesPerSecond(kilobytesPerSecond * 1000);
}

void QXVideoEncoderService::setMaxThroughput(std::int64_t bytesPerSecond) { rateControl_->setMaxThroughput(bytesPerSecond); }
std::int64_t QXVideoEncoderService::maxThroughput() const { return rateControl_->maxThroughput(); }

// Running means that an encoder exists. The capture may still be waiting for the peer's Start,
// which displayStream_->isActive() tells.
bool QXVideoEncoderService::isRunning() const {
  std::shared_lock lock(sessionLock_);
  return encoder_ != nullptr;
}

void QXVideoEncoderService::assignActiveEncoderModeInner() {
  if (!serviceQueue_->isCurrent()) log_.assertion("[self.serviceQueue isCurrent]", "expected on the service queue");
  if (encoderModeSupportsH264(preferredCodecMode_)) {
    // The machine is asked once, at the first need, and the answer is kept for the service's life.
    if (!h264Available_) h264Available_ = environment_.h264EncoderAvailable();
    std::optional<std::string> reason;
    // The reasons go from lasting to passing: the machine, then a failure in this session, then
    // the client. Only the first that applies is logged, and each of them leads to kTile.
    if (!*h264Available_) {
      reason = "H264 is disabled: no H.264 encoder on this machine";
    } else if (h264EncoderNotAvailableNow_) {
      reason = "H264 encoder is no longer available";
    } else if (!encoderModeSupportsH264(clientSupportedCodecs_)) {
      reason = fmt::format("H264 is not supported by the client's capabilities: {}",
                           encoderModeDescription(clientSupportedCodecs_));
    }
    if (reason) {
      encoderMode_ = kTile;
      restartLine(RestartLine::ModeFallback, QXLogLevel::Info, [&] {
        return fmt::format("Preferred codec mode `{}` is unavailable because {}. Encoder mode falling back to the "
                           "default `{}`",
                           encoderModeDescription(preferredCodecMode_), *reason, encoderModeDescription(kTile));
      });
      return;
    }
  }
  encoderMode_ = preferredCodecMode_;
  restartLine(RestartLine::Mode, QXLogLevel::Info, [&] {
    return fmt::format("Preferred codec mode:` {}`, client compatible codecs: `{}` - updated encoder mode to: `{}`",
                       encoderModeDescription(preferredCodecMode_), encoderModeDescription(clientSupportedCodecs_),
                       encoderModeDescription(encoderMode_));
  });
}

void QXVideoEncoderService::start() {
  if (!serviceQueue_->isCurrent()) log_.assertion("[self.serviceQueue isCurrent]", "expected on the service queue");
  // Remembers whether the line was written: a restart that left no line of its own is counted for
  // the summary further down.
  const bool logged =
      restartLine(RestartLine::Start, QXLogLevel::Info, [&] { return fmt::format("[{}] start", serviceQueue_->label()); });
  // Leaves before anything is changed, so an encoder that still exists is not touched.
  if (!channel() || !channel()->isConnected()) {
    restartLine(RestartLine::NotConnected, QXLogLevel::Info, [] { return std::string("not connected"); });
    return;
  }
  // No codec bundle here: the built-in tables, which the handshake announces.
  const char* qtablePath = nullptr;
  rateControl_->setMaxThroughput(kMaxThroughput);
  const framework::foundation::CGRect source =
      screenSelection_ ? screenSelection_->displayStreamFrame() : framework::foundation::CGRect{};
  restartLine(RestartLine::SourceRect, QXLogLevel::Info,
              [&] { return fmt::format("Source rect : {}", framework::foundation::QXStringFromRect(source)); });
  // A copy: clientDisplaySize_ keeps the tablet's own scale, with which repeatsHandshakeInProgress
  // compares later messages and from which the next start begins.
  QXDisplaySize requested = clientDisplaySize_;
  if (!useRetinaResolution_) {
    restartLine(RestartLine::ForcingOneX, QXLogLevel::Info, [] { return std::string("Forcing 1x"); });
    requested.scale = 1.0f;
  }
  const std::string logPath = environment_.logPath ? environment_.logPath()
                                                   : framework::foundation::QXCachesSubDirectoryFilePath(
                                                         "diagnostics", "console.log")
                                                         .value_or(std::filesystem::path())
                                                         .string();
  std::optional<platform::coregraphics::NSScreen> screen;
  if (screenSelection_) screen = screenSelection_->screen();
  // Comes before the encoder, whose frame must have the size agreed here and not the one
  // requested.
  const QXDisplaySize agreed = displayStream_->configure(requested, screen, source, logPath);
  if (!logged) noteUnloggedRestart(source, agreed);
  // Makes sure that encoder_ is empty before it is filled below, or the old encoder would be lost
  // without being freed. Its line has a budget apart from the ordinary stop's, because a restart
  // often passes through both.
  stopEncoder(RestartLine::StopBeforeStart);
  // A screen that the isVexa hook picks out gets no color sync, whatever the setting. Without a
  // screen or a hook the setting alone decides.
  const bool colorSync = useColorSync_ && !(screen && environment_.isVexa && environment_.isVexa(*screen));
  restartLine(RestartLine::ColorSync, QXLogLevel::Info, [&] { return fmt::format("ColorSync: {}", colorSync ? 1 : 0); });
  displayStream_->setUseColorSync(colorSync);
  if (isRunning()) log_.assertion("self.encoder == nil", "an encoder still exists after stop");
  // A capture of no size ends the start without an encoder. No handshake goes out, and a Start
  // from the peer then does nothing.
  if (agreed.nativeSize.width == 0 || agreed.nativeSize.height == 0) {
    restartLine(RestartLine::NoEncoder, QXLogLevel::Warn,
                [&] { return fmt::format("No encoder for a capture of size {}", sizeText(agreed)); });
    return;
  }
  const FrameFormat format = qxcodec_frame_format_new(agreed.nativeSize.width, agreed.nativeSize.height, true);
  // The meter's present rate is the new encoder's first budget. It is held at 0 or above because a
  // negative number cast to size_t becomes enormous.
  Encoder* encoder = qxcodec_encoder_new(&format, qtablePath, static_cast<std::uint32_t>(encoderMode_), 0, false, true,
                                         static_cast<std::size_t>(std::max<std::int64_t>(meter_->bytesPerSecond(), 0)),
                                         0, debugOverlayFlags_);
  if (encoder == nullptr) {
    restartLine(RestartLine::NoEncoder, QXLogLevel::Warn,
                [&] { return fmt::format("No encoder for a capture of size {}", sizeText(agreed)); });
    return;
  }
  {
    // The encoder was made without the lock, so the meter thread and the loss callbacks are held
    // up only while the pointer is stored.
    std::unique_lock lock(sessionLock_);
    encoder_ = encoder;
  }
  // Must follow the store of encoder_. The meter sleeps while there is no encoder, and if woken
  // earlier it would find none and go back to sleep.
  meter_->wake();
  // Read before the capture is given the encoder, so no captured frame can have moved the number
  // that the handshake announces.
  const std::uint32_t startingFrameId = encoderFrameId();
  displayStream_->setEncoder(encoder);
  sendHandshake(agreed, format, startingFrameId);
}

// Gathers restarts whose lines were withheld. If ten come at once, three are logged and the fourth
// schedules one summary for 10 s later; the other six only raise the count and replace the text of
// the last, so the summary reports 7.
void QXVideoEncoderService::noteUnloggedRestart(const framework::foundation::CGRect& source, const QXDisplaySize& agreed) {
  ++unloggedRestarts_;
  lastUnloggedRestart_ =
      fmt::format("Source rect : {}, capture {}", framework::foundation::QXStringFromRect(source), sizeText(agreed));
  if (std::exchange(restartSummaryOwed_, true)) return;
  const std::weak_ptr<QXVideoEncoderService> weak = std::static_pointer_cast<QXVideoEncoderService>(shared_from_this());
  serviceQueue_->asyncAfter(QXLineBudget::kInterval, [weak] {
    if (auto self = weak.lock(); self && !self->shutDown_.load()) self->writeRestartSummary();
  });
}

void QXVideoEncoderService::writeRestartSummary() {
  // Cleared first, also when there is nothing to write, so the next withheld restart schedules a
  // summary again.
  restartSummaryOwed_ = false;
  if (unloggedRestarts_ == 0) return;
  // The state the restarts left, which the lines left out would have shown last.
  log_.write(QXLogLevel::Info, fmt::format("{} encoder restarts were not logged line by line; the last: {}",
                                           std::exchange(unloggedRestarts_, 0), lastUnloggedRestart_));
}

// Announces the capture size that was agreed, not the tablet's request, so the peer lays out its
// picture by what it will really receive.
void QXVideoEncoderService::sendHandshake(const QXDisplaySize& agreed, const FrameFormat& format,
                                          std::uint32_t startingFrameId) {
  json::Object size{{"width", json::Value(static_cast<double>(agreed.size.width))},
                    {"height", json::Value(static_cast<double>(agreed.size.height))}};
  json::Object handshake{{"size", json::Value(std::move(size))},
                         {"scale", json::Value(static_cast<double>(agreed.scale))},
                         {"config", json::Value(std::string(qxcodec_qtable_get_json()))},
                         {"starting_frame_id", json::Value(static_cast<std::uint64_t>(startingFrameId))},
                         {"debug_overlay_flags", json::Value(static_cast<std::uint64_t>(debugOverlayFlags_))},
                         {"multi_codec_rendering_support", json::Value(true)}};
  restartLine(RestartLine::NewEncoder, QXLogLevel::Info, [&] {
    return fmt::format("codec new encoder, sending handshake, frame format: {} x {}, actual size: {}, bpp: {}, bpr: {} "
                       "starting frame id {}, debug overlay flags: {}, multi_codec_rendering_support: {}",
                       format.width, format.height, sizeText(agreed), format.bytes_per_pixel, format.bytes_per_row,
                       startingFrameId, debugOverlayFlags_, 1);
  });
  restartLine(RestartLine::WillSend, QXLogLevel::Info,
              [] { return fmt::format("[{}] will send QXVideoServiceHandshake", threadText()); });
  platform::foundation::QXError error;
  const auto message = QXWriteData::writeDataWithPropertyList(json::Value(std::move(handshake)));
  // The payload may also fail to be built, in which case nothing is sent and `error` stays as
  // constructed.
  if (message && streamSendMessage(*message, kHandshakeType, &error)) {
    restartLine(RestartLine::Sent, QXLogLevel::Info,
                [] { return fmt::format("[{}] sent QXVideoServiceHandshake", threadText()); });
    // Set only after a successful send. After a failure it stays false, so the same Init or resize
    // sent again is handled in full and brings another attempt.
    handshakePending_ = true;
  } else {
    log_.write(QXLogLevel::Error, fmt::format("Failed to send QXVideoServiceHandshake err: Error Domain={} Code={} \"{}\"",
                                              error.domain, error.code, error.description));
  }
}

void QXVideoEncoderService::stop() { stopEncoder(RestartLine::Stop); }

// `line` only chooses the log budget. Stopping twice does no harm to the state: encoder_ is
// already null the second time and session_ merely moves on.
void QXVideoEncoderService::stopEncoder(RestartLine line) {
  if (!serviceQueue_->isCurrent()) log_.assertion("[self.serviceQueue isCurrent]", "expected on the service queue");
  restartLine(line, QXLogLevel::Info, [&] { return fmt::format("[{}] stop", serviceQueue_->label()); });
  handshakePending_ = false;
  // The capture stops and lets go of the encoder before it is freed, or a late frame would reach
  // freed memory.
  if (displayStream_->isActive()) displayStream_->stop();
  displayStream_->setEncoder(nullptr);
  // Waits for the loss callbacks and the meter's rate update, which use the encoder under the
  // shared lock, so none of them holds it when it is freed.
  std::unique_lock lock(sessionLock_);
  qxcodec_encoder_free(std::exchange(encoder_, nullptr));
  // Tells the meter thread that its receiver belongs to an earlier encoder. A comparison of
  // encoder pointers would not do, since a new encoder may get the old one's address.
  ++session_;
}

// Holds back the capture only; the encoder, the session and the pending handshake stay as they
// are, so resume needs no new handshake.
void QXVideoEncoderService::pause() {
  restartLine(RestartLine::Pausing, QXLogLevel::Info, [&] {
    return fmt::format("[{}] pausing displaystream: {}, active: {}", threadText(), displayStream_->description(),
                       yesNo(displayStream_->isActive()));
  });
  displayStream_->pause();
}

void QXVideoEncoderService::resume() {
  restartLine(RestartLine::Resuming, QXLogLevel::Info, [&] {
    return fmt::format("[{}] resuming displaystream: {}, active: {}", threadText(), displayStream_->description(),
                       yesNo(displayStream_->isActive()));
  });
  displayStream_->resume();
}

std::uint32_t QXVideoEncoderService::encoderFrameId() {
  std::shared_lock lock(sessionLock_);
  if (encoder_ == nullptr) log_.assertion("self.encoder", "Expected encoder to get its intial frame id");
  // Starts at 0, so a failed call that leaves it unset gives the handshake a frame id of 0 and an
  // error line, and the start goes on.
  std::uint32_t id = 0;
  const framework::runtime::QXSorvikCoreResult result(qxcodec_encoder_current_frame_id(encoder_, &id));
  result.raiseIfPanic();
  if (result.isError()) {
    log_.write(QXLogLevel::Error,
               fmt::format("codec Failed to obtain encoder current frame id: {}", result.message().value_or("")));
  }
  return id;
}

void QXVideoEncoderService::initMessageHandler(const json::Value& message) {
  restartLine(RestartLine::InitHandler, QXLogLevel::Info,
              [] { return fmt::format("[{}] __initMessageHandler", threadText()); });
  static const json::Object kEmpty;
  // Both arms are const lvalues, so the reference binds without a copy, and the static object
  // outlives it.
  const json::Object& object = message.as_object() != nullptr ? *message.as_object() : kEmpty;
  const json::Value* codecs = member(object, "codecs");
  restartLine(RestartLine::Codecs, QXLogLevel::Info, [&] {
    std::string codecsText;
    if (codecs != nullptr) json::value::write(codecsText, *codecs, json::Format::Compact);
    return fmt::format("Codecs: {}", codecs != nullptr ? codecsText : "(null)");
  });
  // Decided before any state changes: a refused Init leaves the present encoder, codecs and size
  // in place.
  const auto screen = acceptedClientScreen(object);
  if (!screen) return;
  restartLine(RestartLine::ResettingH264, QXLogLevel::Info,
              [] { return std::string("Resetting H264EncoderNotAvailableNow to false"); });
  // A new Init gives H.264 another chance after an earlier failure. This and the client's codecs
  // must be set before the mode is chosen below, which reads both.
  h264EncoderNotAvailableNow_ = false;
  clientSupportedCodecs_ = codecSetOf(codecs);
  restartLine(RestartLine::ClientCodecs, QXLogLevel::Info, [&] {
    return std::string(clientSupportedCodecs_ == kMultiCodec ? "Client accepts both codecs"
                       : clientSupportedCodecs_ == kH264     ? "Client accepts only streaming codec"
                                                             : "Client doesn't accept multiple codecs");
  });
  assignActiveEncoderModeInner();
  clientDisplaySize_ = *screen;
  destColorGamut_ = gamutOf(object);
  afterSizeChange();
}

// Changes the size and scale only. Codecs, gamut, encoder mode and a disabled H.264 stay as the
// last Init and the session left them.
void QXVideoEncoderService::clientResizeHandler(const json::Value& message) {
  static const json::Object kEmpty;
  const json::Object& object = message.as_object() != nullptr ? *message.as_object() : kEmpty;
  const auto screen = acceptedClientScreen(object);
  if (!screen) return;
  clientDisplaySize_ = *screen;
  restartLine(RestartLine::ScreenSize, QXLogLevel::Info, [&] {
    return fmt::format("screenSize: {{{}, {}}}", clientDisplaySize_.size.width, clientDisplaySize_.size.height);
  });
  restartLine(RestartLine::ScreenScale, QXLogLevel::Info,
              [&] { return fmt::format("screenScale: {:f}", clientDisplaySize_.scale); });
  afterSizeChange();
}

// The delegate is called between stop and start, so it sees no encoder and what it changes on this
// thread counts for the next one. With autostartDisabled_ the service stays stopped until
// something else starts it.
void QXVideoEncoderService::afterSizeChange() {
  stop();
  if (auto delegate = delegate_.lock()) delegate->videoEncoderServiceWillStart(*this, clientDisplaySize_);
  if (!autostartDisabled_) start();
}

// Each caller brings a limit of its own, so a flood of one kind of message does not hide the lines
// of another.
template <typename Text>
void QXVideoEncoderService::limited(sorvik_utils::log::RateLimit& limit, QXLogLevel level, Text&& text) {
  if (auto line = limit.admitted(std::forward<Text>(text))) log_.write(level, *line);
}

std::optional<QXDisplaySize> QXVideoEncoderService::acceptedClientScreen(const json::Object& message) {
  // The check sees the values as displaySizeOf reads them, so a missing side or a scale that was
  // set to 0 for overflow is refused as not above 0.
  const QXDisplaySize screen = displaySizeOf(message);
  const sorvik_utils::client_info::ClientInfo client{
      {static_cast<float>(screen.size.width), static_cast<float>(screen.size.height)}, screen.scale};
  if (sorvik_utils::client_info::client_screen_within_bounds(client)) return screen;
  limited(refusedLimit_, QXLogLevel::Warn, [&] {
    return fmt::format("Client screen refused: size {} x {}, scale {} (each side must be above 0 and at most {}, the "
                       "scale above 0 and at most {})",
                       screen.size.width, screen.size.height, screen.scale, sorvik_utils::client_info::kMaxClientSide,
                       sorvik_utils::client_info::kMaxClientScale);
  });
  return std::nullopt;
}

void QXVideoEncoderService::drainClientMessages() {
  const platform::dispatch::Instant now = clock_->now();
  // The first screen passes at once; later ones wait until minRestartInterval has gone by since
  // the last. A Start alone does not wait, but one held together with a screen waits with it.
  const bool allowed = !lastPeerRestart_ || now - *lastPeerRestart_ >= environment_.minRestartInterval;
  auto batch = inbox_.take(allowed);
  if (!batch) {
    // The drain stays owed, so nothing else is queued for the messages meanwhile.
    const std::weak_ptr<QXVideoEncoderService> weak =
        std::static_pointer_cast<QXVideoEncoderService>(shared_from_this());
    // lastPeerRestart_ has a value here, because take gives nothing only when `allowed` was false.
    // With an interval of 500 ms and a restart 200 ms ago, the retry comes after 300 ms.
    serviceQueue_->asyncAfter(*lastPeerRestart_ + environment_.minRestartInterval - now, [weak] {
      if (auto self = weak.lock(); self && !self->shutDown_.load()) self->drainClientMessages();
    });
    return;
  }
  // The time is kept only if a handler ran, so an ignored repeat does not delay the next real
  // change. The screen goes before the Start, which needs the encoder that the screen brings.
  if (batch->screen && handleScreen(std::move(*batch->screen))) lastPeerRestart_ = now;
  if (batch->start) startDisplayStream();
}

// Without this, a tablet that repeats its Init before it sends Start would get a new encoder and
// handshake for each repeat.
bool QXVideoEncoderService::repeatsHandshakeInProgress(const QXClientScreenInbox::Screen& screen) {
  if (!handshakePending_ || !isRunning() || displaySizeOf(screen.message) != clientDisplaySize_) return false;
  // A resize is a repeat when size and scale match. An Init must also match in codecs and gamut,
  // and H.264 must not have been disabled, because handling the Init would enable it again.
  return !screen.init || (!h264EncoderNotAvailableNow_ &&
                          codecSetOf(member(screen.message, "codecs")) == clientSupportedCodecs_ &&
                          gamutOf(screen.message) == destColorGamut_);
}

// The answer tells whether the message was handed to a handler, which drainClientMessages counts
// as a restart for its spacing.
bool QXVideoEncoderService::handleScreen(QXClientScreenInbox::Screen screen) {
  if (repeatsHandshakeInProgress(screen)) {
    limited(repeatLimit_, QXLogLevel::Info, [&] {
      return fmt::format("{} repeated while its handshake is in progress: nothing restarted",
                         screen.init ? "QXVideoServiceInit" : "Client resize");
    });
    return false;
  }
  const json::Value message(std::move(screen.message));
  if (screen.init) {
    initMessageHandler(message);
  } else {
    clientResizeHandler(message);
  }
  return true;
}

void QXVideoEncoderService::startDisplayStream() {
  // The peer has answered the handshake, so the same Init or resize from now on is a new request
  // and restarts the encoder.
  handshakePending_ = false;
  const auto& stream = displayStream_;
  if (!isRunning()) {
    // No handshake stands for it: a capture would start for no encoder.
    limited(startWithoutEncoderLimit_, QXLogLevel::Info,
            [] { return std::string("QXVideoServiceStart without an encoder: nothing started"); });
    return;
  }
  // A repeated Start finds the capture active and leaves it undisturbed.
  if (!stream->isActive()) {
    restartLine(RestartLine::StartingStream, QXLogLevel::Info, [&] {
      return fmt::format("main thread starting display stream, active: {}, active: {}", stream->description(),
                         yesNo(stream->isActive()));
    });
    stream->start();
  } else {
    limited(startSkippedLimit_, QXLogLevel::Info, [&] {
      return fmt::format("main thread skipped starting display stream because it's already active: {}, active: {}",
                         stream->description(), yesNo(stream->isActive()));
    });
  }
}

void QXVideoEncoderService::startRecordingNetworkStats() {
  rateControl_->setRecorder(std::make_shared<rate_control::QXRateControlRecorder>());
}

void QXVideoEncoderService::stopRecordingNetworkStats() {
  auto recorder = rateControl_->recorder();
  // Detached before the flush, so the rate control no longer hands the recorder new figures while
  // it writes out what it has. The local pointer keeps it alive until then.
  rateControl_->setRecorder(nullptr);
  if (recorder) recorder->flush();
}

json::Object QXVideoEncoderService::stats() const {
  constexpr double kMillisecondsPerSecond = 1000.0;
  // The channel gives milliseconds and the result carries seconds: 25 becomes 0.025. Each figure
  // comes from its own networkQuality() call, so the four need not stem from the same moment.
  const double rtt = networkQuality().RTT / kMillisecondsPerSecond;
  const double lastRtt = networkQuality().lastRTT / kMillisecondsPerSecond;
  const double throughput = networkQuality().throughput;
  const double lastThroughput = networkQuality().lastThroughput;
  return json::Object{{"rtt", json::Value(rtt)},
                      {"lastRtt", json::Value(lastRtt)},
                      {"measuredThroughput", json::Value(throughput)},
                      {"measuredLastThroughput", json::Value(lastThroughput)},
                      {"meteredThroughput", json::Value(static_cast<double>(static_cast<float>(
                                                smoothedMeteredThroughput())))}};
}

void QXVideoEncoderService::didDisconnect() {
  log_.write(QXLogLevel::Info, "didDisconnect -> Teardown Video Server Service");
  // Ends the encoder but not the meter: its thread finds no encoder and sleeps until the next
  // start wakes it or the service closes.
  async([](QXVideoEncoderService& self) { self.stop(); });
}

void QXVideoEncoderService::streamDidReceiveMessages(const framework::networking::connectivity::QXMessages& messages,
                                                     std::uint8_t type) {
  // Called only when an offer answers true, that is when no drain is owed yet. However many
  // messages arrive, the queue holds one drain for them.
  const auto drain = [this] { async([](QXVideoEncoderService& self) { self.drainClientMessages(); }); };
  for (const auto& message : messages) {
    switch (type) {
      case 0: {
        limited(recvInitLimit_, QXLogLevel::Info,
                [] { return fmt::format("[{}] recv QXVideoServiceInit", threadText()); });
        json::Object object = objectOf(message);
        // The order matters: a refused screen never reaches the inbox, where it would displace a
        // good one still held, and the object is moved only after the check has read it.
        if (acceptedClientScreen(object) && inbox_.offerInit(std::move(object))) drain();
        break;
      }
      case 2:
        limited(recvStartLimit_, QXLogLevel::Info,
                [] { return fmt::format("[{}] recv QXVideoServiceStart", threadText()); });
        if (inbox_.offerStart()) drain();
        break;
      case 3: {
        json::Object object = objectOf(message);
        if (acceptedClientScreen(object) && inbox_.offerResize(std::move(object))) drain();
        break;
      }
      // Message types without a handler are dropped without a log line, so a peer can't fill the
      // log with them.
      default:
        break;
    }
  }
}

void QXVideoEncoderService::dgramDidReceiveMessages(const framework::networking::connectivity::QXMessages& messages,
                                                    std::uint8_t type) {
  limited(dgramLimit_, QXLogLevel::Error, [&] {
    return fmt::format("{} unhandled {} dgram messages of type: {}", className(), messages.size(), type);
  });
}

void QXVideoEncoderService::dgramDidLoseMessagesWithID(const std::uint32_t* ids, std::uint64_t count, std::uint8_t) {
  // The shared lock keeps a stop from freeing the encoder during the call. Without an encoder the
  // loss has nothing to correct and is ignored.
  std::shared_lock lock(sessionLock_);
  if (encoder_ != nullptr) environment_.notifyLostTiles(encoder_, ids, count);
}

void QXVideoEncoderService::dgramDidLoseMessages(const framework::networking::connectivity::QXLossReports& reports) {
  std::vector<std::uint32_t> lostTiles;
  lostTiles.reserve(reports.size());
  // Held over the loop and the call after it, so frame and tile losses of one batch go to the same
  // encoder.
  std::shared_lock lock(sessionLock_);
  for (const auto& entry : reports) {
    if (integerOf(entry, "channel") != kVideoChannel) {
      log_.assertion("channel == QXChannelVideo", "unexpected msg in video channel");
    }
    const std::int64_t type = integerOf(entry, "msg_type");
    if (type == 0 || type == 255) {
      const std::int64_t id = integerOf(entry, "msg_id");
      // An identifier outside 32 bits names no tile.
      if (id >= 0 && id <= std::numeric_limits<std::uint32_t>::max()) lostTiles.push_back(static_cast<std::uint32_t>(id));
    } else if (type == kH264Type) {
      // Each lost H.264 message is passed on by itself and without its id, while tile ids are
      // gathered and sent in one call after the loop.
      if (encoder_ != nullptr) {
        environment_.notifyLostFrame(encoder_);
      } else {
        log_.write(QXLogLevel::Info, "No encoder but loss has occurred!");
      }
    }
  }
  if (encoder_ != nullptr && !lostTiles.empty()) {
    environment_.notifyLostTiles(encoder_, lostTiles.data(), lostTiles.size());
  }
  // Losses of this channel are congestion evidence for the rate control.
  if (meter_) meter_->noteLostMessages(reports.size());
}

// Used on the meter thread, which owns receiver_ while it runs. The exchange leaves null, so the
// next request fetches a receiver from the encoder of that time.
void QXVideoEncoderService::releaseReceiver() { qxcodec_output_message_receiver_free(std::exchange(receiver_, nullptr)); }

std::shared_ptr<QXWriteData> QXVideoEncoderService::outputDataForMeter(QXMeter&) {
  // Lets the destructor recognize that it runs on this thread, which can't join itself.
  meterThread_.store(std::this_thread::get_id());
  {
    std::shared_lock lock(sessionLock_);
    if (encoder_ == nullptr) {
      // Released before the receiver is freed, so a start that wants to store its encoder is not
      // held up. The null then sends the meter to meterOutputExpected.
      lock.unlock();
      releaseReceiver();
      return nullptr;
    }
    // A receiver serves one session. After a restart the numbers differ, and the old receiver is
    // replaced by the new encoder's.
    if (receiver_ == nullptr || receiverSession_ != session_) {
      qxcodec_output_message_receiver_free(receiver_);
      receiver_ = qxcodec_encoder_get_output_receiver(encoder_);
      receiverSession_ = session_;
    }
  }
  // Waits without the lock: a stop releases the encoder, which ends the wait with kind 0.
  OutputMessage output = environment_.nextOutput(receiver_);
  bool stale = false;
  {
    std::shared_lock lock(sessionLock_);
    stale = receiverSession_ != session_;
  }
  std::shared_ptr<QXWriteData> data;
  // Tested first: output of a replaced encoder must not follow the new handshake, an empty answer
  // caused by a stop is no error worth logging, and a failure of the old encoder must not disable
  // H.264 for the new one.
  if (stale) {
    releaseReceiver();
  } else if (output.kind == NoMessage) {
    log_.write(QXLogLevel::Error, fmt::format("Error while attempting to consume outbound encoder data: {}", 0));
    releaseReceiver();
  } else if (output.kind == H264Failure) {
    // Gives no data. The receiver is kept for now; once the queue has restarted the encoder, the
    // session number replaces it.
    disableH264ForSession();
  } else if (const std::size_t length = qxcodec_output_message_get_length(&output); length >= 1) {
    data = QXWriteData::writeDataWithData(std::span(qxcodec_output_message_get_data(&output), length));
    if (data) {
      data->_ID = qxcodec_output_message_get_message_id(&output);
      data->_messageInfo.type = output.kind == TileBytes ? kTileType : kH264Type;
    }
  }
  // Reached by each outcome after the wait, with or without data, so what the library allocated
  // for the message is released exactly once. It must stay after the last use of `output`.
  qxcodec_output_message_free_internals(&output);
  return data;
}

// With an encoder, a null was a passing gap and the meter asks again after an interval. Without
// one it sleeps until start calls wake.
bool QXVideoEncoderService::meterOutputExpected(QXMeter&) {
  std::shared_lock lock(sessionLock_);
  return encoder_ != nullptr;
}

void QXVideoEncoderService::meterDidUpdateBytesPerSecond(QXMeter&, std::int64_t bytesPerSecond) {
  std::shared_lock lock(sessionLock_);
  // A rate of 0 or below is not passed on, so the encoder keeps its last one. The test also keeps
  // a negative number from becoming a huge size_t.
  if (encoder_ != nullptr && bytesPerSecond > 0) {
    qxcodec_encoder_update_meter_throughput(encoder_, static_cast<std::size_t>(bytesPerSecond));
  }
}

}  // namespace app::codec
