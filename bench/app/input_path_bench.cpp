// "InputPath": one pen-drag record put on a session's input queue, read with
// sorvik_conn_data_ffi_input_receiver_recv as the host's input thread reads it, handed over on
// the (manual) main queue as the host hands it to its delegate, rendered by the front and its pen
// unit, posted through XTest and made sure of with XSync. "BareXTest" is the baseline on the same
// display in the same run: XTestFakeMotionEvent and XSync. The ratio InputPath / BareXTest is what
// the path costs on top of the post itself.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"
#include "interleaved_repetitions.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik/conn_data.h"
#include "sorvik_ffi/server/conn_data.h"
#include "sorvik_ffi/shared/tests/session_fixture.h"
#include "sorvik_services/shared/event/event.h"
// Last: Xlib's macros (Bool, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace er = app::event_rendering;
namespace cg = platform::coregraphics;
namespace ev = sorvik_services_shared::event;

Display* gDisplay = nullptr;

bool ok(SorvikResult result) { return sorvik_ffi_core::testing::take(result).code == SorvikResultSuccess; }

// The XTest part of a post, synchronised: pointer motion, and button 1 for downs and ups.
class SyncedXTestPoster final : public cg::EventPoster {
 public:
  std::expected<void, cg::PostError> post(const cg::PostedEvent& event) override {
    const auto* c = std::get_if<cg::PostedCGEvent>(&event);
    if (!c) return {};
    XTestFakeMotionEvent(gDisplay, DefaultScreen(gDisplay), static_cast<int>(c->x), static_cast<int>(c->y), CurrentTime);
    if (c->kind == cg::MouseEventKind::LeftMouseDown || c->kind == cg::MouseEventKind::LeftMouseUp)
      XTestFakeButtonEvent(gDisplay, 1, c->kind == cg::MouseEventKind::LeftMouseDown, CurrentTime);
    XSync(gDisplay, False);
    return {};
  }
};

ev::Event dragRecord(std::uint32_t number, float x) {
  ev::Event record(number, ev::EventType::PenDraggedType);
  record.set_location({{x, 0.0f}, 0, {}, 0.0f});
  record.set_stylus({0.5f, {0.3f, -0.2f}, 1, 0, 0, 0});
  return record;
}

void InputPath(benchmark::State& state) {
  // The session's input queue as the server manager hands it over.
  auto queues = sorvik_ffi_shared::testing::SessionQueues::make();
  auto [inputTx, inputRx] = sorvik_utils::channel::bounded<ev::Event>(64);
  auto quality = sorvik_net::connectivity::NetworkQuality::default_network_quality_lock(
      sorvik_net::connectivity::ResolvedAdapterType::WiFi);
  sorvik_server::ConnectionData source{std::move(queues.set->senders), std::move(queues.set->receivers), quality,
                                       std::move(queues.set->external_socket),
                                       std::move(queues.set->external_socket_collection), std::move(inputRx)};
  sorvik_conn_data_t* data = sorvik_ffi_server::conn_data::make(std::move(source));
  sorvik_conn_data_ffi_input_receiver_t* receiver = nullptr;
  if (!ok(sorvik_conn_data_get_ffi_input_receiver(data, &receiver))) {
    state.SkipWithError("no input receiver");
    return;
  }

  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto poster = std::make_shared<SyncedXTestPoster>();
  const framework::foundation::QXLogSink quiet = [](auto, auto, int, const std::string&) {};
  er::QXMacEventTap tap(poster, quiet);
  auto selection = app::screen_manager_ui::QXScreenSelection::defaultSelection();
  er::QXOrivaneEventRenderingEnvironment environment;
  environment.mainQueue = queue;
  environment.userDefaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  environment.currentSelection = [&] { return selection; };
  environment.configForIdentifier = [](const auto&) { return er::QXRenderingConfig(); };
  environment.sink = quiet;
  environment.makers = {{er::QXRenderUnitKind::pen, [&](er::QXOrivaneEventRenderUnit::Selection s) {
                           er::QXPointerPosting posting{
                               &tap, [] { return std::uint64_t{0}; },
                               {[&] { return queue->clock()->now(); }, [&](platform::dispatch::Duration d) { queue->advance(d); }},
                               [] { return static_cast<const er::QXFrontmostApp*>(nullptr); }};
                           auto unit = std::make_shared<er::QXPenUnit>(
                               er::QXPenUnitEnvironment{posting, queue, environment.userDefaults, [] { return false; },
                                                        [](bool) {}, [&] { return selection; }},
                               quiet);
                           unit->setScreenSelection(s);
                           return er::QXOrivaneEventRenderUnit::Ptr(unit);
                         }}};
  er::QXOrivaneEventRendering front(std::move(environment));
  front.start();

  std::uint32_t number = 1;
  for (auto _ : state) {
    (void)inputTx.send(dragRecord(number, static_cast<float>(number % 100) / 200.0f));
    ++number;
    std::shared_ptr<std::uint8_t[]> record(new std::uint8_t[SORVIK_INPUT_EVENT_SIZE]);
    if (!ok(sorvik_conn_data_ffi_input_receiver_recv(receiver, record.get()))) {
      state.SkipWithError("the input queue ended");
      break;
    }
    queue->post([&front, record] { front.renderEvent(record.get()); });
    queue->drain();
  }
  ok(sorvik_conn_data_ffi_input_receiver_free(receiver));
  ok(sorvik_conn_data_free(data));
}

void BareXTest(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    XTestFakeMotionEvent(gDisplay, DefaultScreen(gDisplay), 100 + (i++ % 100), 200, CurrentTime);
    XSync(gDisplay, False);
  }
}

BENCHMARK(InputPath);
BENCHMARK(BareXTest);

}  // namespace

int main(int argc, char** argv) {
  platform::coregraphics::PrivateXvfb xvfb("1280x800x24");
  if (xvfb.name().empty()) return 1;
  ::setenv("DISPLAY", xvfb.name().c_str(), 1);
  gDisplay = XOpenDisplay(nullptr);
  if (!gDisplay) return 1;
  const int code = run_interleaved(argc, argv, 5);
  XCloseDisplay(gDisplay);
  return code;
}
