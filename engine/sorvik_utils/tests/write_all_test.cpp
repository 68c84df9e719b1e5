#include "sorvik_utils/fs/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sorvik_utils/fs/read_file.h"

namespace sorvik_utils::fs {
namespace {

// A pipe takes a few pages at a time, so a megabyte needs many short writes, all continued.
TEST(WriteAll, EveryByteReachesAPipeThatTakesThemInPieces) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    received = read_all(ends[0]).value_or("");
    ::close(ends[0]);
  });
  EXPECT_TRUE(write_all(ends[1], bytes));
  ::close(ends[1]);
  reader.join();
  EXPECT_EQ(received, bytes);
}

TEST(WriteAll, AFullDeviceIsTheOperatingSystemsError) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  const auto written = write_all(fd, "some bytes");
  ::close(fd);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::error_code(ENOSPC, std::generic_category()));
}

}  // namespace
}  // namespace sorvik_utils::fs
