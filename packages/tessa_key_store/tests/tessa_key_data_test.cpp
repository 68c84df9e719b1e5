#include "tessa_key_store/tessa_key_data.h"

#include <gtest/gtest.h>

namespace tessa_key_store {
namespace {

using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

const PeerId kOurs = PeerId::from_str("0f8fad5b-d9cb-469f-a165-70867728950e").value();
const PeerId kTablet = PeerId::from_str("7c9e6679-7425-40de-944b-e07fc1f90ae7").value();

TessaKeyData sample() {
  TessaKeyData data;
  data.peer_id = kOurs;
  data.our_certificate = "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n";
  data.authorized_peers.emplace(kTablet, PeerInfo{kTablet, "iPad", "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=", 1700000000});
  return data;
}

constexpr std::string_view kFile = R"({
  "version": 1,
  "peer_id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "our_name": null,
  "our_certificate": "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n",
  "authorized_peers": {
    "7c9e6679-7425-40de-944b-e07fc1f90ae7": {
      "peer_id": "7c9e6679-7425-40de-944b-e07fc1f90ae7",
      "name": "iPad",
      "hash": "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=",
      "last_seen": 1700000000
    }
  },
  "denied_peers": {}
})";

TEST(StoreFile, WritesTwoSpaceIndentedMembersInRecordOrder) {
  EXPECT_EQ(sample().to_file_json().value(), kFile);
  EXPECT_EQ(TessaKeyData::from_json(kFile).value(), sample());
}

TEST(StoreFile, ReadsMembersInAnyOrderOptionalNamesAndTheArrayForm) {
  const std::string_view accepted[] = {
      R"({"denied_peers":{},"future_member":[1,2],"authorized_peers":{"7c9e6679-7425-40de-944b-e07fc1f90ae7":)"
      R"(["7c9e6679-7425-40de-944b-e07fc1f90ae7","iPad","n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=",1700000000]},)"
      R"("our_certificate":"-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n",)"
      R"("peer_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","version":1}  )",
      R"([1,"0f8fad5b-d9cb-469f-a165-70867728950e",null,"-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n",)"
      R"({"7c9e6679-7425-40de-944b-e07fc1f90ae7":{"peer_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"iPad",)"
      R"("hash":"n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=","last_seen":1700000000}},{}])",
  };
  for (auto text : accepted) {
    auto data = TessaKeyData::from_json(text);
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(*data, sample());
  }
  auto bare = TessaKeyData::from_json(R"({"version":7,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{},"denied_peers":{}})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->version, 7);
  EXPECT_FALSE(bare->our_name.has_value());
  EXPECT_FALSE(bare->our_certificate.has_value());
  EXPECT_NE(bare->to_file_json().value().find(R"("version": 7,)"), std::string::npos);
  EXPECT_NE(bare->to_file_json().value().find(R"("our_name": null,)"), std::string::npos);
}

TEST(StoreFile, RefusesInvalidRecords) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"version":300,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{},"denied_peers":{}})", "invalid value"},
      {R"({"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{},"denied_peers":{}})", "missing field `version`"},
      {R"({"version":1,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","denied_peers":{}})", "missing field `authorized_peers`"},
      {R"({"version":1,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{}})", "missing field `denied_peers`"},
      {R"({"version":1,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{},"denied_peers":{}}x)", "trailing characters"},
      {R"({"version":1,"version":2,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{},"denied_peers":{}})",
       "duplicate field `version`"},
      {R"({"version":1,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","our_name":5,"authorized_peers":{},"denied_peers":{}})",
       "invalid type: integer"},
      {R"({"version":1,"peer_id":"0f8fad5b","authorized_peers":{},"denied_peers":{}})", "Error parsing PeerId: "},
      {R"({"version":1,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{"x":{}},"denied_peers":{}})",
       "Error parsing PeerId: "},
      {"", "EOF while parsing a value"},
      {"\xff", "expected value"},
  };
  for (const auto& c : cases) {
    auto data = TessaKeyData::from_json(c.text);
    ASSERT_FALSE(data.has_value()) << c.text;
    EXPECT_NE(data.error().find(c.error), std::string::npos) << c.text << " -> " << data.error();
  }
}

TEST(StoreFile, TextThatIsNotUtf8IsNotWritten) {
  auto data = sample();
  data.our_name = "Mac \xff";
  EXPECT_EQ(data.to_file_json().error(), "the record holds text that is not UTF-8");
  EXPECT_EQ(data.to_compact_json().error(), "the record holds text that is not UTF-8");
}

TEST(StoreFile, DefaultRecordIsVersionOneWithANewId) {
  const auto a = TessaKeyData::new_default();
  const auto b = TessaKeyData::new_default();
  EXPECT_EQ(a.version, 1);
  EXPECT_FALSE(a.peer_id.is_nil());
  EXPECT_NE(a.peer_id, b.peer_id);
  EXPECT_TRUE(a.authorized_peers.empty() && a.denied_peers.empty() && !a.our_name && !a.our_certificate);
}

}  // namespace
}  // namespace tessa_key_store
