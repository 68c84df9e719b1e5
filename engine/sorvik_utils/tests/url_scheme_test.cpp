/*
 * Runs one table of addresses through the scheme reader and the web-address check, the latter once
 * with its default schemes and once limited to https.
 */
#include "sorvik_utils/url_scheme.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvik_utils::url {
namespace {

TEST(UrlScheme, SchemesAndWebAddressesByTheTextRules) {
  struct Case {
    const char* text;
    const char* scheme;
    bool web;    // http or https with a host
    bool https;  // https with a host
  };
  const Case cases[] = {
      {"https://shop.example.com/new", "https", true, true},
      {"HTTP://Shop.Example.com", "http", true, false},
      {"https://host?x=1", "https", true, true},
      {"https://", "https", false, false},
      {"https:///path", "https", false, false},
      {"https:host", "https", false, false},
      {"https://host name", "https", false, false},
      {"https://host\x01", "https", false, false},
      {"file:///etc/passwd", "file", false, false},
      {"javascript:alert(1)", "javascript", false, false},
      {"x-app+1.2://go", "x-app+1.2", false, false},
      {"1http://host", "", false, false},
      {"://host", "", false, false},
      {"no scheme here", "", false, false},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scheme_of(c.text), c.scheme);
    EXPECT_EQ(is_web_url(c.text), c.web);
    EXPECT_EQ(is_web_url(c.text, {"https"}), c.https);
  }
}

}  // namespace
}  // namespace sorvik_utils::url
