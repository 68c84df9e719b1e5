// A channel service through which one peer calls methods of objects the other registered by
// name. Stream type 0 carries a call [call id, name, selector, type string, arguments...], 1 an
// error {"uuid", "error"}, 2 a completion {"uuid"}. A received call runs on the main queue only
// when its selector is in the registered protocol and its type string, argument count and
// argument kinds are the protocol's own; otherwise it is refused with "RPC" error 3 (a selector
// the target lacks) or dropped unanswered (a method of the target outside the protocol). Answers
// are processed, and completions called, on the receiver thread. The two tables are guarded by
// one lock; calls may be sent from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/libs/RPC/qx_protocol_checker.h"
#include "app/libs/RPC/qx_rpc_protocol.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/dispatch/main_queue.h"

namespace app::rpc {

inline constexpr std::uint8_t kQXRPCCallMessage = 0;
inline constexpr std::uint8_t kQXRPCErrorMessage = 1;
inline constexpr std::uint8_t kQXRPCCompletionMessage = 2;

class QXDistantObject;

struct QXRPCServiceDependencies {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue = platform::dispatch::main_queue();
  framework::foundation::QXLogSink log;  // empty: the engine's log
};

class QXRPCService : public framework::networking::connectivity::QXService {
 public:
  using Value = sorvik_utils::json::Value;

  explicit QXRPCService(QXRPCServiceDependencies dependencies = {});

  // A new proxy each time; it keeps this service alive.
  std::shared_ptr<QXDistantObject> proxyForName(std::string name, QXRPCProtocol protocol);
  // Replaces what was registered under the name.
  void registerObject(QXRPCTarget target, const std::string& name, QXRPCProtocol protocol);

  // Sends one call of `method`. Disconnected: the completion gets error 0 and nothing is sent.
  // Arguments that are not of the method's kinds, or not as many, throw the named exception
  // "InvalidTypeException" before anything is sent.
  void sendInvocation(const QXRPCMethod& method, const std::vector<Value>& arguments, const QXRPCCompletion& completion,
                      const std::string& registeredName);

  // Every pending completion gets error 4; they stay pending.
  void didDisconnect() override;
  void streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& message,
                               std::uint8_t type);
  void dgramDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>&, std::uint8_t) {}

  static Value packError(const platform::foundation::QXError& error);
  static platform::foundation::QXError unpackError(const Value& packed);

 private:
  void receiveCall(const std::optional<Value>& payload);
  void processCompletionMessage(const std::optional<Value>& payload);
  void sendError(const platform::foundation::QXError& error, const std::string& uuid);
  void sendCompletionMessage(const std::string& uuid);
  void sendAnswer(const Value& answer, std::uint8_t type, std::string_view failureText);

  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  framework::foundation::QXLogWriter log_;
  std::mutex tablesLock_;
  std::map<std::string, std::shared_ptr<const QXProtocolChecker>> registeredObjects_;
  std::map<std::string, QXRPCCompletion> pendingCompletionBlocks_;
};

// The caller's side of one registered name: messages of the protocol become calls.
class QXDistantObject {
 public:
  QXDistantObject(std::string registeredName, std::shared_ptr<QXRPCService> service, QXRPCProtocol protocol,
                  framework::foundation::QXLogWriter log = framework::foundation::QXLogWriter());

  // Returns at once. A selector outside the protocol is logged and throws the named exception
  // "NSInvalidArgumentException", as an unrecognised message.
  void send(std::string_view selector, const std::vector<sorvik_utils::json::Value>& arguments,
            const QXRPCCompletion& completion = {});

  const std::string& registeredName() const { return registeredName_; }
  const std::shared_ptr<QXRPCService>& rpcService() const { return rpcService_; }
  const QXRPCProtocol& protocol() const { return protocol_; }

 private:
  std::string registeredName_;
  std::shared_ptr<QXRPCService> rpcService_;
  QXRPCProtocol protocol_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::rpc
