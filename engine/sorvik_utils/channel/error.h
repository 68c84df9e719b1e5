// Errors of channel operations. A failed send hands the message back in `value`, so nothing is
// lost when a send fails; each error has a fixed display text for log lines.
#pragma once

#include <string_view>

namespace sorvik_utils::channel {

// Every receiver is gone; the message comes back.
template <typename T>
struct SendError {
  T value;

  std::string_view message() const { return "sending on a disconnected channel"; }
};

enum class TrySendErrorKind { Full, Disconnected };

// The channel had no room (for a rendezvous channel: no receiver was waiting), or every
// receiver is gone; the message comes back.
template <typename T>
struct TrySendError {
  using Kind = TrySendErrorKind;
  static constexpr Kind Full = Kind::Full;
  static constexpr Kind Disconnected = Kind::Disconnected;

  Kind kind;
  T value;

  bool is_full() const { return kind == Kind::Full; }
  bool is_disconnected() const { return kind == Kind::Disconnected; }
  std::string_view message() const {
    return is_full() ? "sending on a full channel" : "sending on a disconnected channel";
  }
};

enum class SendTimeoutErrorKind { Timeout, Disconnected };

// The deadline passed before the message could be handed over, or every receiver is gone.
template <typename T>
struct SendTimeoutError {
  using Kind = SendTimeoutErrorKind;
  static constexpr Kind Timeout = Kind::Timeout;
  static constexpr Kind Disconnected = Kind::Disconnected;

  Kind kind;
  T value;

  bool is_timeout() const { return kind == Kind::Timeout; }
  bool is_disconnected() const { return kind == Kind::Disconnected; }
  std::string_view message() const {
    return is_timeout() ? "timed out waiting on send operation" : "sending on a disconnected channel";
  }
};

// The channel is empty and every sender is gone.
enum class RecvError { Disconnected };

enum class TryRecvError { Empty, Disconnected };

enum class RecvTimeoutError { Timeout, Disconnected };

constexpr std::string_view to_string(RecvError) { return "receiving on an empty and disconnected channel"; }

constexpr std::string_view to_string(TryRecvError error) {
  return error == TryRecvError::Empty ? "receiving on an empty channel"
                                      : "receiving on an empty and disconnected channel";
}

constexpr std::string_view to_string(RecvTimeoutError error) {
  return error == RecvTimeoutError::Timeout ? "timed out waiting on receive operation"
                                            : "channel is empty and disconnected";
}

template <typename T>
std::string_view to_string(const SendError<T>& error) {
  return error.message();
}
template <typename T>
std::string_view to_string(const TrySendError<T>& error) {
  return error.message();
}
template <typename T>
std::string_view to_string(const SendTimeoutError<T>& error) {
  return error.message();
}

}  // namespace sorvik_utils::channel
