// The news document "accessory-store-link.json": its record, its reader, and the fetch from the
// download server. Both links are opened by the application in a browser, so a document whose
// "url" or "default_url" is not an https link is refused whole.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"
#include "tessa_http/client.h"

namespace tessa_accessories {

inline constexpr std::string_view kTarget = "tessa_accessories";
inline constexpr std::string_view kDocumentPath = "/accessory-store-link.json";
inline constexpr std::size_t kMaxDocumentBytes = 10 * 1024 * 1024;
inline constexpr std::string_view kUrlVariable = "SORVIK_NEWS_URL";

struct WhatsNewReport {
  sorvik_utils::json::codec::UtcTimestamp timestamp;
  std::string url;
  std::string default_url;
  friend bool operator==(const WhatsNewReport&, const WhatsNewReport&) = default;
};

// The whole text as one document (object or three-element array form, only white space after
// it) with https links; the reader's text, or which link is refused.
std::expected<WhatsNewReport, std::string> read_whats_new_report(std::string_view text);

// A failed fetch or read; displays as "failed to access the web endpoint: " and the cause.
struct Error {
  std::string cause;
  std::string to_string() const { return "failed to access the web endpoint: " + cause; }
};

// Where the document lives. An empty base URL makes no request.
struct NewsSource {
  std::string base_url;
  tessa_http::Options http;

  // SORVIK_NEWS_URL from the environment when set, else the URL built in; the client's default
  // time-outs and certificates.
  static NewsSource from_environment();
};

// GET base URL + "/accessory-store-link.json" (the body capped at 10 MiB), read as a WhatsNewReport.
std::expected<WhatsNewReport, Error> whats_new(const NewsSource& source);

}  // namespace tessa_accessories
