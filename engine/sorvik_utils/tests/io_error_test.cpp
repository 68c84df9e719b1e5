#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_utils/io_error.h"

namespace sorvik_utils::io {
namespace {

std::string system_text(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

// The text of an operating-system error is the system's, whether the code was met before or not
// and whatever lies beyond the kept range.
TEST(IoError, FromErrnoCarriesTheSystemsTextKindAndCode) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  const Case cases[] = {{EAGAIN, ErrorKind::WouldBlock},      {ECONNREFUSED, ErrorKind::ConnectionRefused},
                        {ENOBUFS, ErrorKind::Other},          {EINTR, ErrorKind::Interrupted},
                        {0, ErrorKind::Other},                {255, ErrorKind::Other},
                        {256, ErrorKind::Other},              {-1, ErrorKind::Other},
                        {100000, ErrorKind::Other}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const IoError e = IoError::from_errno(c.code);
      EXPECT_EQ(e.message, system_text(c.code)) << c.code << " round " << round;
      EXPECT_EQ(e.kind, c.kind) << c.code;
      EXPECT_EQ(e.os_code, c.code);
    }
  }
  EXPECT_EQ(IoError::from_errno(ECONNREFUSED).to_string(), "Connection refused (os error 111)");
  EXPECT_EQ(IoError::from_errno(ECONNREFUSED).debug(),
            "Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }");
  EXPECT_EQ(IoError::from_errno(EAGAIN), IoError::from_errno(EAGAIN));
}

// Threads that meet a code for the first time at once all get its whole text.
TEST(IoError, ThreadsMeetingACodeTogetherAllGetItsText) {
  const int codes[] = {ETIMEDOUT, EPIPE, ENOTCONN, EADDRINUSE};
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> seen(8);
  for (auto& out : seen) {
    threads.emplace_back([&codes, &out] {
      for (int code : codes) out.push_back(IoError::from_errno(code).message);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : seen) {
    ASSERT_EQ(out.size(), std::size(codes));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], system_text(codes[i]));
  }
}

}  // namespace
}  // namespace sorvik_utils::io
