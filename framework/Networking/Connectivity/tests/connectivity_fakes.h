// Fakes of the engine exports the connectivity objects call, and a capture of their log lines.
// Handles are heap objects that the fake release functions delete, so that AddressSanitizer sees
// a handle used after its release. Receivers play scripted batches and block while none is
// scripted; end() makes them answer -1000 once their script is empty, as a finished session does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/qx_session_functions.h"

namespace connectivity_fakes {

using framework::foundation::QXLogLevel;

struct LogLine {
  QXLogLevel level;
  std::string message;
};

// Collects every connectivity log line while it lives; one at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::size_t count(const std::string& message) const;
  // Waits up to two seconds for `message` to have been logged `times` times.
  bool waitFor(const std::string& message, std::size_t times = 1) const;
};

struct FakeMessage {
  std::uint8_t channel = 0;
  std::uint8_t type = 0;
  std::string payload;
};

// One answer of a receiver: a batch (messages or loss reports), or a failure code.
struct Step {
  std::int32_t code = 0;
  std::vector<FakeMessage> messages;
  std::vector<std::uint64_t> lost;
};

struct Handle {
  std::string name;
  // Receivers only.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Step> script;
  bool ended = false;
  int calls = 0;
};

struct Sent {
  std::string sender;
  bool dgram = false;
  std::uint8_t channel = 0, type = 0;
  std::uint32_t id = 0;
  std::string payload;
  bool operator==(const Sent&) const = default;
};

// The fake engine of one test; its functions() reach it while it lives. One at a time.
class FakeEngine {
 public:
  FakeEngine();
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  framework::networking::connectivity::QXSessionFunctions functions() const;

  template <typename T>
  T* make(const std::string& name) {
    auto* handle = new Handle;
    handle->name = name;
    std::lock_guard guard(lock);
    live_.insert(handle);
    return reinterpret_cast<T*>(handle);
  }
  static Handle& of(const void* handle) { return *reinterpret_cast<Handle*>(const_cast<void*>(handle)); }
  void script(const void* receiver, Step step);
  // Ends a receiver's script; nothing for one the host has released already.
  void end(const void* receiver);
  // Waits up to two seconds for a receiver's thread to wait in it with its script used up.
  bool waitBlocked(const void* receiver);

  // Names of released handles, in order.
  std::vector<std::string> released() const;
  bool waitReleased(const std::string& name) const;
  std::vector<Sent> sent() const;
  std::size_t messagesFreed() const;
  // Sends and quality reads on a handle already released (or never made).
  std::size_t usesAfterRelease() const;

  // The next sends' (or quality reads') result code and message.
  std::int32_t sendCode = 0;
  std::optional<std::string> sendMessage;
  std::int32_t qualityCode = 0;
  std::optional<sorvik_network_quality_t> quality;
  // The link's send side as the engine answers it (all zeros: not a stream link) and the
  // delivery-rate estimates the next take moves out.
  sorvik_send_backlog_t sendBacklog{};
  std::vector<double> deliveryRates;

  // Internal to the fakes.
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<std::string> released_;
  std::unordered_set<const void*> live_;  // handles made and not yet released
  std::vector<Sent> sent_;
  std::size_t messagesFreed_ = 0;
  std::size_t usesAfterRelease_ = 0;
};

// A message buffer's bytes as text.
std::string text_of(const framework::networking::data::QXReadData& data);

}  // namespace connectivity_fakes
