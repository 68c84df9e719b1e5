// A recording ESHost: answers what the test sets and records every call, in order. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <stdexcept>

#include "framework/Networking/Connectivity/API/es_host.h"

namespace p2p_fakes {

// The lock covers the call list and the kept completion, not the public answer fields. A test
// should set those before other threads use the host, or order the accesses itself.
class RecordingESHost final : public framework::networking::connectivity::ESHost {
 public:
  std::optional<std::string> ourPeerInfo;
  bool paired = false;
  bool client = false;
  bool pairedCheckPanics = false;  // as the engine's 3008 raises
  std::shared_ptr<framework::networking::connectivity::QXHostExternalSocketDelegate> delegate;

  std::vector<std::string> calls() const {
    // Returns a copy made under the lock, so a test can look through it while other threads go on
    // recording.
    std::lock_guard guard(lock_);
    return calls_;
  }
  // The completion of the last pairing prompt, taken once.
  std::function<void(bool)> takePairingCompletion() {
    std::lock_guard guard(lock_);
    // The exchange leaves an empty function behind, so a second take returns one that must be
    // tested before it is called. The caller runs the completion after the lock is released.
    return std::exchange(pairingCompletion_, nullptr);
  }

  bool isConnectivityClient() const override { return client; }
  std::int64_t transportType() const override { return 0; }
  bool systemIsSleeping() const override { return false; }
  std::optional<std::string> getOurPeerInfo() override {
    record("getOurPeerInfo");
    return ourPeerInfo;
  }
  void approvePeer(const std::string& json) override { record("approvePeer " + json); }
  bool peerIdIsPaired(const std::string& peerId) override {
    // Recorded before the throw below, so the call shows up even when the check panics.
    record("peerIdIsPaired " + peerId);
    if (pairedCheckPanics) throw std::runtime_error("Sorvik Core has panicked: is_paired");
    return paired;
  }
  std::shared_ptr<framework::networking::connectivity::QXHostExternalSocketDelegate> externalSocketDelegate() override {
    record("externalSocketDelegate");
    return delegate;
  }
  void pairingRequesterLeft(const framework::networking::connectivity::QXRemoteHost& requester) override {
    record("pairingRequesterLeft " + requester.name + " " + peerIdOf(requester));
  }
  static std::string peerIdOf(const framework::networking::connectivity::QXRemoteHost& requester) {
    const auto at = requester.infoDictionary.find("peer_id");
    // get returns a pointer that is null when the value is not text, so a missing id and an id of
    // another type both read "(none)".
    const auto* id = at == requester.infoDictionary.end() ? nullptr : at->second.get<std::string>();
    return id ? *id : std::string("(none)");
  }
  void showPairingApproval(const framework::networking::connectivity::QXRemoteHost& requester, std::uint64_t pairingSource,
                           std::function<void(bool)> completion) override {
    // One prompt leaves two entries in the list. Both are recorded before the lock is taken below,
    // because record locks the same mutex and it is not recursive.
    record("showPairingApproval " + requester.name + " " + std::to_string(pairingSource));
    record("requester peer id " + peerIdOf(requester));
    std::lock_guard guard(lock_);
    // Replaces the completion of an earlier prompt that was not taken; that one is then dropped
    // without being called.
    pairingCompletion_ = std::move(completion);
  }
  void pendingPairingToRemoteHostP2P(const std::string& serverName) override {
    record("pendingPairingToRemoteHostP2P " + serverName);
  }
  void remoteHostDeniedPairing(const framework::networking::connectivity::QXRemoteHost& remote,
                               std::int64_t interface) override {
    record("remoteHostDeniedPairing " + remote.name + " " + std::to_string(interface));
  }
  void sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available, sorvik_session_connection_type_t type) override {
    // Sleeps before recording and without the lock, so calls from other threads, such as a notice
    // that the runtime is gone, can be recorded first. Notices of unavailability are not delayed.
    if (available) std::this_thread::sleep_for(slowAvailableNotice);
    // The flag is written as a number, so an available runtime reads "runtimeAvailable 1" followed
    // by the type.
    record("runtimeAvailable " + std::to_string(available) + " " + std::to_string(type));
  }
  // How long a notice that a runtime is available takes, as a busy host takes it late.
  std::chrono::milliseconds slowAvailableNotice{0};

 private:
  // Takes the lock itself, so it must not be called with the lock held.
  void record(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }
  // Mutable so that the const reader calls can lock it.
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::function<void(bool)> pairingCompletion_;
};

}  // namespace p2p_fakes
