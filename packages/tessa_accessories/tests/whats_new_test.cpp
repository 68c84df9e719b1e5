// The news document: what the reader takes and refuses, and the fetch from a local server.
#include "tessa_accessories/whats_new.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessa_http/tests/local_server.h"

namespace tessa_accessories {
namespace {

using namespace std::chrono_literals;
using Timestamp = sorvik_utils::json::codec::UtcTimestamp;

// One instant shared by the tests; 1714564800 is divisible by 86400 with 43200 left over, hence
// noon exactly.
const Timestamp kNoon{std::chrono::seconds(1714564800)};  // 2024-05-01T12:00:00Z

// Joins the three values into an object by plain concatenation. Nothing is escaped, so an argument
// holding a quote or a backslash would break the JSON. The default links are both https, so a case
// can spoil one value and leave the rest acceptable.
std::string doc(std::string_view timestamp, std::string_view url = "https://n", std::string_view shop = "https://s") {
  return "{\"timestamp\":\"" + std::string(timestamp) + "\",\"url\":\"" + std::string(url) + "\",\"default_url\":\"" +
         std::string(shop) + "\"}";
}

// Each text must read to exactly the expected report, compared member by member through the
// defaulted operator==.
TEST(WhatsNewReader, Accepted) {
  struct Case {
    const char* name;
    std::string text;
    WhatsNewReport report;
  };
  // The offset cases work out to the same noon: 14:00 at +02:00 is 12:00 UTC, and 06:30 at -05:30
  // is 06:30 plus 5:30, again 12:00, with one nanosecond kept on top.
  const std::vector<Case> cases = {
      {"object", doc("2024-05-01T12:00:00Z"), {kNoon, "https://n", "https://s"}},
      {"members in any order, unknown ones skipped",
       R"( {"extra":{"deep":[1,{"x":null}]},"default_url":"https://s","url":"https://n","timestamp":"2024-05-01T12:00:00Z"} )"
       "\n",
       {kNoon, "https://n", "https://s"}},
      {"array form", R"(["2024-05-01T12:00:00Z","https://n","https://s"])", {kNoon, "https://n", "https://s"}},
      {"another offset, the same instant", doc("2024-05-01T14:00:00+02:00"), {kNoon, "https://n", "https://s"}},
      {"negative offset and nanoseconds", doc("2024-05-01T06:30:00.000000001-05:30"),
       {kNoon + 1ns, "https://n", "https://s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_whats_new_report(c.text);
    // ASSERT leaves the test at the first refused text, because the dereference below needs a
    // value.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.report);
  }
  // A single nanosecond must order two reports, since poll_network announces only a timestamp
  // strictly later than the seen one.
  EXPECT_LT(read_whats_new_report(doc("2024-05-01T12:00:00Z"))->timestamp,
            read_whats_new_report(doc("2024-05-01T12:00:00.000000001Z"))->timestamp);
}

TEST(WhatsNewReader, Refused) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_start;
  };
  // The expected text is only a beginning: "input" and "EOF" stand for longer messages whose
  // remaining words the test leaves open. The two link cases are well-formed JSON and get as far
  // as the https check.
  const std::vector<Case> cases = {
      {"duplicate member", R"({"url":"https://n","url":"https://m","timestamp":"2024-05-01T12:00:00Z","default_url":"https://s"})",
       "duplicate field `url`"},
      {"missing url", R"({"timestamp":"2024-05-01T12:00:00Z","default_url":"https://s"})", "missing field `url`"},
      {"short array", R"(["2024-05-01T12:00:00Z","https://n"])",
       "invalid length 2, expected struct WhatsNewReport with 3 elements"},
      {"long array", R"(["2024-05-01T12:00:00Z","https://n","https://s","x"])", "trailing characters"},
      {"wrong type", R"({"timestamp":"2024-05-01T12:00:00Z","url":5,"default_url":"https://s"})", "invalid type: integer `5`"},
      {"not an object", "\"news\"", "invalid type: string \"news\", expected struct WhatsNewReport"},
      {"bad timestamp", doc("2024-13-01T12:00:00Z"), "input"},
      {"timestamp without offset", doc("2024-05-01T12:00:00"), "input"},
      {"text after the document", doc("2024-05-01T12:00:00Z") + " x", "trailing characters"},
      {"http news link", doc("2024-05-01T12:00:00Z", "http://n"), "the document's \"url\" is not an https link"},
      {"http shop link", doc("2024-05-01T12:00:00Z", "https://n", "javascript:alert(1)"),
       "the document's \"default_url\" is not an https link"},
      {"empty", "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_whats_new_report(c.text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
}

class WhatsNewFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads body_ when a request arrives, not when it is registered, so a test may set
    // or extend the body after the server has started.
    server_.server().Get(std::string(kDocumentPath), [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/json");
    });
    server_.start();
  }
  NewsSource source() const { return NewsSource{server_.base_url(), {}}; }

  tessa_http::testing::LocalServer server_;
  std::string body_;
};

TEST_F(WhatsNewFetch, TheBodyIsCappedAtTenMebibytes) {
  const std::string d = doc("2024-05-01T12:00:00Z");
  // Padding with spaces brings the body to exactly 10 * 1024 * 1024 = 10485760 bytes. White space
  // after the document is allowed, so a body at the cap must still parse.
  body_ = d + std::string(kMaxDocumentBytes - d.size(), ' ');
  const auto at_cap = whats_new(source());
  ASSERT_TRUE(at_cap) << at_cap.error().to_string();
  EXPECT_EQ(at_cap->timestamp, kNoon);

  // One more space makes 10485761 bytes. The text would still be a valid document, so the failure
  // can come only from the cap.
  body_ += ' ';
  const auto over = whats_new(source());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "failed to access the web endpoint: response body exceeds 10485760 bytes");
}

TEST_F(WhatsNewFetch, FailuresNameTheirCause) {
  body_ = doc("2024-05-01T12:00:00Z", "http://n");
  EXPECT_EQ(whats_new(source()).error().to_string(),
            "failed to access the web endpoint: the document's \"url\" is not an https link");
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails. Only the start of the message is compared.
  EXPECT_TRUE(whats_new(NewsSource{"http://127.0.0.1:1", {}}).error().to_string().starts_with(
      "failed to access the web endpoint: Couldn't connect to server"));
  // The document path is appended to the base URL, so this asks for
  // "/elsewhere/accessory-store-link.json", for which the fixture registers no handler.
  EXPECT_EQ(whats_new(NewsSource{server_.base_url() + "/elsewhere", {}}).error().to_string(),
            "failed to access the web endpoint: server answered with status 404");
}

}  // namespace
}  // namespace tessa_accessories
