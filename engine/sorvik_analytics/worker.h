// The worker of the analytics client: the commands it receives, the poster that sends a batch,
// and `Worker`, the worker's logic as a plain object fed commands and idle time-outs, so that it
// runs without thread or clock in tests. `worker_main` is the thread body around it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik_analytics/batcher.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/json/value.h"
#include "tessa_http/client.h"

namespace sorvik_analytics {

inline constexpr std::string_view kTarget = "sorvik_analytics";
inline constexpr std::chrono::seconds kIdleTimeout{30};

namespace command {
struct Track {
  std::string event;
  sorvik_utils::json::Value properties;
};
struct Identify {
  std::string user_id;
};
struct Flush {};
struct Shutdown {};
}  // namespace command
using Command = std::variant<command::Track, command::Identify, command::Flush, command::Shutdown>;

// Sends one batch request body; the failure's text for the log line.
class BatchPoster {
 public:
  virtual ~BatchPoster() = default;
  virtual std::expected<void, std::string> post(std::string_view body, std::string_view write_key) = 0;
};

// POST to the base URL followed by "/v1/batch", a new client per batch. The write key goes only
// into the Authorization header; the client refuses plain http beyond loopback, so the key never
// travels in clear to another machine.
class HttpBatchPoster final : public BatchPoster {
 public:
  HttpBatchPoster(std::string base_url, tessa_http::Options options)
      : url_(std::move(base_url) + "/v1/batch"), options_(std::move(options)) {}
  std::expected<void, std::string> post(std::string_view body, std::string_view write_key) override;

 private:
  std::string url_;
  tessa_http::Options options_;
};

// "Basic " and the base64 of the write key followed by ":".
std::string authorization(std::string_view write_key);

// Sends and empties the batch; nothing when it is empty. A null poster (no endpoint) drops it.
void flush_batcher(Batcher& batch, std::string_view write_key, BatchPoster* poster);

class Worker {
 public:
  // `poster` may be null (batches are dropped) and must outlive the worker.
  Worker(std::string write_key, std::string anonymous_id, std::shared_ptr<const sorvik_utils::json::Value> context,
         BatchPoster* poster);

  // Handles one command at `now` (the time stamped on a new message). False once the worker ends.
  bool handle(Command command, UtcTimestamp now);
  // No command for the idle time-out: the batch is sent.
  void on_idle();
  // The channel lost its last sender: the worker ends without sending.
  void on_disconnected();

  const Batcher& batch() const { return batch_; }

 private:
  Message message(Message::Type type) const;

  std::string write_key_;
  std::string anonymous_id_;
  std::shared_ptr<const sorvik_utils::json::Value> context_;
  BatchPoster* poster_;
  std::optional<std::string> user_id_;
  Batcher batch_;
};

// The thread body: logs its start, then feeds `worker` until it ends, waiting at most `idle` for
// each command.
void worker_main(Worker& worker, sorvik_utils::channel::Receiver<Command> commands,
                 std::chrono::milliseconds idle = kIdleTimeout);

}  // namespace sorvik_analytics
