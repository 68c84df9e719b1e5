/*
 * Drives the video encoder service from the tablet's side with fake senders, a fake display stream
 * and a scripted rate control machine. A test passes in stream messages by type (0 is Init, 2 is
 * Start, 3 is resize), waits for the service's queue to work them off, and then checks handshakes,
 * log lines and the service's state. What the service sends lands in a record that the fake
 * session handles point at. Tests about restart spacing move a manual clock instead of waiting,
 * while tests that need the meter's thread poll with a deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/Codec/qx_video_encoder_service.h"
#include "app/libs/Codec/tests/fake_display_stream.h"
#include "app/libs/Codec/tests/rate_control_fakes.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik_utils/json/reader.h"

namespace app::codec {
namespace {

using namespace std::chrono_literals;
using framework::foundation::QXDisplaySize;
using framework::foundation::QXLogLevel;
using framework::networking::connectivity::QXChannel;
using framework::networking::connectivity::QXChannelDriver;
using framework::networking::connectivity::QXLossReports;
using framework::networking::connectivity::QXMessages;
using framework::networking::connectivity::QXSessionFunctions;
using framework::networking::data::QXReadData;
using testing::FakeDisplayStream;
using testing::NoEvents;
namespace json = sorvik_utils::json;

// What a rig's fake session senders were handed; the sender handles point at it.
struct SentRecord {
  // Guards streams only. The datagram counters are atomics, so dgramSend needs no lock and tests
  // can read them while output is still flowing.
  std::mutex lock;
  std::vector<std::pair<std::uint8_t, std::string>> streams;  // (type, payload)
  std::atomic<int> tiles{0}, h264{0};
};

// The handle is really the address of the rig's SentRecord, cast in Rig's constructor, and is cast
// back here. The payload is copied, so the record does not depend on the caller's buffer after the
// call.
SorvikResult streamSend(const sorvik_session_stream_sender_t* sender, uint8_t, uint8_t type, const uint8_t* p,
                        size_t n) {
  auto* sent = reinterpret_cast<SentRecord*>(const_cast<sorvik_session_stream_sender_t*>(sender));
  const std::lock_guard guard(sent->lock);
  sent->streams.emplace_back(type, std::string(reinterpret_cast<const char*>(p), n));
  return {SorvikResultSuccess, nullptr};
}
SorvikResult dgramSend(const sorvik_session_dgram_sender_t* sender, uint8_t, uint8_t type, uint32_t, const uint8_t*,
                       size_t) {
  // Type 0 counts as a tile and every other type as H.264; the payload itself is not kept.
  auto* sent = reinterpret_cast<SentRecord*>(const_cast<sorvik_session_dgram_sender_t*>(sender));
  (type == 0 ? sent->tiles : sent->h264).fetch_add(1);
  return {SorvikResultSuccess, nullptr};
}
// Hands out fixed figures in a structure made with new, which qualityFree must release with
// delete. The round trips are in milliseconds: the stats test expects 20 and 30 back as 0.02 and
// 0.03 seconds.
SorvikResult quality(const sorvik_network_quality_lock_t*, sorvik_network_quality_t** out) {
  *out = new sorvik_network_quality_t{};
  (*out)->rtt = 20;
  (*out)->last_rtt = 30;
  (*out)->throughput_avg = 1000;
  (*out)->last_throughput = 2000;
  return {SorvikResultSuccess, nullptr};
}
void qualityFree(sorvik_network_quality_t* q) { delete q; }
// A datagram link: no write thread's backlog, no estimates.
SorvikResult noSendBacklog(const sorvik_network_quality_lock_t*, sorvik_send_backlog_t* out) {
  *out = {};
  return {SorvikResultSuccess, nullptr};
}
SorvikResult noDeliveryRates(const sorvik_network_quality_lock_t*, double*, size_t, size_t* count) {
  *count = 0;
  return {SorvikResultSuccess, nullptr};
}
// The fake handles point at a member of the rig or at a global, so releasing one must not free
// anything.
template <typename T>
void noRelease(T*) {}

// Only its address matters, as a non-null handle; the fake quality functions never look at what
// they are given.
char gQualityHandle;

QXSessionFunctions fakeFunctions() {
  QXSessionFunctions f;
  f.stream_sender_send = streamSend;
  f.dgram_sender_send = dgramSend;
  f.stream_sender_free = noRelease<sorvik_session_stream_sender_t>;
  f.dgram_sender_free = noRelease<sorvik_session_dgram_sender_t>;
  f.get_network_quality = quality;
  f.network_quality_free = qualityFree;
  f.get_send_backlog = noSendBacklog;
  f.take_delivery_rates = noDeliveryRates;
  f.network_quality_lock_free = noRelease<sorvik_network_quality_lock_t>;
  return f;
}

struct LogLine {
  QXLogLevel level;
  std::string text;
};

// One service with all its surroundings. The callbacks capture this, so a Rig must stay where it
// was built, and the service has to be gone before the members those callbacks write to.
struct Rig {
  explicit Rig(bool connected = true, bool pump = false, bool h264 = true,
               std::function<OutputMessage(const OutputMessageReceiver*)> nextOutput = {},
               std::shared_ptr<platform::dispatch::DispatchClock> clock = nullptr,
               platform::dispatch::Duration minRestartInterval = {},
               const std::function<void(QXVideoEncoderServiceEnvironment&)>& adjust = {}) {
    // The number 5 has to agree with the loss reports below: a report naming another channel is
    // logged as unexpected.
    channel = QXChannel::channelWithNumber(5, "video", std::make_shared<QXChannelDriver>(), fakeFunctions());
    // A channel left without senders is how a test gets a service that is not connected.
    if (connected) {
      channel->setupWithSenders(reinterpret_cast<sorvik_session_stream_sender_t*>(&sent),
                                reinterpret_cast<sorvik_session_dgram_sender_t*>(&sent),
                                reinterpret_cast<sorvik_network_quality_lock_t*>(&gQualityHandle));
    }
    stream = std::make_shared<FakeDisplayStream>(pump);
    QXVideoEncoderServiceEnvironment env;
    env.displayStream = stream;
    env.h264EncoderAvailable = [this, h264] {
      // Counts how often the service asks about H.264, so that a test can require one probe at
      // most for several encoders.
      ++probes;
      return h264;
    };
    env.log = [this](QXLogLevel level, std::string_view, int, const std::string& text) {
      const std::lock_guard guard(logLock);
      logs.push_back({level, text});
    };
    QXMeterEnvironment meter;
    meter.log = [](QXLogLevel, std::string_view, int, const std::string&) {};
    // Ignores the pause the meter asks for and sleeps 100 microseconds, which keeps its loop quick
    // without letting it spin.
    meter.sleep = [](std::chrono::microseconds) { std::this_thread::sleep_for(100us); };
    env.meter = meter;
    rate_control::QXRateControlEnvironment control;
    control.log = meter.log;
    control.machineFactory = rate_control::testing::scriptedFactory(script);
    env.rateControl = control;
    env.reconfiguration = events;
    env.logPath = [] { return std::string("/dev/null"); };
    env.notifyLostTiles = [this](Encoder* e, const std::uint32_t* ids, std::size_t n) {
      const std::lock_guard guard(logLock);
      // The vector is built only to be counted, but building it reads each of the n ids, so the
      // array handed over must really be that long.
      notices.push_back(fmt::format("tiles {} {}", e != nullptr, std::vector<std::uint32_t>(ids, ids + n).size()));
    };
    env.notifyLostFrame = [this](Encoder* e) {
      const std::lock_guard guard(logLock);
      notices.push_back(fmt::format("frame {}", e != nullptr));
    };
    env.nextOutput = std::move(nextOutput);
    env.queueClock = clock;
    env.minRestartInterval = minRestartInterval;
    // Runs last before the service is created, so a test can override anything set above,
    // including the meter's environment.
    if (adjust) adjust(env);
    service = QXVideoEncoderService::serverService(channel, std::move(env));
  }
  ~Rig() {
    // A test may have moved the service out, and then there is nothing to shut down. Otherwise it
    // is shut down here, while the logs, notices and locks its callbacks use still exist.
    if (!service) return;
    service->shutdown();
    service.reset();
  }

  void onQueue(const std::function<void(QXVideoEncoderService&)>& work) {
    service->serviceQueue()->sync([&] { work(*service); });
  }
  // Runs an empty task on the service's queue and waits for it, so work queued earlier has
  // finished on return. Work that a manual clock holds back is not waited for.
  void settle() { onQueue([](QXVideoEncoderService&) {}); }
  // Delivers one message and waits for its handling. Flood tests call the service directly
  // instead, so that messages can pile up.
  void receive(std::uint8_t type, const std::string& payload) {
    service->streamDidReceiveMessages({QXReadData::readDataWithBytes(payload.data(), payload.size())}, type);
    settle();
  }
  std::size_t logged(const std::string& text, std::optional<QXLogLevel> level = std::nullopt) {
    const std::lock_guard guard(logLock);
    std::size_t n = 0;
    // Adds one for each line that contains the text and, if a level was given, has that level.
    for (const auto& line : logs) n += line.text.find(text) != std::string::npos && (!level || line.level == *level);
    return n;
  }
  std::vector<std::string> handshakes() {
    const std::lock_guard guard(sent.lock);
    std::vector<std::string> out;
    for (const auto& [type, payload] : sent.streams) {
      // Stream messages of type 1 are the handshakes. The tests count them as encoder restarts,
      // since each new encoder announces itself with one.
      if (type == 1) out.push_back(payload);
    }
    return out;
  }
  // Gives an empty object when no handshake was sent or when the last one is not a JSON object.
  json::Object lastHandshake() {
    const auto all = handshakes();
    if (all.empty()) return {};
    auto value = json::reader::parse(all.back());
    return value && value->as_object() ? *value->as_object() : json::Object{};
  }

  SentRecord sent;
  std::shared_ptr<rate_control::testing::MachineScript> script = std::make_shared<rate_control::testing::MachineScript>();
  std::shared_ptr<QXChannel> channel;
  std::shared_ptr<FakeDisplayStream> stream;
  std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
  std::atomic<int> probes{0};
  std::mutex logLock;
  std::vector<LogLine> logs;
  std::vector<std::string> notices;
  std::shared_ptr<QXVideoEncoderService> service;
};

// Builds an Init payload. The size goes in as raw JSON, so a test can send a malformed one. An
// empty codecs string leaves the key out altogether, while "[]" sends an empty list: `["tile"]`
// yields `"color_gamut":1,"codecs":["tile"]`.
std::string initWith(const std::string& codecs, const std::string& size = R"({"width":256,"height":128})",
                     double scale = 1) {
  return fmt::format(R"({{"size":{},"scale":{},"color_gamut":1{}}})", size, scale,
                     codecs.empty() ? "" : ",\"codecs\":" + codecs);
}

TEST(VideoEncoderService, InitCodecSetsAndTheHandshake) {
  struct Case {
    std::string codecs;
    std::int32_t expected;
  };
  // The set is 0 for both codecs, 1 for tiles only and 2 for H.264 only. An empty list and a
  // missing one both count as tiles only.
  const Case cases[] = {{R"(["tile","h264"])", 0}, {R"(["h264"])", 2}, {R"(["tile"])", 1}, {"[]", 1}, {"", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codecs);
    Rig rig;
    rig.receive(0, initWith(c.codecs));
    EXPECT_EQ(rig.service->clientSupportedCodecs(), c.expected);
    EXPECT_TRUE(rig.service->isRunning());
    ASSERT_EQ(rig.handshakes().size(), 1u);
    const json::Object h = rig.lastHandshake();
    EXPECT_EQ(*h.at("config").as_string(), std::string(qxcodec_qtable_get_json()));
    EXPECT_EQ(h.at("multi_codec_rendering_support"), json::Value(true));
    EXPECT_EQ(h.at("size"), json::Value(json::Object{{"width", json::Value(256.0)}, {"height", json::Value(128.0)}}));
    EXPECT_EQ(rig.service->destColorGamut(), 1);
  }
}

TEST(VideoEncoderService, EncoderModeFromPreferenceClientAndProbe) {
  struct Case {
    std::int32_t preferred;
    std::string codecs;
    bool probe;
    std::int32_t mode;
    std::string reason;  // empty: no fallback
  };
  // H.264 needs both the client's support and a successful probe, and falls back to mode 1 when
  // either is lacking. A preference for 1 never wanted H.264, so the failed probe in the last row
  // gives no fallback line.
  const Case cases[] = {
      {0, R"(["tile","h264"])", true, 0, ""},
      {2, R"(["h264"])", true, 2, ""},
      {0, R"(["tile"])", true, 1, "H264 is not supported by the client's capabilities: Sorvik Tile"},
      {2, R"(["tile","h264"])", false, 1, "H264 is disabled: no H.264 encoder on this machine"},
      {1, R"(["tile","h264"])", false, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    Rig rig(true, false, c.probe);
    rig.service->setPreferredCodecMode(c.preferred);
    rig.receive(0, initWith(c.codecs));
    // The Start completes the first handshake. Without it the same Init again would count as a
    // repeat and make no second encoder.
    rig.receive(2, "");
    rig.receive(0, initWith(c.codecs));
    EXPECT_EQ(rig.service->encoderMode(), c.mode);
    // Cases without a fallback search for a control character that no log line is expected to
    // hold, so their count must be 0. The others expect the reason three times over the whole
    // exchange.
    EXPECT_EQ(rig.logged("is unavailable because " + (c.reason.empty() ? "\x01" : c.reason)), c.reason.empty() ? 0u : 3u);
    // The answer of the probe must be kept: two encoders are made here, yet the machine may be
    // asked only once.
    EXPECT_LE(rig.probes.load(), 1);
    EXPECT_EQ(rig.handshakes().size(), 2u);  // each Init after the last one's Start: a new encoder and handshake
  }
}

TEST(VideoEncoderService, RetinaOffRequestsScaleOneWithTheSizeKept) {
  for (const bool retina : {false, true}) {
    Rig rig;
    rig.service->setUseRetinaResolution(retina);
    rig.receive(0, initWith(R"(["tile"])", R"({"width":256,"height":128})", 2));
    const QXDisplaySize requested = rig.stream->requested();
    EXPECT_EQ(requested.size.width, 256u);
    EXPECT_EQ(requested.size.height, 128u);
    EXPECT_EQ(requested.scale, retina ? 2.0f : 1.0f);
    EXPECT_EQ(rig.logged("Forcing 1x"), retina ? 0u : 1u);
    // The tablet must be told the scale that is really captured, so with retina off the handshake
    // says 1 although the client sent 2.
    EXPECT_EQ(rig.lastHandshake().at("scale"), json::Value(retina ? 2.0 : 1.0));
  }
}

TEST(VideoEncoderService, StartMessageStartsAnInactiveStreamOnly) {
  Rig rig;
  rig.receive(0, initWith(R"(["tile"])"));
  EXPECT_EQ(rig.stream->startCount(), 0);  // start prepares, the tablet's Start begins capture
  rig.receive(2, "");
  rig.receive(2, "");
  EXPECT_EQ(rig.stream->startCount(), 1);
  EXPECT_EQ(rig.logged("main thread skipped starting display stream because it's already active"), 1u);
}

TEST(VideoEncoderService, InitWhileDisconnectedMakesNoEncoder) {
  Rig rig(false);
  rig.receive(0, initWith(R"(["tile"])"));
  EXPECT_EQ(rig.logged("not connected"), 1u);
  EXPECT_FALSE(rig.service->isRunning());
  EXPECT_TRUE(rig.handshakes().empty());
}

// Screens outside (0, 8192] a side or (0, 8] of scale, or without an unsigned value, are refused on
// arrival, as Init or as resize: a running session is not even stopped for them.
TEST(VideoEncoderService, ScreensOutsideTheBoundsAreRefusedBeforeAnythingStarts) {
  struct Case {
    std::string size;
    double scale;
  };
  // Several rows lie just past a limit, such as 8193 against 8192 and 8.5 against 8. A scale of
  // 1e38 still fits a float, so only the range check can refuse it, whereas 1e39 is beyond a
  // float's range. The text and the empty array give no usable width at all.
  const Case refused[] = {{R"({"width":0,"height":0})", 1},       {R"({"width":8193,"height":128})", 1},
                          {R"({"width":256,"height":0.5})", 1},    {R"({"width":256,"height":128})", 0},
                          {R"({"width":256,"height":128})", 8.5},  {R"({"width":256,"height":128})", 1e38},
                          {R"({"width":-5,"height":128})", 1},     {R"({"width":256,"height":1e39})", 1},
                          {R"({"width":1e300,"height":1e300})", 1}, {R"({"width":"wide","height":128})", 1},
                          {R"([])", 1}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.size + " x" + std::to_string(c.scale));
    Rig fresh;
    fresh.receive(0, initWith(R"(["tile"])", c.size, c.scale));
    EXPECT_FALSE(fresh.service->isRunning());
    EXPECT_TRUE(fresh.handshakes().empty());
    EXPECT_EQ(fresh.logged("Client screen refused", QXLogLevel::Warn), 1u);
    EXPECT_EQ(fresh.logged("] stop"), 0u);
    EXPECT_EQ(fresh.logged("No encoder for a capture of size"), 0u);

    Rig running;
    running.receive(0, initWith(R"(["tile"])"));
    // With the Start done, an accepted Init would restart the encoder, so an unchanged handshake
    // count below really means refusal and not a repeat being skipped.
    running.receive(2, "");
    // Starting the session logs stops of its own, so the count is taken here and compared rather
    // than expected to be 0.
    const std::size_t stops = running.logged("] stop");
    running.receive(3, fmt::format(R"({{"size":{},"scale":{}}})", c.size, c.scale));
    // This Init also offers another codec set. The set still being 1 afterwards shows that a
    // refused Init is dropped whole and not just its screen.
    running.receive(0, initWith(R"(["tile","h264"])", c.size, c.scale));
    EXPECT_TRUE(running.service->isRunning());
    EXPECT_EQ(running.handshakes().size(), 1u);
    EXPECT_EQ(running.logged("] stop"), stops);
    EXPECT_EQ(running.service->clientDisplaySize(), framework::foundation::QXDisplaySizeMake(256, 128, 1));
    EXPECT_EQ(running.service->clientSupportedCodecs(), 1);
  }
  // The upper limits themselves are allowed: 8192 a side and a scale of 8.
  Rig edge;
  edge.receive(0, initWith(R"(["tile"])", R"({"width":8192,"height":8})", 8));
  EXPECT_TRUE(edge.service->isRunning());
  EXPECT_EQ(edge.service->clientDisplaySize().scale, 8.0f);
}

// A tablet flooding channel 5: each burst costs at most one restart an interval, the latest
// screen wins, and the queue holds one drain task however many messages came.
TEST(VideoEncoderService, FloodsOfScreensCoalesceIntoSpacedRestarts) {
  // Time for the restart interval moves only through advance, so a whole burst falls within one
  // interval however long it takes to send.
  auto clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  // The lines' rate limits run on the real clock, one line each per interval: under a sanitizer on
  // a loaded machine the bursts can outlast an interval, and a second line is then due.
  const auto began = std::chrono::steady_clock::now();
  Rig rig(true, false, true, {}, clock, 300ms);
  // Sends n Inits with widths from 100 to 149, except that the final one has the width given as
  // last. Start messages and refused resizes are mixed in. Nothing settles before the end, so the
  // messages can pile up on the queue.
  const auto burst = [&](int n, int last) {
    for (int i = 0; i < n; ++i) {
      const int width = i == n - 1 ? last : 100 + i % 50;
      const std::string init = initWith(R"(["tile"])", fmt::format(R"({{"width":{},"height":64}})", width));
      const QXMessages batch{QXReadData::readDataWithBytes(init.data(), init.size())};
      rig.service->streamDidReceiveMessages(batch, 0);
      // A Start carries no payload, so a null entry is enough for the message.
      if (i % 3 == 0) rig.service->streamDidReceiveMessages({nullptr}, 2);
      if (i % 7 == 0) rig.service->streamDidReceiveMessages(
          {QXReadData::readDataWithBytes(R"({"size":{"width":0,"height":0},"scale":1})", 42)}, 3);
    }
    rig.settle();
  };
  burst(5000, 640);
  const auto first = rig.handshakes().size();
  EXPECT_LE(first, 1u);  // the first drain may have run before the rest came
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    burst(3000, 640 + step * 16);
    clock->advance(300ms);
    rig.settle();
    // One restart for each step, although 3000 Inits came. Its size has to be the burst's last:
    // 656, 672 and then 688 wide, never one of the widths sent in between.
    EXPECT_EQ(rig.handshakes().size(), first + step);
    EXPECT_EQ(rig.lastHandshake().at("size"),
              json::Value(json::Object{{"width", json::Value(640.0 + step * 16)}, {"height", json::Value(64.0)}}));
  }
  EXPECT_LE(rig.logged("__initMessageHandler"), first + 3);
  // The division rounds down, so a run shorter than one interval allows a single line, and each
  // full interval that passed allows one more.
  const auto intervals = static_cast<std::size_t>((std::chrono::steady_clock::now() - began) /
                                                   sorvik_utils::log::RateLimit::kDefaultInterval);
  EXPECT_LE(rig.logged("recv QXVideoServiceInit"), 1u + intervals);
  EXPECT_LE(rig.logged("Client screen refused"), 1u + intervals);
}

// A tablet restarting the encoder as often as it may: every restart happens, but each of its
// lines is written the first few times an interval only, and the next one written says how many
// were left out.
TEST(VideoEncoderService, RestartFloodsWriteEachRestartLineAFewTimesAnInterval) {
  auto clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  Rig rig(true, false, true, {}, clock, 300ms);
  // Moves the clock past the restart interval after each message, so a resize held back by it runs
  // now and the next one is not merged with it.
  const auto resize = [&](int width) {
    rig.receive(3, fmt::format(R"({{"size":{{"width":{},"height":64}},"scale":1}})", width));
    clock->advance(300ms);
    rig.settle();
  };
  rig.receive(0, initWith(R"(["tile"])"));
  clock->advance(300ms);
  for (int i = 0; i < 30; ++i) resize(100 + i);  // 9.3 s: all in one interval
  // The Init and thirty resizes, each with its own restart.
  ASSERT_EQ(rig.handshakes().size(), 31u);
  const std::size_t burst = QXLineBudget::kBurst;
  for (const std::string line : {"] start", "Source rect : ", "ColorSync: ", "codec new encoder",
                                 "will send QXVideoServiceHandshake", "sent QXVideoServiceHandshake", "screenSize: ",
                                 "screenScale: "}) {
    EXPECT_EQ(rig.logged(line), burst) << line;
  }
  EXPECT_EQ(rig.logged("] stop"), 2 * burst);  // before the restart, and start's own
  EXPECT_EQ(rig.logged("__initMessageHandler"), 1u);

  // The clock goes from 9.3 s to 10.3 s, so the restart below is the first of a new interval and
  // its lines are written again.
  clock->advance(1s);  // the interval is over
  resize(640);
  EXPECT_EQ(rig.handshakes().size(), 32u);
  EXPECT_EQ(rig.logged("codec new encoder"), burst + 1);
  // Of 31 handshakes three were written, which leaves 28. The screen size line below reports 27,
  // which is the thirty resizes less three.
  EXPECT_EQ(rig.logged("sent QXVideoServiceHandshake (28 more like this dropped)"), 1u);
  EXPECT_EQ(rig.logged("screenSize: {640, 64} (27 more like this dropped)"), 1u);
  // An interval after the first restart left out: one line of how many, and where the last left
  // the capture.
  EXPECT_EQ(rig.logged("encoder restarts were not logged"), 0u);
  clock->advance(1s);
  rig.settle();
  EXPECT_EQ(rig.logged("28 encoder restarts were not logged line by line; the last: Source rect : "), 1u);
  // The last restart left out had width 100 + 29 = 129. The one to 640 was logged in full and so
  // must not appear here.
  EXPECT_EQ(rig.logged(", capture {129, 64} x1"), 1u);
  // The service's end writes the summary it owes.
  for (int i = 0; i < 5; ++i) resize(200 + i);
  // Called here so that the final summary can be checked while the rig still holds the logs. The
  // rig's destructor calls shutdown again, so a second call must do no harm.
  rig.service->shutdown();
  EXPECT_EQ(rig.logged("3 encoder restarts were not logged line by line; the last: Source rect : "), 1u);
  EXPECT_EQ(rig.logged(", capture {204, 64} x1"), 1u);
}

// Start messages start one capture for the encoder whose handshake went out, none without one,
// and cost a log line only now and then.
TEST(VideoEncoderService, StartFloodsStartOneCaptureAndOnlyWithAnEncoder) {
  Rig rig;
  // The first flood comes before any Init. These Starts must not be remembered, or the Init below
  // would begin capture by itself.
  for (int i = 0; i < 500; ++i) rig.service->streamDidReceiveMessages({nullptr}, 2);
  rig.settle();
  EXPECT_EQ(rig.stream->startCount(), 0);
  EXPECT_EQ(rig.logged("without an encoder: nothing started"), 1u);
  rig.receive(0, initWith(R"(["tile"])"));
  for (int i = 0; i < 500; ++i) rig.service->streamDidReceiveMessages({nullptr}, 2);
  rig.settle();
  EXPECT_EQ(rig.stream->startCount(), 1);
  EXPECT_LE(rig.logged("skipped starting display stream"), 1u);
}

// Init repeated while its handshake awaits the Start restarts nothing; after the Start, or with
// another screen, it restarts again.
TEST(VideoEncoderService, RepeatedHandshakeInProgressRestartsNothing) {
  Rig rig;
  rig.receive(0, initWith(R"(["tile"])"));
  for (int i = 0; i < 200; ++i) rig.receive(0, initWith(R"(["tile"])"));
  // A resize to the screen already being set up counts as a repeat just as an identical Init does.
  rig.receive(3, R"({"size":{"width":256,"height":128},"scale":1})");
  EXPECT_EQ(rig.handshakes().size(), 1u);
  EXPECT_EQ(rig.logged("repeated while its handshake is in progress", QXLogLevel::Info), 1u);
  rig.receive(0, initWith(R"(["tile","h264"])"));  // another codec set
  EXPECT_EQ(rig.handshakes().size(), 2u);
  // The Start ends the handshake, so the Init after it is taken as a new request although nothing
  // in it changed.
  rig.receive(2, "");
  rig.receive(0, initWith(R"(["tile","h264"])"));
  EXPECT_EQ(rig.handshakes().size(), 3u);
}

// A peer's datagrams on the video channel are logged a few times, not once a message.
TEST(VideoEncoderService, UnhandledDatagramsAreLoggedRateLimited) {
  Rig rig;
  for (int i = 0; i < 1000; ++i) {
    rig.service->dgramDidReceiveMessages({QXReadData::readDataWithBytes("x", 1)}, 7);
  }
  EXPECT_EQ(rig.logged("unhandled 1 dgram messages of type: 7", QXLogLevel::Error), 1u);
  // The log limiter has a clock of its own that can be moved forward, so the test need not wait.
  // The next line then reports 999, the thousand messages less the one that was written.
  sorvik_utils::log::advance_rate_limit_clock(11s);
  rig.service->dgramDidReceiveMessages({QXReadData::readDataWithBytes("x", 1)}, 7);
  EXPECT_EQ(rig.logged("(999 more like this dropped)", QXLogLevel::Error), 1u);
}

// Two processes in turn on the same wired link and the same defaults file: the second starts from
// the rate the first saved, the first (a fresh link) from the default.
TEST(VideoEncoderService, ASecondSessionOnTheLinkStartsFromTheRateTheFirstSaved) {
  // The process id keeps test runs at the same time apart. The folder is cleared first in case an
  // earlier run with the same id left one behind.
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("video-meter-{}", ::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / "com.tessaron.test.plist";
  const auto onEthernet = [](std::shared_ptr<platform::foundation::UserDefaults> store) {
    return [store](QXVideoEncoderServiceEnvironment& env) {
      env.meter->defaults = store;
      // With this link type the meter keeps its rate under the QXMeterEthernet key, which is read
      // back below. Both services must report the same type to share the value.
      env.meter->resolvedDataLinkType = [] { return std::uint64_t{3}; };
      // A second a pass: the meter saves every few passes.
      env.meter->clock = [seconds = std::make_shared<std::atomic<double>>(0)] { return seconds->fetch_add(1.0); };
    };
  };
  std::int64_t saved = 0;
  {
    auto store = platform::foundation::PlistUserDefaults::openFile(file);
    ASSERT_TRUE(store.has_value()) << store.error();
    // Pumping is on here so that the display stream delivers frames and the meter has something to
    // measure.
    Rig first(true, true, true, {}, nullptr, {}, onEthernet(*store));
    first.script->states = {SorvikStateInfo{1, 3'000'000, Increase}};  // the machine's steps: up
    first.service->setRateControlMode(0);
    first.settle();
    ASSERT_FALSE(first.script->created.empty());
    // The store is still empty, so the machine begins at the default rate.
    EXPECT_EQ(first.script->created.back().initialThroughput, 1'024'000);
    first.receive(0, initWith(R"(["tile"])"));
    first.receive(2, "");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((*store)->integerForKey("QXMeterEthernet") <= 1'024'000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // Tells a saved rate from a timeout, since the loop above ends on either.
    ASSERT_GT((*store)->integerForKey("QXMeterEthernet"), 1'024'000);
  }
  auto reopened = platform::foundation::PlistUserDefaults::openFile(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  // Read only after the first rig is gone, because its meter may have saved a newer rate after the
  // loop saw the first one.
  saved = (*reopened)->integerForKey("QXMeterEthernet");  // the last the first one wrote
  const double kLearned = static_cast<double>(saved);
  Rig second(true, false, true, {}, nullptr, {}, onEthernet(*reopened));
  second.service->setRateControlMode(0);
  second.settle();
  ASSERT_FALSE(second.script->created.empty());
  EXPECT_EQ(second.script->created.back().initialThroughput, kLearned);
  EXPECT_EQ(second.service->rateControl()->meteredThroughput(), kLearned);
  EXPECT_EQ(second.service->smoothedMeteredThroughput(), static_cast<std::int64_t>(kLearned));
  std::filesystem::remove_all(folder);
}

TEST(VideoEncoderService, ResizeGivesANewEncoderAndHandshakeOfTheNewSize) {
  Rig rig;
  rig.receive(0, initWith(R"(["tile"])"));
  rig.receive(3, R"({"size":{"width":320,"height":192},"scale":1})");
  ASSERT_EQ(rig.handshakes().size(), 2u);
  EXPECT_EQ(rig.lastHandshake().at("size"),
            json::Value(json::Object{{"width", json::Value(320.0)}, {"height", json::Value(192.0)}}));
  // A resize names no codecs, so the set from the Init has to survive it.
  EXPECT_EQ(rig.service->clientSupportedCodecs(), 1);
}

// Each triple is message id, message type and channel, in that order.
QXLossReports lossOf(std::initializer_list<std::array<std::int64_t, 3>> entries) {
  QXLossReports reports;
  for (const auto& [id, type, channel] : entries) {
    reports.push_back({{"msg_id", id}, {"msg_type", type}, {"channel", channel}});
  }
  return reports;
}

TEST(VideoEncoderService, LossBatchesBecomeOneTilesNoticeAndFrameNotices) {
  Rig rig;
  rig.receive(0, initWith(R"(["tile"])"));
  rig.service->dgramDidLoseMessages(lossOf({{7, 0, 5}, {8, 10, 5}, {9, 255, 5}, {10, 0, 5}, {11, 3, 5}}));
  // Tiles are gathered over the whole batch and reported once at the end, so the frame notice
  // comes first although a tile leads the batch. Of the five losses one is a frame, three count as
  // tiles and one gives no notice. There is no settle before this check, so the notices must be
  // made before the call returns.
  EXPECT_EQ(rig.notices, (std::vector<std::string>{"frame true", "tiles true 3"}));
  rig.service->dgramDidLoseMessages(lossOf({{1, 0, 4}}));
  EXPECT_EQ(rig.logged("unexpected msg in video channel", QXLogLevel::Error), 1u);
  // The report from channel 4 is logged as an error but still passed on: two notices from the
  // first batch and one from this.
  EXPECT_EQ(rig.notices.size(), 3u);  // handled like the others

  // Stopping takes the encoder away, so the losses that follow have nobody to be told to and must
  // not reach the notice callbacks.
  rig.onQueue([](QXVideoEncoderService& s) { s.stop(); });
  rig.notices.clear();
  rig.service->dgramDidLoseMessages(lossOf({{1, 0, 5}, {2, 10, 5}, {3, 10, 5}}));
  EXPECT_TRUE(rig.notices.empty());
  EXPECT_EQ(rig.logged("No encoder but loss has occurred!"), 2u);
}

// The meter's receiver as a script: the H.264 failures it was armed with, then outputs of length 0.
class FailureScript {
 public:
  // Called by the meter, while arm and consumed are called by the test, so the counters are shared
  // under the lock. After arm(3) the first three calls return failures, and the fourth counts as
  // taken and makes consumed true.
  OutputMessage next() {
    {
      const std::lock_guard guard(lock_);
      if (failures_ > 0) {
        --failures_;
        return OutputMessage{H264Failure, nullptr, nullptr};
      }
      ++takenSinceArmed_;
    }
    // Sleeps after the lock is released, so the test can arm or ask while the meter is paused.
    std::this_thread::sleep_for(100us);
    return OutputMessage{TileBytes, nullptr, nullptr};
  }
  void arm(int failures) {
    const std::lock_guard guard(lock_);
    failures_ = failures;
    // Without this reset, outputs taken before arming would make consumed true as soon as the last
    // failure was handed out, before the meter had acted on it.
    takenSinceArmed_ = 0;
  }
  // Every failure handed out and the meter back for more: it has acted on the last one.
  bool consumed() {
    const std::lock_guard guard(lock_);
    return failures_ == 0 && takenSinceArmed_ > 0;
  }

 private:
  std::mutex lock_;
  int failures_ = 0;
  int takenSinceArmed_ = 0;
};

TEST(VideoEncoderService, H264FailureOutputsLeaveH264OnceForTheSession) {
  FailureScript script;
  // The rig's meter calls into script by reference, so script is declared first and outlives it.
  Rig rig(true, false, true, [&](const OutputMessageReceiver*) { return script.next(); });
  const auto failWith = [&](int failures) {
    script.arm(failures);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!script.consumed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // A failed assertion here leaves only the lambda, and the test goes on with its own checks.
    ASSERT_TRUE(script.consumed());
    // The restart in tiles runs on the service's queue, so it has to be waited for even after the
    // meter has taken the last failure.
    rig.settle();
  };
  const std::string disabled = "Non-recoverable h264 error. Disabling H264 encoder for this session.";
  rig.service->setPreferredCodecMode(0);
  rig.receive(0, initWith(R"(["tile","h264"])"));
  ASSERT_EQ(rig.service->encoderMode(), 0);

  // Three failures in a row must act as one. The first gives up H.264, and the others find it
  // already given up and cause neither another log line nor another restart.
  failWith(3);
  EXPECT_EQ(rig.logged(disabled, QXLogLevel::Error), 1u);
  EXPECT_TRUE(rig.service->h264EncoderNotAvailableNow());
  EXPECT_EQ(rig.service->encoderMode(), 1);
  EXPECT_EQ(rig.handshakes().size(), 2u);  // restarted in tiles, once
  EXPECT_EQ(rig.logged("H264 encoder is no longer available"), 1u);

  // A new Init is a new session: H.264 again, until its own failure.
  rig.receive(0, initWith(R"(["tile","h264"])"));
  EXPECT_FALSE(rig.service->h264EncoderNotAvailableNow());
  EXPECT_EQ(rig.service->encoderMode(), 0);
  failWith(2);
  EXPECT_EQ(rig.logged(disabled, QXLogLevel::Error), 2u);
  EXPECT_EQ(rig.service->encoderMode(), 1);
  // Two Inits, each followed by one restart in tiles.
  EXPECT_EQ(rig.handshakes().size(), 4u);
  EXPECT_EQ(rig.sent.tiles.load() + rig.sent.h264.load(), 0);  // a failure is no datagram
}

TEST(VideoEncoderService, SameRateModeRebuildsTheAlgorithmWithoutARestart) {
  Rig rig;
  rig.receive(0, initWith(R"(["tile"])"));
  const auto before = rig.service->rateControl()->algorithm();
  rig.service->setRateControlMode(0);
  rig.settle();
  // Setting the mode it already has still replaces the algorithm object, but the encoder is left
  // running, hence the single handshake.
  EXPECT_NE(rig.service->rateControl()->algorithm(), before);
  EXPECT_EQ(rig.handshakes().size(), 1u);
  // A real change of mode does restart the encoder, which shows as a second handshake.
  rig.service->setRateControlMode(1);
  rig.settle();
  EXPECT_EQ(rig.handshakes().size(), 2u);
}

TEST(VideoEncoderService, OutputsOfLengthZeroSendNothing) {
  for (const OutputMessageKind kind : {TileBytes, H264Bytes}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Declared before the rig because the meter keeps counting in it until the rig has shut the
    // service down.
    std::atomic<int> taken{0};
    Rig rig(true, false, true, [&](const OutputMessageReceiver*) {
      taken.fetch_add(1);
      std::this_thread::sleep_for(100us);
      return OutputMessage{kind, nullptr, nullptr};
    });
    rig.receive(0, initWith(R"(["tile","h264"])"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (taken.load() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Twenty outputs taken show that the meter goes on after an empty one, so the zero below is
    // not just a loop that stopped early.
    EXPECT_GE(taken.load(), 20);
    EXPECT_EQ(rig.sent.tiles.load() + rig.sent.h264.load(), 0);
    EXPECT_EQ(rig.logged("Error while attempting to consume outbound encoder data"), 0u);
  }
}

TEST(VideoEncoderService, ModeDescriptions) {
  EXPECT_EQ(QXVideoEncoderService::encoderModeDescription(0), "Automatic (Multi-codec)");
  EXPECT_EQ(QXVideoEncoderService::encoderModeDescription(2), "H264");
  // A mode outside the known ones gives a text that names the number instead of failing.
  EXPECT_EQ(QXVideoEncoderService::encoderModeDescription(3),
            "Failed to get descrition for unexpected encoder mode: 3");
}

TEST(VideoEncoderService, StatsInSecondsAndTheMeterRate) {
  Rig rig;
  // Taken before any Init: the network figures come from the fake quality function, and the
  // metered rate is already non-zero from the rate control's starting value.
  const json::Object stats = rig.service->stats();
  EXPECT_EQ(stats.at("rtt"), json::Value(0.02));
  EXPECT_EQ(stats.at("lastRtt"), json::Value(0.03));
  EXPECT_EQ(stats.at("measuredThroughput"), json::Value(1000.0));
  EXPECT_EQ(stats.at("measuredLastThroughput"), json::Value(2000.0));
  EXPECT_NE(stats.at("meteredThroughput"), json::Value(0.0));
}

TEST(VideoEncoderService, ModeSetReconfigurationRestartsOnlyTheDisplayStream) {
  Rig rig;
  rig.receive(0, initWith(R"(["tile"])"));
  rig.receive(2, "");
  rig.events->callback(1, platform::coregraphics::kDisplayMovedFlag);
  rig.events->callback(1, platform::coregraphics::kDisplaySetModeFlag);
  rig.settle();
  // One start from the Start message and one from the mode change. The moved flag alone adds none.
  EXPECT_EQ(rig.stream->startCount(), 2);
  EXPECT_EQ(rig.handshakes().size(), 1u);
  EXPECT_TRUE(rig.service->isRunning());
}

// Encoders are released while the meter takes their output and losses arrive: AddressSanitizer
// and ThreadSanitizer see any overlap, LeakSanitizer any receiver left behind.
// A task of the service's own queue may hold the last reference: the queue cannot join itself.
TEST(VideoEncoderService, TheLastOwnerMayBeItsOwnQueue) {
  Rig rig;
  rig.receive(0, initWith(R"(["tile"])"));
  std::promise<void> released;
  // Taken before the move below, because rig.service is null once the task owns the service.
  auto& queue = *rig.service->serviceQueue();
  queue.async([service = std::move(rig.service), &released]() mutable {
    // Drops the last reference while running on the service's own queue, so the destructor runs
    // there too. The promise is set only after it has returned.
    service.reset();
    released.set_value();
  });
  // A queue waiting for itself would hang without end, so the wait is limited and a timeout counts
  // as failure.
  EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

// Releasing an encoder waits out its drain, so ten services share the thousand cycles.
TEST(VideoEncoderService, StartStopCyclesUnderOutputAndLossLoad) {
  constexpr int kServices = 10, kCycles = 100;
  std::vector<std::jthread> services;
  std::atomic<int> failures{0};
  for (int n = 0; n < kServices; ++n) {
    services.emplace_back([&] {
      Rig rig(true, true);
      std::atomic<bool> done{false};
      // Reports losses from a thread of its own while the queue replaces the encoder. It is
      // declared after rig and done, so it is joined before either is destroyed, and it ends only
      // once done is set.
      std::jthread losses([&] {
        const QXLossReports batch = lossOf({{1, 0, 5}, {2, 10, 5}});
        const std::uint32_t ids[] = {1, 2};
        while (!done.load()) {
          rig.service->dgramDidLoseMessages(batch);
          rig.service->dgramDidLoseMessagesWithID(ids, 2, 0);
          std::this_thread::sleep_for(100us);
        }
      });
      rig.receive(0, initWith(R"(["tile"])"));
      for (int i = 0; i < kCycles; ++i) {
        rig.onQueue([](QXVideoEncoderService& s) {
          // Stop and start share one task, so no other work of the queue can come between them and
          // each cycle gives exactly one new handshake.
          s.stop();
          s.start();
        });
        std::this_thread::sleep_for(1ms);  // let some output through
      }
      done = true;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (rig.sent.tiles.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      // The hundred cycles and the Init make 101 handshakes. At least one tile must also have gone
      // out, or the cycles would have run without any output to collide with.
      const bool ok = rig.handshakes().size() == kCycles + 1 && rig.sent.tiles.load() > 0 &&
                      rig.logged("Error while attempting to consume outbound encoder data") == 0;
      if (!ok) failures.fetch_add(1);
    });
  }
  // Destroying the threads joins them, so the counter is read only after every service has
  // finished.
  services.clear();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace app::codec
