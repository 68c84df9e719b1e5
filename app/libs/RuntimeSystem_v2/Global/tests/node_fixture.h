// Fixture nodes over a real in-memory state tree: one small node class per prefix, each key row on
// a real key of the tree, and the manual main queue that carries the store's changes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace app::runtime_system::test_support {

using framework::foundation::CGPoint;
using framework::foundation::CGRect;
using framework::foundation::CGSize;

// An entity that keeps the JSON it was read from.
class FixtureCurve final : public framework::runtime::QXCoreJSONProperty {
 public:
  explicit FixtureCurve(sorvik_utils::json::Value json) : json_(std::move(json)) {}
  sorvik_utils::json::Value coreJSONObject() const override { return json_; }
  sorvik_utils::json::Value json_;
};

// Each row gives the getter name, the setter suffix and the C++ type. The getter name is also the
// key, so selectedScreenIndex lands on screen.selected_screen_index.
#define FIXTURE_SCREEN_KEYS(K) K(selectedScreenIndex, SelectedScreenIndex, std::int32_t)
// The same stored key declared 64 bits wide, to show what happens to the upper half on a write and
// to the sign on a read.
#define FIXTURE_SCREEN_WIDE_KEYS(K) K(selectedScreenIndex, SelectedScreenIndex, std::int64_t)
#define FIXTURE_CONNECTIVITY_KEYS(K)          \
  K(officeMode, OfficeMode, bool)             \
  K(tcpPort, TcpPort, std::uint32_t)          \
  K(p2pConnectivityEnabled, P2pConnectivityEnabled, bool)
// The same port read as 8 bits: a stored 300 comes back as 44.
#define FIXTURE_CONNECTIVITY_NARROW_KEYS(K) K(tcpPort, TcpPort, std::uint8_t)
#define FIXTURE_USER_KEYS(K) K(name, Name, std::string)
#define FIXTURE_ORIVANE_KEYS(K)         \
  K(selectedFrame, SelectedFrame, CGRect) \
  K(clientSize, ClientSize, CGSize)
// A point has no matching store type, so reading this key logs and yields a zero point.
#define FIXTURE_WORKSPACE_KEYS(K) K(ringCenterPoint, RingCenterPoint, CGPoint)
// maxRefreshRate is declared double although the tests reach the stored value with the f32 calls;
// the mismatch is what the failure test needs. setupProgress starts with "set" and must still be
// read as a plain key.
#define FIXTURE_VEXA_KEYS(K)                \
  K(setupProgress, SetupProgress, float)    \
  K(maxRefreshRate, MaxRefreshRate, double)
#define FIXTURE_PRESSURE_KEYS(K)                 \
  K(smoothingFactor, SmoothingFactor, float)     \
  K(customPressureCurve, CustomPressureCurve, std::shared_ptr<FixtureCurve>)
// Keys the tree does not have, for the failure lines.
#define FIXTURE_MISSING_KEYS(K)                                   \
  K(noSuchCurve, NoSuchCurve, std::shared_ptr<FixtureCurve>)      \
  K(noSuchFlag, NoSuchFlag, bool)
#define FIXTURE_DRAWING_KEYS(K) K(strokePreviewEnabled, StrokePreviewEnabled, bool)

// Defines a node class with a fixed prefix whose accessors come from the key table. The
// constructor takes the core and options, the two arguments that node() passes, so each class made
// here works with that helper.
#define FIXTURE_NODE(Class, prefixText, TABLE)                                                               \
  class Class final : public QXCoreStateSystem {                                                              \
   public:                                                                                                    \
    Class(std::shared_ptr<QXCoreStateSync> core, QXCoreStateSystemOptions options)                            \
        : QXCoreStateSystem(std::move(core), prefixText, std::move(options)) {}                               \
    QX_STATE_SYSTEM_KEYS(TABLE)                                                                               \
  };

// Some classes share a prefix on purpose, so that one stored key can be viewed through two C++
// types, or an existing branch can be asked for keys it does not have.
FIXTURE_NODE(ScreenNode, "screen", FIXTURE_SCREEN_KEYS)
FIXTURE_NODE(ScreenWideNode, "screen", FIXTURE_SCREEN_WIDE_KEYS)
FIXTURE_NODE(ConnectivityNode, "connectivity", FIXTURE_CONNECTIVITY_KEYS)
FIXTURE_NODE(ConnectivityNarrowNode, "connectivity", FIXTURE_CONNECTIVITY_NARROW_KEYS)
FIXTURE_NODE(UserNode, "user", FIXTURE_USER_KEYS)
FIXTURE_NODE(OrivaneNode, "orivane", FIXTURE_ORIVANE_KEYS)
FIXTURE_NODE(WorkspaceNode, "workspace", FIXTURE_WORKSPACE_KEYS)
FIXTURE_NODE(VexaNode, "vexa", FIXTURE_VEXA_KEYS)
FIXTURE_NODE(PressureNode, "drawing.pressure", FIXTURE_PRESSURE_KEYS)
FIXTURE_NODE(DrawingNode, "drawing", FIXTURE_DRAWING_KEYS)
FIXTURE_NODE(MissingNode, "drawing.pressure", FIXTURE_MISSING_KEYS)

class NodeTest : public ::testing::Test {
 protected:
  // Each test gets its own state, so values written by one test do not reach the next. A failed
  // assertion here returns before core is set, and gtest then skips the test body.
  void SetUp() override {
    sorvik_runtime_handle* handle = nullptr;
    ASSERT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
    // The core and the nodes share this queue and this log, so one drain serves both and one
    // recorder holds the lines of both.
    core = framework::runtime::QXCoreStateSync::initWithState(handle, {queue, log.sink(), {}});
  }
  void TearDown() override {
    // The fixture gives up its core first and then runs what is still queued, so that blocks
    // posted up to that point do not stay behind in the queue.
    core.reset();
    queue->drain();
  }

  template <typename Node>
  std::shared_ptr<Node> node() {
    // Each call makes a new node object over the same core. Two nodes of one prefix therefore see
    // the same stored values but keep separate observers.
    return std::make_shared<Node>(core, QXCoreStateSystemOptions{queue, log.sink()});
  }

  // Drains the main queue until `done` holds, for changes that come from the subscriber thread.
  template <typename Done>
  bool drainUntil(Done done) {
    // The time limit turns a change that never arrives into a false result instead of a hang, so
    // callers wrap the call in ASSERT_TRUE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the first drain, so one that already holds returns without
    // running anything.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      queue->drain();
      // Gives the subscriber thread time to post the next change.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Declared before core, so the queue and the log are destroyed after it.
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log;
  std::shared_ptr<framework::runtime::QXCoreStateSync> core;
};

}  // namespace app::runtime_system::test_support
