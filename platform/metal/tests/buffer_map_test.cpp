/*
 * Follows read maps from map_read through the signal to the grant whose lifetime keeps the buffer
 * mapped, covering success, refusal, closing and a waiter that left early. The recording device
 * supplies the answers, by default or by script. The last two tests turn to adapters, and check
 * that refusals take effect when told and that the system adapter opens the default device.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/metal/adapter.h"
#include "platform/metal/recording_diff_device.h"
#include "platform/metal/recording_instance.h"

namespace platform::metal {
namespace {

// The label matters: the refusal texts quote it and maps() lists it.
Buffer staging(DiffDevice& device, std::uint32_t usage = kBufferMapRead | kBufferCopyDst) {
  return device.create_buffer({"Staging", 64, usage});
}

TEST(BufferMap, TheSignalCarriesTheMappingOrTheDevicesRefusal) {
  RecordingDiffDevice device;
  struct Case {
    const char* name;
    std::uint32_t usage;
    bool mapped_before;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"granted", kBufferMapRead | kBufferCopyDst, false, std::nullopt},
      {"no MAP_READ usage", kBufferCopyDst, false, "buffer \"Staging\" lacks the MAP_READ usage"},
      {"mapped already", kBufferMapRead, true, "buffer \"Staging\" is already mapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer = staging(device, c.usage);
    std::optional<MapGrant> earlier;
    // Keeps the first grant alive for the whole case; were it a temporary, the buffer would be
    // unmapped again before map_read.
    if (c.mapped_before) earlier.emplace(std::move(*buffer.grant_read_map()));
    auto [tx, rx] = map_signal();
    // With no script queued the device answers inside this call, so the recv below finds its
    // answer waiting and needs no second thread.
    device.map_read(buffer, tx);
    auto answer = rx.recv();
    ASSERT_TRUE(answer.has_value());
    if (c.error) {
      ASSERT_FALSE(answer->has_value());
      EXPECT_EQ(answer->error().text, *c.error);
      // A refusal must not disturb the mapping state: an unmapped buffer stays unmapped, and an
      // earlier grant keeps its mapping.
      EXPECT_EQ(buffer.is_mapped(), c.mapped_before);
    } else {
      ASSERT_TRUE(answer->has_value());
      EXPECT_TRUE(buffer.is_mapped());
      EXPECT_EQ(buffer.mapped_range().size(), 64u);
      // Command access and host mapping exclude each other: command_bytes throws while mapped, and
      // mapped_range throws once unmapped.
      EXPECT_THROW(buffer.command_bytes(), std::logic_error);
      { MapGrant released = std::move(answer->value()); }
      EXPECT_FALSE(buffer.is_mapped());
    }
  }
}

TEST(BufferMap, ReleasingTheGrantUnmaps) {
  RecordingDiffDevice device;
  Buffer buffer = staging(device);
  {
    auto grant = buffer.grant_read_map();
    ASSERT_TRUE(grant.has_value());
    EXPECT_TRUE(buffer.is_mapped());
  }
  EXPECT_FALSE(buffer.is_mapped());
  EXPECT_NO_THROW(buffer.command_bytes());
  EXPECT_THROW(buffer.mapped_range(), std::logic_error);
}

TEST(BufferMap, AnAnswerAfterTheWaiterLeftIsDroppedAndLeavesTheBufferUnmapped) {
  RecordingDiffDevice device;
  Buffer buffer = staging(device);
  device.script_map(MapScript::hold());
  {
    auto [tx, rx] = map_signal();
    device.map_read(buffer, std::move(tx));
  }  // the waiter gives up
  // The grant is made, but try_send finds no receiver, so the grant is destroyed and the buffer
  // unmapped.
  device.answer_held_map();
  EXPECT_FALSE(buffer.is_mapped());
  // The buffer maps again as usual.
  auto [tx, rx] = map_signal();
  // The hold script was used up by the first map, so this one is granted by default.
  device.map_read(buffer, std::move(tx));
  auto answer = rx.recv();
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_TRUE(buffer.is_mapped());
  EXPECT_EQ(device.maps(), (std::vector<std::string>{"Staging", "Staging"}));
}

TEST(BufferMap, ScriptedAnswersReachAWaiterOnAnotherThread) {
  struct Case {
    const char* name;
    MapScript script;
    bool closed;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"refused", MapScript::fail("device lost"), false, "device lost"},
      {"closed", MapScript::close(), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDiffDevice device;
    Buffer buffer = staging(device);
    device.script_map(c.script);
    auto [tx, rx] = map_signal();
    // The sender is moved into the thread and on into the device, so no copy stays here to keep
    // the signal open in the closed case. The thread is declared after the device and buffer and
    // joins on destruction, before either of them goes.
    std::jthread mapper([&, tx = std::move(tx)]() mutable { device.map_read(buffer, std::move(tx)); });
    auto answer = rx.recv();
    // An empty recv means the signal closed; a refusal arrives as a value that holds an error.
    EXPECT_EQ(!answer.has_value(), c.closed);
    if (c.error) {
      ASSERT_TRUE(answer.has_value());
      ASSERT_FALSE(answer->has_value());
      EXPECT_EQ(answer->error().text, *c.error);
    }
    EXPECT_FALSE(buffer.is_mapped());
  }
}

TEST(Adapter, TheRecordingInstanceRefusesAsTold) {
  RecordingInstance instance;
  auto adapter = instance.request_adapter({});
  ASSERT_NE(adapter, nullptr);
  EXPECT_TRUE(adapter->request_device({"Default Device"}).has_value());
  instance.refuse_devices("device limits exceeded");
  // The same adapter that just opened a device now refuses, so the switch reaches adapters already
  // handed out.
  EXPECT_EQ(adapter->request_device({"Default Device"}).error().text, "device limits exceeded");
  instance.refuse_adapters();
  EXPECT_EQ(instance.request_adapter({PowerPreference::HighPerformance, true}), nullptr);
  // Two: the granted request and the refused one.
  EXPECT_EQ(instance.device_requests().size(), 2u);
  EXPECT_EQ(instance.adapter_requests().back(), (RequestAdapterOptions{PowerPreference::HighPerformance, true}));
}

TEST(Adapter, TheSystemInstanceOpensTheCpuDevice) {
  auto adapter = system_instance()->request_adapter({});
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->info().device_type, DeviceType::Cpu);
  auto device = adapter->request_device({"Default Device"});
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(*device, system_default_device());
}

}  // namespace
}  // namespace platform::metal
