/*
 * Joins a node's prefix with property names into full store keypaths, and answers questions about
 * its properties from a descriptor array. The typed reads and writes of the header take their
 * keypaths and their log lines for undecodable values from here. The generated node members pass
 * their own table to the `table_` functions, which look names up relative to the node; only the
 * synced keys come back with the prefix. The tables are read and never changed.
 */
#include "sorvik_runtime/sorvik_runtime/store/node.h"

#include <cstdlib>

#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::node {

namespace {
constexpr std::string_view kNodeLogTarget = "sorvik_runtime::store";
}  // namespace

// Copies the keypath and the debug text: the accessors pass a local string that is gone once the
// exception has left them.
StoreFault::StoreFault(std::string_view keypath, const Error& error)
    : std::runtime_error("store fault at " + std::string(keypath) + ": " + error.debug()),
      keypath_(keypath),
      debug_(error.debug()) {}

void fatal(std::string_view message) {
  sorvik_utils::log::error(kNodeLogTarget, "{}", message);
  std::fputs(std::string(message).append("\n").c_str(), stderr);
  // Runs no destructors or exit handlers, so the message has to be out before this.
  std::abort();
}

std::string NodeFrame::keypath(std::string_view name) const {
  if (!prefix_) return std::string(name);
  std::string out;
  // One extra character for the point: prefix "a.b" and name "c" need 3 + 1 + 1 = 5, for "a.b.c".
  out.reserve(prefix_->size() + 1 + name.size());
  out += *prefix_;
  out += '.';
  out += name;
  return out;
}

void NodeFrame::reset_key(std::string_view name, StorageKind kind, const std::string& default_json,
                          std::uint8_t force) const {
  sorvik_runtime_core::reset::reset_property(inner(), keypath(name), kind, default_json, force);
}

Observer NodeFrame::observe() const { return inner().observe_prefix(prefix_ ? std::string_view(*prefix_) : ""); }

Observer NodeFrame::observe_key(std::string_view key) const { return inner().observe_prefix(keypath(key)); }

void NodeFrame::log_undecodable(const std::string& keypath, const Error& error) {
  // log_text() gives the length of the stored bytes, never the bytes (the store holds the secret).
  sorvik_utils::log::error(kNodeLogTarget, "stored value of {} does not read as its type, using its default: {}", keypath,
                           error.log_text());
}

void NodeFrame::log_replaced_undecodable(const std::string& keypath, const Error& error) {
  sorvik_utils::log::warn(kNodeLogTarget, "replaced a stored value of {} that did not read as its type: {}", keypath,
                          error.log_text());
}

// The result points into the caller's array and lives only as long as that does; null when no name
// matches.
const KeyDescriptor* find_key(std::span<const KeyDescriptor> keys, std::string_view name) {
  for (const auto& k : keys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

std::pair<std::string_view, std::optional<std::string_view>> split_first(std::string_view keypath) {
  const auto dot = keypath.find('.');
  if (dot == std::string_view::npos) return {keypath, std::nullopt};
  // "a.b.c" gives "a" and "b.c". A trailing point, as in "a.", gives an empty rest, which is not
  // the same as none. Both parts are views into the argument.
  return {keypath.substr(0, dot), keypath.substr(dot + 1)};
}

std::expected<std::string, Error> table_raw_default(std::span<const KeyDescriptor> keys, std::string_view keypath) {
  if (const auto* k = find_key(keys, keypath)) return k->raw_default();
  return std::unexpected(Error(kv_db::error::InvalidKeypath{}));
}

std::expected<StorageKind, Error> table_storage(std::span<const KeyDescriptor> keys, std::string_view keypath) {
  // Answered before the table is searched, so an entry of the same name would not be consulted.
  if (keypath == kVersionKey) return StorageKind::Persistent;
  if (const auto* k = find_key(keys, keypath)) return k->storage;
  return std::unexpected(Error(kv_db::error::InvalidKeypath{}));
}

std::optional<TypeInfo> table_type(std::span<const KeyDescriptor> keys, std::string_view keypath) {
  if (keypath == kVersionKey) return type_info::type_of<std::uint32_t>();
  if (const auto* k = find_key(keys, keypath)) return k->type();
  return std::nullopt;
}

std::expected<void, Error> table_check(std::span<const KeyDescriptor> keys, std::string_view keypath,
                                       std::string_view bytes) {
  if (keypath == kVersionKey) return sorvik_runtime_core::keypath::check_decodes<std::uint32_t>(bytes);
  if (const auto* k = find_key(keys, keypath)) return k->check(bytes);
  return std::unexpected(Error(kv_db::error::InvalidKeypath{}));
}

std::vector<std::string> table_synced_keys(std::span<const KeyDescriptor> keys, const NodeFrame& frame, Origin origin) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    // The last branch takes whatever is neither Either nor Client, so a further Origin value would
    // be treated as Server.
    const bool take = origin == Origin::Either ? k.publisher != Publisher::None
                      : origin == Origin::Client ? k.publisher == Publisher::Client
                                                 : k.publisher == Publisher::Server;
    if (take) out.push_back(frame.keypath(k.name));
  }
  return out;
}

}  // namespace sorvik_runtime::store::node
