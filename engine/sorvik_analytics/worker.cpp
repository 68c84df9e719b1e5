/*
 * Turns commands into analytics messages, gathers them in a batch and posts the batch as one JSON
 * body. worker_main takes a command from the channel and passes it with the current time to
 * Worker::handle, which queues a message or flushes. A batch goes out when a message finds no
 * room, on Flush or Shutdown, and when no command arrives for the idle time. The worker's state
 * has no lock, so its calls must come from one thread at a time.
 */
#include "sorvik_analytics/worker.h"

#include <cstdint>
#include <span>

#include "sorvik_utils/log.h"
#include "tessa_peer_identity/base64.h"

namespace sorvik_analytics {

namespace log = sorvik_utils::log;

std::string authorization(std::string_view write_key) {
  const std::string user = std::string(write_key) + ":";
  return "Basic " + tessa_peer_identity::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(user.data()), user.size()));
}

std::expected<void, std::string> HttpBatchPoster::post(std::string_view body, std::string_view write_key) {
  const std::string auth = authorization(write_key);
  const tessa_http::Header headers[] = {{"Authorization", auth}, {"Content-Type", "application/json"}};
  auto sent = tessa_http::Client(options_).post(url_, headers, body);
  if (!sent) return std::unexpected(sent.error().text);
  return {};
}

void flush_batcher(Batcher& batch, std::string_view write_key, BatchPoster* poster) {
  // Taken out before the poster is looked at, so a null poster still empties the batch, and a
  // failed post does not put the messages back.
  auto body = batch.take_body();
  if (!body || poster == nullptr) return;
  if (auto sent = poster->post(*body, write_key); !sent) {
    log::warn(kTarget, "Failed to send analytics batch: {}", sent.error());
  } else {
    log::debug(kTarget, "Analytics batch sent");
  }
}

Worker::Worker(std::string write_key, std::string anonymous_id, std::shared_ptr<const sorvik_utils::json::Value> context,
               BatchPoster* poster)
    : write_key_(std::move(write_key)), anonymous_id_(std::move(anonymous_id)), context_(std::move(context)), poster_(poster) {}

Message Worker::message(Message::Type type) const {
  Message m;
  m.type = type;
  m.user_id = user_id_;
  m.anonymous_id = anonymous_id_;
  m.context = context_;
  return m;
}

bool Worker::handle(Command command, UtcTimestamp now) {
  if (auto* track = std::get_if<command::Track>(&command)) {
    Message m = message(Message::Type::Track);
    // Copied, not moved, because the log lines below still read the name.
    m.event = track->event;
    m.properties = std::move(track->properties);
    auto pushed = batch_.push(std::move(m), now);
    if (pushed && *pushed) {
      flush_batcher(batch_, write_key_, poster_);
      // The message that found no room goes into the emptied batch; its new result replaces the
      // old one, so the log lines below cover both paths.
      pushed = batch_.push(std::move(**pushed), now);
    }
    if (!pushed) log::warn(kTarget, "Failed to push analytics event '{}': {}", track->event, pushed.error());
    else if (!*pushed) log::debug(kTarget, "Analytics event queued: {}", track->event);
    return true;
  }
  if (auto* identify = std::get_if<command::Identify>(&command)) {
    // Set before message() runs, so the identify message itself carries the new user id.
    user_id_ = identify->user_id;
    Message m = message(Message::Type::Identify);
    m.properties = sorvik_utils::json::Object{};
    auto pushed = batch_.push(std::move(m), now);
    if (pushed && *pushed) {
      flush_batcher(batch_, write_key_, poster_);
      (void)batch_.push(std::move(**pushed), now);
    } else if (!pushed) {
      log::warn(kTarget, "Failed to push analytics identify: {}", pushed.error());
    }
    return true;
  }
  flush_batcher(batch_, write_key_, poster_);
  if (std::holds_alternative<command::Shutdown>(command)) {
    log::info(kTarget, "Analytics worker shutting down");
    return false;
  }
  return true;
}

void Worker::on_idle() { flush_batcher(batch_, write_key_, poster_); }

void Worker::on_disconnected() { log::warn(kTarget, "Analytics channel disconnected, worker exiting"); }

void worker_main(Worker& worker, sorvik_utils::channel::Receiver<Command> commands, std::chrono::milliseconds idle) {
  log::info(kTarget, "Analytics worker started");
  while (true) {
    // The wait starts anew after each command, so an idle flush counts from the last command, not
    // from the oldest message held.
    auto next = commands.recv_timeout(idle);
    if (!next) {
      if (next.error() == sorvik_utils::channel::RecvTimeoutError::Timeout) {
        worker.on_idle();
        continue;
      }
      worker.on_disconnected();
      return;
    }
    // Read after the receive, so a message bears the time it is handled, not the time it entered
    // the channel.
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    if (!worker.handle(std::move(*next), now)) return;
  }
}

}  // namespace sorvik_analytics
