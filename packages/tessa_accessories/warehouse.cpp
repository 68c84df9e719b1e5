/*
 * Decides whether fetched news gets announced by comparing its timestamp with the seen and the
 * announced one in the root's node, and turns announced into seen on request.
 */
#include "tessa_accessories/warehouse.h"

#include "sorvik_utils/log.h"

namespace tessa_accessories {

void AccessoriesWarehouse::poll_network() const {
  if (source_.base_url.empty()) {
    sorvik_utils::log::debug(kTarget, "no news source set: no request");
    return;
  }
  const auto report = whats_new(source_);
  if (!report) {
    sorvik_utils::log::error(kTarget, "failed to get What's New report: {}", report.error().to_string());
    return;
  }
  const auto& node = root_.accessories_warehouse;
  const auto seen = node.last_known_whats_new_timestamp();
  if (seen && !(*seen < report->timestamp)) return;
  const auto announced = node.new_items_info();
  // Equal timestamps count as the same news, so changed links under an unchanged timestamp are not
  // stored.
  if (announced.new_items_timestamp == report->timestamp) return;
  node.set_new_items_info({report->timestamp, report->url, report->default_url});
}

void AccessoriesWarehouse::mark_new_items_as_seen() const {
  const auto& node = root_.accessories_warehouse;
  auto info = node.new_items_info();
  if (!info.new_items_timestamp) return;
  // Written before the news is cleared: should the second write throw, the news already counts as
  // seen.
  node.set_last_known_whats_new_timestamp(info.new_items_timestamp);
  info.new_items_timestamp.reset();
  info.new_items_url.reset();
  node.set_new_items_info(std::move(info));
}

}  // namespace tessa_accessories
