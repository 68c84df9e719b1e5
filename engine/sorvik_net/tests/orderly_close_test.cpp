// Which failed reads are the peer ending its session in order (logged at Info) and which are faults.
#include <gtest/gtest.h>

#include "sorvik_net/runtime/stream/read_loop.h"

namespace sorvik_net::runtime::stream {
namespace {

using sorvik_utils::io::ErrorKind;
using sorvik_utils::io::IoError;

// Runs a table of read errors through is_orderly_close and compares each verdict with the expected
// one. Both the kind of error and its text decide: a connection-aborted error passes with code 0,
// with or without a reason after it, and fails with another code.
TEST(OrderlyClose, OnlyTheStreamsEndAndAnApplicationCloseWithCodeZero) {
  struct Case {
    IoError error;
    bool orderly;
  };
  // Code 01 is the sharp case: a bare prefix match on "error 0" would accept it, and so would
  // parsing the digits as a number.
  const Case cases[] = {
      {IoError::unexpected_eof(), true},
      {IoError::custom(ErrorKind::UnexpectedEof, "Stream closed/finished"), true},
      {IoError::custom(ErrorKind::ConnectionAborted, "closed by peer application: error 0: socket shutdown"), true},
      {IoError::custom(ErrorKind::ConnectionAborted, "closed by peer application: error 0"), true},
      {IoError::custom(ErrorKind::ConnectionAborted, "closed by peer application: error 7: bad"), false},
      {IoError::custom(ErrorKind::ConnectionAborted, "closed by peer application: error 01"), false},
      {IoError::custom(ErrorKind::ConnectionAborted, "connection lost"), false},
      {IoError::custom(ErrorKind::ConnectionReset, "stream reset by peer: error 0"), false},
      {IoError::custom(ErrorKind::TimedOut, "Read timed out"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_orderly_close(c.error), c.orderly) << c.error.debug();
}

}  // namespace
}  // namespace sorvik_net::runtime::stream
