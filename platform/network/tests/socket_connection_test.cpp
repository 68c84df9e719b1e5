// The Linux socket backend over loopback (bound to "lo"): framed TCP messages both ways however the
// stream is split, in-place sends larger than the socket takes at once and one cut short, the end
// of the stream, one UDP flow per remote given its first datagram, the
// listener's host filter, and cancelling. Every test checks that no descriptor is left behind.
#include "platform/network/socket_connection.h"
#include "platform/network/tests/guarded_waits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace platform::network {
namespace {

using namespace std::chrono_literals;

// A one-byte length before each body: enough framing to see message boundaries kept.
class LengthFramer final : public ProtocolFramer {
 public:
  // Bytes pile up in pending_ until a whole message is there. A body of n bytes needs n + 1 of
  // them, hence the strict comparison: 3 'o' 'n' 'e' 0 gives "one" and then an empty message,
  // while 3 'o' 'n' gives nothing yet and stays for the next call.
  FramerInput handleInput(std::span<const std::uint8_t> bytes, bool) override {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    FramerInput input;
    while (!pending_.empty() && pending_.size() > pending_[0]) {
      FramerMessage message;
      message.body.assign(pending_.begin() + 1, pending_.begin() + 1 + pending_[0]);
      message.metadata.emplace("length", static_cast<int>(pending_[0]));
      pending_.erase(pending_.begin(), pending_.begin() + 1 + pending_[0]);
      input.messages.push_back(std::move(message));
    }
    return input;
  }
  void handleOutput(const FramerMetadata&, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) override {
    // One byte of length limits a body to 255 bytes; the texts sent through this framer are far
    // shorter.
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }

 private:
  std::vector<std::uint8_t> pending_;
};

// A four-byte length before each body, given as a header: the body is written from where it lies.
class HeaderFramer final : public ProtocolFramer {
 public:
  // Walks over the whole messages with `at` and erases them in one go at the end, so that many
  // small messages don't each move the rest of the buffer. An incomplete header or body stays in
  // pending_ for the next call.
  FramerInput handleInput(std::span<const std::uint8_t> bytes, bool) override {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    FramerInput input;
    std::size_t at = 0;
    while (pending_.size() - at >= 4) {
      std::uint32_t length = 0;
      // Copied, since the header may start at an unaligned offset. The bytes are in the machine's
      // own order, as handleOutputHeader writes them, which is enough with both ends on one host.
      std::memcpy(&length, pending_.data() + at, 4);
      // The loop condition makes sure of at least 4 bytes after `at`, so the subtraction can't
      // wrap, and a huge length can't overflow a sum.
      if (pending_.size() - at - 4 < length) break;
      FramerMessage message;
      message.body.assign(pending_.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          pending_.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
      at += 4 + length;
      input.messages.push_back(std::move(message));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return input;
  }
  // The copying way to send: it puts the same bytes on the stream as the header followed by the
  // body in place, so the receiver can't tell which one was used.
  void handleOutput(const FramerMetadata& metadata, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) override {
    handleOutputHeader(metadata, body.size(), out);
    out.insert(out.end(), body.begin(), body.end());
  }
  bool handleOutputHeader(const FramerMetadata&, std::size_t bodyLength, std::vector<std::uint8_t>& out) override {
    const auto length = static_cast<std::uint32_t>(bodyLength);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&length);
    out.insert(out.end(), raw, raw + 4);
    return true;
  }
  // handleInput has already taken out every whole message, so anything left, even one byte of a
  // header, is the start of an unfinished one.
  bool holdsPartialMessage() const override { return !pending_.empty(); }

 private:
  std::vector<std::uint8_t> pending_;
};

template <typename Framer = LengthFramer>
std::shared_ptr<const Parameters> tcpParameters(std::chrono::milliseconds arrivalLimit = {}) {
  auto made = std::make_shared<Parameters>();
  made->transport = TcpOptions{true, std::chrono::seconds(2), false};
  made->messageArrivalLimit = arrivalLimit;
  // A factory is handed over, not a framer: a framer holds the unfinished bytes of one stream, and
  // two connections sharing one would mix theirs.
  made->applicationProtocols.push_back(
      std::make_shared<ProtocolFramerDefinition>("framed", [] { return std::make_unique<Framer>(); }));
  return made;
}

// `size` bytes that differ from their neighbours, so a lost or repeated piece shows.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> made(size);
  // Neighbours differ by 131 or 132. The product alone would repeat every 256 bytes, so i / 251
  // shifts it: with seed 1, byte 0 is 1 and byte 256 is 2, and a piece moved by 256 bytes doesn't
  // go unnoticed.
  for (std::size_t i = 0; i < size; ++i) made[i] = static_cast<std::uint8_t>(i * 131 + i / 251 + seed);
  return made;
}

std::shared_ptr<const Parameters> udpParameters() {
  auto made = std::make_shared<Parameters>();
  made->transport = UdpOptions{};
  made->serviceClass = ServiceClass::interactiveVideo;
  return made;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The count includes the descriptor that the directory walk itself opens. It is there in each
// call, so two counts can still be compared.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Collects what a connection reports, for waits with a deadline.
struct Probe : testing::GuardedWaits {
  std::vector<ConnectionState::Kind> states;
  std::deque<Received> received;
  std::vector<std::shared_ptr<Connection>> accepted;

  // The handler keeps a pointer to this probe, so the probe has to outlive the connection's last
  // report. That is why the tests cancel and then drain the queue before they return.
  void watch(Connection& connection) {
    connection.setStateUpdateHandler([this](const ConnectionState& state) { push([&] { states.push_back(state.kind); }); });
  }
  // Asks for one report only, so it is called again for each message. With a framer the 1 and 1024
  // don't bound a message: the tests get empty ones and one of 8 MiB through this same call.
  void receive(Connection& connection) {
    connection.receive(1, 1024, [this](Received got) { push([&] { received.push_back(std::move(got)); }); });
  }
  // Takes the reports in the order they came. If none comes within 5 seconds it returns a failure
  // of its own, with the text "no receive", so that a test fails instead of hanging.
  Received next() {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, 5s, [&] { return !received.empty(); })) return Received::failure({ETIMEDOUT, "no receive"});
    Received got = std::move(received.front());
    received.pop_front();
    return got;
  }
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: binding a socket to an interface needs root here";
    // The epoll thread's descriptor comes with the first socket watched.
    auto warm = *makeSocketListener("lo", udpParameters());
    // Starting and cancelling one listener brings up what stays open for the whole process, so
    // that the count below includes it and the first test isn't blamed for it.
    warm->start(queue_, [](std::shared_ptr<Connection>) {});
    warm->cancel();
    descriptors_ = openDescriptors();
  }
  void TearDown() override {
    // GoogleTest runs TearDown after a skipped SetUp too. The count would still be 0 then, and the
    // check below would wait its full time and fail.
    if (::geteuid() != 0) return;
    // Lets the queued handlers finish first, as they may hold the last reference to a connection.
    queue_->sync([] {});
    // Descriptors may be closed a little after the cancel, so the count is polled for up to 5
    // seconds before it is judged.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (openDescriptors() > descriptors_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_LE(openDescriptors(), descriptors_);
  }

  std::shared_ptr<dispatch::SerialQueue> queue_ = std::make_shared<dispatch::SerialQueue>("socket test");
  std::size_t descriptors_ = 0;
};

TEST_F(SocketTest, FramedMessagesCrossBothWaysAndTheEndOfTheStreamIsReported) {
  Probe server;
  Probe client;
  auto listener = *makeSocketListener("lo", tcpParameters());
  listener->start(queue_, [&](std::shared_ptr<Connection> connection) {
    // The handler is set before the start, so the first state can't be missed.
    server.watch(*connection);
    connection->start(queue_);
    server.push([&] { server.accepted.push_back(connection); });
  });
  auto connection = *makeSocketConnection({"127.0.0.1", listener->port(), "lo"}, tcpParameters());
  client.watch(*connection);
  connection->start(queue_);
  ASSERT_TRUE(client.waitFor([&] { return !client.states.empty() && client.states.back() == ConnectionState::Kind::ready; }));
  ASSERT_TRUE(server.waitFor([&] { return !server.accepted.empty(); }));
  auto accepted = server.accepted.front();
  ASSERT_TRUE(server.waitFor([&] { return !server.states.empty() && server.states.back() == ConnectionState::Kind::ready; }));

  const Path path = connection->currentPath();
  ASSERT_TRUE(path.localInterface && path.remoteInterface);
  EXPECT_EQ(path.localInterface->name, "lo");
  EXPECT_EQ(path.remoteInterface->name, "lo");
  EXPECT_EQ(path.remoteEndpoint->host, "127.0.0.1");
  EXPECT_EQ(path.remoteEndpoint->port, listener->port());
  // The two ends must agree: the port the client sends from is the remote port that the accepted
  // side sees.
  EXPECT_EQ(accepted->currentPath().remoteEndpoint->port, path.localEndpoint->port);

  // Sent back to back, so the stream may join or split them. The empty one shows that a body of no
  // bytes still arrives as a message of its own.
  for (const char* text : {"one", "", "three"}) connection->send(bytes(text), {}, true, nullptr);
  for (const char* text : {"one", "", "three"}) {
    server.receive(*accepted);
    Received got = server.next();
    ASSERT_FALSE(got.error) << got.error->description();
    EXPECT_EQ(*got.data, bytes(text));
    EXPECT_TRUE(got.message);
  }
  // Starts out holding an error, because success is reported as an empty optional: if it started
  // empty, the wait below would be over before the send had finished.
  std::optional<NetworkError> sendResult{NetworkError{}};
  accepted->send(bytes("back"), {}, true, [&](std::optional<NetworkError> error) { server.push([&] { sendResult = error; }); });
  client.receive(*connection);
  EXPECT_EQ(*client.next().data, bytes("back"));
  ASSERT_TRUE(server.waitFor([&] { return !sendResult; }));

  connection->cancel();
  // A peer's orderly end is not an error: the receive completes without data and with isComplete
  // set.
  server.receive(*accepted);
  Received end = server.next();
  EXPECT_FALSE(end.error);
  EXPECT_FALSE(end.data);
  EXPECT_TRUE(end.isComplete);
  accepted->cancel();
  listener->cancel();
  queue_->sync([] {});  // the probes hear the last states before they go
}

TEST_F(SocketTest, AMessageThatDoesNotArriveWholeWithinItsLimitFailsTheConnection) {
  Probe server;
  // The limit is 300 ms, and the pauses below are chosen around it. The header framer is used
  // because it can say whether it holds an unfinished message.
  auto listener = *makeSocketListener("lo", tcpParameters<HeaderFramer>(300ms));
  listener->start(queue_, [&](std::shared_ptr<Connection> connection) {
    server.watch(*connection);
    connection->start(queue_);
    server.push([&] { server.accepted.push_back(connection); });
  });
  // The peer: a plain socket that sends whole messages, then a header and a trickle of its body.
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(server.waitFor([&] { return !server.accepted.empty(); }));
  auto accepted = server.accepted.front();
  const auto write = [&](std::vector<std::uint8_t> data) {
    ASSERT_EQ(::send(peer, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  };
  // The header claims `length` bytes while only `sent` follow. framed(2, 2) is a whole message;
  // framed(1000, 10) is 14 bytes on the wire with 990 still owed.
  const auto framed = [](std::uint32_t length, std::size_t sent) {
    std::vector<std::uint8_t> out(4 + sent, 'x');
    std::memcpy(out.data(), &length, 4);
    return out;
  };
  // Whole messages, however slowly they come one after another, never run into the limit.
  for (int i = 0; i < 3; ++i) {
    // Three rounds with 200 ms after each make 600 ms, twice the limit, so the time can't be
    // counted from the start of the connection. Between the rounds no unfinished bytes are held.
    write(framed(2, 2));
    server.receive(*accepted);
    Received got = server.next();
    ASSERT_FALSE(got.error) << got.error->description();
    std::this_thread::sleep_for(200ms);
  }
  write(framed(1000, 10));
  server.receive(*accepted);
  // A byte every 100 ms keeps each gap well under the limit, while the message as a whole takes
  // longer than 300 ms. The connection must fail all the same, so arriving bytes don't start the
  // time anew.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(100ms);
    const std::uint8_t one = 'y';
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test program.
    if (::send(peer, &one, 1, MSG_NOSIGNAL) != 1) break;  // closed by the limit
  }
  Received ended = server.next();
  ASSERT_TRUE(ended.error);
  EXPECT_EQ(ended.error->code, ETIMEDOUT);
  EXPECT_NE(ended.error->text, "no receive");  // the connection's own failure, not the probe's wait
  ASSERT_TRUE(server.waitFor([&] { return !server.states.empty() && server.states.back() == ConnectionState::Kind::failed; }));
  // The peer sees its connection closed.
  char buffer[16];
  pollfd wait{peer, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 2000), 1);
  // Both 0, an orderly end, and -1, a reset, count as closed. TCP may send a reset when a socket
  // is closed with unread bytes in it, which the trickle makes possible.
  EXPECT_LE(::recv(peer, buffer, sizeof buffer, 0), 0);
  ::close(peer);
  accepted->cancel();
  listener->cancel();
  queue_->sync([] {});
}

TEST_F(SocketTest, EachRemoteIsOneUdpFlowThatGetsItsFirstDatagram) {
  Probe server;
  auto listener = *makeSocketListener("lo", udpParameters());
  listener->start(queue_, [&](std::shared_ptr<Connection> connection) {
    connection->start(queue_);
    server.push([&] { server.accepted.push_back(connection); });
  });
  std::vector<std::shared_ptr<Connection>> clients;
  // Sized at once, because a probe holds a mutex and can't be moved, so the vector could not grow.
  std::vector<Probe> probes(2);
  for (int i = 0; i < 2; ++i) {
    clients.push_back(*makeSocketConnection({"127.0.0.1", listener->port(), "lo"}, udpParameters()));
    probes[i].watch(*clients[i]);
    clients[i]->start(queue_);
    ASSERT_TRUE(probes[i].waitFor([&] { return !probes[i].states.empty() && probes[i].states.back() == ConnectionState::Kind::ready; }));
    clients[i]->send(bytes(i == 0 ? "first" : "second"), {}, true, nullptr);
  }
  // Both flows exist before "again" is sent, so that datagram has to find the first client's flow
  // and not open a third.
  ASSERT_TRUE(server.waitFor([&] { return server.accepted.size() == 2; }));
  clients[0]->send(bytes("again"), {}, true, nullptr);
  std::vector<std::string> firsts;
  for (auto& flow : server.accepted) {
    server.receive(*flow);
    Received got = server.next();
    ASSERT_TRUE(got.data);
    firsts.emplace_back(got.data->begin(), got.data->end());
    // The reply names what this flow received, so the clients can check below that each flow
    // answers its own remote.
    flow->send(bytes("to " + firsts.back()), {}, true, nullptr);
  }
  // Sorted because the order in which the two flows are handed over isn't part of what is tested.
  auto sorted = firsts;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"first", "second"}));
  for (int i = 0; i < 2; ++i) {
    probes[i].receive(*clients[i]);
    Received got = probes[i].next();
    ASSERT_TRUE(got.data);
    EXPECT_EQ(std::string(got.data->begin(), got.data->end()), i == 0 ? "to first" : "to second");
  }
  EXPECT_EQ(server.accepted.size(), 2u);  // "again" went to the first flow
  listener->cancel();
  // The flows run on without their listener.
  auto& firstFlow = firsts[0] == "first" ? server.accepted[0] : server.accepted[1];
  // "again" was sent before the listener was cancelled but is read only now, so the flow has to
  // keep or fetch its datagrams without the listener.
  server.receive(*firstFlow);
  EXPECT_EQ(*server.next().data, bytes("again"));
  for (auto& flow : server.accepted) flow->cancel();
  for (auto& client : clients) client->cancel();
  queue_->sync([] {});
}

TEST_F(SocketTest, AListenerForOneHostTurnsOthersAway) {
  Probe server;
  auto listener = *makeSocketListener("lo", udpParameters(), "127.0.0.2");
  listener->start(queue_, [&](std::shared_ptr<Connection> connection) { server.push([&] { server.accepted.push_back(connection); }); });
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &at.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    // The same struct is the source first, with port 0 so that the kernel picks one, and then the
    // destination.
    at.sin_port = htons(listener->port());
    ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::close(fd);
  }
  ASSERT_TRUE(server.waitFor([&] { return !server.accepted.empty(); }));
  // Gives a wrongly accepted second flow a moment to show up before the count.
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard guard(server.lock);
    ASSERT_EQ(server.accepted.size(), 1u);
    EXPECT_NE(server.accepted[0]->description().find("127.0.0.2"), std::string::npos);
  }
  listener->cancel();
  queue_->sync([] {});
}

TEST_F(SocketTest, CancellingEndsAPendingReceiveAndRefusesSends) {
  Probe client;
  auto listener = *makeSocketListener("lo", tcpParameters());
  std::shared_ptr<Connection> accepted;
  listener->start(queue_, [&](std::shared_ptr<Connection> connection) { client.push([&] { accepted = connection; }); });
  auto connection = *makeSocketConnection({"127.0.0.1", listener->port(), "lo"}, tcpParameters());
  client.watch(*connection);
  connection->start(queue_);
  ASSERT_TRUE(client.waitFor([&] { return !client.states.empty() && client.states.back() == ConnectionState::Kind::ready; }));
  // Nothing is ever sent to this client, so the receive is still pending when the cancel comes and
  // can only end through it.
  client.receive(*connection);
  connection->cancel();
  Received got = client.next();
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->code, ECANCELED);
  // Starts empty, the other way round from the test of a successful send, since here an error is
  // what the wait looks for.
  std::optional<NetworkError> sendResult;
  connection->send(bytes("late"), {}, true, [&](std::optional<NetworkError> error) { client.push([&] { sendResult = error; }); });
  ASSERT_TRUE(client.waitFor([&] { return sendResult.has_value(); }));
  EXPECT_EQ(sendResult->code, ENOTCONN);
  std::optional<NetworkError> inPlaceFailure;
  // Kept in a variable because an in-place send reads the bytes where they lie, so they have to
  // live as long as the call.
  const auto late = bytes("late too");
  connection->sendInPlace(late, {}, true, [&](const NetworkError& error) {
    // The failure is reported on the connection's queue and not on the thread that called
    // sendInPlace, even when the send is refused at once.
    EXPECT_TRUE(queue_->isCurrent());
    client.push([&] { inPlaceFailure = error; });
  });
  ASSERT_TRUE(client.waitFor([&] { return inPlaceFailure.has_value(); }));
  EXPECT_EQ(inPlaceFailure->code, ENOTCONN);
  EXPECT_TRUE(client.waitFor([&] { return client.states.back() == ConnectionState::Kind::cancelled; }));
  // The listener's handler writes to locals of this test, so its call is awaited before the
  // listener is cancelled and the queue drained.
  client.waitFor([&] { return accepted != nullptr; });
  listener->cancel();
  queue_->sync([] {});
}

// A listener and a connected, ready client whose accepted end the server probe watches.
struct ConnectedPair {
  Probe client;
  Probe server;
  std::shared_ptr<Listener> listener;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Connection> accepted;

  // Returns once the client is ready and the accepted end is in hand. On false `accepted` may
  // still be null, so close() must not follow; the tests stop at their ASSERT_TRUE. The handler
  // keeps `this`, so the pair must stay where it is.
  bool open(const std::shared_ptr<dispatch::SerialQueue>& queue, std::shared_ptr<const Parameters> parameters) {
    listener = *makeSocketListener("lo", parameters);
    listener->start(queue, [this, queue](std::shared_ptr<Connection> made) {
      made->start(queue);
      server.push([&] { server.accepted.push_back(made); });
    });
    connection = *makeSocketConnection({"127.0.0.1", listener->port(), "lo"}, parameters);
    client.watch(*connection);
    connection->start(queue);
    if (!client.waitFor([&] { return !client.states.empty() && client.states.back() == ConnectionState::Kind::ready; })) return false;
    if (!server.waitFor([&] { return !server.accepted.empty(); })) return false;
    accepted = server.accepted.front();
    return true;
  }
  // One test has already cancelled the connection when it gets here, so a second cancel has to be
  // harmless. The sync lets the last reports reach the probes while the pair still exists.
  void close(dispatch::SerialQueue& queue) {
    connection->cancel();
    accepted->cancel();
    listener->cancel();
    queue.sync([] {});
  }
};

TEST_F(SocketTest, InPlaceSendsArriveWholeAndInOrderHoweverTheSocketTakesThem) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.open(queue_, tcpParameters<HeaderFramer>()));
  // Larger than the socket's buffers, and nobody reads at first: the writes come back short and
  // go on where they stopped.
  const std::vector<std::vector<std::uint8_t>> bodies{pattern(8 << 20, 1), {}, pattern(70000, 2), pattern(1, 3)};
  // Atomic, as the failure handler runs on the queue while this thread reads the count.
  std::atomic<int> failures{0};
  // The sends need a thread of their own: the call waits for room in the socket, and nothing is
  // read until this thread goes on to the loop below.
  std::thread writer([&] {
    for (const auto& body : bodies) pair.connection->sendInPlace(body, {}, true, [&](const NetworkError&) { ++failures; });
  });
  std::this_thread::sleep_for(50ms);
  // One writer sent the bodies in this order, so each receive must match its own body, the empty
  // second one included.
  for (const auto& body : bodies) {
    pair.server.receive(*pair.accepted);
    Received got = pair.server.next();
    ASSERT_FALSE(got.error) << got.error->description();
    ASSERT_TRUE(got.data);
    EXPECT_EQ(got.data->size(), body.size());
    EXPECT_TRUE(*got.data == body);
  }
  writer.join();
  // A failure would be posted to the queue, so the queue is drained before the count is read.
  queue_->sync([] {});
  EXPECT_EQ(failures.load(), 0);  // a success posts nothing
  pair.close(*queue_);
}

TEST_F(SocketTest, AnInPlaceWriteCutShortIsReportedOnceOnTheQueue) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.open(queue_, tcpParameters<HeaderFramer>()));
  // Nobody reads: the write waits for room until the connection is cancelled under it.
  const auto body = pattern(64 << 20, 4);
  // Filled on the queue under the client probe's lock, which also wakes the wait below.
  std::vector<NetworkError> failures;
  std::thread writer([&] {
    pair.connection->sendInPlace(body, {}, true, [&](const NetworkError& error) {
      EXPECT_TRUE(queue_->isCurrent());
      pair.client.push([&] { failures.push_back(error); });
    });
  });
  // Time for the writer to fill the socket's buffers and get stuck, so that the cancel hits a
  // write already under way.
  std::this_thread::sleep_for(100ms);
  pair.connection->cancel();
  // Returns only if the cancel has woken the blocked write.
  writer.join();
  ASSERT_TRUE(pair.client.waitFor([&] { return !failures.empty(); }));
  // A second report would be queued by now, so the queue is drained before the exact count is
  // checked.
  queue_->sync([] {});
  ASSERT_EQ(failures.size(), 1u);
  // EPIPE marks a message cut off part way, unlike the ENOTCONN of a send refused after the
  // cancel, where nothing was written.
  EXPECT_EQ(failures[0].code, EPIPE);
  pair.close(*queue_);
}

}  // namespace
}  // namespace platform::network
