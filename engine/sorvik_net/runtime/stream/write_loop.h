// The write thread of a stream runtime: takes the send queue's events in order, appends each
// message's 4-byte header and payload to one large buffer, and writes the buffer out when an
// append leaves more than 2,872 bytes in it or when a drain of the queue ends (the 21st empty poll
// since the wake-up). Pulses come on a lane of their own and go before whatever the send queue
// holds: a queue full of video must neither lose them nor delay them by its whole length. Ends on
// Stop, a closed queue, a failed flush, or a cleared `running` seen at a tick; then shuts its
// socket handle down (TCP and Unix-domain kinds) and reports. On a TCP socket it also hands the
// backlog the kernel's delivery-rate estimates taken while the link was kept busy.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/connectivity/send_backlog.h"
#include "sorvik_net/io/error.h"
#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_net/runtime/stream/termination.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_net/sockets/stream_io.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::runtime::stream {

inline constexpr std::size_t STREAM_WRITE_BUFFER_CAPACITY = 5120000;
inline constexpr std::size_t STREAM_WRITE_FLUSH_THRESHOLD = 2872;
inline constexpr std::uint8_t STREAM_WRITE_EMPTY_COUNT_THRESHOLD = 20;
inline constexpr auto STREAM_WRITE_TICK_INTERVAL = std::chrono::seconds(1);
// The most one write call hands the socket: a blocking write of a large buffer into a slow link
// would otherwise leave the backlog unpublished (and a pulse waiting) for as long as it takes.
inline constexpr std::size_t STREAM_WRITE_CHUNK = 16384;

// A buffer in front of a writer. Appends only copy, except that a payload too large to share a
// flush with others is lent: written from the message itself, which the buffer keeps until then.
// flush writes everything in order (partial writes continued, interrupted ones retried, a write
// that takes nothing fails with WriteZero), first whatever the writer takes without waiting, then
// blocking writes of at most STREAM_WRITE_CHUNK; it keeps only what was not written, then flushes
// the writer. Releasing it makes one last write attempt (result ignored, the writer not flushed)
// and tells the writer it is finished.
class BufferedWriter {
 public:
  explicit BufferedWriter(std::unique_ptr<sockets::StreamWriter> writer,
                          std::size_t capacity = STREAM_WRITE_BUFFER_CAPACITY);
  ~BufferedWriter();
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Called after every write that took bytes, with the bytes written since the start and those
  // still in the buffer.
  using Progress = std::function<void(std::uint64_t written, std::size_t unwritten)>;
  void on_progress(Progress progress) { progress_ = std::move(progress); }

  std::size_t len() const { return unwritten_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t free_space() const { return capacity_ - unwritten_; }
  // The message's encoding, which the caller has checked to fit.
  void append(const protocol::NetworkMessage& message);
  void append(protocol::NetworkMessage&& message);
  std::expected<void, io::IoError> flush();

 private:
  // A stretch of the stream still to be written, in order: the next `length` bytes of buffer_,
  // or the last `length` bytes of a lent payload.
  struct Run {
    std::size_t length = 0;
    std::optional<protocol::NetworkMessage> lent;
  };
  std::expected<void, io::IoError> write_buffered();
  void append_buffered(std::size_t bytes);
  // The pieces of the next `limit` unwritten bytes, as many as fit `pieces`; how many.
  std::size_t gather(std::span<std::span<const std::uint8_t>> pieces, std::size_t limit) const;
  void advance(std::size_t written);

  std::unique_ptr<sockets::StreamWriter> writer_;
  protocol::Bytes buffer_;
  std::size_t head_ = 0;  // the first unwritten byte of buffer_
  std::deque<Run> runs_;
  std::size_t unwritten_ = 0;
  std::size_t capacity_;
  std::uint64_t written_ = 0;
  Progress progress_;
};

// Appends the message's encoding, or drops it with an error line when it does not fit.
void buf_write(protocol::NetworkMessage message, BufferedWriter& writer);

// One non-blocking poll of the send queue.
using QueuePoll = std::function<std::expected<SocketSendEvent, sorvik_utils::channel::TryRecvError>()>;

// The drain after a wake-up, starting with the event the wake-up took. Nothing: the drain ended
// with its end-of-drain flush (back to waiting); otherwise the reason the thread ends.
std::optional<TerminationReason> drain(const std::string& name, SocketSendEvent first, const QueuePoll& poll,
                                       BufferedWriter& writer);

struct WriteLoopParams {
  std::string name;
  std::unique_ptr<sockets::StreamWriter> writer;
  std::optional<sockets::connected_stream::ConnectedSyncStream> canonical;  // TCP and Unix-domain only
  std::string socket_name;
  sorvik_utils::channel::Receiver<SocketSendEvent> send_queue;
  // The pulse lane and one sender of it, held so that the lane stays open while the thread runs.
  sorvik_utils::channel::Receiver<SocketSendEvent> pulses;
  sorvik_utils::channel::Sender<SocketSendEvent> pulses_open;
  // Where the thread publishes what waits for the socket; none: nowhere.
  connectivity::SharedSendBacklog backlog;
  RuntimeEventSender events;
  Running running;
  // Held while the thread runs; its release tells the session that the write side is gone.
  sorvik_utils::channel::Sender<std::monostate> disconnected;
  std::chrono::steady_clock::duration tick = STREAM_WRITE_TICK_INTERVAL;
  std::size_t buffer_capacity = STREAM_WRITE_BUFFER_CAPACITY;
};

void start_writeloop(WriteLoopParams params);

}  // namespace sorvik_net::runtime::stream
