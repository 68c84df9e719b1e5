/*
 * Runs real guards on loopback ports and plays the connecting copies against them, checking what
 * each side receives and what is logged. The fixture tests share one pattern: a first connection
 * takes the bound place and consumes its "Welcome", then later connections get "Id" and the
 * outcome is read from both ends. The lifecycle tests create guards directly and look at how they
 * stop or fail to start. Messages must be read in the order sent, since each read takes the next
 * one from the stream.
 */
#include "sorvik_app_mutex/app_mutex.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "sorvik_utils/log.h"
#include "sorvik_app_mutex/tests/bytes_of.h"

namespace sorvik_app_mutex {
namespace {

using namespace std::chrono_literals;
using tessa_identity::AppIdentity;

using test::bytes_of;

// A knocking copy: one connection to the guard.
class Knocker {
 public:
  // Connects at once, so constructing a Knocker is the knock itself and the order of construction
  // decides who is bound. The connection lasts as long as the object.
  explicit Knocker(const sockaddr_in& guard) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&guard), sizeof guard), 0) << std::strerror(errno);
    // A receive gives up after 2 seconds, so a message that never comes fails the test and does
    // not hang it.
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Knocker() { ::close(fd_); }
  int fd() const { return fd_; }

  // The next message's text; an error when the guard closed or shut the connection down.
  std::expected<std::string, IoError> next() {
    // 255 is the largest value a length byte can hold, so no message is ever cut on this side.
    std::array<std::uint8_t, 255> buffer{};
    auto n = recv_data(fd_, buffer);
    if (!n) return std::unexpected(n.error());
    return std::string(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  void answer(std::span<const std::uint8_t> bytes) { ASSERT_TRUE(send_data(fd_, bytes).has_value()); }
  void answer(std::string_view text) { answer(bytes_of(text)); }
  // Bypasses the framing so that a test can choose the length byte itself.
  void write_raw(std::span<const std::uint8_t> bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // True when nothing arrives within `wait`.
  bool quiet_for(std::chrono::milliseconds wait) {
    // poll also reports a closed connection as readable, so a true result means that neither data
    // nor an end of stream arrived.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

 private:
  int fd_;
};

std::string bundle_text(AppIdentity identity) { return tessa_identity::bundle_id(identity).to_string(); }

// Supplies a guard on a port the system picks, so tests do not compete for a fixed one.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppMutex::create(AppIdentity::TessaronDrennor, 0, options_);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    // emplace destroys a guard left from an earlier call before it moves the new one in, which
    // lets a test call SetUp again.
    guard_.emplace(std::move(*created));
  }
  sockaddr_in address() const { return guard_->address(); }

  // 300 ms keeps the silent-newcomer test short and stays well under the 2 seconds a Knocker
  // waits, so the guard's time-out comes first.
  Options options_{.reply_timeout = 300ms, .wake_port = std::nullopt};
  std::optional<AppMutex> guard_;
};

TEST_F(Guard, FirstConnectionIsWelcomedWithTheLengthPrefixedText) {
  Knocker first(address());
  // 8 bytes are one length byte plus the 7 letters of "Welcome". Reading the raw socket checks the
  // framing without relying on recv_data.
  std::array<std::uint8_t, 8> raw{};
  ASSERT_EQ(::recv(first.fd(), raw.data(), raw.size(), MSG_WAITALL), 8);
  EXPECT_EQ(raw[0], 7);
  EXPECT_EQ(std::string(raw.begin() + 1, raw.end()), "Welcome");
}

// Only a reply that names a different known product lets the newcomer continue. The guard's own
// identity, its beta build and any reply without a usable identity all count as a second copy.
TEST_F(Guard, KnockDecisionByTheNewcomersIdentity) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> reply;
    bool continues;  // newcomer told "Continue", bound told "ShutDown"; else turned away and bound woken
  };
  auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  std::vector<std::uint8_t> invalid_utf8 = {'c', 'o', 'm', 0xff, 0xfe};
  const Case cases[] = {
      {"own identity", text(bundle_text(AppIdentity::TessaronDrennor)), false},
      {"own identity, beta build", text(bundle_text(AppIdentity::TessaronDrennor) + ".beta"), false},
      {"another product", text(bundle_text(AppIdentity::Tessaron)), true},
      {"another product of the other organization", text("com.tessaron.VexaDisplay"), true},
      {"not a bundle identifier", text("hello"), false},
      {"empty reply", {}, false},
      {"not UTF-8", invalid_utf8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh guard per case, so each starts with nothing bound
    Knocker first(address());
    // Reading "Welcome" before the next connection is opened confirms that this one holds the
    // bound place.
    ASSERT_EQ(first.next().value_or("?"), "Welcome");
    Knocker newcomer(address());
    ASSERT_EQ(newcomer.next().value_or("?"), "Id");
    newcomer.answer(c.reply);
    if (c.continues) {
      EXPECT_EQ(newcomer.next().value_or("?"), "Continue");
      EXPECT_EQ(first.next().value_or("?"), "ShutDown");
    } else {
      // The bound copy is told to wake up, while the newcomer gets no message at all: its next
      // read meets the end of the stream at the length byte, which gives the error text below.
      EXPECT_EQ(first.next().value_or("?"), "WakeUp");
      auto after = newcomer.next();
      ASSERT_FALSE(after.has_value());
      EXPECT_EQ(after.error().message, "failed to fill whole buffer");
    }
  }
}

// Being told to shut down does not release the bound place while the connection stays open. The
// second newcomer is still asked for its "Id", and the first connection is still the one woken up.
TEST_F(Guard, TheFirstConnectionStaysBoundAcrossNewcomers) {
  Knocker first(address());
  ASSERT_EQ(first.next().value_or("?"), "Welcome");
  {
    Knocker other(address());
    ASSERT_EQ(other.next().value_or("?"), "Id");
    other.answer(bundle_text(AppIdentity::VexaDisplay));
    EXPECT_EQ(other.next().value_or("?"), "Continue");
    EXPECT_EQ(first.next().value_or("?"), "ShutDown");
    // Told to continue, yet not bound: the guard closes it.
    EXPECT_FALSE(other.next().has_value());
  }
  Knocker copy(address());
  ASSERT_EQ(copy.next().value_or("?"), "Id");
  copy.answer(bundle_text(AppIdentity::TessaronDrennor));
  EXPECT_EQ(first.next().value_or("?"), "WakeUp");
  EXPECT_FALSE(copy.next().has_value());
}

TEST_F(Guard, AnOversizedReplyIsCutToThirtyBytes) {
  sorvik_utils::log::ScopedCapture capture;
  Knocker first(address());
  ASSERT_EQ(first.next().value_or("?"), "Welcome");
  Knocker newcomer(address());
  ASSERT_EQ(newcomer.next().value_or("?"), "Id");
  // 30 bytes that read as another product, then 10 that would spoil the text if they were read.
  std::string head = "com.tessa-hq.Tessaron.release";
  // The text has 29 characters, so one more fills the 30 bytes the guard reads and leaves the FF
  // bytes outside.
  head += "x";
  ASSERT_EQ(head.size(), 30u);
  // The length byte announces 40 bytes, 30 of text and 10 of FF, hence the 10 ignored bytes in the
  // expected log line.
  std::vector<std::uint8_t> message = {40};
  message.insert(message.end(), head.begin(), head.end());
  message.insert(message.end(), 10, 0xff);
  newcomer.write_raw(message);
  EXPECT_EQ(newcomer.next().value_or("?"), "Continue");
  EXPECT_EQ(first.next().value_or("?"), "ShutDown");
  EXPECT_EQ(capture.count("AppMutex? sent an unexpectedly large msg, ignoring last 10 bytes"), 1u);
}

TEST_F(Guard, ASilentNewcomerIsDroppedAndTheNextOneIsServed) {
  sorvik_utils::log::ScopedCapture capture;
  Knocker first(address());
  ASSERT_EQ(first.next().value_or("?"), "Welcome");
  Knocker silent(address());
  ASSERT_EQ(silent.next().value_or("?"), "Id");
  // Says nothing: after the reply time-out it is turned away like a copy without an identity.
  EXPECT_EQ(first.next().value_or("?"), "WakeUp");
  // Reading "WakeUp" first shows that the reply time-out has passed; the silent connection must
  // then yield no message.
  EXPECT_FALSE(silent.next().has_value());
  Knocker next(address());
  ASSERT_EQ(next.next().value_or("?"), "Id");
  next.answer(bundle_text(AppIdentity::Forgebay));
  EXPECT_EQ(next.next().value_or("?"), "Continue");
  EXPECT_EQ(first.next().value_or("?"), "ShutDown");
}

// An end of stream in place of an answer takes the same outcome as a time-out: the bound copy is
// woken up and the failed read is logged.
TEST_F(Guard, ANewcomerThatClosesBeforeAnsweringIsTurnedAway) {
  sorvik_utils::log::ScopedCapture capture;
  Knocker first(address());
  ASSERT_EQ(first.next().value_or("?"), "Welcome");
  {
    // The inner scope closes the connection right after "Id" is read, so the guard's wait for a
    // reply ends early.
    Knocker gone(address());
    ASSERT_EQ(gone.next().value_or("?"), "Id");
  }
  EXPECT_EQ(first.next().value_or("?"), "WakeUp");
  // The records are examined only after "WakeUp" has arrived, so this check depends on the guard
  // logging the failure before it sends that message.
  bool logged = false;
  for (const auto& record : capture.records()) {
    if (record.message.find("knocked, but we couldn't get its id: Err(") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST_F(Guard, AConnectionOfAnotherUserIsClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Knocker first(address());
  ASSERT_EQ(first.next().value_or("?"), "Welcome");
  // Copied before the fork, so the child needs only this address and leaves the guard object
  // alone.
  const sockaddr_in guard = address();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child changes its group before its user, since after giving up root it could not change
  // the group. It leaves through _exit, so it runs neither the test framework's exit code nor the
  // destructors of objects copied from the parent.
  if (child == 0) {
    // Exit codes: 0 closed without a byte, 1 set-up failed, 2 the guard answered.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&guard), sizeof guard) != 0) ::_exit(1);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    // Zero means an orderly close without data. A received byte, an error and the 3-second
    // time-out all lead to exit code 2.
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    ::_exit(n == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(first.quiet_for(200ms)) << "the bound copy must not hear of another user's knock";
  // The guard still answers its own user.
  Knocker own(address());
  EXPECT_EQ(own.next().value_or("?"), "Id");
}

TEST(GuardLifecycle, DroppingAnIdleGuardEndsItsThread) {
  // Declared outside the inner block so that it still records while the guard is being destroyed
  // at the block's end.
  sorvik_utils::log::ScopedCapture capture;
  {
    auto guard = AppMutex::create(AppIdentity::Tessaron, 0);
    ASSERT_TRUE(guard.has_value());
  }
  // Dropping the guard joins its thread, so both lines are already recorded here and no waiting is
  // needed.
  EXPECT_EQ(capture.count("Stopping Server Mutex"), 1u);
  EXPECT_EQ(capture.count("Stop issued, exiting Server Mutex thread..."), 1u);
}

// With the wake-up connection sent to a closed port, the guard must still end its thread and let
// the destructor return; otherwise this test would hang at the end of the block.
TEST(GuardLifecycle, DroppingReturnsWhenTheWakeUpConnectionFails) {
  // A port nothing listens on: bound and closed again.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  ASSERT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  socklen_t len = sizeof any;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &len);
  ::close(probe);

  sorvik_utils::log::ScopedCapture capture;
  {
    auto guard = AppMutex::create(AppIdentity::Tessaron, 0, Options{.wake_port = ntohs(any.sin_port)});
    ASSERT_TRUE(guard.has_value());
  }
  bool failed_wake = false;
  for (const auto& record : capture.records()) {
    // Only the fixed start is compared, because the text of the connection error follows it.
    if (record.message.starts_with("Failed to issue the stop signal to the Server Mutex thread: ")) failed_wake = true;
  }
  EXPECT_TRUE(failed_wake);
  EXPECT_EQ(capture.count("Stop issued, exiting Server Mutex thread..."), 1u);
}

TEST(GuardLifecycle, ABoundClientSeesItsConnectionCloseWhenTheGuardStops) {
  auto guard = AppMutex::create(AppIdentity::Tessaron, 0);
  ASSERT_TRUE(guard.has_value());
  Knocker first(guard->address());
  ASSERT_EQ(first.next().value_or("?"), "Welcome");
  // Assigning an error destroys the AppMutex held by the expected, which stops the guard while the
  // client's connection is still open.
  guard = std::unexpected(server::Error{server::InstanceAlreadyRunning{}});
  EXPECT_FALSE(first.next().has_value());
}

TEST(GuardLifecycle, APortAlreadyHeldIsAnInstanceAlreadyRunning) {
  auto first = AppMutex::create(AppIdentity::Tessaron, 0);
  ASSERT_TRUE(first.has_value());
  // The first guard gets a free port from the system, and the second asks for exactly that port,
  // so the clash is certain.
  const std::uint16_t port = ntohs(first->address().sin_port);
  auto second = AppMutex::create(AppIdentity::Tessaron, port);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(),
            fmt::format("there's already a sorvik server running: [\"127.0.0.1:{}\"]", port));
}

}  // namespace
}  // namespace sorvik_app_mutex
