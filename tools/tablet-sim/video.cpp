/*
 * Plays the tablet's side of a video session, from connecting to the closing summary. video()
 * joins a server, sends Init, waits for the handshake, makes a picture of the announced size and
 * only then sends Start. Watcher takes over from there: the calling thread cuts datagrams into
 * frames and queues them, and a second thread decodes them and saves the PNG. Later handshakes
 * pass through the same queue, so a new size keeps its place among the frames. Signals only set a
 * flag that the waiting loops poll, which lets the session still be closed in order.
 */
#include "video.h"

#include <fmt/core.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "sorvik/qxcodec.h"
#include "sorvik_net/router/router.h"
#include "sorvik_services/shared/service.h"
#include "sorvik_services/shared/state_sync/service.h"
#include "sorvik_services/shared/video_network.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/writer.h"
#include "video_display_move.h"
#include "video_display_product.h"
#include "video_drop.h"
#include "video_lag.h"
#include "video_picture.h"
#include "video_queue.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace ch = sorvik_utils::channel;
namespace json = sorvik_utils::json;
namespace proto = sorvik_net::protocol;
namespace vn = sorvik_services_shared::video_network;
using sorvik_net::router::DatagramEvent;
using sorvik_net::runtime::SocketSendEvent;
using Clock = std::chrono::steady_clock;

// Both tile types take the same path in on_datagram. Any type there other than these three is
// ignored and not counted.
constexpr std::uint8_t kTileType = 255;
constexpr std::uint8_t kApplicationTileType = 0;
constexpr std::uint8_t kStreamType = 10;
constexpr auto kHandshakeWait = 20s;
// Serves twice in the decoding thread: as the longest wait for work and as the shortest gap
// between two saved pictures.
constexpr auto kPictureInterval = 200ms;
constexpr auto kReportInterval = 1s;
// Bytes of frames waiting for the decoder: about a second of the heaviest full-screen motion, so
// the picture never lags far behind, while a short stall of the decoder loses nothing.
constexpr std::size_t kQueuedBytes = 8 << 20;

// The handler does nothing but store this flag, as little else is allowed in a signal handler. The
// loops look at it between waits of at most 100 ms, and it is never reset.
std::atomic<bool> g_interrupted{false};
void on_signal(int) { g_interrupted = true; }

template <typename T>
std::string json_of(const T& value) {
  std::string out;
  json::Writer writer(out);
  json::Codec<T>::write(writer, value);
  return out;
}

// True means that the session's sender took the message, not that the server has received it.
// Callers treat false as a closed session.
bool send_video(const sorvik_net::session::RunningSession& session, vn::VideoMessageType type, const std::string& json) {
  auto message = proto::NetworkMessage::make(proto::Channel::Video, static_cast<std::uint8_t>(type),
                                             proto::Bytes(json.begin(), json.end()));
  return session.stream_sender().send(SocketSendEvent::message(std::move(message))).has_value();
}

// The Init message: its record, with the codecs the tablet decodes when it names any.
std::string init_text(const VideoOptions& options) {
  vn::MessageInit init;
  init.size = {options.width, options.height};
  init.scale = options.scale;
  init.color_gamut = options.color_gamut == "P3" ? vn::ColorGamut::P3 : vn::ColorGamut::SRGB;
  std::string text = json_of(init);
  if (options.codecs.empty()) return text;
  // The codecs are added by reading the record's own text back and setting one more key, for
  // example "codecs":["tile","h264"]. If the text does not read as an object, it goes out without
  // them.
  auto value = json::reader::parse(text);
  if (!value || value->as_object() == nullptr) return text;
  json::Object object = *value->as_object();
  json::Array codecs;
  for (const auto& codec : options.codecs) codecs.emplace_back(codec);
  object["codecs"] = json::Value(std::move(codecs));
  text.clear();
  json::value::write(text, json::Value(std::move(object)), json::Format::Compact);
  return text;
}

// A client resize message: the new size in points and the scale.
std::string resize_text(float width, float height, float scale) {
  json::Object size{{"width", json::Value(static_cast<double>(width))}, {"height", json::Value(static_cast<double>(height))}};
  json::Object resize{{"size", json::Value(std::move(size))}, {"scale", json::Value(static_cast<double>(scale))}};
  std::string text;
  json::value::write(text, json::Value(std::move(resize)), json::Format::Compact);
  return text;
}

bool send_start(const sorvik_net::session::RunningSession& session) {
  return send_video(session, vn::VideoMessageType::Start, json_of(vn::MessageStart{true}));
}

// The handshake's picture in pixels: the announced size times the scale, rounded up.
struct PixelSize {
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint32_t starting_frame_id = 0;  // the application's handshake names it; 0 otherwise
};

// Lenient on purpose of its result: text that does not parse, a missing key, a value that is not
// an unsigned integer or one above 32 bits all give 0, the same as no id. 4294967295 is kept and
// 4294967296 becomes 0.
std::uint32_t starting_frame_id(std::string_view handshake) {
  auto value = json::reader::parse(handshake);
  const json::Object* object = value ? value->as_object() : nullptr;
  if (object == nullptr) return 0;
  const auto found = object->find("starting_frame_id");
  if (found == object->end()) return 0;
  const auto* id = std::get_if<std::uint64_t>(&found->second.data());
  return id != nullptr && *id <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*id) : 0;
}

// The handshake of a channel-5 stream message, its "config" checked against the codec's own text.
std::expected<PixelSize, std::string> read_handshake(const proto::NetworkMessage& message) {
  // The text is a view into the message's payload and has no terminator of its own, so it is valid
  // only while the message lives.
  const auto payload = message.message_payload_slice();
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  auto handshake = json::decode_from<vn::MessageHandshake>(text);
  if (!handshake) return std::unexpected("the handshake does not read: " + handshake.error().text());
  const std::string_view tables = qxcodec_qtable_get_json();
  // The comparison is byte for byte, so the same JSON with other spacing is refused too.
  if (handshake->config != tables) {
    return std::unexpected(fmt::format("the handshake's config ({} bytes) is not qxcodec_qtable_get_json ({} bytes)",
                                       handshake->config.size(), tables.size()));
  }
  const float width = handshake->size.width * handshake->scale;
  const float height = handshake->size.height * handshake->scale;
  // Written as a negated range so that NaN, which fails every comparison, is refused as well. It
  // has to come before the casts below, since converting NaN or a huge float to an integer is
  // undefined.
  if (!(width >= 1.0f && height >= 1.0f && width <= 16384.0f && height <= 16384.0f)) {
    return std::unexpected(fmt::format("the handshake's size {} x {} at scale {} is unusable", handshake->size.width,
                                       handshake->size.height, handshake->scale));
  }
  // Rounding up keeps a partly covered last pixel: 683.25 points at scale 2 are 1366.5 pixels and
  // become 1367.
  const PixelSize size{static_cast<std::size_t>(std::ceil(width)), static_cast<std::size_t>(std::ceil(height)),
                       starting_frame_id(text)};
  std::printf("handshake: %zux%zu (%gx%g at scale %g), config is qxcodec_qtable_get_json (%zu bytes)\n", size.width,
              size.height, static_cast<double>(handshake->size.width), static_cast<double>(handshake->size.height),
              static_cast<double>(handshake->scale), tables.size());
  std::fflush(stdout);
  return size;
}

// Once this is true the event holds a Message, so callers can use std::get on it without a check.
bool is_handshake(const SocketSendEvent& event) {
  const auto* m = std::get_if<SocketSendEvent::Message>(&event.value);
  return m && m->message.header.channel == proto::Channel::Video &&
         m->message.header.msg_type == static_cast<std::uint8_t>(vn::VideoMessageType::Handshake);
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text, so "4a" is refused. from_chars does read "nan" as a
  // floating-point value, which is why callers test the range in a form that NaN fails.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What the receiving loop counts.
struct Traffic {
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
  std::uint64_t h264_segments = 0;  // type 10 of a picture; a render marker's frame id is 0
};

bool is_h264_segment(std::span<const std::uint8_t> segment) {
  // Any nonzero byte among the first four means a nonzero frame id, whatever the byte order. A
  // segment shorter than its id is not counted.
  return segment.size() >= 4 && (segment[0] | segment[1] | segment[2] | segment[3]) != 0;
}

// Receives on the calling thread and decodes on a thread of its own, the two joined by a bounded
// queue of whole frames; the picture belongs to the decoding thread.
class Watcher {
 public:
  // Keeps references to the options and the session, so both must outlive the watcher; the picture
  // becomes its own.
  Watcher(const VideoOptions& options, const sorvik_net::session::RunningSession& session,
          std::unique_ptr<VideoPicture> picture)
      : options_(options), session_(session), picture_(std::move(picture)) {
    picture_->measure_lag(&lags_);
  }

  // Until the time is up, a signal, or the session's end; the text of a failure.
  std::expected<void, std::string> run(const ch::Receiver<SocketSendEvent>& stream,
                                       const ch::Receiver<DatagramEvent>& datagrams) {
    const auto began = Clock::now();
    // Without --seconds the deadline is the clock's last moment, so only a signal, a failure or
    // the end of the session stops the loop.
    const auto deadline = options_.seconds ? began + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(*options_.seconds))
                                           : Clock::time_point::max();
    // A std::thread destroyed while joinable ends the program, so the loop below has no early
    // return and always reaches the close and join after it.
    std::thread decoding([this] { decode(); });
    ch::Select select;
    select.recv(stream, [&](std::expected<SocketSendEvent, ch::RecvError> e) { on_stream(std::move(e)); });
    select.recv(datagrams, [&](std::expected<DatagramEvent, ch::RecvError> e) {
      on_datagram(std::move(e));
      // What has arrived meanwhile joins the frames at hand, then they go to the decoder whole.
      while (!closed_) {
        auto more = datagrams.try_recv();
        // Stops when nothing is waiting and also on a closed channel. The closing is not recorded
        // here; closed_ is set when on_datagram is handed the error.
        if (!more) break;
        on_datagram(std::move(*more));
      }
      framer_.finish();
    });
    auto next_report = began + kReportInterval;
    // Holds the totals at the last report, and each report prints the difference. Going from 100
    // frames to 160 prints 60, which is per report interval and not scaled to an exact second.
    Traffic reported;
    std::uint64_t reported_frames = 0;
    while (!failure_ && !closed_ && !g_interrupted && Clock::now() < deadline) {
      select.wait_timeout(100ms);
      const auto now = Clock::now();
      // The resize goes out once, after the first picture has been decoded. The local picture
      // keeps its size until a later handshake brings a NewSize.
      if (options_.resize && !resized_ && picture_->frames() != 0) {
        resized_ = true;
        const auto [width, height] = *options_.resize;
        if (!send_video(session_, vn::VideoMessageType::ClientResize, resize_text(width, height, options_.scale))) {
          failure_ = "the session's stream path is closed";
        }
        std::printf("resize: %gx%g\n", static_cast<double>(width), static_cast<double>(height));
        std::fflush(stdout);
      }
      if (now >= next_report) {
        const std::uint64_t frames = picture_->frames();
        std::string lag;
        if (const auto window = lags_.take_window(); window.pictures != 0) lag = fmt::format(", lag {:.0f} ms", window.median);
        std::printf("video: %llu frames/s, %llu bytes/s, %llu H.264 segments/s%s\n",
                    static_cast<unsigned long long>(frames - reported_frames),
                    static_cast<unsigned long long>(traffic_.bytes - reported.bytes),
                    static_cast<unsigned long long>(traffic_.h264_segments - reported.h264_segments), lag.c_str());
        std::fflush(stdout);
        reported = traffic_;
        reported_frames = frames;
        // Counted from now and not from the planned time, so a long stall is followed by one
        // report instead of a burst of overdue ones.
        next_report = now + kReportInterval;
      }
    }
    // Closing lets the decoder work off what is queued and return. Only after the join may this
    // thread save the picture, and then the PNG includes the last frames.
    queue_.close();
    decoding.join();
    if (options_.out && picture_->unsaved()) picture_->save_png(*options_.out);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("video: %llu frames, %llu bytes in %llu messages over %.1f s\n",
                static_cast<unsigned long long>(picture_->frames()), static_cast<unsigned long long>(traffic_.bytes),
                static_cast<unsigned long long>(traffic_.messages), seconds);
    std::printf("H.264 segments: %llu\n", static_cast<unsigned long long>(traffic_.h264_segments));
    if (const auto dropped = queue_.frames_dropped(); dropped != 0) {
      std::printf("decoder behind: dropped %llu of %llu frames\n", static_cast<unsigned long long>(dropped),
                  static_cast<unsigned long long>(queue_.frames_pushed()));
    }
    if (const auto lag = lags_.whole(); lag.pictures != 0) {
      std::printf("picture lag: median %.0f ms, p90 %.0f ms over %zu pictures\n", lag.median, lag.p90, lag.pictures);
    }
    if (refused_segments_ != 0) {
      std::printf("refused segments: %llu\n", static_cast<unsigned long long>(refused_segments_.load()));
    }
    std::fflush(stdout);
    // Checked after the summary, so the counts are printed even when the run failed.
    if (failure_) return std::unexpected(*failure_);
    if (closed_) std::printf("the server ended the session\n");
    return {};
  }

 private:
  // On the decoding thread until the queue is closed and emptied.
  void decode() {
    Clock::time_point last_saved{};
    for (;;) {
      // The wait is bounded so that a picture is saved even when no further frame comes. With a
      // save at 0 ms and a last frame at 50 ms, the frame is too early to save, but the wait ends
      // at 250 ms and the save follows.
      auto work = queue_.pop(kPictureInterval);
      // An empty result alone may be just a timeout, so the thread leaves only if the queue is
      // closed as well.
      if (!work && queue_.closed()) return;
      if (work) {
        if (const auto* size = std::get_if<NewSize>(&*work)) {
          picture_->resize(size->width, size->height, size->starting_frame_id);
        } else if (auto& frame = std::get<VideoFrame>(*work); frame.kind == VideoFrame::Kind::Tiles) {
          picture_->push_tiles(frame.parts);
        } else {
          for (const auto& segment : frame.parts) {
            // A refused segment is counted and the rest of the frame still goes to the decoder.
            if (!picture_->push_stream(segment)) ++refused_segments_;
          }
        }
      }
      const auto now = Clock::now();
      if (options_.out && picture_->unsaved() && now - last_saved >= kPictureInterval) {
        picture_->save_png(*options_.out);
        last_saved = now;
      }
    }
  }

  void on_stream(std::expected<SocketSendEvent, ch::RecvError> event) {
    if (!event) {
      closed_ = true;
      return;
    }
    if (!is_handshake(*event)) return;
    auto size = read_handshake(std::get<SocketSendEvent::Message>(event->value).message);
    if (!size) {
      failure_ = size.error();
      return;
    }
    // Every later handshake starts a new sequence (the application makes a new encoder for each).
    framer_.finish();
    // The size travels through the queue behind the frames just finished, so those are decoded at
    // the old size and later ones at the new. Resizing directly from here would also touch the
    // picture from the wrong thread.
    queue_.push(NewSize{size->width, size->height, size->starting_frame_id});
    // Each handshake is answered with its own Start; video() has done so for the first one.
    if (!send_start(session_)) failure_ = "the session's stream path is closed";
  }

  void on_datagram(std::expected<DatagramEvent, ch::RecvError> event) {
    if (!event) {
      closed_ = true;
      return;
    }
    const auto* m = std::get_if<DatagramEvent::Message>(&event->value);
    if (!m) return;  // loss reports of what the tablet sent
    const auto payload = m->message.message_payload_slice();
    if (m->message.header.msg_type == kTileType || m->message.header.msg_type == kApplicationTileType) {
      framer_.add_tile(payload);
    } else if (m->message.header.msg_type == kStreamType) {
      framer_.add_segment(payload);
      traffic_.h264_segments += is_h264_segment(payload) ? 1 : 0;
    } else {
      return;
    }
    // Reached only by tiles and stream segments, so the totals leave out other message types.
    // Bytes are payload bytes without headers.
    ++traffic_.messages;
    traffic_.bytes += payload.size();
  }

  const VideoOptions& options_;
  const sorvik_net::session::RunningSession& session_;
  std::unique_ptr<VideoPicture> picture_;
  LagTally lags_;
  // Must be declared before framer_, which is built with a reference to it, because members are
  // initialized in order of declaration.
  VideoQueue queue_{kQueuedBytes};
  VideoFramer framer_{queue_};
  // Atomic because the decoding thread counts here, while the counters in traffic_ are touched by
  // the receiving thread alone.
  std::atomic<std::uint64_t> refused_segments_{0};
  Traffic traffic_;
  std::optional<std::string> failure_;
  bool closed_ = false;
  bool resized_ = false;
};

}  // namespace

// Expects i at an option and on success leaves it on the last word used, so the caller's increment
// reaches the next option. The flag returns before the step at the end because it has no value. On
// false i is unchanged, but options may be partly changed, so the caller should give up.
bool parse_video_option(std::span<const std::string_view> args, std::size_t& i, VideoOptions& options) {
  if (i < args.size() && args[i] == "--display-product") return options.display_product = true;
  if (i + 1 >= args.size()) return false;
  const std::string_view option = args[i];
  const std::string_view value = args[i + 1];
  if (option == "--move") {
    options.move_direction = display_move_direction(value);
    if (!options.move_direction) return false;
  } else if (option == "--get") {
    if (value.empty()) return false;
    options.get = std::string(value);
  } else if (option == "--size") {
    // Splits at the first x, so in 1280x800x2 the height would be "800x2", which parse_number
    // refuses.
    const auto x = value.find('x');
    if (x == std::string_view::npos) return false;
    auto width = parse_number<float>(value.substr(0, x));
    auto height = parse_number<float>(value.substr(x + 1));
    if (!width || !height || !(*width > 0.0f) || !(*height > 0.0f)) return false;
    options.width = *width;
    options.height = *height;
  } else if (option == "--scale") {
    auto scale = parse_number<float>(value);
    if (!scale || !(*scale > 0.0f)) return false;
    options.scale = *scale;
  } else if (option == "--gamut") {
    if (value != "SRGB" && value != "P3") return false;
    options.color_gamut = value;
  } else if (option == "--drop") {
    auto percent = parse_number<double>(value);
    // Both ends are allowed, and NaN is refused because it fails both comparisons.
    if (!percent || !(*percent >= 0.0 && *percent <= 100.0)) return false;
    options.drop = *percent / 100.0;
  } else if (option == "--out") {
    if (value.empty()) return false;
    options.out = std::string(value);
  } else if (option == "--codecs") {
    // Starting afresh makes a repeated --codecs replace the earlier list instead of adding to it.
    options.codecs.clear();
    // The <= gives an empty name its own pass. For "tile," the second pass starts at 5, the text's
    // length, finds an empty name and refuses it. For "tile,h264" the second pass ends at 9, at
    // becomes 10 and the loop stops.
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string_view codec = value.substr(at, comma - at);
      if (codec != "tile" && codec != "h264") return false;
      options.codecs.emplace_back(codec);
      at = comma + 1;
    }
  } else if (option == "--resize") {
    const auto x = value.find('x');
    if (x == std::string_view::npos) return false;
    auto width = parse_number<float>(value.substr(0, x));
    auto height = parse_number<float>(value.substr(x + 1));
    if (!width || !height || !(*width > 0.0f) || !(*height > 0.0f)) return false;
    options.resize = std::pair{*width, *height};
  } else if (option == "--seconds") {
    auto seconds = parse_number<double>(value);
    if (!seconds || !(*seconds > 0.0)) return false;
    options.seconds = *seconds;
  } else {
    return false;
  }
  ++i;
  return true;
}

int video(const RunOptions& connect, const VideoOptions& options) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  auto tablet = open_tablet();
  if (!tablet) return fail(tablet.error());

  auto joined =
      handshake_first(connect.servers, {{}, connect.source, tablet->keys, tablet->state, connect.protocols}, tablet->app);
  if (!joined) return fail("no server could be reached");
  auto finalized = std::move(*joined->finalized);
  std::printf("interface: %s\n", std::string(sorvik_net::connectivity::adapter_type_name(finalized.agreed_interface)).c_str());

  auto drops = std::make_shared<DropCounts>();
  // The socket has to be wrapped here, before start_client_session takes the finalized connection.
  // The counts are shared so that finish can still print them after the session has taken the
  // socket.
  if (options.drop > 0.0) {
    auto* datagram = std::get_if<sorvik_net::session::SessionSocket::Datagram>(&finalized.session_socket.value);
    if (!datagram) return fail("--drop needs a datagram session; this one runs on a stream");
    datagram->socket = dropping_video(std::move(datagram->socket), options.drop, drops);
    std::printf("dropping: %g%% of the incoming video datagrams\n", options.drop * 100.0);
  }
  std::fflush(stdout);

  auto session = start_client_session(std::move(finalized));
  sorvik_net::router::Router router(session.receivers());
  auto [stream_tx, stream_rx] = ch::unbounded<SocketSendEvent>();
  auto [datagram_tx, datagram_rx] = ch::unbounded<DatagramEvent>();
  // Both receivers are registered before the router starts, so that no early video message finds
  // the channel without one.
  router.register_stream_sender(proto::Channel::Video, std::move(stream_tx));
  router.register_dgram_sender(proto::Channel::Video, std::move(datagram_tx));
  std::unique_ptr<sorvik_services_shared::DynamicOnceService> sync;
  // State sync runs only for --get and fills tablet->state, where the value is looked up after
  // watching. It too is set up before the router starts, so a failure here has only the session to
  // stop.
  if (options.get) {
    auto configured = sorvik_services_shared::state_sync::StateSyncServiceBuilder::one(
                          sorvik_services_shared::state_sync::sync_store(*tablet->state),
                          sorvik_runtime_core::sync::Origin::Client)
                          .build();
    configured.setup_stream(router);
    auto started = std::move(configured).start(session.senders());
    if (!started) {
      std::move(session).stop_and_wait();
      return fail("state sync did not start: " + started.error().message);
    }
    sync = std::move(*started);
  }
  router.start_router();

  // Each return after the router has started goes through here. It stops the router, then state
  // sync, then the session, and prints the drop counts last, when no more datagrams can change
  // them. It moves from the router and the session, so it may run only once.
  const auto finish = [&](int code) {
    std::move(router).stop();
    if (sync) {
      if (auto stopped = std::move(*sync).stop(); !stopped) fmt::print(stderr, "tablet-sim: {}\n", stopped.error().message);
    }
    std::move(session).stop_and_wait();
    if (options.drop > 0.0) {
      std::printf("dropped: %llu of %llu video datagrams\n", static_cast<unsigned long long>(drops->dropped.load()),
                  static_cast<unsigned long long>(drops->video.load()));
    }
    std::printf("disconnected\n");
    std::fflush(stdout);
    return code;
  };

  if (options.display_product && !send_display_product_init(session, options)) return finish(fail("the session closed"));
  if (!send_video(session, vn::VideoMessageType::Init, init_text(options))) return finish(fail("the session closed"));

  std::optional<PixelSize> size;
  const auto give_up = Clock::now() + kHandshakeWait;
  // Waits in steps of 100 ms so that a signal is noticed soon. A plain timeout tries again, a
  // closed channel gives up at once, and stream messages other than the handshake are passed over.
  while (!size && !g_interrupted && Clock::now() < give_up) {
    auto event = stream_rx.recv_timeout(100ms);
    if (!event) {
      if (event.error() == ch::RecvTimeoutError::Disconnected) return finish(fail("the session closed"));
      continue;
    }
    if (!is_handshake(*event)) continue;
    auto read = read_handshake(std::get<SocketSendEvent::Message>(event->value).message);
    if (!read) return finish(fail(read.error()));
    size = *read;
  }
  // A signal during the wait is a normal end with status 0; running out of time is a failure.
  if (!size) return finish(g_interrupted ? 0 : fail("no video handshake from the server"));
  auto picture = VideoPicture::create(size->width, size->height);
  if (!picture) return finish(fail(fmt::format("the decoder refuses {}x{} pictures", size->width, size->height)));
  // create takes only the size, so a starting frame id is handed over by a resize to the same
  // size.
  if (size->starting_frame_id != 0) picture->resize(size->width, size->height, size->starting_frame_id);
  if (!send_start(session)) return finish(fail("the session closed"));
  std::printf("started\n");
  std::fflush(stdout);
  // Stays empty without --move. Otherwise its destructor asks the thread to stop and joins it when
  // video() returns, after finish has run.
  std::jthread mover;
  if (options.move_direction) mover = send_display_product_move_later(session.stream_sender(), *options.move_direction);

  auto watched = Watcher(options, session, std::move(picture)).run(stream_rx, datagram_rx);
  if (!watched) return finish(fail(watched.error()));
  if (options.get) {
    // Looked up only after watching ends, so the value has had the whole run to arrive. If it is
    // still missing, the run fails.
    const auto value = tablet->state->get_raw(*options.get);
    if (!value) return finish(fail(*options.get + " did not arrive"));
    std::printf("%s = %s\n", options.get->c_str(), value->c_str());
    std::fflush(stdout);
  }
  return finish(0);
}

}  // namespace tablet_sim
