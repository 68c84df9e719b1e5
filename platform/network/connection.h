// A connection to one peer and a listener that hands out inbound ones: the narrow socket surface
// the peer-to-peer layer drives. The Linux backend (socket_connection.h) runs sockets bound to
// one interface on one process-wide epoll thread; the recording fake (recording_connection.h)
// lets a test play the platform's side.
//
// Threading: state updates and receive and send completions run on the serial queue given to
// start(), in order. send() never waits on that queue (a completion there may block), cancel()
// and the path may be asked from any thread. A connection keeps its handlers until cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/serial_queue.h"
#include "platform/network/parameters.h"

namespace platform::network {

// A failure as the socket layer reports it: the errno value and its text.
struct NetworkError {
  int code = 0;
  std::string text;
  static NetworkError fromErrno(int code);
  // "POSIXErrorCode(rawValue: 107): Transport endpoint is not connected".
  std::string description() const;
  friend bool operator==(const NetworkError&, const NetworkError&) = default;
};

struct ConnectionState {
  enum class Kind { setup, waiting, preparing, ready, failed, cancelled };
  Kind kind = Kind::setup;
  std::optional<NetworkError> error;  // waiting and failed only
  // "setup", "waiting(<error>)", "preparing", "ready", "failed(<error>)", "cancelled".
  std::string text() const;
  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

std::string_view textForm(InterfaceType type);

struct Interface {
  std::string name;
  InterfaceType type = InterfaceType::other;
  friend bool operator==(const Interface&, const Interface&) = default;
};

struct HostPort {
  std::string host;  // numeric, IPv6 link-local with its "%interface" scope
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// Where the connection runs now: the interface it is bound to, the interface the route to the
// peer takes, and both endpoints. Empty before the connection is ready and after it ends.
struct Path {
  std::optional<Interface> localInterface;
  std::optional<Interface> remoteInterface;
  std::optional<HostPort> localEndpoint;
  std::optional<HostPort> remoteEndpoint;
};

// One receive's result. A framed stream yields one message per receive, with its framer values;
// an unframed stream up to the maximum asked; a datagram socket one datagram. `isComplete` on a
// stream means the peer ended it; no data and no error then is the end of the stream.
struct Received {
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<FramerMetadata> message;
  bool isComplete = false;
  std::optional<NetworkError> error;

  static Received failure(NetworkError error) {
    Received received;
    received.error = std::move(error);
    return received;
  }
  static Received bytes(std::vector<std::uint8_t> data, bool isComplete,
                        std::optional<FramerMetadata> message = std::nullopt) {
    Received received;
    received.data = std::move(data);
    received.message = std::move(message);
    received.isComplete = isComplete;
    return received;
  }
};

// Tells the kind of a named interface; the Linux backend reads the system's (sysfs) unless a test
// gives its own (a veth pair may stand for a wired link).
using InterfaceTypeOf = std::function<InterfaceType(std::string_view name)>;
InterfaceType systemInterfaceType(std::string_view name);

class Connection {
 public:
  using StateHandler = std::function<void(const ConnectionState&)>;
  using ReceiveCompletion = std::function<void(Received)>;
  using SendCompletion = std::function<void(std::optional<NetworkError>)>;

  virtual ~Connection() = default;

  // Null removes the handler; updates already queued then find none.
  virtual void setStateUpdateHandler(StateHandler handler) = 0;
  // Once; later calls do nothing.
  virtual void start(std::shared_ptr<dispatch::SerialQueue> queue) = 0;
  virtual ConnectionState state() const = 0;
  // Writes `content` as one message marked by `context` (framed on a framed stream) from the
  // caller's thread; the completion runs on the queue. Refused unless ready.
  virtual void send(std::vector<std::uint8_t> content, const ContentContext& context, bool isComplete,
                    SendCompletion completion) = 0;
  // As send(), for a hot path: `content` is only read before it returns (never copied where the
  // backend can write it from where it lies), and `onFailure` is posted to the queue only when the
  // write failed, so a success costs the queue nothing. The default copies it into send().
  using SendFailure = std::function<void(const NetworkError&)>;
  virtual void sendInPlace(std::span<const std::uint8_t> content, const ContentContext& context, bool isComplete,
                           SendFailure onFailure);
  // One receive of at least `minimum` and at most `maximum` bytes; one at a time.
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;
  // Closes the socket; the state becomes cancelled and a pending receive ends with an error.
  virtual void cancel() = 0;
  // Gives up the current path; with no other path the connection fails.
  virtual void cancelCurrentEndpoint() = 0;
  virtual Path currentPath() const = 0;
  virtual std::string description() const = 0;
};

class Listener {
 public:
  using NewConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;
  virtual ~Listener() = default;
  // New connections (not yet started) go to `handler` on `queue`.
  virtual void start(std::shared_ptr<dispatch::SerialQueue> queue, NewConnectionHandler handler) = 0;
  // The port the system gave the listener.
  virtual std::uint16_t port() const = 0;
  // Takes no further connections; those handed out run on.
  virtual void cancel() = 0;
};

}  // namespace platform::network
