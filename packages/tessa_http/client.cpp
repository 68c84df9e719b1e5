/*
 * Runs one blocking request through a libcurl easy handle and turns every outcome into a Response
 * or an Error. Both public calls go through perform, whose loop makes one exchange per pass and
 * starts again when a redirect may be followed. Each pass checks the current URL, builds a fresh
 * handle, header list and body sink, then sorts the result into an error, another hop or a final
 * answer. Because libcurl's own redirect following is off, no hop escapes the URL check.
 */
#include "tessa_http/client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "tessa_http/url.h"

namespace tessa_http {
namespace {

// curl_global_init is not thread-safe in every libcurl build, so call_once makes concurrent first
// requests wait for a single initialisation.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string body;
  std::size_t cap = 0;
  bool over_cap = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  // The check comes before the append, so the body never grows past the cap. With cap 100 and 90
  // bytes held, a chunk of 10 fits and one of 11 ends the transfer.
  if (sink->body.size() + n > sink->cap) {
    sink->over_cap = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink->body.append(data, n);
  return n;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Joins libcurl's general text with the error buffer's detail, if there is any, as "general:
// detail" without trailing line breaks.
Error transport_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    std::string d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    text += ": " + d;
  }
  return Error{Error::Kind::Transport, std::move(text), std::nullopt};
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

// An absent body means GET; post always passes one, so an empty body still goes out as a POST.
std::expected<Response, Error> Client::get(std::string_view url) const { return perform(std::string(url), {}, std::nullopt); }

std::expected<Response, Error> Client::post(std::string_view url, std::span<const Header> headers,
                                            std::string_view body) const {
  return perform(std::string(url), headers, body);
}

std::expected<Response, Error> Client::perform(std::string url, std::span<const Header> headers,
                                               std::optional<std::string_view> body) const {
  global_init_once();
  // Kept from the original URL, so every later hop is compared with the host the caller asked for,
  // not with the previous hop.
  const auto first = url::parse(url);
  for (int redirects = 0;; ++redirects) {
    // Runs on redirect targets too, so a same-host move from https to plain http is refused unless
    // the host is loopback.
    if (const auto why = url::refusal(url); !why.empty()) {
      return std::unexpected(Error{Error::Kind::Refused, fmt::format("request refused: {}", why), std::nullopt});
    }
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return std::unexpected(Error{Error::Kind::Transport, "libcurl could not make a handle", std::nullopt});
    CURL* h = easy.get();
    char detail[CURL_ERROR_SIZE] = {};
    BodySink sink;
    sink.cap = options_.max_body_bytes;
    HeaderList list(nullptr, &curl_slist_free_all);
    for (const auto& header : headers) {
      const std::string line = fmt::format("{}: {}", header.name, header.value);
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next == nullptr) return std::unexpected(Error{Error::Kind::Transport, "out of memory", std::nullopt});
      (void)list.release();
      // A non-empty list keeps its head when appended to, so reset without the release before it
      // would free the list just extended. When the append fails, the old list is still owned and
      // gets freed.
      list.reset(next);
    }
    if (body) {
      // No "Expect: 100-continue" round trip before larger bodies.
      curl_slist* next = curl_slist_append(list.get(), "Expect:");
      if (next == nullptr) return std::unexpected(Error{Error::Kind::Transport, "out of memory", std::nullopt});
      (void)list.release();
      list.reset(next);
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which would be unsafe with requests on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    // Zero does not mean "at once": libcurl takes 0 here as its default connect limit, and 0 for
    // the total as no limit.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    if (body) {
      // The view need not end in a null byte, so the length is given explicitly. libcurl does not
      // copy these bytes; they must last until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    }

    const CURLcode code = curl_easy_perform(h);
    // Tested before the result code, since stopping in write_body also makes libcurl report a
    // write error, which would otherwise come back as Transport.
    if (sink.over_cap) {
      return std::unexpected(Error{Error::Kind::BodyTooLarge,
                                   fmt::format("response body exceeds {} bytes", options_.max_body_bytes), std::nullopt});
    }
    if (code != CURLE_OK) return std::unexpected(transport_error(code, detail));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    char* location = nullptr;
    // libcurl gives the target as an absolute URL, even for a relative Location. Without a
    // Location it stays null, and the 3xx response is returned to the caller as it is.
    if (is_redirect(status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      const auto next = url::parse(location);
      if (!first || !next || next->host != first->host) {
        return std::unexpected(Error{Error::Kind::Refused,
                                     fmt::format("redirect to another host refused ({})", next ? next->host : "unreadable"),
                                     status});
      }
      // With max_redirects 5, hops 0 to 4 may each continue; a redirect answered on hop 5, the
      // sixth request, fails.
      if (redirects >= options_.max_redirects) {
        return std::unexpected(Error{Error::Kind::Transport, "too many redirects", status});
      }
      // As browsers do: 303, and 301/302 after a POST, continue as a GET without body.
      if (status == 303 || (body && (status == 301 || status == 302))) body.reset(), headers = {};
      // Copies the text while the handle that owns it is still alive; continue destroys the
      // handle.
      url = location;
      continue;
    }
    if (status >= 400) {
      return std::unexpected(Error{Error::Kind::Status, fmt::format("server answered with status {}", status), status});
    }
    return Response{status, std::move(sink.body)};
  }
}

}  // namespace tessa_http
