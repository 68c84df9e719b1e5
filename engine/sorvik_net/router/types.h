// What the router moves: the events a datagram service receives, the owner's commands to the
// router thread, and the failure of one delivery (which owns what it could not deliver).
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "sorvik_net/protocol/channel.h"
#include "sorvik_net/session/session.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::router {

using session::LostBatch;
using session::MessageBatch;

struct DatagramEvent {
  struct Message {
    protocol::NetworkMessage message;
  };
  // One run of lost reports of the service's channel, all of one message type.
  struct Lost {
    LostBatch run;
  };
  std::variant<Message, Lost> value;
};

using DgramSender = sorvik_utils::channel::Sender<DatagramEvent>;
using StreamSender = session::EventSender;
using BatchSender = session::BatchSender;
using LostSender = session::LostSender;

struct RouterCommand {
  struct Stop {};
  struct RegisterDgramSender {
    protocol::Channel channel;
    DgramSender sender;
  };
  struct RegisterStreamSender {
    protocol::Channel channel;
    StreamSender sender;
  };
  struct UpdateUnhandledStreamSender {
    BatchSender sender;
  };
  struct UpdateUnhandledSessionSender {
    BatchSender sender;
  };
  struct UpdateUnhandledLostSender {
    std::optional<LostSender> sender;  // none clears it
  };
  std::variant<Stop, RegisterDgramSender, RegisterStreamSender, UpdateUnhandledStreamSender,
               UpdateUnhandledSessionSender, UpdateUnhandledLostSender>
      value;

  bool is_stop() const { return std::holds_alternative<Stop>(value); }
};

struct RouterError {
  enum class Kind {
    DgramSend,
    UnhandledBatchSend,
    UnhandledLostSend,
    NoRegisteredHandler,
    EmptyBatch,
    // A waiting send gave up because the router is to end; nothing is logged for it.
    Interrupted,
  };
  Kind kind;
  // What could not be delivered: the event, the batch or the run; released after logging.
  std::variant<std::monostate, DatagramEvent, MessageBatch, LostBatch> payload;

  // Never includes the payload.
  std::string_view display() const;
};

}  // namespace sorvik_net::router
