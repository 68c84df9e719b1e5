/*
 * Checks the export of the key stores: which files appear, in what order, and that no private key
 * is among their bytes. Each case creates real stores in the test's own user folders, runs the
 * diagnostic and reads the stores again. The export must leave existing stores unchanged and
 * create no new ones.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/security/recording_key_item_store.h"
#include "support.h"
#include "tessa_diagnostics/diagnostics/tessa_key_storage.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace tessa_diagnostics {
namespace {

using tessa_key_store::Variant;
using testing::entry_names;
using testing::read_bytes;
using testing::utc;

TEST(KeyStorageDiagnostic, ExportsTheStoresThatExistInVariantOrderWithoutKeys) {
  struct Case {
    std::vector<Variant> present;
    std::vector<std::string> files;
  };
  // The last case creates the stores as Server, None, Client and expects None, Client, Server, so
  // the order cannot come from the order of creation.
  const Case cases[] = {
      {{}, {}},
      {{Variant::None}, {"TessaKeyStore-None.json"}},
      {{Variant::Server, Variant::None, Variant::Client},
       {"TessaKeyStore-None.json", "TessaKeyStore-Client.json", "TessaKeyStore-Server.json"}},
  };
  for (const auto& c : cases) {
    testing::UserFolders user;
    // A recording store stands in for the system keychain. It is handed to the opening of the
    // stores and not to the diagnostic.
    auto keychain = std::make_shared<platform::security::RecordingKeyItemStore>();
    std::vector<std::string> on_disk;
    for (const Variant v : c.present) {
      ASSERT_TRUE(tessa_key_store::TessaKeyStorage::open("TessaronDrennor", v, keychain));
      // The bytes before the run, kept in the order of `present` for the comparison by index
      // below.
      on_disk.push_back(read_bytes(*tessa_key_store::TessaKeyStorage::path("TessaronDrennor", v)));
    }
    const auto output = diagnostics::TessaKeyStorage().run(testing::make_reporter(utc(2024, 5, 1)));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->name, "TessaKeyStorage");
    EXPECT_EQ(entry_names(*output), c.files);
    for (const auto& entry : std::get<Container>(output->data).entries) {
      const auto& bytes = std::get<Data>(entry.data).bytes;
      EXPECT_TRUE(bytes.starts_with("{\"authorized_peers\":")) << bytes;
      // Looks for the field's name as well as the PEM marker, so a key written in another encoding
      // under that field would be noticed too.
      EXPECT_EQ(bytes.find("our_private_key"), std::string::npos);
      EXPECT_EQ(bytes.find("PRIVATE KEY"), std::string::npos);
    }
    for (std::size_t i = 0; i < c.present.size(); ++i) {
      EXPECT_EQ(read_bytes(*tessa_key_store::TessaKeyStorage::path("TessaronDrennor", c.present[i])), on_disk[i]);
    }
    for (const Variant v : {Variant::None, Variant::Client, Variant::Server}) {  // nothing made for the others
      EXPECT_EQ(tessa_key_store::TessaKeyStorage::exists("TessaronDrennor", v), std::ranges::count(c.present, v) == 1);
    }
  }
}

}  // namespace
}  // namespace tessa_diagnostics
