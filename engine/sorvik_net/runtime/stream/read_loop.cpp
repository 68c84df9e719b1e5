/*
 * Runs the body of a stream's read thread and the socket shutdown that goes with it. Each pass
 * reads one batch through the StreamReceiver, adds its byte count to the shared pulse state and
 * passes its messages to deliver_messages. An exit from the loop leaves its cause in `reason`; the
 * common tail then shuts the socket handle down and sends that cause as the termination event.
 * Errors are sorted by kind, since an empty read is retried while a failed one ends the thread.
 */
#include "sorvik_net/runtime/stream/read_loop.h"

#include <fmt/core.h>

#include <thread>

#include "sorvik_net/runtime/duration_debug.h"
#include "sorvik_net/runtime/stream/receiver.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::runtime::stream {

namespace {
constexpr std::string_view kReadLoopTarget = "sorvik_net::runtime::stream::read_loop";
namespace log = sorvik_utils::log;
using protocol::ProtocolError;
using protocol::StreamReceiverError;

std::string thread_name(std::string_view fallback) {
  auto name = sorvik_utils::thread::current_name();
  return name.empty() ? std::string(fallback) : std::string(name);
}

// The pointer reaches into `e`, so it is valid only until that error is moved or destroyed. Null
// means an error of another kind, such as a rejected frame.
const StreamReceiverError* receiver_error(const ProtocolError& e) {
  if (e.kind != ProtocolError::Kind::StreamReceiverError) return nullptr;
  return std::get_if<StreamReceiverError>(&e.value);
}
}  // namespace

void shutdown_canonical(const std::string& name, const std::string& socket_name,
                        std::optional<sockets::connected_stream::ConnectedSyncStream>& canonical) {
  // Sockets without a handle skip the shutdown, and so does a second call, because the handle is
  // reset below. A failed shutdown is only logged.
  if (!canonical) return;
  log::info(kReadLoopTarget, "{} Shutting down canonical socket `{}`", name, socket_name);
  auto result = canonical->shutdown(sockets::connected_stream::ShutdownHow::Both);
  log::info(kReadLoopTarget, "{} socket shutdown result: {}", name, result ? std::string("Ok(())") : fmt::format("Err({})", result.error().debug()));
  canonical.reset();
}

bool is_orderly_close(const sorvik_utils::io::IoError& error) {
  using Kind = sorvik_utils::io::ErrorKind;
  // The colon in the prefix keeps other codes out: "error 0: bye" is orderly, while "error 01"
  // matches neither form.
  if (error.kind == Kind::UnexpectedEof) return true;
  // The QUIC layer reports a closed connection by its close reason's text.
  return error.kind == Kind::ConnectionAborted && (error.message == "closed by peer application: error 0" ||
                                                   error.message.starts_with("closed by peer application: error 0:"));
}

void start_readloop(ReadLoopParams p) {
  const std::string name = thread_name("Unnamed");
  log::info(kReadLoopTarget, "{} thread started", name);
  StreamReceiver receiver(std::move(p.reader));
  int empty_batches = 0;
  // Bytes read but not yet added to the pulse state. If the lock is busy for a batch of 1000 bytes
  // and free for the next of 500, that second pass adds 1500 and sets this back to zero.
  std::uint64_t unreported = 0;
  TerminationReason reason = TerminationReason::stopped();

  for (;;) {
    // The flag is looked at once per pass, so a clear made during a read or a delivery takes
    // effect only after that call returns.
    if (!p.running->load()) {
      log::info(kReadLoopTarget, "{} Flagged to exit via `running` AtomicBool \u2013 Shutting down thread", name);
      reason = TerminationReason::stopped();
      break;
    }
    if (p.latency) p.latency->process(p.quality);
    auto batch = receiver.batch_read();
    if (batch) {
      empty_batches = 0;
      unreported += batch->bytes_read;
      {
        std::unique_lock lock(p.pulse->mutex, std::try_to_lock);
        if (lock) {
          p.pulse->state.bytes_received += std::exchange(unreported, 0);
        } else {
          log::trace(kReadLoopTarget,
                     "Failed to obtain mutex lock on stream pulse state for measuring throughput - current batch bytes "
                     "read preserved: {}. {}",
                     "try_lock failed because the operation would block", unreported);
        }
      }
      // A returned reason means the delivery failed or ended the session; without one the loop
      // reads on.
      if (auto ended = deliver_messages(std::move(batch->messages), p.delivery, p.pulses, p.pulse, p.quality,
                                        p.delivery_timeout)) {
        reason = std::move(*ended);
        break;
      }
      continue;
    }
    const auto* rerr = receiver_error(batch.error());
    if (rerr && rerr->kind == StreamReceiverError::Kind::NoDataFromSocket) {
      // With a limit of 3 and the default pause of 100 ms, the first two empty reads sleep and the
      // third ends the thread. A batch in between starts the count again.
      ++empty_batches;
      if (empty_batches >= kEmptyBatchLimit) {
        log::info(kReadLoopTarget, "{} {} of {} empty batches, bailing", name, empty_batches, kEmptyBatchLimit);
        reason = TerminationReason::protocol_error(std::move(batch.error()));
        break;
      }
      log::debug(kReadLoopTarget, "{} {} of {} empty batches, sleeping for {}", name, empty_batches, kEmptyBatchLimit,
                 duration_debug(p.empty_pause));
      std::this_thread::sleep_for(p.empty_pause);
      continue;
    }
    if (rerr && rerr->kind == StreamReceiverError::Kind::FailedRecv) {
      // Copied out because `rerr` points into `batch`. The receiver sets `io` on each FailedRecv,
      // so the dereference has a value.
      const auto io = *rerr->io;
      log::log(is_orderly_close(io) ? log::Level::Info : log::Level::Error, kReadLoopTarget,
               "{} Stream receiver batch read `FailedRecv` error - exiting read thread: {}", name, io.debug());
      if (auto sent = p.send_queue.send(SocketSendEvent::stop()); !sent) {
        log::error(kReadLoopTarget, "{} Error sending stop event, other thread exited?: {}", name, sent.error().message());
      }
      // Reported as a plain I/O error, without the StreamReceiverError around it.
      reason = TerminationReason::protocol_error(ProtocolError::io_error(io));
      break;
    }
    // Other errors, such as a rejected frame, do not leave the loop: a stop event is queued and
    // the next pass checks `running` again.
    log::error(kReadLoopTarget, "[{}] Stream receiver read batch error: {}", name, batch.error().debug());
    if (auto sent = p.send_queue.send(SocketSendEvent::stop()); !sent) {
      log::error(kReadLoopTarget, "Error sending stop event, other thread exited?: {}", sent.error().message());
    }
  }

  log::info(kReadLoopTarget, "{} Shutting down", name);
  // The socket goes down before the report, so whoever receives the termination event finds this
  // handle already shut down.
  shutdown_canonical(name, p.socket_name, p.canonical);
  try_send_termination(std::move(p.running), p.events, std::move(reason));
  log::info(kReadLoopTarget, "{} thread exiting", thread_name("unnamed"));
}

}  // namespace sorvik_net::runtime::stream
