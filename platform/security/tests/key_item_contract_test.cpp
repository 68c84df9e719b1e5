// The recording key store against the file store the program uses, one table of calls run over
// both from an empty store: the same results (data, or the error's kind and text) call by call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/security/file_key_item_store.h"
#include "platform/security/recording_key_item_store.h"

namespace platform::security {
namespace {

namespace fs = std::filesystem;

struct Implementation {
  std::string name;
  std::function<std::shared_ptr<KeyItemStore>(const fs::path& folder)> make;
};
void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

class KeyItemContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "key-contract-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

std::string text(const std::expected<std::string, ItemError>& got) {
  if (got) return "data " + *got;
  return std::string(got.error().kind == ItemError::Kind::ItemNotFound  ? "not found"
                     : got.error().kind == ItemError::Kind::DuplicateItem ? "duplicate"
                                                                          : "failure: " + got.error().message);
}
std::string text(const std::expected<void, ItemError>& got) {
  return got ? "ok" : text(std::expected<std::string, ItemError>(std::unexpected(got.error())));
}

TEST_P(KeyItemContract, EachCallAnswersAsTheFileStoreDoes) {
  const auto store = GetParam().make(folder_);
  const std::string service = "TessaronDrennor-PrivateKey", account = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const ItemQuery local{service, account, Synchronizable::No}, synced{service, account, Synchronizable::Yes},
      any{service, account, Synchronizable::Any};
  struct Step {
    const char* what;
    std::function<std::string()> call;
    std::string expected;
  } steps[] = {
      {"copy from an empty store", [&] { return text(store->copy_data(local)); }, "not found"},
      {"update of nothing", [&] { return text(store->update(local, "x")); }, "not found"},
      {"remove of nothing", [&] { return text(store->remove(any)); }, "not found"},
      {"a synchronised add", [&] { return text(store->add(synced, "s")); }, "failure: synchronised key items are not supported"},
      {"a local add", [&] { return text(store->add(local, "first")); }, "ok"},
      {"the same add again", [&] { return text(store->add(local, "again")); }, "duplicate"},
      {"an add of either kind", [&] { return text(store->add(any, "again")); }, "duplicate"},
      {"a synchronised update", [&] { return text(store->update(synced, "s")); }, "failure: synchronised key items are not supported"},
      {"an update of either kind", [&] { return text(store->update(any, "second")); }, "ok"},
      {"a local copy", [&] { return text(store->copy_data(local)); }, "data second"},
      {"a synchronised copy", [&] { return text(store->copy_data(synced)); }, "not found"},
      {"a copy of either kind", [&] { return text(store->copy_data(any)); }, "data second"},
      {"a synchronised remove", [&] { return text(store->remove(synced)); }, "not found"},
      {"a remove of either kind", [&] { return text(store->remove(any)); }, "ok"},
      {"a copy after it", [&] { return text(store->copy_data(local)); }, "not found"},
      {"an add of either kind writes a local item", [&] { return text(store->add(any, "third")); }, "ok"},
      {"which a local copy finds", [&] { return text(store->copy_data(local)); }, "data third"},
  };
  for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
}

INSTANTIATE_TEST_SUITE_P(
    FileAndRecording, KeyItemContract,
    ::testing::Values(Implementation{"File", [](const fs::path& folder) { return std::make_shared<FileKeyItemStore>(folder / "Keychain"); }},
                      Implementation{"Recording", [](const fs::path&) { return std::make_shared<RecordingKeyItemStore>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace platform::security
