// The recording connection against the socket connection it stands for, one contract run over
// both: what a receive or a send answers where the test plays nothing (a second receive, a
// receive or send after the end, the cancels) and how a failure ends the receive owed. The
// socket side is TCP on loopback, bound to "lo" (which needs root); the recording side is played
// only as far as the platform would go by itself (ready, or the refused connect).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/network/recording_connection.h"
#include "platform/network/socket_connection.h"
#include "platform/network/tests/guarded_waits.h"

namespace platform::network {
namespace {

using namespace std::chrono_literals;

// What a connection reports, for waits with a deadline.
class Reports : testing::GuardedWaits {
 public:
  void watch(Connection& connection) {
    connection.setStateUpdateHandler([this](const ConnectionState& state) { push([&] { states_.push_back(state); }); });
  }
  Connection::ReceiveCompletion receiver() {
    return [this](Received got) { push([&] { received_.push_back(std::move(got)); }); };
  }
  Connection::SendCompletion sender() {
    return [this](std::optional<NetworkError> error) { push([&] { sends_.push_back(error ? error->code : 0); }); };
  }
  bool reached(ConnectionState::Kind kind) {
    return waitFor([&] { return !states_.empty() && states_.back().kind == kind; });
  }
  ConnectionState lastState() {
    std::lock_guard guard(lock);
    return states_.empty() ? ConnectionState{} : states_.back();
  }
  // The error code of the next receive's end; 0 for data, -1 when none came.
  int nextReceiveError() {
    if (!waitFor([&] { return !received_.empty(); })) return -1;
    std::lock_guard guard(lock);
    const Received got = std::move(received_.front());
    received_.pop_front();
    return got.error ? got.error->code : 0;
  }
  int nextSendError() {
    if (!waitFor([&] { return !sends_.empty(); })) return -1;
    std::lock_guard guard(lock);
    const int code = sends_.front();
    sends_.pop_front();
    return code;
  }
  bool nothingReceived() {
    std::this_thread::sleep_for(50ms);
    std::lock_guard guard(lock);
    return received_.empty();
  }

 private:
  std::vector<ConnectionState> states_;
  std::deque<Received> received_;
  std::deque<int> sends_;
};

std::shared_ptr<const Parameters> tcp() {
  auto made = std::make_shared<Parameters>();
  made->transport = TcpOptions{};
  return made;
}

// One implementation: a connection made ready, and one whose connect the platform refuses.
struct Implementation {
  std::string name;
  std::function<std::shared_ptr<Connection>(const std::shared_ptr<dispatch::SerialQueue>&, Reports&)> ready;
  std::function<std::shared_ptr<Connection>(const std::shared_ptr<dispatch::SerialQueue>&, Reports&)> refused;
};

void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

class ConnectionContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (GetParam().name == "Socket" && ::geteuid() != 0) GTEST_SKIP() << "binding a socket to an interface needs root here";
  }
  void TearDown() override { queue_->sync([] {}); }
  std::shared_ptr<dispatch::SerialQueue> queue_ = std::make_shared<dispatch::SerialQueue>("connection contract");
  Reports reports_;
};

TEST_P(ConnectionContract, ASecondReceiveWhileOneIsOwedIsRefused) {
  const auto connection = GetParam().ready(queue_, reports_);
  ASSERT_NE(connection, nullptr);
  connection->receive(1, 64, reports_.receiver());
  connection->receive(1, 64, reports_.receiver());
  EXPECT_EQ(reports_.nextReceiveError(), EALREADY);
  connection->cancel();
  EXPECT_EQ(reports_.nextReceiveError(), ECANCELED) << "the first receive ends with the cancel";
}

TEST_P(ConnectionContract, AfterACancelReceivesAndSendsFail) {
  const auto connection = GetParam().ready(queue_, reports_);
  ASSERT_NE(connection, nullptr);
  connection->receive(1, 64, reports_.receiver());
  connection->cancel();
  EXPECT_EQ(reports_.nextReceiveError(), ECANCELED);
  EXPECT_TRUE(reports_.reached(ConnectionState::Kind::cancelled));
  EXPECT_EQ(connection->state().kind, ConnectionState::Kind::cancelled);
  connection->receive(1, 64, reports_.receiver());
  EXPECT_EQ(reports_.nextReceiveError(), ECANCELED);
  connection->send({1, 2, 3}, {}, true, reports_.sender());
  EXPECT_EQ(reports_.nextSendError(), ENOTCONN);
  connection->cancel();
  EXPECT_TRUE(reports_.nothingReceived());
}

TEST_P(ConnectionContract, AnEndpointCancelFailsTheConnectionOnce) {
  const auto connection = GetParam().ready(queue_, reports_);
  ASSERT_NE(connection, nullptr);
  connection->receive(1, 64, reports_.receiver());
  connection->cancelCurrentEndpoint();
  EXPECT_EQ(reports_.nextReceiveError(), ECONNABORTED);
  ASSERT_TRUE(reports_.reached(ConnectionState::Kind::failed));
  EXPECT_EQ(reports_.lastState().error, NetworkError::fromErrno(ECONNABORTED));
  connection->cancelCurrentEndpoint();
  connection->receive(1, 64, reports_.receiver());
  EXPECT_EQ(reports_.nextReceiveError(), ECANCELED);
  connection->cancel();
}

TEST_P(ConnectionContract, AFailureEndsTheReceiveOwedWithItsCodeAndClearsThePath) {
  const auto connection = GetParam().refused(queue_, reports_);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(reports_.nextReceiveError(), ECONNREFUSED);
  ASSERT_TRUE(reports_.reached(ConnectionState::Kind::failed));
  EXPECT_EQ(reports_.lastState().error, NetworkError::fromErrno(ECONNREFUSED));
  const Path path = connection->currentPath();
  EXPECT_FALSE(path.localEndpoint);
  EXPECT_FALSE(path.remoteEndpoint);
  connection->cancel();
}

// A loopback listener, kept for the process: its accepted ends are held so none closes early. Never
// destroyed, since its listener's queue may still take a connection while the process exits.
struct Loopback {
  std::shared_ptr<Listener> listener;
  std::mutex lock;
  std::vector<std::shared_ptr<Connection>> accepted;
};

std::shared_ptr<Connection> socketReady(const std::shared_ptr<dispatch::SerialQueue>& queue, Reports& reports) {
  static Loopback& loopback = *new Loopback;
  if (!loopback.listener) {
    auto listener = makeSocketListener("lo", tcp());
    if (!listener) return nullptr;
    loopback.listener = *listener;
    loopback.listener->start(std::make_shared<dispatch::SerialQueue>("contract listener"), [](std::shared_ptr<Connection> made) {
      std::lock_guard guard(loopback.lock);
      loopback.accepted.push_back(std::move(made));
    });
  }
  auto made = makeSocketConnection({"127.0.0.1", loopback.listener->port(), "lo"}, tcp());
  if (!made) return nullptr;
  reports.watch(**made);
  (*made)->start(queue);
  return reports.reached(ConnectionState::Kind::ready) ? *made : nullptr;
}

std::shared_ptr<Connection> socketRefused(const std::shared_ptr<dispatch::SerialQueue>& queue, Reports& reports) {
  // A port just let go, which nothing listens on.
  auto probe = makeSocketListener("lo", tcp());
  if (!probe) return nullptr;
  const std::uint16_t port = (*probe)->port();
  (*probe)->cancel();
  auto made = makeSocketConnection({"127.0.0.1", port, "lo"}, tcp());
  if (!made) return nullptr;
  reports.watch(**made);
  (*made)->receive(1, 64, reports.receiver());
  (*made)->start(queue);
  return *made;
}

std::shared_ptr<Connection> recordingReady(const std::shared_ptr<dispatch::SerialQueue>& queue, Reports& reports) {
  auto made = std::make_shared<RecordingConnection>();
  reports.watch(*made);
  made->start(queue);
  made->setPath({{{"lo", InterfaceType::loopback}}, std::nullopt, HostPort{"127.0.0.1", 50000}, HostPort{"127.0.0.1", 50001}});
  made->play(ConnectionState::Kind::ready);
  return reports.reached(ConnectionState::Kind::ready) ? made : nullptr;
}

std::shared_ptr<Connection> recordingRefused(const std::shared_ptr<dispatch::SerialQueue>& queue, Reports& reports) {
  auto made = std::make_shared<RecordingConnection>();
  reports.watch(*made);
  made->receive(1, 64, reports.receiver());
  made->start(queue);
  made->setPath({{{"lo", InterfaceType::loopback}}, std::nullopt, HostPort{"127.0.0.1", 50000}, HostPort{"127.0.0.1", 50001}});
  made->play(ConnectionState::Kind::preparing);
  made->play(ConnectionState::Kind::failed, NetworkError::fromErrno(ECONNREFUSED));
  return made;
}

INSTANTIATE_TEST_SUITE_P(SocketAndRecording, ConnectionContract,
                         ::testing::Values(Implementation{"Socket", socketReady, socketRefused},
                                           Implementation{"Recording", recordingReady, recordingRefused}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace platform::network
