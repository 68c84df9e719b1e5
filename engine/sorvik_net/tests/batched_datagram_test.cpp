// Many datagrams per system call: batch sends and receives on the plain and sealed sockets with
// every offload on and with all of them off, and a pair of runtimes that must deliver the same
// messages and the same loss notices either way.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "sorvik_net/runtime/datagram/packet.h"
#include "sorvik_net/runtime/datagram/runtime.h"
#include "sorvik_net/sockets/encrypted_udp.h"
#include "support/log_capture.h"
#include "support/runtime_helpers.h"
#include "support/test_sockets.h"

namespace sorvik_net {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::Channel;
using protocol::ServiceMessage;
using runtime::SocketSendEvent;
using runtime::datagram::DatagramRuntime;
namespace bookkeeping_v2 = runtime::datagram::bookkeeping_v2;
using sockets::DatagramBatch;
using sockets::connected_socket::ConnectedUdpSocket;
using sockets::connected_socket::DatagramOffload;
using sockets::connected_socket::loopback_pair;
using testing::pattern;

struct Mode {
  const char* name;
  DatagramOffload offload;
};
const Mode kModes[] = {{"every offload", DatagramOffload{}}, {"plain calls", DatagramOffload::none()}};

// A run of equal datagrams (one segmented send where offered), a shorter one that ends it, then
// datagrams of other sizes.
std::vector<Bytes> traffic() {
  std::vector<Bytes> out;
  for (std::uint8_t i = 0; i < 50; ++i) out.push_back(pattern(1436, i));
  out.push_back(pattern(700, 50));
  out.push_back(pattern(1436, 51));
  out.push_back(pattern(1, 52));
  for (std::uint8_t i = 0; i < 30; ++i) out.push_back(pattern(100 + i, static_cast<std::uint8_t>(60 + i)));
  return out;
}

void fill(DatagramBatch& batch, const std::vector<Bytes>& datagrams) {
  for (const auto& d : datagrams) {
    std::copy(d.begin(), d.end(), batch.next_slot().begin());
    batch.commit(d.size());
  }
}

std::vector<Bytes> receive_all(ConnectedUdpSocket& socket, std::size_t count, std::vector<io::IoError>* refusals = nullptr) {
  DatagramBatch batch(100, socket.recv_slot_size(1436), 1436);
  std::vector<Bytes> got;
  // The plain form takes one datagram per call; a few failed calls end the wait.
  for (int failures = 0; got.size() + (refusals ? refusals->size() : 0) < count && failures < 5;) {
    auto r = socket.recv_batch(batch, 100);
    if (!r) {
      ++failures;
      continue;
    }
    for (const auto& d : batch.views()) got.emplace_back(d.begin(), d.end());
    if (refusals) refusals->insert(refusals->end(), batch.refusals().begin(), batch.refusals().end());
  }
  return got;
}

TEST(BatchedDatagrams, PlainSocketSendsAndReceivesARunInOrder) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    auto pair = loopback_pair(mode.offload);
    ASSERT_TRUE(pair);
    EXPECT_FALSE(mode.offload.batching && !pair->first->offload().batching);
    if (!mode.offload.batching) {
      EXPECT_FALSE(pair->first->offload().segmentation || pair->first->offload().coalescing);
    }
    ASSERT_TRUE(pair->second->set_read_timeout(2s));
    const auto datagrams = traffic();
    DatagramBatch out(datagrams.size(), 1436);
    fill(out, datagrams);
    auto sent = pair->first->send_batch(out, 0);
    EXPECT_FALSE(sent.error);
    EXPECT_EQ(sent.sent, datagrams.size());
    EXPECT_EQ(receive_all(*pair->second, datagrams.size()), datagrams);

    // From the middle of a batch: only the rest goes.
    auto rest = pair->first->send_batch(out, 80);
    EXPECT_EQ(rest.sent, datagrams.size() - 80);
    EXPECT_EQ(receive_all(*pair->second, datagrams.size() - 80),
              std::vector<Bytes>(datagrams.begin() + 80, datagrams.end()));
  }
}

TEST(BatchedDatagrams, ReceivingCutsWhatIsLongerThanTheLimitAndWaitsOutItsTimeout) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    auto pair = loopback_pair(mode.offload);
    ASSERT_TRUE(pair);
    ASSERT_TRUE(pair->second->set_read_timeout(30ms));
    DatagramBatch in(10, pair->second->recv_slot_size(1436), 1436);
    auto idle = pair->second->recv_batch(in, 10);
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error().kind, io::ErrorKind::TimedOut);
    ASSERT_TRUE(pair->second->set_nonblocking(true));
    auto empty = pair->second->recv_batch(in, 10);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, io::ErrorKind::WouldBlock);
    ASSERT_TRUE(pair->second->set_nonblocking(false));

    ASSERT_TRUE(pair->first->send_data(pattern(2000, 3)));
    auto got = receive_all(*pair->second, 1);
    ASSERT_EQ(got.size(), 1u);
    const Bytes whole = pattern(2000, 3);
    EXPECT_EQ(got[0], Bytes(whole.begin(), whole.begin() + 1436));
  }
}

// Two sealed sockets holding each other's keys, and a plain descriptor on the first for forgeries.
struct SealedPair {
  std::unique_ptr<sockets::encrypted_udp::EncryptedUdpSocket> a, b;
  int raw_a = -1;
  explicit SealedPair(DatagramOffload offload) {
    using sockets::encrypted_udp::EncryptedUdpSocket;
    auto pair = loopback_pair(offload);
    raw_a = ::dup(pair->first->fd());
    a = EncryptedUdpSocket::create(std::move(pair->first));
    b = EncryptedUdpSocket::create(std::move(pair->second));
    EXPECT_TRUE(a->rekey_recv_pool(b->shared_send_key_pool()));
    EXPECT_TRUE(b->rekey_recv_pool(a->shared_send_key_pool()));
    EXPECT_TRUE(b->set_read_timeout(2s));
  }
  ~SealedPair() { ::close(raw_a); }
};

TEST(BatchedDatagrams, SealedSocketSealsAndOpensARunAndRefusesForgeries) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    SealedPair pair(mode.offload);
    const auto datagrams = traffic();
    DatagramBatch out(datagrams.size(), 1436);
    fill(out, datagrams);
    auto sent = pair.a->send_batch(out, 0);
    EXPECT_FALSE(sent.error);
    EXPECT_EQ(sent.sent, datagrams.size());
    std::vector<io::IoError> refusals;
    EXPECT_EQ(receive_all(*pair.b, datagrams.size(), &refusals), datagrams);
    EXPECT_TRUE(refusals.empty());

    // A forged datagram between two good ones is refused with the sealing layer's error; the
    // others open.
    ASSERT_TRUE(pair.a->send(pattern(10, 1)));
    auto forged = pair.a->encrypt_data(pattern(10, 2));
    ASSERT_TRUE(forged);
    forged->back() ^= 1;
    ASSERT_EQ(::send(pair.raw_a, forged->data(), forged->size(), 0), static_cast<ssize_t>(forged->size()));
    ASSERT_TRUE(pair.a->send(pattern(10, 3)));
    refusals.clear();
    auto got = receive_all(*pair.b, 3, &refusals);
    EXPECT_EQ(got, (std::vector<Bytes>{pattern(10, 1), pattern(10, 3)}));
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].kind, io::ErrorKind::InvalidData);
    EXPECT_EQ(refusals[0].message, "Encryption error");
  }
}

// What one run of the traffic below delivered and which losses were reported.
struct Outcome {
  std::vector<protocol::NetworkMessage> delivered;
  std::vector<bookkeeping_v2::LostMessage> lost;
  std::size_t dropped = 0;
};

// One 64 KB message loses a middle fragment (a datagram of its own, whatever the packing): it is
// reported once and never delivered; everything else arrives whole and in order.
Outcome run_lossy_traffic(DatagramOffload offload, const std::vector<ServiceMessage>& messages) {
  const runtime::datagram::DatagramRuntimeOptions fast{200ms, 50ms, 20ms};
  auto sockets = loopback_pair(offload);
  auto plan = std::make_shared<testing::DropPlan>();
  plan->drop_if = [](const Bytes& d) {
    protocol::ByteCursor c(d);
    auto p = runtime::datagram::DgramPacket::from_data_buffer(c);
    if (!p) return false;
    for (const auto& m : p->messages()) {
      const auto payload = m.message_payload_slice();
      if (m.header.channel == Channel::MessageFragment && m.header.msg_type == 20 && payload.front() == 0xEE &&
          payload.back() == 0xEE) {
        return true;
      }
    }
    return false;
  };
  auto a = DatagramRuntime::from_socket(std::make_unique<testing::LossySocket>(std::move(sockets->first), plan),
                                        session::Role::Server, std::nullopt, connectivity::ResolvedAdapterType::WiFi, fast);
  auto b = DatagramRuntime::from_socket(std::move(sockets->second), session::Role::Client, std::nullopt,
                                        connectivity::ResolvedAdapterType::WiFi, fast);
  for (const auto& m : messages) EXPECT_TRUE(a.send_event_sender().send(SocketSendEvent::service(m.clone())));
  Outcome outcome;
  outcome.delivered = testing::receive(b, messages.size() - 1);
  if (auto notice = a.lost_message_receiver().recv_timeout(3s)) outcome.lost = *notice;
  // Reported once: no second notice.
  EXPECT_FALSE(a.lost_message_receiver().recv_timeout(200ms));
  for (auto& m : testing::receive(b, 1, 200ms)) outcome.delivered.push_back(std::move(m));
  {
    std::lock_guard lock(plan->mutex);
    outcome.dropped = plan->dropped.size();
  }
  for (auto* rt : {&a, &b}) {
    rt->shutdown_external();
    (void)rt->send_event_sender().try_send(SocketSendEvent::stop());
  }
  std::move(a).wait_for_exit();
  std::move(b).wait_for_exit();
  return outcome;
}

TEST(BatchedDatagrams, RuntimesDeliverTheSameMessagesAndLossNoticesWithAndWithoutOffloads) {
  std::vector<ServiceMessage> messages;
  std::uint32_t id = 1;
  auto add = [&](std::uint8_t type, Bytes payload) {
    messages.push_back(ServiceMessage::make(id++, Channel::Video, type, std::move(payload)));
  };
  add(1, pattern(100, 1));
  add(2, pattern(65535, 2));
  add(3, Bytes(65535, 0xEE));  // the one that loses a fragment
  add(4, pattern(1429, 4));
  add(5, pattern(3000, 5));
  for (std::uint8_t i = 0; i < 20; ++i) add(static_cast<std::uint8_t>(10 + i), pattern(100, i));
  add(6, pattern(65535, 6));

  std::vector<protocol::NetworkMessage> expected;
  for (const auto& m : messages) {
    if (m.message_id != 3) expected.push_back(m.message.clone());
  }
  const std::vector<bookkeeping_v2::LostMessage> expected_loss{{3, 3, Channel::Video}};
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Outcome outcome = run_lossy_traffic(mode.offload, messages);
    EXPECT_EQ(outcome.dropped, 1u);
    EXPECT_EQ(outcome.delivered, expected);
    EXPECT_EQ(outcome.lost, expected_loss) << bookkeeping_v2::debug_list(outcome.lost);
  }
}

// The teardown an owner makes (the datagram benchmark's): traffic, then a stop it asked for, then
// waiting for the threads. A stop asked for is no error, however the threads notice it.
TEST(BatchedDatagrams, AStopTheOwnerAskedForLogsNoErrorLine) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    test::LogCapture logs(sorvik_utils::log::Level::Trace);
    auto sockets = loopback_pair(mode.offload);
    auto a = DatagramRuntime::from_socket(std::move(sockets->first), session::Role::Server, std::nullopt,
                                          connectivity::ResolvedAdapterType::Ethernet);
    auto b = DatagramRuntime::from_socket(std::move(sockets->second), session::Role::Client, std::nullopt,
                                          connectivity::ResolvedAdapterType::Ethernet);
    for (std::uint32_t i = 1; i <= 20; ++i) {
      ASSERT_TRUE(a.send_event_sender().send(SocketSendEvent::service(ServiceMessage::make(i, Channel::Video, 1, pattern(3000, 1)))));
    }
    EXPECT_EQ(testing::receive(b, 20).size(), 20u);
    for (auto* rt : {&a, &b}) {
      rt->shutdown_external();
      (void)rt->send_event_sender().try_send(SocketSendEvent::stop());
    }
    std::move(a).wait_for_exit();
    std::move(b).wait_for_exit();
    EXPECT_EQ(logs.lines_at(sorvik_utils::log::Level::Error), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace sorvik_net
