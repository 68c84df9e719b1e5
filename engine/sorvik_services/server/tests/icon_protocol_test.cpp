/*
 * Checks the conversion between the icon channel's network messages and its typed requests and
 * responses, in both directions. icon_message wraps raw JSON text for try_from, and payload_text
 * reads back what try_into wrote, so the cases compare whole values or whole strings, error texts
 * included. Together they fix what the reader tolerates, what it refuses and at which column, the
 * exact compact output and the size limit of one message.
 */
#include <gtest/gtest.h>

#include <string>

#include "sorvik_net/protocol/channel.h"
#include "sorvik_services/server/icon/protocol.h"

namespace {

using namespace sorvik_services_server::icon;
using namespace sorvik_services_server::icon::protocol;
using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;

NetworkMessage icon_message(std::uint8_t type, std::string_view payload) {
  return NetworkMessage::make(Channel::Icon, type, sorvik_net::protocol::Bytes(payload.begin(), payload.end()));
}

std::string payload_text(const NetworkMessage& m) {
  const auto p = m.message_payload_slice();
  return std::string(p.begin(), p.end());
}

TEST(IconProtocol, DecodesRequestsAndResponses) {
  struct Case {
    std::uint8_t type;
    const char* payload;
    IconNetworkMsg expected;
  };
  // Type 0 is read as a request and type 1 as a response. An absent version and a null one both
  // give nullopt, an unknown field such as size is passed over, and field order is free. A JSON
  // array is read by position: path, version, then icon.
  const Case cases[] = {
      {0, R"({"path":"/Applications/Paint.app"})", IconRequest{"/Applications/Paint.app", std::nullopt}},
      {0, R"( {"version":null,"path":"/a"} )", IconRequest{"/a", std::nullopt}},
      {0, R"({"path":"/a","version":"2.1","size":64})", IconRequest{"/a", "2.1"}},
      {0, R"(["/a","3"])", IconRequest{"/a", "3"}},
      {1, R"({"icon":"iVBORw0KGgo=","path":"/a","version":"1"})", IconResponse{"/a", "1", "iVBORw0KGgo="}},
      {1, R"(["/a",null,""])", IconResponse{"/a", std::nullopt, ""}},
  };
  for (const auto& c : cases) {
    auto msg = try_from(icon_message(c.type, c.payload));
    // gtest evaluates the streamed text only when the assertion fails, which matters here: error()
    // must not be called on an expected that holds a value.
    ASSERT_TRUE(msg) << c.payload << ": " << msg.error().to_string();
    EXPECT_EQ(*msg, c.expected) << c.payload;
  }
}

TEST(IconProtocol, RefusesWithTheErrorTexts) {
  struct Case {
    std::uint8_t type;
    const char* payload;
    const char* text;
  };
  // Columns count from 1. A missing field is reported at the closing brace (character 28 in the
  // second case), trailing text at its first character (14, after an object of 13). An array needs
  // both elements, though an object may leave version out.
  const Case cases[] = {
      {2, R"({"path":"/a"})", "the message type 2 is not recognized"},
      {1, R"({"path":"/a","version":null})",
       "icon service serialization error: missing field `icon` at line 1 column 28"},
      {0, R"({"version":"1"})", "icon service serialization error: missing field `path` at line 1 column 15"},
      {0, R"({"path":"/a","path":"/b"})", "icon service serialization error: duplicate field `path` at line 1 column 20"},
      {0, R"(["/a"])", "icon service serialization error: invalid length 1, expected struct IconRequest with 2 elements at line 1 column 6"},
      {0, R"({"path":"/a"}{})", "icon service serialization error: trailing characters at line 1 column 14"},
      {0, R"({"path":7})", "icon service serialization error: invalid type: integer `7`, expected a string at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto msg = try_from(icon_message(c.type, c.payload));
    ASSERT_FALSE(msg) << c.payload;
    EXPECT_EQ(msg.error().to_string(), c.text) << c.payload;
  }
  EXPECT_EQ((Error{error_kind::IconNotFound{}}).to_string(), "failed to find icon for the specified executable");
  EXPECT_EQ((Error{error_kind::Send{"sending on a disconnected channel"}}).to_string(),
            "failed to send request/response: sending on a disconnected channel");
}

TEST(IconProtocol, EncodesCompactWithNullForAnAbsentVersion) {
  auto request = try_into(IconRequest{"/Applications/Paint \"2\".app", std::nullopt});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header.channel, Channel::Icon);
  EXPECT_EQ(request->header.msg_type, 0);
  EXPECT_EQ(payload_text(*request), R"({"path":"/Applications/Paint \"2\".app","version":null})");

  auto response = try_into(IconResponse{"/a", "1.0", "AAAA"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header.msg_type, 1);
  EXPECT_EQ(payload_text(*response), R"({"path":"/a","version":"1.0","icon":"AAAA"})");
  // The message is moved into try_from, so the checks on response have to come before this.
  auto back = try_from(std::move(*response));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (IconNetworkMsg{IconResponse{"/a", "1.0", "AAAA"}}));
}

TEST(IconProtocol, AResponseLongerThanOneMessageIsRefused) {
  // The fixed part is 38 characters, so 65,497 letters fill the message to exactly 65,535 bytes
  // and one more goes over. Plain letters need no escaping, so each costs one byte.
  const std::string overhead = R"({"path":"/a","version":null,"icon":""})";
  const std::string fits(65535 - overhead.size(), 'A');
  auto largest = try_into(IconResponse{"/a", std::nullopt, fits});
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->message_payload_len(), 65535u);

  auto over = try_into(IconResponse{"/a", std::nullopt, fits + "A"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(),
            "icon service serialization error: payload of 65536 bytes exceeds the message limit of 65535 bytes");
}

}  // namespace
