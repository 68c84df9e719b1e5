#include "tessa_peer_identity/json.h"
#include "tessa_peer_identity/peer_info.h"

#include <gtest/gtest.h>

namespace tessa_peer_identity {
namespace {

namespace json = sorvik_utils::json;

PeerInfo sample() {
  return PeerInfo{PeerId::from_str("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), "Tablet \"A\"",
                  "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=", 1700000000};
}

TEST(PeerInfoJson, WritesTheFourMembersInOrder) {
  EXPECT_EQ(json::encode(sample()).value(),
            R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Tablet \"A\"",)"
            R"("hash":"n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=","last_seen":1700000000})");
}

TEST(PeerInfoJson, ReadsObjectsInAnyOrderArraysAndSkipsOtherMembers) {
  const std::string_view accepted[] = {
      R"({"last_seen":1700000000,"hash":"n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=","name":"Tablet \"A\"",)"
      R"("peer_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","colour":"blue"})",
      R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Tablet \"A\"","n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=",1700000000])",
  };
  for (auto text : accepted) {
    auto info = json::decode_from<PeerInfo>(text);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(*info, sample());
  }
}

TEST(PeerInfoJson, RefusesIncompleteRepeatedOrMistypedRecords) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","hash":"h"})", "missing field `last_seen`"},
      {R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","hash":"h","hash":"i","last_seen":1})", "duplicate field `hash`"},
      {R"({"peer_id":"not-a-uuid","name":"n","hash":"h","last_seen":1})", "Error parsing PeerId: "},
      {R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","hash":"h","last_seen":-1})", "invalid value"},
      {R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","hash":"h","last_seen":1.5})", "invalid type: floating point"},
      {R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":7,"hash":"h","last_seen":1})", "invalid type: integer"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","n","h"])", "invalid length 3"},
      {R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","hash":"h","last_seen":1} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto info = json::decode_from<PeerInfo>(c.text);
    ASSERT_FALSE(info.has_value()) << c.text;
    EXPECT_NE(info.error().text().find(c.error), std::string::npos) << c.text << " -> " << info.error().text();
  }
}

TEST(PeerInfoText, DebugFormNamesTheFieldsInOrder) {
  EXPECT_EQ(sample().debug_string(),
            "PeerInfo { peer_id: PeerId(67e55044-10b1-426f-9247-bb680e5fe0c8), name: \"Tablet \\\"A\\\"\", "
            "hash: \"n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=\", last_seen: 1700000000 }");
}

}  // namespace
}  // namespace tessa_peer_identity
