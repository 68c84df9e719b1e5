// The host of the tablet-companion identity: the same host, whose server manager is made with the
// tablet-companion defaults from a fresh application record of the main bundle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Networking/Connectivity/qx_host.h"

namespace framework::networking::connectivity {

using TovelManagerNew = SorvikResult (*)(sorvik_server_manager_t**, sorvik_appinfo_t*);

class TovelHost final : public QXHost {
 public:
  // Null, with the host's Error line, when the record or the manager cannot be made.
  static std::shared_ptr<TovelHost> initWithRole(std::int64_t role, const QXServerManagerFunctions& functions = {},
                                                 TovelManagerNew managerNew = &sorvik_server_manager_new_for_tovel);

  TovelHost(Passkey, std::int64_t role, const QXServerManagerFunctions& functions, TovelManagerNew managerNew);

  // Ignores the record it is handed (and releases it); a record that cannot be made again ends
  // the process, since the host has just made one.
  runtime::QXSorvikCoreResult sorvikManagerWithRole(std::int64_t role, sorvik_appinfo_t* appInfo,
                                                    sorvik_server_manager_t** outManager) override;
  std::string className() const override { return "TovelHost"; }

 private:
  const QXServerManagerFunctions functions_;
  const TovelManagerNew managerNew_;
};

}  // namespace framework::networking::connectivity
