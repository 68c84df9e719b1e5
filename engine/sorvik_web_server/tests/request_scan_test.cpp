// When the bytes a client has sent make up a whole request, and when they break a limit.
#include <gtest/gtest.h>

#include "sorvik_web_server/internal/request_scan.h"

namespace sorvik_web_server::internal {
namespace {

// A tiny head limit of 80 bytes and body limit of 8 put both edges within reach of short literals.
TEST(RequestScan, HeadAndBodyAgainstTheLimits) {
  WebServerLimits limits;
  limits.max_head_bytes = 80;
  limits.max_body_bytes = 8;
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
  struct Case {
    std::string received;
    RequestScan scan;
  };
  // The head limit counts the closing blank line: 16 bytes of request line, 3 of "X: ", 57 of
  // filler and 4 of line ends make exactly 80 and pass, while 58 of filler make 81 and fail.
  // Without a blank line, 80 bytes already fail, since no ending could still fit. A declared
  // length of 9 is refused from the head alone, before a body byte arrives. Repeated lengths pass
  // only when they agree.
  const Case cases[] = {
      {"", RequestScan::NeedMore},
      {"GET / HTTP/1.1\r\n", RequestScan::NeedMore},
      {head + "\r\n", RequestScan::Complete},
      {head + "\r\nextra bytes after it", RequestScan::Complete},
      {head + "Content-Length: 3\r\n\r\nab", RequestScan::NeedMore},
      {head + "Content-Length: 3\r\n\r\nabc", RequestScan::Complete},
      {head + "CONTENT-length:\t8 \r\n\r\n12345678", RequestScan::Complete},
      {head + "Content-Length: 9\r\n\r\n", RequestScan::BodyTooLarge},
      {head + "Content-Length: 0\r\nContent-Length: 3\r\n\r\n", RequestScan::BadLength},
      {head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", RequestScan::Complete},
      {head + "Content-Length: -1\r\n\r\n", RequestScan::BadLength},
      {head + "Content-Length: \r\n\r\n", RequestScan::BadLength},
      {head + "Content-Length: 99999999999999999999999\r\n\r\n", RequestScan::BadLength},
      {head + "X-Content-Length: 99\r\n\r\n", RequestScan::Complete},
      {head + "Transfer-Encoding: chunked\r\n\r\n", RequestScan::Complete},
      {std::string(79, 'a'), RequestScan::NeedMore},
      {std::string(80, 'a'), RequestScan::HeadTooLarge},
      {"GET / HTTP/1.1\r\nX: " + std::string(57, 'x') + "\r\n\r\n", RequestScan::Complete},
      {"GET / HTTP/1.1\r\nX: " + std::string(58, 'x') + "\r\n\r\n", RequestScan::HeadTooLarge},
  };
  // The trace prints the received bytes, which identify the failing row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(scan_request(c.received, limits), c.scan);
  }
}

}  // namespace
}  // namespace sorvik_web_server::internal
