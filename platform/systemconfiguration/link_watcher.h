// The link state of the network interfaces as a store of keys "State:/Network/Interface/<name>/Link",
// each valued with the link's "Active" property (its carrier, IFF_LOWER_UP), and a watcher that
// tells which keys changed. Over the routing netlink (libnl-route-3): a link that appears or
// changes (RTM_NEWLINK) changes its key; one that goes (RTM_DELLINK) leaves its key without value;
// every read asks the kernel once (RTM_GETLINK). fake_link_table.h stands in for tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::systemconfiguration {

// The key pattern of every link key, and the key of one interface.
inline constexpr std::string_view kLinkKeyPattern = "State:/Network/Interface/[^/]+/Link";
std::string link_state_key(std::string_view interface_name);

// A key's value: the link's properties.
struct LinkValue {
  std::optional<bool> active;  // "Active"; none when the value holds no Boolean of that name
  friend bool operator==(const LinkValue&, const LinkValue&) = default;
};

class LinkStore {
 public:
  virtual ~LinkStore() = default;
  // None when no link has the key. Any thread.
  virtual std::optional<LinkValue> copy_value(std::string_view key) = 0;
};

// A store that notifies: run() hands the changed keys that match the registered patterns, one list
// per change, to a callback on the calling thread until stop().
class LinkWatcher : public LinkStore {
 public:
  using ChangedKeys = std::function<void(LinkStore& store, const std::vector<std::string>& keys)>;

  // Regular expressions that whole keys must match. False, changing nothing, when one is not valid.
  virtual bool set_notification_patterns(const std::vector<std::string>& patterns) = 0;
  // Blocks until stop(); returns at once when stop() came first. Call it once.
  virtual void run(const ChangedKeys& changed) = 0;
  // Any thread, also from within the callback (run() then returns after it).
  virtual void stop() = 0;
};

// How stores are opened: a watcher, or a store that only answers reads. Each gives null when the
// store cannot be made. `name` names the client, for the system's bookkeeping only.
struct LinkStores {
  std::function<std::shared_ptr<LinkWatcher>(const std::string& name)> open_watcher;
  std::function<std::shared_ptr<LinkStore>(const std::string& name)> open_store;
};

// The kernel's links, in the network namespace of the thread that opens the store.
LinkStores netlink_link_stores();

}  // namespace platform::systemconfiguration
