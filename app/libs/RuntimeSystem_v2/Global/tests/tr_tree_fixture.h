// A whole state tree over a real in-memory store: the root with the manual main queue and a log
// recorder, plus the raw store reads the tests compare against and a listing of every node.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_info_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_profile_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_battery_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_drawing_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_orivane_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_pressure_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_recent_app_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_screen_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_user_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_video_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace app::runtime_system::tree_test {

// One node of a tree with its class name and key table.
struct ListedNode {
  std::string_view className;
  const QXCoreStateSystem* node;
  std::span<const TRKeyRow> rows;
};

template <typename Node>
void listNode(std::vector<ListedNode>& out, const std::shared_ptr<Node>& node) {
  if (node) out.push_back({Node::kClassName, node.get(), Node::kKeyRows});
}

// Every node of the tree, children after their parents.
inline std::vector<ListedNode> allNodes(const TRGlobal& root) {
  std::vector<ListedNode> out;
  listNode(out, root.appInfo());
  listNode(out, root.battery());
  listNode(out, root.connectivity());
  listNode(out, root.drawing());
  listNode(out, root.drawing()->pressure());
  listNode(out, root.keyboard());
  listNode(out, root.vexa());
  listNode(out, root.screen());
  listNode(out, root.orivane());
  listNode(out, root.user());
  listNode(out, root.video());
  listNode(out, root.workspace());
  listNode(out, root.workspace()->recentApps());
  listNode(out, root.workspace()->appProfileRepository());
  return out;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(part) != std::string::npos; });
}

inline std::size_t countOf(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(part) != std::string::npos; }));
}

struct TreeOptions {
  bool drawingEdition = true;
  std::string appName = "TessaronDrennor";
  TRInternalUsers internalUsers;
};

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { makeTree({}); }
  void TearDown() override {
    root.reset();
    queue->drain();
  }

  void makeTree(const TreeOptions& options) {
    root.reset();
    sorvik_runtime_handle* handle = nullptr;
    ASSERT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
    root = TRGlobal::initWithState(
        handle, {queue, log.sink(), options.drawingEdition, options.appName, options.internalUsers});
    queue->drain();
  }

  sorvik_runtime_handle* store() const { return root->core()->runtime(); }

  // The stored JSON text of a keypath, or none when the store refuses.
  std::optional<std::string> storedJSON(const std::string& keypath) const {
    char* text = nullptr;
    const SorvikResult result = sorvik_runtime_get_json(store(), keypath.c_str(), &text);
    sorvik_string_free(result.msg);
    if (result.code != SorvikResultSuccess || text == nullptr) return std::nullopt;
    std::string out(text);
    sorvik_string_free(text);
    return out;
  }

  void setJSON(const std::string& keypath, const std::string& json) {
    const SorvikResult result = sorvik_runtime_set_json(store(), keypath.c_str(), json.c_str());
    sorvik_string_free(result.msg);
    ASSERT_EQ(result.code, SorvikResultSuccess) << keypath << " " << json;
  }

  // Drains the main queue until `done` holds, for changes that come from the subscriber thread.
  template <typename Done>
  bool drainUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      queue->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log;
  std::shared_ptr<TRGlobal> root;
};

}  // namespace app::runtime_system::tree_test
