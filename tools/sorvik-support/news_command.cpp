// sorvik-support news [--url BASE] [--mark-seen]
//
// Opens Tessaron Drennor's main store file (server side, under XDG_DATA_HOME), polls the news
// document at BASE + "/accessory-store-link.json" (BASE from --url, else SORVIK_NEWS_URL or the URL
// built in) and prints the news: "news TIMESTAMP URL" or "no news", then "shop URL". With
// --mark-seen it then marks the news as seen, so later runs announce it no more.
#include "news_command.h"

#include <cstdio>
#include <optional>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_accessories/warehouse.h"
#include "tessa_identity/app_info.h"
#include "tessa_identity/global_identity.h"

namespace sorvik_support {
namespace {

constexpr const char* kUsage = "usage: sorvik-support news [--url BASE] [--mark-seen]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int run_news(const std::vector<std::string_view>& args) {
  std::optional<std::string> url;
  bool mark_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--url" && i + 1 < args.size()) url = std::string(args[++i]);
    else if (args[i] == "--mark-seen") mark_seen = true;
    else return usage();
  }

  using tessa_identity::AppIdentity;
  (void)tessa_identity::set_global_identity(AppIdentity::TessaronDrennor, tessa_identity::BuildVariant::Release);
  const auto info = tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "0.1.0", "1");
  if (!info) return 1;
  auto root = sorvik_runtime::store::GlobalState::load(*info, sorvik_runtime::store::node::Origin::Server);
  if (!root) {
    std::fprintf(stderr, "news: cannot open the store: %s\n", root.error().log_text().c_str());
    return 1;
  }
  auto source = tessa_accessories::NewsSource::from_environment();
  if (url) source.base_url = *url;
  const tessa_accessories::AccessoriesWarehouse warehouse(*root, source);
  warehouse.poll_network();

  const auto news = root->accessories_warehouse.new_items_info();
  if (news.new_items_timestamp) {
    std::printf("news %s %s\n", sorvik_utils::json::codec::format_timestamp(*news.new_items_timestamp).c_str(),
                news.new_items_url.value_or("").c_str());
  } else {
    std::printf("no news\n");
  }
  std::printf("shop %s\n", news.default_url.c_str());
  if (mark_seen) {
    warehouse.mark_new_items_as_seen();
    std::printf("marked as seen\n");
  }
  std::fflush(stdout);
  if (!root->store.force_flush()) {
    std::fprintf(stderr, "news: the store file was not written\n");
    return 1;
  }
  return 0;
}

}  // namespace sorvik_support
