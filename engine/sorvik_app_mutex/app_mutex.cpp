/*
 * Uses a listening loopback socket as a single-instance lock: the port can have one listener, so
 * holding it is holding the mutex. AppMutex::create binds it and starts a thread in
 * Shared::listen, which welcomes the first client of the same user and keeps it as the bound one.
 * A later client is asked for its id; then either it is rejected and the bound client woken, or
 * the bound client is told to shut down and the newcomer to continue. stop() raises a flag, wakes
 * the accept with its own connection and joins the thread before freeing the shared state.
 */
#include "sorvik_app_mutex/app_mutex.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "sorvik_app_mutex/peer_owner.h"
#include "sorvik_utils/log.h"

namespace sorvik_app_mutex {

// Outside the file-local namespace: AppMutex::Shared, declared in the header, holds one.
class AppMutexFd {
 public:
  explicit AppMutexFd(int fd = -1) : fd_(fd) {}
  AppMutexFd(AppMutexFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to `other`, whose destructor closes it; with a temporary, as
  // in stop(), that happens at the end of the statement.
  AppMutexFd& operator=(AppMutexFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~AppMutexFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

namespace {

namespace log = sorvik_utils::log;
using tessa_identity::AppIdentity;

constexpr std::string_view kTarget = "sorvik_app_mutex";
constexpr std::size_t kIdBufferSize = 30;

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500,000 µs. The limits keep a silent client from holding up the one
  // accepting thread; a timeout of 0 would mean waiting without limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string id_result_debug(const std::expected<AppIdentity, IoError>& id) {
  if (id) return fmt::format("Ok({})", tessa_identity::name(*id));
  return fmt::format("Err({})", id.error().debug());
}

// Closing a socket with unread bytes resets the connection, and a reset can discard the reply the
// peer has not read yet ("Continue" after an oversized identifier), so what is left is read away.
void discard_unread(int fd) {
  std::array<std::uint8_t, 256> sink{};
  // MSG_DONTWAIT ends the loop once nothing is pending, so only bytes that have already arrived
  // are read away.
  while (::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
}

bool of_own_user(int fd, const sockaddr_in& peer) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  if ((ntohl(peer.sin_addr.s_addr) >> 24) != 127) return false;
  const auto owner = peer_owner::owner_of(peer, local);
  return owner && *owner == ::geteuid();
}

// Borrows both sockets; listen() goes on owning them. The Id question must be sent before the
// call, since recv_id reads its answer. A failed read and an UnknownTool id are treated alike.
void handle_redundant_knock(AppIdentity identity, const std::string& address, int newcomer, int bound) {
  std::array<std::uint8_t, kIdBufferSize> buffer{};
  const auto id = server::recv_id(newcomer, buffer);
  bool reject = false;
  if (!id || *id == AppIdentity::UnknownTool) {
    log::error(kTarget, "a new client ({}) knocked, but we couldn't get its id: {}, rejecting it and waking up the already bound one...",
               address, id_result_debug(id));
    reject = true;
  } else if (*id == identity) {
    log::info(kTarget, "a new client ({}) with the same id knocked, rejecting it and waking up the already bound one...", address);
    reject = true;
  }
  if (reject) {
    if (::shutdown(newcomer, SHUT_RDWR) != 0) {
      log::error(kTarget, "Failed to reject the new client: {}", IoError::from_errno(errno).to_string());
    }
    if (auto sent = server::send_msg(bound, server::Command::WakeUp); !sent) {
      log::error(kTarget, "Failed to wake up the bound client: {}", sent.error().to_string());
    }
    return;
  }
  log::info(kTarget, "a new client ({}) with a diff id knocked, shutting down the already bound one so the new one can proceed",
            address);
  // The bound client is told to stop before the newcomer may continue. Nothing waits for it to go,
  // and a failed send is only logged, so the newcomer is sent its Continue either way.
  if (auto sent = server::send_msg(bound, server::Command::ShutDown); !sent) {
    log::error(kTarget, "failed to shutdown the bound client: {}", sent.error().to_string());
  }
  if (auto sent = server::send_msg(newcomer, server::Command::Continue); !sent) {
    log::error(kTarget, "failed to signal the new client to continue: {}", sent.error().to_string());
  }
}

}  // namespace

// Lives on the heap so that its address holds while the AppMutex is moved: the thread keeps a raw
// pointer to it. The thread must be joined first, as destroying a joinable std::thread terminates
// the process.
struct AppMutex::Shared {
  AppMutexFd listener;
  sockaddr_in address{};
  AppIdentity identity = AppIdentity::UnknownTool;
  Options options;
  std::atomic<bool> stop{false};
  std::atomic<bool> panicked{false};
  std::thread thread;

  void listen() {
    // Local to the thread, so returning from listen() closes the bound client's connection. Once
    // set it is kept, and later clients take the Id path.
    AppMutexFd bound;
    while (true) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int accepted = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (accepted < 0 && errno == EINTR) continue;
      if (stop.load()) {
        // Also reached when the owner shut the listener down because its wake-up connection failed.
        if (accepted >= 0) ::close(accepted);
        log::info(kTarget, "Stop issued, exiting Server Mutex thread...");
        return;
      }
      if (accepted < 0) {
        log::error(kTarget, "Error trying to accept mutex client: {}, shutting down the thread...",
                   IoError::from_errno(errno).to_string());
        return;
      }
      AppMutexFd connection(accepted);
      const std::string peer_address = address_text(peer);
      if (!of_own_user(connection.get(), peer)) {
        log::warn(kTarget, "a client of another user ({}) knocked, closing it unanswered", peer_address);
        continue;
      }
      set_timeouts(connection.get(), options.reply_timeout);
      if (bound.get() < 0) {
        if (auto sent = server::send_msg(connection.get(), server::InitMessage::Welcome); !sent) {
          log::error(kTarget, "Failed to welcome the client at {}: {}, it won't be bound", peer_address,
                     sent.error().to_string());
          continue;
        }
        log::info(kTarget, "The server's mutex was succesfully bound to the client at {}", peer_address);
        bound = std::move(connection);
        continue;
      }
      if (auto sent = server::send_msg(connection.get(), server::InitMessage::Id); !sent) {
        log::error(kTarget, "failed to ask the new client for its Id: {}", sent.error().to_string());
      }
      handle_redundant_knock(identity, peer_address, connection.get(), bound.get());
      discard_unread(connection.get());
    }
  }
};

std::expected<AppMutex, server::Error> AppMutex::create(AppIdentity identity, std::uint16_t port, Options options) {
  log::info(kTarget, "Starting Server Mutex");
  auto shared = std::make_unique<Shared>();
  shared->identity = identity;
  shared->options = options;
  shared->listener = AppMutexFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (shared->listener.get() < 0) return std::unexpected(server::Error{server::Io{IoError::from_errno(errno)}});
  // On Linux this permits a bind while old connections on the port are in TIME_WAIT, but not while
  // another socket listens there, so a running instance still gives EADDRINUSE.
  const int on = 1;
  ::setsockopt(shared->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(shared->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(shared->listener.get(), 128) != 0) {
    const int err = errno;
    if (err == EADDRINUSE) {
      return std::unexpected(server::Error{server::InstanceAlreadyRunning{{address_text(address)}}});
    }
    return std::unexpected(server::Error{server::Io{IoError::from_errno(err)}});
  }
  // Reads the port back: with port 0 the kernel chooses one, and stop() needs the real number to
  // connect.
  socklen_t len = sizeof shared->address;
  ::getsockname(shared->listener.get(), reinterpret_cast<sockaddr*>(&shared->address), &len);
  Shared* raw = shared.get();
  // Started last, when the fields the thread reads are filled in.
  shared->thread = std::thread([raw] {
    try {
      raw->listen();
    } catch (...) {
      // An exception leaving the thread function would end the process; stop() reports the flag
      // after the join instead.
      raw->panicked.store(true);
    }
  });
  return AppMutex(std::move(shared));
}

AppMutex::AppMutex(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
AppMutex::AppMutex(AppMutex&&) noexcept = default;
AppMutex& AppMutex::operator=(AppMutex&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}
AppMutex::~AppMutex() { stop(); }

// Must not be called after stop() or on a moved-from object, where `shared_` is null.
sockaddr_in AppMutex::address() const { return shared_->address; }

void AppMutex::stop() {
  if (!shared_) return;
  log::info(kTarget, "Stopping Server Mutex");
  // Raised before the connection is made; otherwise the thread could accept the wake-up with the
  // flag still false and treat it as a client.
  shared_->stop.store(true);
  sockaddr_in wake = shared_->address;
  if (shared_->options.wake_port) wake.sin_port = htons(*shared_->options.wake_port);
  AppMutexFd knock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (knock.get() < 0 || ::connect(knock.get(), reinterpret_cast<const sockaddr*>(&wake), sizeof wake) != 0) {
    log::error(kTarget, "Failed to issue the stop signal to the Server Mutex thread: {}", IoError::from_errno(errno).to_string());
    // Without the wake-up connection the accept would wait for the next client; shutting the
    // listening socket down ends it now.
    ::shutdown(shared_->listener.get(), SHUT_RDWR);
  }
  knock = AppMutexFd();
  if (shared_->thread.joinable()) shared_->thread.join();
  if (shared_->panicked.load()) log::error(kTarget, "Failed to join the Server Mutex thread");
  // After the join nothing else uses Shared; freeing it closes the listener and gives up the port.
  shared_.reset();
}

}  // namespace sorvik_app_mutex
