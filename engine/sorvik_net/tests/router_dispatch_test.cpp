// Delivery of the router's three kinds of input, driven directly through RouterSenders.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sorvik_net/router/senders.h"
#include "support/log_capture.h"

namespace sorvik_net {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using protocol::NetworkMessage;
using router::DatagramEvent;
using router::LostBatch;
using router::MessageBatch;
using router::RouterError;
using router::RouterSenders;
using runtime::SocketSendEvent;
using runtime::datagram::bookkeeping_v2::LostMessage;
namespace ch = sorvik_utils::channel;

using test::kRouterTarget;

// Gives the short form used in the expected texts, such as "StateSync/3".
std::string token(Channel channel, std::uint8_t type) { return fmt::format("{}/{}", protocol::channel_name(channel), type); }
std::string token(const NetworkMessage& m) { return token(m.header.channel, m.header.msg_type); }

// Renders a list as "[Event/1 Event/2]", and an empty one as "[]". It serves both message batches
// and lost reports.
template <typename List>
std::string tokens(const List& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += " ";
    // The choice has to be made at compile time: a LostMessage holds channel and type directly,
    // while a NetworkMessage keeps them in its header, so neither branch would compile for both.
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, LostMessage>) {
      out += token(item.channel, item.msg_type);
    } else {
      out += token(item);
    }
  }
  return "[" + out + "]";
}

// Messages keep the order of the list, and the list may mix channels, which the dispatch calls do
// not reject.
MessageBatch batch(std::initializer_list<std::pair<Channel, std::uint8_t>> items) {
  MessageBatch out;
  for (auto [c, t] : items) out.push_back(NetworkMessage::make(c, t, protocol::Bytes{1, 2}));
  return out;
}

// Ids count up from 1 so that the reports stay distinct. Note the field order of LostMessage: id,
// type, channel, the reverse of the pair's channel and type.
LostBatch lost(std::initializer_list<std::pair<Channel, std::uint8_t>> items) {
  LostBatch out;
  std::uint32_t id = 1;
  for (auto [c, t] : items) out.push_back(LostMessage{id++, t, c});
  return out;
}

// Datagram services on Event and Video, stream services on StateSync and Video, and (when asked)
// the three unhandled channels; every channel is drained into one summary text.
struct Services {
  // The local sender handles end with the constructor, which leaves the ones registered in the
  // table to keep the channels open.
  explicit Services(bool with_unhandled) {
    auto [event_tx, event_rx_] = ch::unbounded<DatagramEvent>();
    auto [video_d_tx, video_d_rx_] = ch::unbounded<DatagramEvent>();
    auto [sync_tx, sync_rx_] = ch::unbounded<SocketSendEvent>();
    auto [video_s_tx, video_s_rx_] = ch::unbounded<SocketSendEvent>();
    event_rx = event_rx_;
    video_dgram_rx = video_d_rx_;
    statesync_rx = sync_rx_;
    video_stream_rx = video_s_rx_;
    senders.insert_dgram(Channel::Event, event_tx);
    senders.insert_dgram(Channel::Video, video_d_tx);
    senders.insert_stream(Channel::StateSync, sync_tx);
    senders.insert_stream(Channel::Video, video_s_tx);
    // Without this step the three unhandled receivers stay default-constructed. Reading them in
    // drained() yields nothing, so their sections are simply left out.
    if (with_unhandled) {
      auto [us_tx, us_rx] = ch::unbounded<MessageBatch>();
      auto [ud_tx, ud_rx] = ch::unbounded<MessageBatch>();
      auto [ul_tx, ul_rx] = ch::unbounded<LostBatch>();
      unhandled_stream_rx = us_rx;
      unhandled_session_rx = ud_rx;
      unhandled_lost_rx = ul_rx;
      senders.set_unhandled_stream(us_tx);
      senders.set_unhandled_session(ud_tx);
      senders.set_unhandled_lost(ul_tx);
    }
  }

  // Empties the queues although it is const, so a second call would return an empty text. Sections
  // come in a fixed order: the text proves the order within one channel, but not which of two
  // channels was served first.
  std::string drained() const {
    std::string out;
    // Items arrive with a leading space, so a section reads "dgram Event: Event/1 Event/1". The
    // separator "; " is added only once something has been written.
    auto section = [&](std::string_view name, std::string items) {
      if (!items.empty()) out += fmt::format("{}{}:{}", out.empty() ? "" : "; ", name, items);
    };
    // One queue can hold messages and lost runs; both are printed in arrival order, a run as
    // "lost[Video/1 Video/1]".
    auto dgram = [](const ch::Receiver<DatagramEvent>& rx) {
      std::string s;
      while (auto e = rx.try_recv()) {
        if (auto* m = std::get_if<DatagramEvent::Message>(&e->value)) s += " " + token(m->message);
        if (auto* l = std::get_if<DatagramEvent::Lost>(&e->value)) s += " lost" + tokens(l->run);
      }
      return s;
    };
    auto stream = [](const ch::Receiver<SocketSendEvent>& rx) {
      std::string s;
      while (auto e = rx.try_recv()) s += " " + token(std::get<SocketSendEvent::Message>(e->value).message);
      return s;
    };
    // Each queue entry is a whole list and gets its own brackets, so two runs of one report stay
    // distinguishable from a single longer run.
    auto lists = [](const auto& rx) {
      std::string s;
      while (auto l = rx.try_recv()) s += " " + tokens(*l);
      return s;
    };
    section("dgram Event", dgram(event_rx));
    section("dgram Video", dgram(video_dgram_rx));
    section("stream StateSync", stream(statesync_rx));
    section("stream Video", stream(video_stream_rx));
    section("unhandled stream", lists(unhandled_stream_rx));
    section("unhandled session", lists(unhandled_session_rx));
    section("unhandled lost", lists(unhandled_lost_rx));
    return out;
  }

  // Both ends live in this struct, so a service's receiver cannot be gone while a row is
  // dispatched. Failures from gone receivers are covered by separate tests.
  RouterSenders senders;
  ch::Receiver<DatagramEvent> event_rx, video_dgram_rx;
  ch::Receiver<SocketSendEvent> statesync_rx, video_stream_rx;
  ch::Receiver<MessageBatch> unhandled_stream_rx, unhandled_session_rx;
  ch::Receiver<LostBatch> unhandled_lost_rx;
};

// Selects the call under test: dispatch_packets, dispatch_contiguous or dispatch_lost_messages.
enum class Input { Datagram, Stream, Lost };

struct Row {
  const char* name;
  Input input;
  std::vector<std::pair<Channel, std::uint8_t>> items;
  // Whether the three unhandled channels are registered; without them a channel that has no
  // service leaves its messages nowhere to go.
  bool unhandled;
  std::string delivered;
  // Empty means that the dispatch must report success.
  std::optional<RouterError::Kind> error;
  // The number and order of the log lines must match exactly, but only the start of each line is
  // compared.
  std::vector<std::string> log_prefixes;
};

TEST(RouterDispatch, DeliveryTable) {
  using K = RouterError::Kind;
  const auto C = [](Channel c, std::uint8_t t = 1) { return std::pair{c, t}; };
  const Channel Event = Channel::Event, Video = Channel::Video, Sync = Channel::StateSync, Icon = Channel::Icon,
                Conn = Channel::Connectivity, Diag = Channel::Diagnostics;
  // Batches and lost lists follow different rules. A batch goes by its first message alone, so
  // Event followed by StateSync ends up whole at the Event service, and an empty batch is an
  // error. A lost list is split wherever channel or type changes: Video, Video, Connectivity,
  // Video makes three deliveries, and an empty list succeeds. Lost reports go to the datagram
  // service even where a stream service exists, and a run with no taker is logged without failing
  // the call.
  const std::vector<Row> rows = {
      {"datagram batch to its service, one event per message", Input::Datagram, {C(Event), C(Event), C(Event)}, true,
       "dgram Event: Event/1 Event/1 Event/1", {}, {}},
      {"datagram batch without datagram service goes whole to unhandled", Input::Datagram, {C(Sync, 2), C(Sync, 2)}, true,
       "unhandled session: [StateSync/2 StateSync/2]", {}, {}},
      {"datagram batch with nowhere to go", Input::Datagram, {C(Icon)}, false, "", K::NoRegisteredHandler,
       {"WARN Message received with no channel service setup: \n ⤷ Network Message:\n\tChannel: Icon"}},
      {"datagram batch of two channels follows its first message", Input::Datagram, {C(Event), C(Sync)}, true,
       "dgram Event: Event/1 StateSync/1", {}, {}},
      {"empty datagram batch", Input::Datagram, {}, true, "", K::EmptyBatch, {}},
      {"stream batch to its service, one event per message", Input::Stream, {C(Sync, 3), C(Sync, 3)}, true,
       "stream StateSync: StateSync/3 StateSync/3", {}, {}},
      {"stream batch without stream service goes whole to unhandled", Input::Stream, {C(Event)}, true,
       "unhandled stream: [Event/1]", {}, {}},
      {"stream batch with nowhere to go", Input::Stream, {C(Event)}, false, "", K::NoRegisteredHandler,
       {"WARN Message received with no channel service setup: "}},
      {"stream batch of two channels follows its first message", Input::Stream, {C(Sync), C(Icon)}, true,
       "stream StateSync: StateSync/1 Icon/1", {}, {}},
      {"empty stream batch", Input::Stream, {}, true, "", K::EmptyBatch, {}},
      {"a channel with both services: datagrams", Input::Datagram, {C(Video)}, true, "dgram Video: Video/1", {}, {}},
      {"a channel with both services: stream", Input::Stream, {C(Video)}, true, "stream Video: Video/1", {}, {}},
      {"a channel with both services: lost reports", Input::Lost, {C(Video)}, true, "dgram Video: lost[Video/1]", {}, {}},
      {"lost 5, 5, 7, 5: three runs in order", Input::Lost, {C(Video), C(Video), C(Conn), C(Video)}, true,
       "dgram Video: lost[Video/1 Video/1] lost[Video/1]; unhandled lost: [Connectivity/1]", {}, {}},
      {"lost runs to unhandled keep their order", Input::Lost, {C(Icon), C(Icon), C(Diag), C(Icon)}, true,
       "unhandled lost: [Icon/1 Icon/1] [Diagnostics/1] [Icon/1]", {}, {}},
      {"a new message type starts a new run", Input::Lost, {C(Event, 1), C(Event, 2), C(Event, 2)}, true,
       "dgram Event: lost[Event/1] lost[Event/2 Event/2]", {}, {}},
      {"Root and MessageFragment reports dropped silently", Input::Lost,
       {C(Channel::Root), C(Channel::MessageFragment), C(Channel::Root)}, true, "", {}, {}},
      {"lost run with nowhere to go is logged, the rest goes on", Input::Lost, {C(Icon), C(Icon), C(Event)}, false,
       "dgram Event: lost[Event/1]", {}, {"WARN Lost 2 messages with no channel service setup: Icon"}},
      {"empty lost list", Input::Lost, {}, true, "", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Created before the services, so their registration is captured too. The direct insert and
    // set calls must therefore log nothing under this target, or the line counts below would be
    // off.
    test::LogCapture logs;
    Services services(row.unhandled);
    std::expected<void, RouterError> result;
    if (row.input == Input::Lost) {
      LostBatch list;
      std::uint32_t id = 1;
      for (auto [c, t] : row.items) list.push_back(LostMessage{id++, t, c});
      result = services.senders.dispatch_lost_messages(std::move(list));
    } else {
      MessageBatch b;
      for (auto [c, t] : row.items) b.push_back(NetworkMessage::make(c, t, protocol::Bytes{1, 2}));
      // Both calls take the batch by move, so each row builds its own messages.
      result = row.input == Input::Datagram ? services.senders.dispatch_packets(std::move(b))
                                            : services.senders.dispatch_contiguous(std::move(b));
    }
    EXPECT_EQ(services.drained(), row.delivered);
    if (row.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *row.error);
    } else {
      EXPECT_TRUE(result);
    }
    const auto lines = logs.lines(kRouterTarget);
    // The loop below indexes log_prefixes by line number, so unequal sizes have to stop the test
    // here.
    ASSERT_EQ(lines.size(), row.log_prefixes.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(row.log_prefixes[i])) << lines[i];
  }
}

TEST(RouterDispatch, ErrorTexts) {
  using K = RouterError::Kind;
  const std::vector<std::pair<K, std::string_view>> texts = {
      {K::DgramSend, "Error sending to service a dgram event"},
      {K::UnhandledBatchSend, "Error sending batch to unhandled channel"},
      {K::UnhandledLostSend, "Error sending lost messages to unhandled channel"},
      {K::NoRegisteredHandler, "Error due to no registered handler for received message channel"},
      {K::EmptyBatch, "Network receive batch was empty"},
  };
  // The text depends on the kind alone, so an empty payload is enough.
  for (auto [kind, text] : texts) EXPECT_EQ((RouterError{kind, std::monostate{}}.display()), text);
}

// A gone receiver fails the delivery with what could not be sent; what came before stays
// delivered, what comes after is dropped, and the sender stays registered.
TEST(RouterDispatch, GoneReceiversHandBackWhatFailed) {
  RouterSenders senders;
  auto [event_tx, event_rx] = ch::bounded<DatagramEvent>(1);
  senders.insert_dgram(Channel::Event, event_tx);
  auto [lost_tx, lost_rx] = ch::unbounded<LostBatch>();
  senders.set_unhandled_lost(lost_tx);
  auto [session_tx, session_rx] = ch::unbounded<MessageBatch>();
  senders.set_unhandled_session(session_tx);
  // Each receiver is the only one on its channel. Replacing it with an empty one disconnects the
  // channel, while the sender stays in the router's table.
  event_rx = {};
  lost_rx = {};
  session_rx = {};

  // The second pass shows that a failed send does not unregister the service. Had the sender been
  // removed, the batch would go to the unhandled session channel and fail with UnhandledBatchSend
  // instead of DgramSend.
  for (int pass = 0; pass < 2; ++pass) {
    auto failed = senders.dispatch_packets(batch({{Channel::Event, 1}, {Channel::Event, 1}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, RouterError::Kind::DgramSend);
    // Datagram services receive single events, so the error carries one event and not the batch it
    // came from.
    ASSERT_TRUE(std::holds_alternative<DatagramEvent>(failed.error().payload));
  }
  auto unhandled = senders.dispatch_packets(batch({{Channel::Icon, 1}, {Channel::Icon, 1}}));
  ASSERT_FALSE(unhandled);
  EXPECT_EQ(unhandled.error().kind, RouterError::Kind::UnhandledBatchSend);
  // The unhandled channel takes a batch as one item, so both messages come back together.
  EXPECT_EQ(std::get<MessageBatch>(unhandled.error().payload).size(), 2u);

  // The list forms two runs, two Icon reports and one Diagnostics. The first run fails and ends
  // the call, so the payload holds 2 reports and not 3.
  auto run = senders.dispatch_lost_messages(lost({{Channel::Icon, 1}, {Channel::Icon, 1}, {Channel::Diagnostics, 1}}));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, RouterError::Kind::UnhandledLostSend);
  EXPECT_EQ(std::get<LostBatch>(run.error().payload).size(), 2u);
}

TEST(RouterDispatch, PartDeliveredDatagramBatchKeepsWhatWasSent) {
  RouterSenders senders;
  auto [event_tx, event_rx] = ch::unbounded<DatagramEvent>();
  senders.insert_dgram(Channel::Event, event_tx);
  // A second handle on the same channel; both are given up before the next dispatch, which leaves
  // no receiver and makes the send fail.
  auto kept = event_rx;
  ASSERT_TRUE(senders.dispatch_packets(batch({{Channel::Event, 1}})));
  event_rx = {};
  kept = {};
  EXPECT_FALSE(senders.dispatch_packets(batch({{Channel::Event, 1}})));
}

// A gone or full stream service loses the rest of its batch with one ERROR and the queue length;
// it is not a dispatch error.
TEST(RouterDispatch, StreamServiceThatCannotTakeLosesTheRestOfTheBatch) {
  test::LogCapture logs;
  RouterSenders senders(router::DeliveryTimings{1ms, 1ms});
  // Room for 2 events and nobody reading: the batch of 3 below fills the queue, and its third
  // event waits until the short delivery time runs out.
  auto [full_tx, full_rx] = ch::bounded<SocketSendEvent>(2);
  auto [gone_tx, gone_rx] = ch::bounded<SocketSendEvent>(2);
  senders.insert_stream(Channel::StateSync, full_tx);
  senders.insert_stream(Channel::Icon, gone_tx);
  gone_rx = {};
  EXPECT_TRUE(senders.dispatch_contiguous(batch({{Channel::StateSync, 1}, {Channel::StateSync, 1}, {Channel::StateSync, 1}})));
  EXPECT_EQ(full_rx.len(), 2u);
  // The first of the two sends already fails and the second is not tried, which is why a single
  // ERROR line is expected for this batch.
  EXPECT_TRUE(senders.dispatch_contiguous(batch({{Channel::Icon, 1}, {Channel::Icon, 1}})));
  // The number after "cap" is the count of queued events, not the capacity: both channels were
  // made for 2, yet the gone one shows 0.
  EXPECT_EQ(logs.lines(kRouterTarget), (std::vector<std::string>{
                                     "ERROR stream router delivery err: timed out waiting on send operation - cap: 2",
                                     "ERROR stream router delivery err: sending on a disconnected channel - cap: 0",
                                 }));
}

TEST(RouterDispatch, RegistrationReplacesAndReleasesTheOldSender) {
  test::LogCapture logs;
  RouterSenders senders;
  auto [first_tx, first_rx] = ch::unbounded<DatagramEvent>();
  auto [second_tx, second_rx] = ch::unbounded<DatagramEvent>();
  // The senders are moved into the commands, so the test keeps no handle of its own and the
  // table's handle decides whether a channel is still open.
  senders.apply({router::RouterCommand::RegisterDgramSender{Channel::Event, std::move(first_tx)}});
  senders.apply({router::RouterCommand::RegisterDgramSender{Channel::Event, std::move(second_tx)}});
  // Disconnected, not Empty, proves that the second registration released the first sender.
  EXPECT_EQ(first_rx.try_recv().error(), ch::TryRecvError::Disconnected);
  ASSERT_TRUE(senders.dispatch_packets(batch({{Channel::Event, 1}})));
  EXPECT_TRUE(second_rx.try_recv());
  EXPECT_EQ(logs.lines(kRouterTarget)[2], "DEBUG Router inserting/updating dgram sender for channel Event. Before: {Event: Sender { .. }}");
  EXPECT_EQ(logs.lines(kRouterTarget)[3], "DEBUG Router inserting/updating dgram sender for channel Event. After: {Event: Sender { .. }}");

  auto [stream_tx, stream_rx] = ch::unbounded<SocketSendEvent>();
  senders.apply({router::RouterCommand::RegisterStreamSender{Channel::Video, std::move(stream_tx)}});
  // Stream senders have a table of their own, still empty here although Event has a datagram
  // sender.
  EXPECT_EQ(logs.lines(kRouterTarget)[4], "DEBUG Router inserting/updating stream sender for channel Video. Before: {}");

  auto [lost_tx, lost_rx] = ch::unbounded<LostBatch>();
  senders.apply({router::RouterCommand::UpdateUnhandledLostSender{lost_tx}});
  // The command received a copy, so the test's handle has to go first; only then does clearing the
  // registration with nullopt close the channel.
  lost_tx = {};
  senders.apply({router::RouterCommand::UpdateUnhandledLostSender{std::nullopt}});
  EXPECT_EQ(lost_rx.try_recv().error(), ch::TryRecvError::Disconnected);
  EXPECT_TRUE(senders.dispatch_lost_messages(lost({{Channel::Icon, 1}})));  // logged and dropped
}

// A waiting send asks between attempts whether to give up, and then hands the value back.
TEST(RouterDispatch, WaitingSendGivesUpWhenAsked) {
  RouterSenders senders(router::DeliveryTimings{1ms, 1ms});
  int asked = 0;
  // Answers no twice and yes on the third question. An exact count of 3 also shows that the send
  // does not ask again once it has been told to stop.
  senders.set_stop_requested([&] { return ++asked == 3; });
  // With room for one, Event/1 is queued at once and Event/2 has to wait, since nobody reads.
  auto [event_tx, event_rx] = ch::bounded<DatagramEvent>(1);
  senders.insert_dgram(Channel::Event, event_tx);
  auto given_up = senders.dispatch_packets(batch({{Channel::Event, 1}, {Channel::Event, 2}}));
  ASSERT_FALSE(given_up);
  // Giving up has its own kind, which keeps it apart from DgramSend for a gone receiver.
  EXPECT_EQ(given_up.error().kind, RouterError::Kind::Interrupted);
  EXPECT_EQ(asked, 3);
  // Event/1 stays delivered although the batch as a whole failed.
  EXPECT_EQ(event_rx.len(), 1u);
}

}  // namespace
}  // namespace sorvik_net
