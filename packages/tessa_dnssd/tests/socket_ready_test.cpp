// The descriptor wait used on every daemon connection: poll-based, so any descriptor number works.
#include "tessa_dnssd/non_blocking/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace tessa_dnssd {
namespace {

using namespace std::chrono_literals;
using non_blocking::os::socket_is_ready;

// Owns both ends of a pipe. A floor of zero or more moves the read end to a descriptor number at
// least that high.
struct Pipe {
  explicit Pipe(int floor = -1) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd = fds[0];
    write_fd = fds[1];
    if (floor >= 0) {
      // F_DUPFD returns the lowest free number from the floor upwards. The first descriptor is
      // then closed so that the pipe has a single read end.
      int high = ::fcntl(read_fd, F_DUPFD, floor);
      ::close(read_fd);
      read_fd = high;
    }
  }
  ~Pipe() {
    if (read_fd >= 0) ::close(read_fd);
    if (write_fd >= 0) ::close(write_fd);
  }
  void put() { ASSERT_EQ(::write(write_fd, "x", 1), 1); }
  int read_fd = -1;
  int write_fd = -1;
};

TEST(SocketIsReadyTest, ReportsReadableDataAndTimeouts) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raising the soft limit to 2100 makes room for the floor of 2000; a lower hard limit skips the
  // test.
  if (limit.rlim_cur < 2100) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2100) GTEST_SKIP() << "descriptor limit below 2100";
    limit.rlim_cur = 2100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  for (int floor : {-1, 2000}) {
    SCOPED_TRACE(floor);
    Pipe pipe(floor);
    const auto before = std::chrono::steady_clock::now();
    // An error would not equal false either, so this accepts a timeout only.
    EXPECT_EQ(socket_is_ready(pipe.read_fd, 50ms), false);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    pipe.put();
    EXPECT_EQ(socket_is_ready(pipe.read_fd, 1s), true);
  }
}

TEST(SocketIsReadyTest, HangUpCountsAsReady) {
  Pipe pipe;
  ::close(pipe.write_fd);
  // Setting -1 keeps the destructor from closing the number twice.
  pipe.write_fd = -1;
  EXPECT_EQ(socket_is_ready(pipe.read_fd, 1s), true);
}

TEST(SocketIsReadyTest, DescriptorThatIsNotOpenIsAnError) {
  // poll ignores negative descriptors, so -1 left to it would look like a timeout.
  for (int fd : {-1, 4000}) {
    auto result = socket_is_ready(fd, 10ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::make_error_code(std::errc::bad_file_descriptor));
  }
}

}  // namespace
}  // namespace tessa_dnssd
