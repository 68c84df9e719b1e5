/*
 * Finds the uid behind a loopback peer by text matching: both socket addresses are rendered in the
 * spelling of the kernel's table, then the table is scanned for the row holding that pair. Reading
 * the file is kept apart from the scan, so the scan also runs on a literal table.
 */
#include "sorvik_app_mutex/peer_owner.h"

#include <fmt/format.h>

#include <charconv>
#include <sstream>
#include <string>

#include "sorvik_utils/fs/read_file.h"

namespace sorvik_app_mutex::peer_owner {
namespace {

// The kernel prints the address as the 32-bit value in memory order with %08X and the port in host
// order with %04X.
std::string proc_form(const sockaddr_in& address) {
  return fmt::format("{:08X}:{:04X}", address.sin_addr.s_addr, ntohs(address.sin_port));
}

}  // namespace

std::optional<uid_t> find_owner(std::string_view table, const sockaddr_in& peer, const sockaddr_in& local) {
  // Swapped because the wanted row is written from the peer's side; the unswapped pair would match
  // our own end of the connection and yield our own uid.
  const std::string want_local = proc_form(peer);
  const std::string want_remote = proc_form(local);
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid;
    // Both queue sizes share one colon-joined token, as do the timer fields, so the uid is the
    // eighth token. Shorter rows are skipped.
    if (!(row >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local_address != want_local || remote_address != want_remote) continue;
    uid_t value = 0;
    const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
    if (ec != std::errc{} || end != uid.data() + uid.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<uid_t> owner_of(const sockaddr_in& peer, const sockaddr_in& local, const std::filesystem::path& table_path) {
  auto text = sorvik_utils::fs::read_file(table_path);
  if (!text) return std::nullopt;
  return find_owner(*text, peer, local);
}

}  // namespace sorvik_app_mutex::peer_owner
