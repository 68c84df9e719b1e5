/*
 * Keeps a second copy of an application from starting, using a guard that listens on a loopback
 * port. Acquiring first tries to create the guard. If that works, the holder connects to its own
 * guard, waits for the welcome and leaves a thread reading instructions for the callback. If
 * another process holds the port, it may knock with its bundle identifier: the answer either turns
 * it away or lets it retry until the port is free. When the guard cannot be had for lack of an
 * answer or of time, the call still succeeds, with an unguarded outcome.
 */
#include "sorvik/instance_guard.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "sorvik_app_mutex/app_mutex.h"
#include "sorvik_app_mutex/server.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/app_identity.h"

namespace {

namespace log = sorvik_utils::log;
namespace server = sorvik_app_mutex::server;
using sorvik_app_mutex::AppMutex;
using namespace std::chrono_literals;

constexpr std::string_view kInstanceGuardTarget = "sorvik_ffi_shared::instance_guard";
constexpr auto kReplyTimeout = 5s;
constexpr auto kTakeOverWait = 5s;
// With the 5 s wait this allows at most 50 pauses, and so 51 tries, before the take-over is given
// up.
constexpr auto kTakeOverRetry = 100ms;

// Splits the time into whole seconds and remaining microseconds: 1500 ms becomes 1 s and 500000
// us. Zero switches the timeout off, so reads then block without limit.
void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// One client connection to the guard on 127.0.0.1:`port`; -1 when it cannot be made.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The text of the next message; none when the connection ended or timed out first.
std::optional<std::string> next_message(int fd) {
  // Caps one message at 32 bytes, which is ample for the words compared in this file, such as
  // "Welcome" and "Continue".
  std::array<std::uint8_t, 32> buffer{};
  auto n = sorvik_app_mutex::recv_data(fd, buffer);
  if (!n) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer.data()), *n);
}

// Separates the one failure that means another holder, and so is worth a knock or a retry, from
// the failures that are thrown to the caller.
bool already_running(const server::Error& error) {
  return std::holds_alternative<server::InstanceAlreadyRunning>(error.kind);
}

}  // namespace

// The guard and the holder's own bound connection, read by a thread that forwards the
// instructions to the callback.
struct sorvik_instance_guard_t {
  AppMutex mutex;
  int connection = -1;
  std::thread reader;

  // Takes over the guard and the connected socket; both are given up in the destructor.
  sorvik_instance_guard_t(AppMutex held, int fd, sorvik_instance_guard_callback callback, void* context)
      : mutex(std::move(held)), connection(fd) {
    // The thread works on copies and never touches the record itself. The callback runs on this
    // thread, so the context must stay valid until the free call returns, and the callback must
    // not free the guard, because the destructor joins this thread.
    reader = std::thread([fd, callback, context] {
      while (auto message = next_message(fd)) {
        auto command = server::command_from(std::span(reinterpret_cast<const std::uint8_t*>(message->data()),
                                                      message->size()));
        // Continue is an answer to a knocking process and means nothing to the holder, so it is
        // logged like an unknown word and the reading goes on.
        if (!command || *command == server::Command::Continue) {
          log::warn(kInstanceGuardTarget, "the guard sent an unexpected instruction: {}", *message);
          continue;
        }
        log::info(kInstanceGuardTarget, "the guard's holder was told {}", *message);
        if (callback != nullptr) {
          callback(context, *command == server::Command::WakeUp ? SorvikInstanceGuardWakeUp : SorvikInstanceGuardShutDown);
        }
      }
    });
  }
  sorvik_instance_guard_t(const sorvik_instance_guard_t&) = delete;
  sorvik_instance_guard_t& operator=(const sorvik_instance_guard_t&) = delete;

  ~sorvik_instance_guard_t() {
    // Ends the reader's blocking read before the guard itself stops.
    ::shutdown(connection, SHUT_RDWR);
    // Joined before the descriptor is closed; otherwise the number could be reused by another
    // socket while the thread still reads from it.
    if (reader.joinable()) reader.join();
    ::close(connection);
  }
};

namespace {

// Binds itself to a guard just created: its first connection is the one that hears the knocks.
sorvik_instance_guard_t* hold(AppMutex mutex, sorvik_instance_guard_callback callback, void* context) {
  // The address holds the port in network byte order, and connect_to converts it again, so it is
  // turned back to host order first.
  const int fd = connect_to(ntohs(mutex.address().sin_port));
  if (fd < 0) throw std::runtime_error("could not connect to the own guard: " + std::string(std::strerror(errno)));
  set_receive_timeout(fd, kReplyTimeout);
  const auto welcome = next_message(fd);
  // An empty optional also differs from the text, so a timeout or a closed connection fails here
  // just as a wrong word does.
  if (welcome != "Welcome") {
    ::close(fd);
    throw std::runtime_error("the own guard did not welcome its holder");
  }
  // Without this the reader would take 5 s of quiet for the end of the connection and stop
  // listening.
  set_receive_timeout(fd, 0ms);
  return new sorvik_instance_guard_t(std::move(mutex), fd, callback, context);
}

enum class Knock { TurnedAway, Continue, Unanswered };

// Asks the holder of the port whether this process may go on. The exchange is "Id" from the guard,
// the bundle identifier from here, then the verdict. No connection, no "Id" or a failed send all
// count as unanswered.
Knock knock_on(std::uint16_t port, std::string_view bundle_identifier) {
  const int fd = connect_to(port);
  if (fd < 0) return Knock::Unanswered;
  set_receive_timeout(fd, kReplyTimeout);
  Knock result = Knock::Unanswered;
  const auto first = next_message(fd);
  if (first == "Id") {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bundle_identifier.data());
    if (sorvik_app_mutex::send_data(fd, std::span(bytes, bundle_identifier.size()))) {
      // Only the exact word "Continue" lets the caller try to take over. Any other reply, and also
      // silence after the identifier was sent, counts as being turned away.
      result = next_message(fd) == "Continue" ? Knock::Continue : Knock::TurnedAway;
    }
  } else if (first) {
    log::warn(kInstanceGuardTarget, "the guard on port {} answered the knock with {}", port, *first);
  }
  ::close(fd);
  return result;
}

}  // namespace

extern "C" {

// A successful result does not mean that the guard is held: the caller has to read the outcome,
// and the handle is non-null only when that is Held. The call can block for several seconds while
// it knocks and waits for the port.
SORVIK_EXPORT SorvikResult sorvik_instance_guard_acquire(sorvik_instance_guard_t** out,
                                                         SorvikInstanceGuardOutcome* outcome,
                                                         const char* bundle_identifier, uint16_t port, bool knock,
                                                         sorvik_instance_guard_callback callback, void* context) {
  return sorvik_ffi_core::catch_at_boundary(kInstanceGuardTarget, [&]() -> SorvikResult {
    if (out == nullptr || outcome == nullptr || bundle_identifier == nullptr) {
      return SorvikResult{SorvikResultInvalidArgument, nullptr};
    }
    const std::string_view bundle(bundle_identifier);
    if (sorvik_ffi_core::c_str::utf8_error(bundle)) return SorvikResult{SorvikResultInvalidString, nullptr};
    *out = nullptr;
    const auto identity = tessa_identity::app_identity_from_bundle_id_str(bundle);

    auto created = AppMutex::create(identity, port);
    if (created) {
      *out = hold(std::move(*created), callback, context);
      *outcome = SorvikInstanceGuardHeld;
      return sorvik_ffi_core::success();
    }
    if (!already_running(created.error())) throw std::runtime_error(created.error().to_string());
    if (!knock) {
      log::info(kInstanceGuardTarget, "port {} is held and knocking is off, starting without the guard", port);
      *outcome = SorvikInstanceGuardUnguarded;
      return sorvik_ffi_core::success();
    }
    switch (knock_on(port, bundle)) {
      case Knock::TurnedAway:
        log::info(kInstanceGuardTarget, "a copy of {} is already running and was woken up", bundle);
        *outcome = SorvikInstanceGuardAlreadyRunning;
        return sorvik_ffi_core::success();
      case Knock::Unanswered:
        log::warn(kInstanceGuardTarget, "the holder of port {} did not answer the knock, starting without the guard", port);
        *outcome = SorvikInstanceGuardUnguarded;
        return sorvik_ffi_core::success();
      case Knock::Continue:
        break;
    }
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + kTakeOverWait;
    while (true) {
      auto taken = AppMutex::create(identity, port);
      if (taken) {
        *out = hold(std::move(*taken), callback, context);
        *outcome = SorvikInstanceGuardHeld;
        return sorvik_ffi_core::success();
      }
      if (!already_running(taken.error())) throw std::runtime_error(taken.error().to_string());
      // Looked at after a failed try, so at least one try is made and the last one falls at or
      // after the deadline.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kTakeOverRetry);
    }
    log::warn(kInstanceGuardTarget, "the holder of port {} did not free it within 5 s, starting without the guard", port);
    *outcome = SorvikInstanceGuardUnguarded;
    return sorvik_ffi_core::success();
  });
}

// Null is allowed. Otherwise this waits for a callback in progress to return, since the reader
// thread is joined.
SORVIK_EXPORT void sorvik_instance_guard_free(sorvik_instance_guard_t* guard) { delete guard; }

}  // extern "C"
