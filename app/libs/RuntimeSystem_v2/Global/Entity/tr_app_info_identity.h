// The identity of one side of a connection (`TRAppInfoIdentity`, "app_info.server_identity" and
// "app_info.client_identity"): application identity, version, build, platform and network
// protocol version. Every member always written; not guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/Runtime/qx_core_state_sync.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

class TRAppInfoIdentity final : public framework::runtime::QXCoreJSONProperty {
 public:
  TRAppInfoIdentity() = default;
  // The protocol version keeps the low 16 bits of the number read.
  explicit TRAppInfoIdentity(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  std::optional<std::string> appIdentity;
  std::optional<std::string> version;
  std::optional<std::string> build;
  std::optional<std::string> platform;
  std::uint16_t networkProtocolVersion = 0;

  // "App identity: `…`, v… (build …), platform: …, network protocol version: …".
  std::string description() const;
  std::shared_ptr<TRAppInfoIdentity> copy() const { return std::make_shared<TRAppInfoIdentity>(*this); }
};

}  // namespace app::runtime_system
