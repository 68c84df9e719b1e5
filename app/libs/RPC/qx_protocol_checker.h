// A registered object as the receiving side offers it: only the protocol's methods reach the
// target; any other call is logged and dropped without an answer. Immutable once made.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app/libs/RPC/qx_rpc_protocol.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::rpc {

class QXProtocolChecker {
 public:
  QXProtocolChecker(QXRPCTarget target, QXRPCProtocol protocol, framework::foundation::QXLogWriter log = framework::foundation::QXLogWriter())
      : target_(std::move(target)), protocol_(std::move(protocol)), log_(std::move(log)) {}

  const QXRPCTarget& target() const { return target_; }
  const QXRPCProtocol& protocol() const { return protocol_; }
  // What the target answers.
  bool respondsToSelector(std::string_view selector) const { return target_.contains(selector); }
  // Runs the call on the target when the protocol has the method and the target implements it.
  void forwardInvocation(std::string_view selector, const std::vector<sorvik_utils::json::Value>& arguments,
                         const QXRPCCompletion& completion) const;

 private:
  QXRPCTarget target_;
  QXRPCProtocol protocol_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::rpc
