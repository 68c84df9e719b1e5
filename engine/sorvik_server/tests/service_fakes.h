// Session services that record what the server state asks of them, for the state and loop tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sorvik_services/shared/service.h"

namespace sorvik_server::testing {

namespace svc = sorvik_services_shared;

// The calls every fake service of one test makes, in order ("start A", "stop B", ...).
struct CallLog {
  // One log is shared by the fakes of a test, so the order of entries also shows the order between
  // services. The lock allows calls from several threads.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Both failures happen after the call has been logged, so a refused start or stop still shows up
// as an attempt.
struct FakeBehaviour {
  bool fail_start = false;
  bool fail_stop = false;
};

class FakeRunning final : public svc::DynamicOnceService {
 public:
  FakeRunning(std::string name, FakeBehaviour b, std::shared_ptr<CallLog> log)
      : name_(std::move(name)), b_(b), log_(std::move(log)) {}
  void update_network_quality(svc::NetworkQualityLock) override { log_->add("quality " + name_); }
  // Callable only on an rvalue, since stopping uses the service up.
  std::expected<void, svc::ServiceError> stop() && override {
    log_->add("stop " + name_);
    if (b_.fail_stop) return std::unexpected(svc::ServiceError{"refused"});
    return {};
  }

 private:
  std::string name_;
  FakeBehaviour b_;
  std::shared_ptr<CallLog> log_;
};

class FakeConfigured final : public svc::IsolatedConfiguredService {
 public:
  FakeConfigured(std::string name, FakeBehaviour b, std::shared_ptr<CallLog> log)
      : name_(std::move(name)), b_(b), log_(std::move(log)) {}
  // Runs before start() and keeps the session's shared flag, the same object the server state
  // looks at to see whether a service has ended.
  void will_start(const svc::SessionReadyState& ready) override {
    flag_ = ready.flag;
    log_->add("will_start " + name_);
  }
  std::expected<std::unique_ptr<svc::DynamicOnceService>, svc::ServiceError> start(svc::SessionSenders) && override {
    log_->add("start " + name_);
    // A refused start creates no FakeRunning, so no "stop" or "quality" entry can follow for this
    // service in that session.
    if (b_.fail_start) return std::unexpected(svc::ServiceError{"no"});
    return std::make_unique<FakeRunning>(name_, b_, log_);
  }
  std::shared_ptr<std::atomic<bool>> flag_;

 private:
  std::string name_;
  FakeBehaviour b_;
  std::shared_ptr<CallLog> log_;
};

// Builds one fake per session; keeps the terminated flag of the last one so that a test can raise it.
class FakeBuilder final : public svc::DynamicIsolatedServiceBuilder {
 public:
  FakeBuilder(std::string name, FakeBehaviour b, std::shared_ptr<CallLog> log,
              std::shared_ptr<std::shared_ptr<std::atomic<bool>>> last_flag = nullptr)
      : name_(std::move(name)), b_(b), log_(std::move(log)), last_flag_(std::move(last_flag)) {}
  // Gives out copies of the name and behaviour and shares the log, so one builder can serve
  // several sessions. The local wrapper forwards to the fake and adds only the publishing of the
  // flag.
  std::unique_ptr<svc::IsolatedConfiguredService> build() const override {
    class Recording final : public svc::IsolatedConfiguredService {
     public:
      Recording(FakeConfigured inner, std::shared_ptr<std::shared_ptr<std::atomic<bool>>> last)
          : inner_(std::move(inner)), last_(std::move(last)) {}
      void will_start(const svc::SessionReadyState& ready) override {
        inner_.will_start(ready);
        // The outer pointer is a cell shared with the test, and the inner one is replaced here.
        // With several services or sessions the latest will_start wins, and before the first one
        // the cell holds null.
        if (last_) *last_ = ready.flag;
      }
      std::expected<std::unique_ptr<svc::DynamicOnceService>, svc::ServiceError> start(
          svc::SessionSenders senders) && override {
        return std::move(inner_).start(std::move(senders));
      }

     private:
      FakeConfigured inner_;
      std::shared_ptr<std::shared_ptr<std::atomic<bool>>> last_;
    };
    return std::make_unique<Recording>(FakeConfigured(name_, b_, log_), last_flag_);
  }

 private:
  std::string name_;
  FakeBehaviour b_;
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<std::shared_ptr<std::atomic<bool>>> last_flag_;
};

struct NamedFake {
  // Only a view: the text must outlive this entry, as a string literal does. The builder receives
  // its own copy.
  std::string_view name;
  FakeBehaviour behaviour;
};

inline svc::ServiceLists isolated_fakes(const std::vector<NamedFake>& fakes, std::shared_ptr<CallLog> log,
                                        std::shared_ptr<std::shared_ptr<std::atomic<bool>>> last_flag = nullptr) {
  svc::ServiceLists lists;
  // Keeps the order given, which is what lets tests expect "start A" before "start B".
  for (const auto& f : fakes) {
    lists.isolated.push_back({f.name, std::make_unique<FakeBuilder>(std::string(f.name), f.behaviour, log, last_flag)});
  }
  return lists;
}

}  // namespace sorvik_server::testing
