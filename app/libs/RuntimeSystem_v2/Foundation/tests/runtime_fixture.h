// The tests' setting for the older runtime: a manual main queue as the callback queue, the log
// lines recorded, and an observer that counts what it is told and on which thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_runtime_object.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::runtime_system::testing {

inline constexpr QXRuntimePropertyTruth kServer = QXRuntimePropertyTruthServer;

class RecordingObserver final : public QXRuntimeObjectObserver {
 public:
  void runtimeObjectDidChange(QXRuntimeObject& object) override {
    std::lock_guard held(lock_);
    told_.push_back(&object);
    threads_.push_back(std::this_thread::get_id());
  }
  std::size_t count() const {
    std::lock_guard held(lock_);
    return told_.size();
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard held(lock_);
    return threads_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<const QXRuntimeObject*> told_;
  std::vector<std::thread::id> threads_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QXRuntimeObject::setObserverCallbackQueue(queue_);
    QXRuntimeObject::setLogSink(log_.sink());
  }
  void TearDown() override {
    queue_->drain();
    QXRuntimeObject::setLogSink({});
  }

  // An observer of the object, counting from now.
  std::shared_ptr<RecordingObserver> observe(QXRuntimeObject& object) {
    queue_->drain();
    auto observer = std::make_shared<RecordingObserver>();
    object.addObserver(observer);
    return observer;
  }
  bool logged(const std::string& message) const { return log_.count(message) > 0; }
  // Whether a line holds the text.
  bool loggedContaining(const std::string& text) const {
    for (const auto& line : log_.messages()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log_;
};

}  // namespace app::runtime_system::testing
