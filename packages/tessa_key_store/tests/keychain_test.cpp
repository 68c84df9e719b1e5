/*
 * Checks how the keychain functions read, replace and delete a key item, and how their errors read
 * as text. A recording item store stands in for the keychain: tests seed items, make a chosen
 * operation fail, then look at the remaining items, the operation counts and the captured log.
 */
#include "tessa_key_store/keychain.h"

#include "platform/security/recording_key_item_store.h"
#include "sorvik_utils/log.h"

#include <gtest/gtest.h>

namespace tessa_key_store::keychain {
namespace {

using platform::security::ItemError;
using platform::security::RecordingKeyItemStore;
using Op = RecordingKeyItemStore::Op;
using sorvik_utils::log::ScopedCapture;

constexpr const char* kService = "TessaronDrennor-PrivateKey";
constexpr const char* kAccount = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(GetPassword, ReturnsTheLocalItemsText) {
  RecordingKeyItemStore items;
  items.seed(kService, kAccount, "pem text");
  EXPECT_EQ(imp::get_password(items, kService, kAccount).value(), "pem text");
}

// The fourth seed argument marks the item as synchronised. Such an item is never returned as the
// key: it is deleted and the caller is told there is no entry. The second call has nothing left to
// purge, so it must log nothing.
TEST(GetPassword, PurgesASynchronisedItemAndAnswersNoEntry) {
  RecordingKeyItemStore items;
  items.seed(kService, kAccount, "synced key", true);
  {
    ScopedCapture capture;
    auto result = imp::get_password(items, kService, kAccount);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), KeychainError::no_entry());
    EXPECT_EQ(capture.count("Purged iCloud-synced keychain entry: TessaronDrennor-PrivateKey"), 1u);
  }
  EXPECT_FALSE(items.item(kService, kAccount, true).has_value());
  ScopedCapture capture;
  EXPECT_EQ(imp::get_password(items, kService, kAccount).error(), KeychainError::no_entry());
  EXPECT_TRUE(capture.records().empty());
}

TEST(GetPassword, NeitherItemGivesNoEntryWithoutALogLine) {
  RecordingKeyItemStore items;
  ScopedCapture capture;
  EXPECT_EQ(imp::get_password(items, kService, kAccount).error(), KeychainError::no_entry());
  EXPECT_TRUE(capture.records().empty());
}

TEST(GetPassword, FailuresBecomePlatformErrors) {
  {
    RecordingKeyItemStore items;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the stored
    // bytes are not valid text.
    items.seed(kService, kAccount, std::string("\xc3\x28", 2));
    auto result = imp::get_password(items, kService, kAccount);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, KeychainError::Kind::Platform);
    EXPECT_TRUE(result.error().to_string().starts_with("Credential store error: ")) << result.error().to_string();
  }
  {
    RecordingKeyItemStore items;
    items.fail_next(Op::CopyData, ItemError::failure("User interaction is not allowed."));
    EXPECT_EQ(imp::get_password(items, kService, kAccount).error(), KeychainError::platform("User interaction is not allowed."));
  }
  {
    RecordingKeyItemStore items;
    // The purge is tried even with no item seeded. Its failure is only logged and must not hide
    // the no-entry answer.
    items.fail_next(Op::Remove, ItemError::failure("disk on fire"));
    ScopedCapture capture;
    EXPECT_EQ(imp::get_password(items, kService, kAccount).error(), KeychainError::no_entry());
    EXPECT_EQ(capture.count("Failed to purge synced entry: disk on fire"), 1u);
  }
}

TEST(SetPassword, CreatesThenReplaces) {
  RecordingKeyItemStore items;
  ASSERT_TRUE(imp::set_password(items, kService, kAccount, "first").has_value());
  ASSERT_TRUE(imp::set_password(items, kService, kAccount, "second").has_value());
  EXPECT_EQ(items.item_count(), 1u);
  EXPECT_EQ(items.item(kService, kAccount).value(), "second");
  // The first call adds. The second tries to add, meets the existing item and updates it, which
  // makes two adds and one update.
  EXPECT_EQ(items.count(Op::Add), 2u);
  EXPECT_EQ(items.count(Op::Update), 1u);

  // An add that fails for a reason other than a duplicate is returned as a platform error.
  items.fail_next(Op::Add, ItemError::failure("no space"));
  EXPECT_EQ(imp::set_password(items, kService, kAccount, "third").error(), KeychainError::platform("no space"));
}

TEST(DeleteCredential, RemovesLocalAndSynchronisedItems) {
  RecordingKeyItemStore items;
  // Deleting when neither item exists is an error, not a silent success.
  EXPECT_EQ(imp::delete_credential(items, kService, kAccount).error(), KeychainError::no_entry());
  items.seed(kService, kAccount, "local");
  items.seed(kService, kAccount, "synced", true);
  ASSERT_TRUE(imp::delete_credential(items, kService, kAccount).has_value());
  EXPECT_EQ(items.item_count(), 0u);
}

// The two text forms differ on purpose: one is a sentence for messages, the other names the kind.
TEST(KeychainErrorText, DisplayAndDebugForms) {
  EXPECT_EQ(KeychainError::no_entry().to_string(), "No entry found in keychain");
  EXPECT_EQ(KeychainError::no_entry().debug_string(), "NoEntry");
  EXPECT_EQ(KeychainError::platform("locked").to_string(), "Credential store error: locked");
  EXPECT_EQ(KeychainError::platform("locked").debug_string(), "Platform(locked)");
}

}  // namespace
}  // namespace tessa_key_store::keychain
