// What the connectivity thread reads and writes of the state tree's connectivity node: the Wi-Fi
// preference, the peer-to-peer switch, and the data-link keys of the active link. The server
// manager adapts the real node to it; MemoryLinkSettings serves tests and benchmarks.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sorvik_net/connectivity_state/ranking.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::connectivity_state {

inline constexpr std::string_view kPreferenceKey = "connectivity.direct_link_wifi_priority_enabled";

class LinkSettings {
 public:
  virtual ~LinkSettings() = default;
  virtual bool direct_link_wifi_priority_enabled() const = 0;
  virtual bool p2p_connectivity_enabled() const = 0;
  virtual bool connected() const = 0;
  virtual void set_connected(bool connected) = 0;
  virtual DataLinkType current_data_link_type() const = 0;
  virtual void set_current_data_link_type(DataLinkType type) = 0;
  virtual ResolvedDataLinkType resolved_data_link_type() const = 0;
  virtual void set_resolved_data_link_type(ResolvedDataLinkType type) = 0;
  // The keypath of every change at or under `keypath`.
  virtual sorvik_utils::channel::Receiver<std::string> observe_key(std::string_view keypath) = 0;
};

class MemoryLinkSettings final : public LinkSettings {
 public:
  explicit MemoryLinkSettings(bool p2p_wifi_preferred = false) : preferred_(p2p_wifi_preferred) {}

  bool direct_link_wifi_priority_enabled() const override { return read(preferred_); }
  void set_direct_link_wifi_priority_enabled(bool on) {
    write(preferred_, on);
    notify(std::string(kPreferenceKey));
  }
  bool p2p_connectivity_enabled() const override { return read(p2p_enabled_); }
  bool connected() const override { return read(connected_); }
  void set_connected(bool c) override {
    write(connected_, c);
    ++connected_writes_;
  }
  DataLinkType current_data_link_type() const override { return read(data_link_); }
  void set_current_data_link_type(DataLinkType t) override { write(data_link_, t); }
  ResolvedDataLinkType resolved_data_link_type() const override { return read(resolved_); }
  void set_resolved_data_link_type(ResolvedDataLinkType t) override { write(resolved_, t); }
  sorvik_utils::channel::Receiver<std::string> observe_key(std::string_view) override {
    auto [tx, rx] = sorvik_utils::channel::unbounded<std::string>();
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(tx));
    return rx;
  }
  // Sends a change of another key to the observers, as a prefix observer could see one.
  void notify(std::string keypath) {
    std::lock_guard lock(mutex_);
    for (const auto& tx : observers_) (void)tx.send(keypath);
  }
  int connected_writes() const { return connected_writes_; }

 private:
  template <typename T>
  T read(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  template <typename T>
  void write(T& field, T value) {
    std::lock_guard lock(mutex_);
    field = value;
  }

  mutable std::mutex mutex_;
  bool preferred_;
  bool p2p_enabled_ = true;
  bool connected_ = false;
  std::atomic<int> connected_writes_{0};
  DataLinkType data_link_ = DataLinkType::None;
  ResolvedDataLinkType resolved_ = ResolvedDataLinkType::None;
  std::vector<sorvik_utils::channel::Sender<std::string>> observers_;
};

}  // namespace sorvik_net::connectivity_state
