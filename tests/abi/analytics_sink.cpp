/*
 * Records what the analytics client posts, so that a C program can wait for it and read it. The
 * server's handler appends each request under the mutex and wakes sink_wait, and the readers take
 * the same mutex. sink_start must come first, because waiting and reading use the sink it creates.
 */
#include "analytics_sink.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "tessa_http/tests/local_server.h"

namespace {

struct Batch {
  std::string body, authorization;
};

struct Sink {
  tessa_http::testing::LocalServer server;
  std::string base_url;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Batch> batches;  // stable addresses for the texts handed out
};

std::unique_ptr<Sink> sink;

}  // namespace

extern "C" {

const char* sink_start(void) {
  sink = std::make_unique<Sink>();
  sink->server.server().Post("/v1/batch", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(sink->mutex);
    sink->batches.push_back({req.body, req.get_header_value("Authorization")});
    res.status = 200;
    sink->changed.notify_all();
  });
  // The route is registered before the server starts, so no early post can miss it.
  sink->server.start();
  sink->base_url = sink->server.base_url();
  return sink->base_url.c_str();
}

void sink_stop(void) { sink.reset(); }

size_t sink_wait(size_t n, int timeout_ms) {
  std::unique_lock lock(sink->mutex);
  // The condition is tested before sleeping and after each wake, so batches that came earlier
  // count. On time-out the smaller number is returned.
  sink->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return sink->batches.size() >= n; });
  return sink->batches.size();
}

const char* sink_body(size_t i) {
  std::lock_guard lock(sink->mutex);
  // The pointer outlives the lock because batches are only appended, never changed or removed.
  return i < sink->batches.size() ? sink->batches[i].body.c_str() : nullptr;
}

const char* sink_authorization(size_t i) {
  std::lock_guard lock(sink->mutex);
  return i < sink->batches.size() ? sink->batches[i].authorization.c_str() : nullptr;
}

}  // extern "C"
