/*
 * Changes how the host's server manager is made. initWithRole builds the object and then runs
 * setUp; sorvikManagerWithRole swaps the record it is given for a new one and passes that to the
 * injected maker. The maker and the function table are both fixed at construction.
 */
#include "framework/Networking/Connectivity/API/tovel_host.h"

#include <cstdio>
#include <cstdlib>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"

namespace framework::networking::connectivity {

std::shared_ptr<TovelHost> TovelHost::initWithRole(std::int64_t role, const QXServerManagerFunctions& functions,
                                                   TovelManagerNew managerNew) {
  auto host = std::make_shared<TovelHost>(Passkey{}, role, functions, managerNew);
  // Kept out of the constructor, since only a fully constructed object's virtual calls reach this
  // class's override. On failure the host is dropped here.
  if (!host->setUp()) return nullptr;
  return host;
}

TovelHost::TovelHost(Passkey key, std::int64_t role, const QXServerManagerFunctions& functions, TovelManagerNew managerNew)
    : QXHost(key, role, functions), functions_(functions), managerNew_(managerNew) {}

runtime::QXSorvikCoreResult TovelHost::sorvikManagerWithRole(std::int64_t, sorvik_appinfo_t* appInfo,
                                                             sorvik_server_manager_t** outManager) {
  // The record handed in is ours to release: the manager is made from a fresh one.
  functions_.app_info_free(appInfo);
  platform::foundation::QXError error;
  sorvik_appinfo_t* fresh = functions_.app_info(&error);
  if (!fresh) {
    internal::log_error("TovelHost could not make the application record again: {}", error.description);
    std::fputs("TovelHost: the application record could not be made a second time\n", stderr);
    std::abort();
  }
  return runtime::QXSorvikCoreResult(managerNew_(outManager, fresh), {functions_.session.string_free});
}

}  // namespace framework::networking::connectivity
