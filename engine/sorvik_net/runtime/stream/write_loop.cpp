#include "sorvik_net/runtime/stream/write_loop.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <deque>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_net/runtime/stream/read_loop.h"
#include "sorvik_net/sockets/tcp_delivery.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::stream {

namespace {
constexpr std::string_view kWriteLoopTarget = "sorvik_net::runtime::stream::write_loop";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using io::IoError;
constexpr std::size_t kTakenAtOnce = 64;
// Weight of each taken message in the mean message size the queue's bytes are counted at.
constexpr double kMeanWeight = 1.0 / 32;
// The kernel's deliveries are read at most this often: a write can come every few microseconds.
constexpr auto kKernelReadInterval = std::chrono::milliseconds(4);

// The backlog as the thread can count it without touching the queue's contents: its messages at
// the mean size of those taken lately, the batch taken but not appended, and the buffer.
// tcp_fd: the TCP socket whose kernel's delivery-rate estimates go with the backlog, -1 for none.
class BacklogGauge {
 public:
  BacklogGauge(connectivity::SharedSendBacklog backlog, int tcp_fd) : backlog_(std::move(backlog)), tcp_fd_(tcp_fd) {}
  void taken(std::size_t bytes) {
    mean_ = mean_ == 0 ? static_cast<double>(bytes) : mean_ + kMeanWeight * (static_cast<double>(bytes) - mean_);
  }
  void publish(std::uint64_t written, std::size_t taken_messages, std::size_t unwritten) {
    if (!backlog_) return;
    const auto now = std::chrono::steady_clock::now();
    if (tcp_fd_ >= 0 && (!last_read_ || now - *last_read_ >= kKernelReadInterval)) read_kernel(now);
    const auto taken = static_cast<std::uint64_t>(mean_ * static_cast<double>(taken_messages));
    backlog_->publish(now, written, taken + unwritten, mean_);
  }

 private:
  void read_kernel(std::chrono::steady_clock::time_point now) {
    last_read_ = now;
    const auto delivery = sockets::read_tcp_delivery(tcp_fd_);
    // Not a TCP socket after all, or an older kernel: nothing to read, now or later.
    if (!delivery) {
      tcp_fd_ = -1;
      return;
    }
    // The estimate moves only with an acknowledgement: one read twice is one estimate.
    const bool fresh = delivery->bytes_acked != bytes_acked_;
    bytes_acked_ = delivery->bytes_acked;
    if (fresh && !delivery->app_limited && delivery->rate > 0) {
      backlog_->add_delivery_rate(static_cast<double>(delivery->rate));
    }
  }

  connectivity::SharedSendBacklog backlog_;
  int tcp_fd_;
  double mean_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_read_;
  std::uint64_t bytes_acked_ = 0;
};

protocol::NetworkMessage message_of(SocketSendEvent event) {
  return std::visit(
      [](auto&& e) -> protocol::NetworkMessage {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SocketSendEvent::Message>) {
          return std::move(e.message);
        } else if constexpr (std::is_same_v<E, SocketSendEvent::Stop>) {
          return {};
        } else {
          return std::move(e.message.message);  // the service's message id stays on this side
        }
      },
      std::move(event.value));
}
}  // namespace

BufferedWriter::BufferedWriter(std::unique_ptr<sockets::StreamWriter> writer, std::size_t capacity)
    : writer_(std::move(writer)), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

BufferedWriter::~BufferedWriter() {
  (void)write_buffered();
  writer_->finished();
}

void BufferedWriter::append_buffered(std::size_t bytes) {
  if (runs_.empty() || runs_.back().lent) runs_.emplace_back();
  runs_.back().length += bytes;
  unwritten_ += bytes;
}

void BufferedWriter::append(const protocol::NetworkMessage& message) {
  append_buffered(protocol::write_into(message, buffer_));
}

void BufferedWriter::append(protocol::NetworkMessage&& message) {
  const std::size_t payload = message.message_payload_len();
  if (payload <= STREAM_WRITE_FLUSH_THRESHOLD) return append(message);
  const auto head = protocol::header_bytes(message.header);
  buffer_.insert(buffer_.end(), head.begin(), head.end());
  append_buffered(head.size());
  runs_.push_back(Run{payload, std::move(message)});
  unwritten_ += payload;
}

std::size_t BufferedWriter::gather(std::span<std::span<const std::uint8_t>> pieces, std::size_t limit) const {
  std::size_t count = 0;
  std::size_t at = head_;
  for (const Run& run : runs_) {
    if (count == pieces.size() || limit == 0) break;
    const std::size_t n = std::min(run.length, limit);
    if (run.lent) {
      const auto payload = run.lent->message_payload_slice();
      pieces[count++] = payload.subspan(payload.size() - run.length, n);
    } else {
      pieces[count++] = std::span<const std::uint8_t>(buffer_).subspan(at, n);
      at += run.length;
    }
    limit -= n;
  }
  return count;
}

void BufferedWriter::advance(std::size_t written) {
  written_ += written;
  unwritten_ -= written;
  while (written > 0) {
    Run& run = runs_.front();
    const std::size_t n = std::min(written, run.length);
    if (!run.lent) head_ += n;
    run.length -= n;
    written -= n;
    if (run.length == 0) runs_.pop_front();
  }
  if (progress_) progress_(written_, unwritten_);
}

std::expected<void, IoError> BufferedWriter::write_buffered() {
  constexpr std::size_t kPieces = 16;
  std::array<std::span<const std::uint8_t>, kPieces> pieces;
  std::expected<void, IoError> result;
  // A take without waiting can hand the socket the whole buffer in one call: no wait can then
  // hold the backlog unpublished, which is what limits the blocking writes to a chunk.
  bool try_first = true;
  while (unwritten_ > 0) {
    if (try_first) {
      const std::size_t count = gather(pieces, unwritten_);
      auto n = writer_->try_write_vectored(std::span(pieces).first(count));
      if (!n && n.error().kind != io::ErrorKind::Interrupted) {
        result = std::unexpected(std::move(n.error()));
        break;
      }
      if (n && *n > 0) {
        advance(*n);
        continue;
      }
      try_first = false;
    }
    const std::size_t count = gather(pieces, STREAM_WRITE_CHUNK);
    auto n = writer_->write_vectored(std::span(pieces).first(count));
    if (!n) {
      if (n.error().kind == io::ErrorKind::Interrupted) continue;
      result = std::unexpected(std::move(n.error()));
      break;
    }
    if (*n == 0) {
      result = std::unexpected(IoError::custom(io::ErrorKind::WriteZero, "failed to write whole buffer"));
      break;
    }
    advance(*n);
    try_first = true;
  }
  if (runs_.empty()) {
    buffer_.clear();
  } else {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
  }
  head_ = 0;
  return result;
}

std::expected<void, IoError> BufferedWriter::flush() {
  if (auto r = write_buffered(); !r) return r;
  return writer_->flush();
}

void buf_write(protocol::NetworkMessage message, BufferedWriter& writer) {
  const std::size_t encoded = message.message_payload_len() + protocol::kHeaderLen;
  if (encoded > writer.free_space()) {
    log::error(kWriteLoopTarget, "Stream buffer full -> message dropped.  Something is wrong if we're seeing this.");
    return;
  }
  writer.append(std::move(message));
}

std::optional<TerminationReason> drain(const std::string& name, SocketSendEvent first, const QueuePoll& poll,
                                       BufferedWriter& writer) {
  std::uint8_t empty = 0;
  std::optional<SocketSendEvent> next = std::move(first);
  for (;;) {
    if (!next) {
      auto polled = poll();
      if (polled) {
        next = std::move(*polled);
      } else if (polled.error() == ch::TryRecvError::Empty) {
        if (empty < STREAM_WRITE_EMPTY_COUNT_THRESHOLD) {
          ++empty;
          continue;  // D6 has nothing new to look at
        }
        log::trace(kWriteLoopTarget, "flushing buffer after empty count threshold met: buffer len: {}", writer.len());
        if (auto r = writer.flush(); !r) {
          log::error(kWriteLoopTarget, "buf writer failed to flush after empty count threshold met: {}", r.error().debug());
          return TerminationReason::io_error(std::move(r.error()));
        }
        return std::nullopt;
      } else {
        log::error(kWriteLoopTarget, "Stream receiving/message consumption channel error: {}", "Disconnected");
        return TerminationReason::channel_try_recv_error(std::string(ch::to_string(polled.error())));
      }
    }
    SocketSendEvent event = std::move(*next);
    next.reset();
    if (event.is_stop()) {
      log::info(kWriteLoopTarget, "{} Socket recv Stop issued, exiting thread", name);
      return TerminationReason::stopped();
    }
    buf_write(message_of(std::move(event)), writer);
    if (writer.len() > STREAM_WRITE_FLUSH_THRESHOLD) {
      if (auto r = writer.flush(); !r) {
        log::error(kWriteLoopTarget, "buf writer failed to flush after STREAM_WRITE_FLUSH_THRESHOLD met: {}, buffer len: {}",
                   r.error().debug(), writer.len());
        return TerminationReason::io_error(std::move(r.error()));
      }
    }
  }
}

void start_writeloop(WriteLoopParams p) {
  log::info(kWriteLoopTarget, "{} thread started", p.name);
  TerminationReason reason = TerminationReason::stopped();
  {
    auto writer = std::make_unique<BufferedWriter>(std::move(p.writer), p.buffer_capacity);
    auto tick = ch::tick(p.tick);
    std::optional<std::expected<SocketSendEvent, ch::RecvError>> woken;
    ch::Select select;
    select.recv(p.send_queue, [&](std::expected<SocketSendEvent, ch::RecvError> e) { woken = std::move(e); });
    // The lane cannot disconnect while `pulses_open` is held, so a wake-up from it carries a pulse.
    select.recv(p.pulses, [&](std::expected<SocketSendEvent, ch::RecvError> e) { woken = std::move(e); });
    select.recv(tick, [&](std::expected<ch::Instant, ch::RecvError> t) {
      if (!t) log::error(kWriteLoopTarget, "Timeout tick err: {}", "Disconnected");
    });
    // The queue's waiting events come over a batch at a time, so that this thread and the
    // queue's senders meet at its lock once a batch rather than once a message.
    std::deque<SocketSendEvent> waiting;
    const bool tcp = p.canonical && p.canonical->kind() == sockets::connected_stream::StreamKind::UsbTcp;
    BacklogGauge gauge(p.backlog, tcp ? p.canonical->writer_fd() : -1);
    writer->on_progress([&](std::uint64_t written, std::size_t unwritten) {
      gauge.publish(written, waiting.size(), unwritten);
    });
    if (p.backlog) p.backlog->watch_queue([queue = p.send_queue] { return queue.len(); });
    const QueuePoll poll = [&]() -> std::expected<SocketSendEvent, ch::TryRecvError> {
      if (auto pulse = p.pulses.try_recv()) return std::move(*pulse);
      if (waiting.empty() && p.send_queue.try_recv_many(waiting, kTakenAtOnce) == 0) {
        auto event = p.send_queue.try_recv();
        if (event) gauge.taken(event->encoded_size());
        return event;
      }
      SocketSendEvent event = std::move(waiting.front());
      waiting.pop_front();
      gauge.taken(event.encoded_size());
      return event;
    };
    for (;;) {
      select.wait();
      if (woken) {
        auto taken = std::move(*woken);
        woken.reset();
        std::optional<TerminationReason> ended;
        if (taken) {
          ended = drain(p.name, std::move(*taken), poll, *writer);
        } else {
          log::error(kWriteLoopTarget, "Stream receiving/message consumption channel error: {}", "Disconnected");
          ended = TerminationReason::channel_try_recv_error(std::string(ch::to_string(ch::TryRecvError::Disconnected)));
        }
        if (ended) {
          reason = std::move(*ended);
          break;
        }
      }
      if (!p.running->load()) {
        log::info(kWriteLoopTarget, "{} Flagged to exit via `running` AtomicBool \u2013 Shutting down stream writer thread", p.name);
        reason = TerminationReason::stopped();
        break;
      }
    }
    if (p.backlog) p.backlog->watch_queue({});
    log::info(kWriteLoopTarget, "{} stream write Shutting down socket [writeloop]", p.name);
    shutdown_canonical(p.name, p.socket_name, p.canonical);
    try_send_termination(std::move(p.running), p.events, std::move(reason));
    log::info(kWriteLoopTarget, "{} thread exiting", p.name);
    // Released here in this order: the Select's copies, the tick, then the buffered writer with
    // its last write attempt.
  }
  p.send_queue = {};
  p.pulses = {};
  p.pulses_open = {};
  p.events = {};
  p.disconnected = {};
}

}  // namespace sorvik_net::runtime::stream
