// The capture pipeline of a running service: its start on the client's start message (the real
// encoder and meter, a fake capture thread), the Started event, refused threads, the stop in every
// state with its log lines, the link updates, and the coordinator's full channel.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_services_server/video/encoder_service.h"
#include "support.h"
#include "support/log_capture.h"

namespace {

using namespace video_test;
using sorvik_net::test::LogCapture;
using sorvik_services_shared::ServerServiceEvent;
using sorvik_utils::log::Level;
using namespace std::chrono_literals;

// Differs from kInit1024 in size so that a test can tell which of two inits ended up in the
// Started event.
constexpr std::string_view kInit800 = R"({"size":{"width":800,"height":600},"scale":1,"color_gamut":"SRGB"})";
constexpr std::string_view kStart = R"({"success":true})";

// The Started event's initial state, or none for a Stopped event.
std::optional<v::EncoderInitialState> started_of(const ServerServiceEvent& e) {
  // Expects a video event; std::get throws std::bad_variant_access for any other kind.
  const auto& event = std::get<ServerServiceEvent::Video>(e.value).event->event;
  if (const auto* started = std::get_if<v::EncoderEvent::Started>(&event.value)) return started->initial_state;
  return std::nullopt;
}

// A Stopped event, so that started_of() gives none for it and a filler is never mistaken for the
// Started event.
ServerServiceEvent filler() { return v::video_event(v::EncoderEvent{v::EncoderEvent::Stopped{}}); }

// A started service over the builder of support.h, driven through its stream channel.
struct Running {
  // Declared ahead of the service, and so destroyed after it: the fakes outlive the object that
  // was built over them.
  Built built;
  SessionEnds session;
  sorvik_net::connectivity::NetworkQualityLock link = quality();
  ch::Sender<SocketSendEvent> stream_tx;
  ch::Sender<sorvik_services_shared::DatagramEvent> dgram_tx;
  // Holds the termination flag and the coordinator's sender, which tests use to end the main
  // thread or to fill the channel.
  std::optional<sorvik_services_shared::SessionReadyState> ready;
  ch::Receiver<ServerServiceEvent> events;
  std::optional<v::EncoderService> service;
  // A second handle on the service's state. It stays usable after stop() has consumed the service,
  // which is how tests see Idle.
  v::SharedServiceState state;

  // Fatal assertions in these helpers return from the helper alone; the calling test goes on.
  void start() {
    auto configured = built.builder().build();
    // Both senders are taken now because start_service() consumes the configured service. They are
    // also kept alive on purpose: the main thread exits once a channel it listens on has no sender
    // left.
    stream_tx = configured.new_stream_sender();
    dgram_tx = configured.new_dgram_sender();
    auto [r, e] = sorvik_services_shared::SessionReadyState::make(link);
    ready.emplace(std::move(r));
    events = std::move(e);
    configured.will_start(*ready);
    auto started = std::move(configured).start_service(session.senders);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service.emplace(std::move(*started));
    state = service->state();
    // The observer is registered during the main thread's start-up, so a count of 1 means that the
    // thread is running.
    ASSERT_TRUE(wait_until([&] { return built.settings->retina_observers.load() == 1; }));
  }
  void send(std::uint8_t type, std::string_view json) {
    ASSERT_TRUE(stream_tx.send(SocketSendEvent::message(video_message(type, json))).has_value());
  }
  // Polls the state's debug name; a failure reports the state in which the service got stuck.
  void reach(std::string_view debug) {
    ASSERT_TRUE(wait_until([&] { return debug_of(state) == debug; })) << "still " << debug_of(state);
  }
  // Init, handshake, start, up to the Started state.
  void begin_pipeline() {
    // Message type 0 carries the client's init and type 2 its answer to the handshake. Waiting
    // between them makes a failure name the step that did not happen.
    send(0, kInit1024);
    reach("ServiceState::HandshakingStart");
    send(2, kStart);
    reach("ServiceState::Started");
  }
  // The same, and the Started event taken.
  void start_pipeline() {
    // The event is taken off the channel so that a later pending_events() counts only what came
    // after the start.
    begin_pipeline();
    auto started = events.recv_timeout(20s);
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(started_of(*started).has_value());
  }
  void fill_coordinator() {
    // Sends until the channel refuses, which works for whatever room is left. On an unused channel
    // that is ten events.
    while (ready->service_events.try_send(filler())) {
    }
  }
  // Counts by draining: the events are gone afterwards, and a second call returns 0 unless more
  // have arrived.
  std::size_t pending_events() const {
    std::size_t n = 0;
    while (events.try_recv()) ++n;
    return n;
  }
  // The optional is emptied before the service is consumed, so `service` tests false afterwards
  // and a moved-from service is never left in it.
  void stop() { ASSERT_TRUE(std::move(*std::exchange(service, std::nullopt)).stop().has_value()); }
};

// Runs `f` on its own thread; a call that does not come back within the safety limit is a hang,
// which ends the test binary rather than the whole run's time limit.
void completes(const char* what, std::function<void()> f) {
  // A future from std::async blocks in its destructor until the task ends. Simply returning after
  // the failure below would therefore hang on the stuck call, which is why the process is
  // terminated.
  auto done = std::async(std::launch::async, std::move(f));
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not complete";
    std::terminate();
  }
  // Passes on an exception thrown by the call.
  done.get();
}

// --- building the pipeline ---

TEST(VideoPipelineStart, TheEncoderIsBuiltForTheCaptureSizeInTileModeWithTheMetersBudget) {
  struct Row {
    std::uint64_t width, height;
    const char* encoder;  // how the encoder's display form begins
  };
  // Bytes per row are the width times 4, rounded up to a multiple of 256: 1366 * 4 = 5464 becomes
  // 22 * 256 = 5632, 64 * 4 = 256 stays as it is, and 65 * 4 = 260 becomes 512.
  const Row rows[] = {{1366, 768, "Encoder 1366x768 bpp:4 bpr:5632 "},
                      {64, 64, "Encoder 64x64 bpp:4 bpr:256 "},
                      {65, 10, "Encoder 65x10 bpp:4 bpr:512 "}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.encoder);
    LogCapture logs(Level::Trace);
    Running r;
    // Set before the start, and different from the client's init size, so the encoder's dimensions
    // can be traced to the capture.
    r.built.controller->edit([&](ControllerRecord& c) { c.capture = {row.width, row.height}; });
    r.start();
    r.start_pipeline();
    ASSERT_EQ(r.built.capture->encoders().size(), 1u);
    EXPECT_TRUE(r.built.capture->encoders()[0].starts_with(row.encoder)) << r.built.capture->encoders()[0];
    EXPECT_EQ(r.built.capture->modes()[0], sorvik_codec::render_proxy::RequiredCodecConfig::TileOnly);
    EXPECT_EQ(r.built.capture->targets()[0], (sorvik_utils::display::DisplaySize{row.width, row.height}));
    EXPECT_EQ(logs.count_starting(kVideoTarget, std::string("INFO Created encoder: ") + row.encoder), 1u);
    // The meter's budget, listed for channel 5 before the capture thread starts.
    EXPECT_EQ(r.link->read()->atomic_metered_throughput(sorvik_services_shared::Channel::Video), 716'800u);
    EXPECT_EQ(r.built.spawned("Meter Thread"), 1u);
    EXPECT_EQ(r.built.spawned(v::kCapturerThreadName), 1u);

    // The client's answer to a later handshake builds nothing.
    r.send(2, kStart);
    // Once this line is out, the second start message has been handled, so the unchanged counts
    // below prove something.
    ASSERT_TRUE(logs.wait_for(kVideoTarget, "Tried to start pipeline when already started."));
    EXPECT_EQ(r.built.capture->starts.load(), 1);
    EXPECT_EQ(r.built.spawned("Meter Thread"), 1u);
    r.stop();
  }
}

// A repeated init replaces the earlier one, and the Started event must be put together from the
// newest values and not from the first handshake.
TEST(VideoPipelineStart, OneStartedEventWithTheLatestInitAndTheLastAnnouncedTarget) {
  Running r;
  r.start();
  r.send(0, kInit1024);
  r.reach("ServiceState::HandshakingStart");
  // Changed between the two inits, so only the handshake answering the second one can announce
  // 1600x1200.
  r.built.controller->edit([](ControllerRecord& c) { c.fixed_target = v::TargetSize{{1600, 1200}, 1}; });
  r.send(0, kInit800);
  // The state is called HandshakingStart both before and after the second init, so reach() could
  // not tell them apart; the controller's record can.
  ASSERT_TRUE(wait_until([&] { return r.built.controller->record().client_infos.size() == 2; }));
  // Even an answer with success false starts the pipeline.
  r.send(2, R"({"success":false})");
  r.reach("ServiceState::Started");
  r.send(2, kStart);
  auto first = r.events.recv_timeout(20s);
  ASSERT_TRUE(first.has_value());
  const auto initial = started_of(*first);
  ASSERT_TRUE(initial.has_value());
  const auto record = r.built.controller->record();
  // The size and scale come from the second init, the monitor and selection from the controller,
  // and the target from the last announcement.
  EXPECT_EQ(*initial, (v::EncoderInitialState{{{800, 600}, 1}, record.monitor, record.selection, {{1600, 1200}, 1}}));
  r.stop();
  // Besides it, only the Stopped of the stop.
  auto second = r.events.try_recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(started_of(*second).has_value());
  EXPECT_EQ(r.pending_events(), 0u);
}

// A failed start must undo itself completely: same handshake state, no event and no stray thread,
// so that the client's next start message can simply try again.
TEST(VideoPipelineStart, ARefusedThreadLeavesTheHandshakeRunningAndTheNextStartRetries) {
  struct Row {
    std::string_view refused;
    const char* reason;
    int capture_starts;  // calls of the capture starter before the retry
  };
  // The meter is started first. If it is refused the capture starter is never called; if the
  // capture thread is refused the starter has been called once.
  const Row rows[] = {{"Meter Thread", "the meter thread was refused: ", 0},
                      {v::kCapturerThreadName, "the capture thread was refused: ", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refused);
    LogCapture logs(Level::Info);
    Running r;
    r.built.refuse(row.refused);
    r.start();
    r.send(0, kInit1024);
    r.reach("ServiceState::HandshakingStart");
    r.send(2, kStart);
    ASSERT_TRUE(logs.wait_for(kVideoTarget, std::string("Capture pipeline not started, waiting for the client's next "
                                                   "start message: ") + row.reason));
    // Still in the handshake, so the retry needs no new init.
    EXPECT_EQ(debug_of(r.state), "ServiceState::HandshakingStart");
    EXPECT_EQ(r.built.capture->starts.load(), row.capture_starts);
    EXPECT_EQ(r.pending_events(), 0u);
    // Only the main thread runs: a meter that was started ends with its encoder.
    EXPECT_TRUE(wait_until([&] { return r.built.alive() == 1 && r.built.alive(v::kMainThreadName) == 1; }));

    r.built.allow_all();
    // The same message as before; what has changed is that threads are allowed again.
    r.send(2, kStart);
    r.reach("ServiceState::Started");
    auto started = r.events.recv_timeout(20s);
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started_of(*started).has_value());
    r.stop();
    EXPECT_TRUE(wait_until([&] { return r.built.alive() == 0; }));
  }
}

// --- stop ---

TEST(VideoServiceStop, EveryStateLogsItsSequenceAndOnlyAStartedPipelineReportsStopped) {
  const std::vector<std::string> started_head{
      "INFO EncoderService stopping, waiting for capture and reader thread joiner to stop."};
  // Kept as separate entries because one row puts an error line between the second and the third.
  const std::vector<std::string> joins{"INFO Waiting for capturer thread to exit", "INFO Informing service thread to stop",
                                       "INFO Waiting for main/network thread to exit",
                                       "INFO Main/network thread to exit"};
  const std::string informing = "INFO EncoderService threads exited, shutdown complete, informing services coordinator.";
  const std::string informed = "INFO EncoderService informed services coordinator.";
  const std::string complete = "INFO EncoderService stop() complete.";
  const std::string main_signal_failed =
      "ERROR Couldn't send a stop signal to the main/network thread!, error: sending on a disconnected channel";
  auto concat = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Row {
    const char* name;
    std::function<void(Running&)> reach;
    std::vector<std::string> lines;  // on the stopping thread
    // How many events the stop adds to the coordinator's channel. It is 0 for a handshake, which
    // never reported a start, and for a full channel, which refuses the event.
    std::size_t stopped_events;
  };
  const std::vector<Row> rows{
      {"awaiting init", [](Running&) {},
       {"INFO EncoderService stopping (ServiceState::HandshakingInit)", "INFO Waiting for main/network thread to exit",
        "INFO Video service shutdown complete", complete},
       0},
      {"awaiting start, the main thread ended by itself",
       [](Running& r) {
         r.send(0, kInit1024);
         r.reach("ServiceState::HandshakingStart");
         r.stream_tx = {};  // the router's registration goes: the thread ends
         // The thread must really be gone before the stop; otherwise the stop signal could still
         // be delivered and its error line would be missing.
         ASSERT_TRUE(wait_until([&] { return r.built.alive(v::kMainThreadName) == 0; }));
       },
       {"INFO EncoderService stopping (ServiceState::HandshakingStart)", main_signal_failed,
        "INFO Waiting for main/network thread to exit", "INFO Video service shutdown complete", complete},
       0},
      {"started", [](Running& r) { r.start_pipeline(); },
       concat({started_head, joins, {informing, informed, complete}}), 1},
      {"started, the capture thread ended by itself",
       [](Running& r) {
         // Set before the pipeline starts, as the capture thread acts on it when it runs.
         r.built.capture->end_at_once = true;
         r.start_pipeline();
         ASSERT_TRUE(wait_until([&] { return r.built.alive(v::kCapturerThreadName) == 0; }));
       },
       concat({started_head,
               {"ERROR Couldn't send a stop signal to the capturer thread!, error: sending on a disconnected channel"},
               joins,
               {informing, informed, complete}}),
       1},
      {"started, the main thread ended on the termination flag",
       [](Running& r) {
         r.start_pipeline();
         // Raised only after the pipeline is up, since the main thread has to handle the init and
         // start messages first.
         r.ready->flag->store(true);
         (void)r.built.tick_tx.send(ch::Instant{});  // a pass of the main thread sees it
         ASSERT_TRUE(wait_until([&] { return r.built.alive(v::kMainThreadName) == 0; }));
       },
       concat({started_head,
               {joins[0], joins[1], main_signal_failed, joins[2], joins[3]},
               {informing, informed, complete}}),
       1},
      {"started, the coordinator's channel full",
       [](Running& r) {
         // The Started event is taken before the channel is filled; the other way round it would
         // find no room and the helper would wait for it in vain.
         r.start_pipeline();
         r.fill_coordinator();
       },
       concat({started_head, joins,
               {informing, "ERROR Error informing Stopped event: sending on a full channel", informed, complete}}),
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Running r;
    r.start();
    row.reach(r);
    // Ten in the row with the full channel and none in the others, so the later sum is 10 + 0
    // there and 0 + 1 for a plain started pipeline.
    const auto fillers = r.events.len();
    // Capturing begins after the state is reached, which keeps the start-up lines out of the
    // comparison.
    LogCapture logs(Level::Info);
    r.stop();
    EXPECT_EQ(logs.lines_of_thread(kVideoTarget, ""), row.lines);
    EXPECT_EQ(r.pending_events(), fillers + row.stopped_events);
    EXPECT_EQ(debug_of(r.state), "ServiceState::Idle");
    EXPECT_TRUE(wait_until([&] { return r.built.alive() == 0; }));

    // A second stop finds the service idle and stops nothing.
    logs.clear();
    // Uses a new service object over the same state, because the first one was consumed by its
    // stop. The shared state, not the object, is what remembers that the service is idle.
    ASSERT_TRUE(v::EncoderService(r.state).stop().has_value());
    EXPECT_EQ(logs.lines_of_thread(kVideoTarget, ""),
              (std::vector<std::string>{"INFO EncoderService stopping - already idle", complete}));
    // The earlier count drained the channel, so a second Stopped event would show up here.
    EXPECT_EQ(r.pending_events(), 0u);
  }
}

// --- link updates ---

TEST(VideoServiceLinkUpdates, EveryStateKeepsHandsOnOrRefusesTheNewRecord) {
  for (const char* state : {"ServiceState::HandshakingInit", "ServiceState::HandshakingStart", "ServiceState::Started",
                            "ServiceState::Idle"}) {
    SCOPED_TRACE(state);
    Running r;
    r.start();
    const std::string name = state;
    // The states are reached cumulatively: Started passes through the handshake, and Idle passes
    // through Started before it is stopped.
    if (name != "ServiceState::HandshakingInit") {
      r.send(0, kInit1024);
      r.reach("ServiceState::HandshakingStart");
    }
    if (name == "ServiceState::Started" || name == "ServiceState::Idle") {
      r.send(2, kStart);
      r.reach("ServiceState::Started");
    }
    std::optional<v::EncoderService> idle;
    if (name == "ServiceState::Idle") {
      // A second handle, created before stop() consumes the first, so that there is still an
      // object to call in Idle.
      idle.emplace(r.state);
      r.stop();
    }
    auto next = quality();
    LogCapture logs(Level::Info);
    (idle ? *idle : *r.service).update_network_quality(next);
    // Changing the link must never move the service to another state.
    EXPECT_EQ(debug_of(r.state), name);
    const auto lines = logs.lines(kVideoTarget);
    {
      // Scoped so that the lock is released before the stop at the end of the loop, which needs
      // the state itself.
      auto guard = r.state->lock();
      if (const auto* init = std::get_if<v::HandshakingStateAwaitingInit>(&(*guard)->value)) {
        EXPECT_EQ(init->network_quality, next);
        EXPECT_TRUE(lines.empty());
      } else if (const auto* start = std::get_if<v::HandshakingStateAwaitingStart>(&(*guard)->value)) {
        EXPECT_EQ(start->awaiting_init.network_quality, next);
        EXPECT_TRUE(lines.empty());
      } else if (std::holds_alternative<v::StartedState>((*guard)->value)) {
        // The warning is logged although the update takes effect, as the budget in the new record
        // shows.
        EXPECT_EQ(lines, std::vector<std::string>{"WARN encoder service ServiceState::Started update_session_info fired"});
        // The meter lists its budget in the new record at once.
        EXPECT_EQ(next->read()->atomic_metered_throughput(sorvik_services_shared::Channel::Video), 716'800u);
      } else {
        EXPECT_EQ(lines, std::vector<std::string>{"WARN Video service failed to update session because it is an "
                                                  "unexpected state: ServiceState::Idle"});
        // Idle keeps no reference; the test's own is the only one left.
        EXPECT_EQ(next.use_count(), 1);
      }
    }
    if (r.service) r.stop();
  }
}

// --- the coordinator's full channel while the start event waits ---

TEST(VideoPipelineStart, AFullCoordinatorChannelHoldsTheStartedEventButNotTheCoordinatorsCalls) {
  Running r;
  r.start();
  // Filled before the pipeline starts, so the Started event finds no room.
  r.fill_coordinator();
  // begin_pipeline() and not start_pipeline(), which would wait for an event that cannot arrive
  // yet. The state still becomes Started, so the change of state does not depend on the event
  // being delivered.
  r.begin_pipeline();
  // Needs the state, so it can return only if the sender waiting for room does not hold the lock.
  // Otherwise a coordinator making this call could never get round to draining its channel.
  completes("update_network_quality", [&] { r.service->update_network_quality(quality()); });
  // The coordinator drains its channel: the Started event follows the fillers.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(r.events.try_recv().has_value());
  // The ten fillers are out, so the waiting event gets its place and must arrive without another
  // start message.
  auto started = r.events.recv_timeout(20s);
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(started_of(*started).has_value());
  completes("stop", [&] { r.stop(); });
}

TEST(VideoPipelineStart, AStopWhileTheStartedEventWaitsForRoomCompletes) {
  LogCapture logs(Level::Info);
  Running r;
  r.start();
  r.fill_coordinator();
  r.begin_pipeline();
  // Nobody drains the channel here, so the stop has to make the waiting Started event give up;
  // waiting for its delivery would never end.
  completes("stop", [&] { r.stop(); });
  EXPECT_EQ(logs.count_starting(kVideoTarget, "ERROR Error informing of start event: "), 1u);
  EXPECT_EQ(logs.count_starting(kVideoTarget, "ERROR Error informing Stopped event: sending on a full channel"), 1u);
  // The ten fillers alone: neither the Started nor the Stopped event got in, in line with the two
  // error lines above.
  EXPECT_EQ(r.pending_events(), 10u);
  EXPECT_TRUE(wait_until([&] { return r.built.alive() == 0; }));
}

}  // namespace
