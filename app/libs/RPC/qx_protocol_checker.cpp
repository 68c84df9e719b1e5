/*
 * Hands a call to the target's implementation, or logs it and returns.
 */
#include "app/libs/RPC/qx_protocol_checker.h"

#include <fmt/format.h>

namespace app::rpc {

void QXProtocolChecker::forwardInvocation(std::string_view selector,
                                          const std::vector<sorvik_utils::json::Value>& arguments,
                                          const QXRPCCompletion& completion) const {
  const auto implementation = target_.find(selector);
  // The two tables are independent, so both are asked. On refusal the completion is not run.
  if (protocol_.method(selector) == nullptr || implementation == target_.end()) {
    log_.write(framework::foundation::QXLogLevel::Error, fmt::format("Message protocol does NOT include {}", selector));
    return;
  }
  implementation->second(arguments, completion);
}

}  // namespace app::rpc
