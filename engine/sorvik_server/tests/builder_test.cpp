/*
 * Checks what ServerBuilder hands to the server: the process-wide identity, the key store, the
 * service lists and, for one flavour, an application state. The first three tests start from plain
 * inputs or the testing flavour. The DesktopFlavours tests call the desktop factories, which
 * return an expected, and take the service lists out of the result. Taking the lists is a one-time
 * step, so each test reads the lists it took and does not go back to the builder for them.
 */
#include "sorvik_server/builder.h"

#include <gtest/gtest.h>

#include "manager_harness.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_utils/log.h"

namespace sorvik_server {
namespace {

namespace log = sorvik_utils::log;
using testing::test_app_info;

// The result holds views and not copies of the text, so keep the list alive for as long as the
// names are compared.
std::vector<std::string_view> names(const auto& list) {
  std::vector<std::string_view> out;
  for (const auto& info : list) out.push_back(info.name);
  return out;
}

// The identity is global to the process, so the first call stands outside the capture: only the
// warning about the second one is counted. That warning has to name the refused identity, not the
// one already set.
TEST(ServerBuilderTest, SecondIdentityIsLoggedAndTheFirstStays) {
  ServerBuilder::set_global_id(test_app_info().identity);
  log::ScopedCapture capture(log::Level::Warn);
  tessa_identity::TessaIdentity other{tessa_identity::BuildVariant::Release, tessa_identity::AppIdentity::UnknownTool};
  ServerBuilder::set_global_id(other);
  EXPECT_EQ(capture.count(fmt::format("Error setting global identity to {}, already set",
                                      tessa_identity::display_name(other.app_identity))),
            1u);
}

// Comparing the raw pointers shows that the very store passed in comes back, not an equal one made
// on the way. The file check then shows that no default server store was written beside it.
TEST(ServerBuilderTest, GivenKeyStoreIsUsedAndNoFileIsMade) {
  testing::XdgFolders folders;
  auto builder = ServerBuilder::for_testing(test_app_info());
  auto given = builder.key_store;
  ASSERT_TRUE(given);
  auto taken = builder.with_key_store(given).key_store_or_default();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->get(), given.get());
  EXPECT_FALSE(tessa_key_store::TessaKeyStorage::exists(test_app_info().identity.filename(),
                                                        tessa_key_store::Variant::Server));
}

TEST(ServerBuilderTest, TestingFlavourHasNoServices) {
  auto builder = ServerBuilder::for_testing(test_app_info());
  auto lists = builder.service_builders.take();
  EXPECT_TRUE(lists.dgram_only.empty() && lists.stream_only.empty() && lists.dgram_stream.empty() &&
              lists.isolated.empty());
  // A second take is a logic error and not a set of empty lists, so it cannot be mistaken for a
  // flavour without services.
  EXPECT_THROW(builder.service_builders.take(), std::logic_error);
}

// The desktop flavours need a display for the capture-region controller: the shared test display,
// which outlives the process (the display list keeps its connection open until exit).
class DesktopFlavours : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps gtest from running the test body, so no flavour is built without
  // a display.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY unset)";
  }
  testing::XdgFolders folders_;
};

TEST_F(DesktopFlavours, EachFlavourRegistersItsServices) {
  struct Case {
    // A plain function pointer is enough because the flavours are static members, and it lets one
    // loop run them all.
    std::expected<ServerBuilder, builder::Error> (*flavour)(tessa_identity::AppInfo);
    bool app_state;
  };
  const Case cases[] = {
      {&ServerBuilder::default_mac_os, false},
      {&ServerBuilder::default_vexa_mac_os, false},
      {&ServerBuilder::default_kestrel_sketch, false},
      {&ServerBuilder::default_tovel, true},
  };
  for (const auto& c : cases) {
    auto builder = c.flavour(test_app_info());
    // Stops the test here on failure, since the lines below dereference the expected.
    ASSERT_TRUE(builder.has_value()) << builder.error().text;
    EXPECT_EQ(builder->app_state != nullptr, c.app_state);
    EXPECT_TRUE(builder->global_state->store.flusher_link() != nullptr);
    auto lists = builder->service_builders.take();
    EXPECT_EQ(names(lists.stream_only), std::vector<std::string_view>{"StateSync"});
    EXPECT_EQ(names(lists.dgram_only), std::vector<std::string_view>{"Input"});
    EXPECT_TRUE(lists.dgram_stream.empty());
    EXPECT_TRUE(lists.isolated.empty());
  }
}

TEST_F(DesktopFlavours, TovelStateSharesTheMainFlusherAndSyncsOnChannelEleven) {
  auto builder = ServerBuilder::default_tovel(test_app_info());
  ASSERT_TRUE(builder.has_value());
  // The any must hold exactly a const TovelState pointer; any other type makes this cast throw
  // std::bad_any_cast.
  auto* tovel = std::any_cast<const sorvik_statesync_tovel::TovelState*>(builder->app_state->as_any());
  EXPECT_EQ(tovel->store_ref().flusher_link(), builder->global_state->store.flusher_link());
  auto lists = builder->service_builders.take();
  auto configured = lists.stream_only.front().builder->build();
  std::vector<sorvik_net::protocol::Channel> channels(configured->channels().begin(), configured->channels().end());
  // The vectors are compared in order, so StateSync has to come first and the application's own
  // channel second.
  EXPECT_EQ(channels, (std::vector{sorvik_net::protocol::Channel::StateSync,
                                   sorvik_net::protocol::Channel::AppSpecificStateSync}));
}

}  // namespace
}  // namespace sorvik_server
