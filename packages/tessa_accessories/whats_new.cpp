/*
 * Fetches the news document over HTTP and turns it into a checked WhatsNewReport. whats_new gets
 * the body and hands it to read_whats_new_report, which parses it by kReportForm and then checks
 * both links. A failure at either stage ends up as the cause in an Error.
 */
#include "tessa_accessories/whats_new.h"

#include <cstdlib>

#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/url_scheme.h"

#ifndef SORVIK_NEWS_URL_DEFAULT
#define SORVIK_NEWS_URL_DEFAULT ""
#endif

namespace tessa_accessories {
namespace {

namespace json = sorvik_utils::json;

// The order here is also the order of the array form: timestamp, url, default_url.
constexpr auto kReportForm = json::record<WhatsNewReport>("WhatsNewReport", json::member("timestamp", &WhatsNewReport::timestamp),
                                                          json::member("url", &WhatsNewReport::url),
                                                          json::member("default_url", &WhatsNewReport::default_url));

bool is_https(std::string_view link) { return sorvik_utils::url::is_web_url(link, {"https"}); }

}  // namespace

std::expected<WhatsNewReport, std::string> read_whats_new_report(std::string_view text) {
  json::Reader r(text);
  auto report = kReportForm.read(r);
  if (!report) return std::unexpected(report.error().text());
  // Refuses leftovers after the value, such as the "x" in "{...} x".
  if (auto end = r.finish(); !end) return std::unexpected(end.error().text());
  for (const auto& [name, link] : {std::pair{"url", &report->url}, std::pair{"default_url", &report->default_url}}) {
    if (!is_https(*link)) return std::unexpected(std::string("the document's \"") + name + "\" is not an https link");
  }
  return *report;
}

NewsSource NewsSource::from_environment() {
  // getenv needs a terminated string, hence the copy. A variable set to empty text still counts as
  // set and replaces the built-in URL.
  const char* from_env = std::getenv(std::string(kUrlVariable).c_str());
  return NewsSource{from_env != nullptr ? std::string(from_env) : std::string(SORVIK_NEWS_URL_DEFAULT), {}};
}

std::expected<WhatsNewReport, Error> whats_new(const NewsSource& source) {
  tessa_http::Options options = source.http;
  // Set on a copy, overriding any cap in the source's own options.
  options.max_body_bytes = kMaxDocumentBytes;
  auto response = tessa_http::Client(options).get(source.base_url + std::string(kDocumentPath));
  if (!response) return std::unexpected(Error{response.error().text});
  auto report = read_whats_new_report(response->body);
  if (!report) return std::unexpected(Error{std::move(report.error())});
  return *report;
}

}  // namespace tessa_accessories
