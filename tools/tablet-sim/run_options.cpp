/*
 * Reads one option of a run and its value into RunOptions. False stands for an unknown option as
 * well as for a bad value, so run_p2p answers both with its usage text.
 */
#include <charconv>

#include "run.h"

namespace tablet_sim {

bool parse_run_option(std::string_view option, std::string_view value, RunOptions& options) {
  if (option == "--drop-datagrams") {
    unsigned type = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), type);
    // 256 parses as an unsigned but would wrap to 0 in the uint8_t below, hence the range check;
    // the `end` check refuses "7x".
    if (error != std::errc{} || end != value.data() + value.size() || type > 255) return false;
    options.drop_datagram_type = static_cast<std::uint8_t>(type);
    return true;
  }
  if (option == "--later") {
    const auto equals = value.find('=');
    // The first '=' splits, so "a=b=c" is key "a" with value "b=c"; an empty key is refused, an
    // empty value is not.
    if (equals == std::string_view::npos || equals == 0) return false;
    options.later.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    return true;
  }
  if (option == "--get" && !value.empty()) {
    options.get = std::string(value);
    return true;
  }
  if ((option == "--icon" || option == "--icon-out") && !value.empty()) {
    if (option == "--icon") options.icon = std::string(value);
    else options.icon_out = std::string(value);
    return true;
  }
  if (option == "--announce" && (value == "older" || value == "newer")) {
    options.announce = value == "older" ? Announce::Older : Announce::Newer;
    return true;
  }
  return false;
}

}  // namespace tablet_sim
