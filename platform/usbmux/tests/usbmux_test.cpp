#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/usbmux/usbmux.h"

namespace platform::usbmux {
namespace {

TEST(RecordingUsbMux, HandsOutOneEndOfAPairAndRecordsTheCall) {
  RecordingUsbMux mux;
  auto fd = mux.connect(7, 49152);
  ASSERT_TRUE(fd);
  ASSERT_EQ(mux.calls().size(), 1u);
  EXPECT_EQ(mux.calls()[0].device_id, 7u);
  EXPECT_EQ(mux.calls()[0].port, 49152);
  ASSERT_EQ(mux.device_ends().size(), 1u);
  ASSERT_EQ(::write(*fd, "hi", 2), 2);
  char buf[2];
  ASSERT_EQ(::read(mux.device_ends()[0], buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
  ::close(*fd);
}

TEST(RecordingUsbMux, ResponderDecides) {
  RecordingUsbMux mux([](std::uint64_t, std::uint16_t) -> std::expected<int, UsbMuxError> {
    return std::unexpected(UsbMuxError{"no device"});
  });
  auto fd = mux.connect(1, 2);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message, "no device");
  EXPECT_TRUE(mux.device_ends().empty());
}

}  // namespace
}  // namespace platform::usbmux
