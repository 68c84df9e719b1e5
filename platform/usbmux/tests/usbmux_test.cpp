/*
 * Checks the recording fake's connects, scripted notifications and refusals, the debug text of
 * notifications, and the system backend's error when no daemon runs. The fake tests script devices
 * first and then act as the client, because a connect without a responder succeeds only for an
 * attached device. Descriptors that connect returns are closed by the test, while the device ends
 * stay with the fake.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/usbmux/usbmux.h"

namespace platform::usbmux {
namespace {

TEST(RecordingUsbMux, HandsOutOneEndOfAPairAndRecordsTheCall) {
  RecordingUsbMux mux;
  mux.attach(AttachedDevice{{}, 7, 0, {}, "a"});
  auto fd = mux.connect(7, 49152);
  ASSERT_TRUE(fd);
  ASSERT_EQ(mux.calls().size(), 1u);
  EXPECT_EQ(mux.calls()[0].device_id, 7u);
  EXPECT_EQ(mux.calls()[0].port, 49152);
  ASSERT_EQ(mux.device_ends().size(), 1u);
  // Bytes written to the returned descriptor come out of the recorded device end, which proves the
  // two belong to one pair.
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
  // A responder's answer is returned before a socket pair is made, so no device end is recorded.
  EXPECT_TRUE(mux.device_ends().empty());
}

TEST(DeviceNotification, DebugFormsListTheRecordFieldsInOrder) {
  AttachedDevice ipad{{}, 5, 0x14200000, {ProductType::Kind::IPad, 0x12ab}, "00008103-A"};
  AttachedDevice other{{false, "Network"}, 6, 0, {ProductType::Kind::Other, 0x1234}, "x"};
  // Named kinds print only their name, so the iPad's code does not appear; Other prints the code
  // in decimal, 0x1234 as 4660. The location 0x14200000 likewise prints as 337641472.
  const std::pair<DeviceNotification, std::string_view> table[] = {
      {{DeviceNotification::Attached{ipad}},
       "Attached(AttachedDevice { connection_type: Usb, device_id: 5, location_id: 337641472, product_type: iPad, identifier: \"00008103-A\" })"},
      {{DeviceNotification::Attached{other}},
       "Attached(AttachedDevice { connection_type: Other(\"Network\"), device_id: 6, location_id: 0, product_type: Unknown(4660), identifier: \"x\" })"},
      {{DeviceNotification::Detached{5}}, "Detached(5)"},
      {{DeviceNotification::Paired{5}}, "Paired(5)"},
  };
  for (const auto& [notification, text] : table) EXPECT_EQ(notification.debug(), text);
}

TEST(RecordingUsbMux, ListenersReadTheScriptInOrderAndRefusalsCountDown) {
  RecordingUsbMux mux;
  auto listener = mux.listen();
  ASSERT_TRUE(listener);
  EXPECT_FALSE((*listener)->next_notification());  // nothing scripted: gives nothing after a short wait
  mux.attach(AttachedDevice{{}, 3, 0, {}, "a"});
  mux.attach(AttachedDevice{{}, 4, 0, {}, "b"});
  mux.detach(3);
  mux.pair(4);
  EXPECT_EQ(mux.pending_notifications(), 4u);
  std::vector<std::string> read;
  while (auto n = (*listener)->next_notification()) read.push_back(n->debug().substr(0, 8));
  // Eight characters hold "Attached" and "Detached" whole, but cut "Paired(4)" to "Paired(4".
  EXPECT_EQ(read, (std::vector<std::string>{"Attached", "Attached", "Detached", "Paired(4"}));

  // Device 3 was detached above, and a connect to an absent device fails before the refusal count
  // is looked at, so it must be attached again.
  mux.attach(AttachedDevice{{}, 3, 0, {}, "a"});
  mux.refuse_connects(3, 2);
  EXPECT_FALSE(mux.connect(3, 44556));
  auto other = mux.connect(4, 44556);  // other devices are not refused
  ASSERT_TRUE(other);
  ::close(*other);
  EXPECT_FALSE(mux.connect(3, 44556));
  auto third = mux.connect(3, 44556);
  ASSERT_TRUE(third);
  ::close(*third);

  mux.refuse_listen("gone");
  auto refused = mux.listen();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "gone");
  // Still 1, because a refused listen returns before the counter is raised.
  EXPECT_EQ(mux.listeners_opened(), 1);
}

TEST(SystemUsbMux, ListeningWithoutTheServiceFailsWithItsReason) {
  struct stat st{};
  if (::stat("/var/run/usbmuxd", &st) == 0) GTEST_SKIP() << "usbmuxd runs on this machine";
  auto listener = system_usbmux()->listen();
  ASSERT_FALSE(listener);
  EXPECT_TRUE(listener.error().message.starts_with("usbmuxd is not reachable: ")) << listener.error().message;
}

}  // namespace
}  // namespace platform::usbmux
