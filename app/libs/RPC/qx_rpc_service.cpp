/*
 * Carries both ends of a remote call. A proxy finds the method in its own protocol and
 * sendInvocation sends an array of uuid, registered name, selector and type string, followed by
 * the arguments; on the other side receiveCall checks that array and posts the call to the main
 * queue. The answer brings the uuid back, and processCompletionMessage uses it to find the waiting
 * block. tablesLock_ guards the registered objects and the waiting blocks, and it is released
 * before a block is run or a message is sent.
 */
#include "app/libs/RPC/qx_rpc_service.h"

#include <fmt/format.h>

#include <utility>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "framework/Networking/Data/qx_data.h"
#include "sorvik_utils/uuid.h"

namespace app::rpc {

namespace {

using framework::foundation::QXLogLevel;
using platform::foundation::NamedException;
using platform::foundation::QXError;
using sorvik_utils::json::Array;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

// packError writes the text under this key and unpackError reads it there, so both peers must use
// the same one.
constexpr std::string_view kDescriptionKey = "NSLocalizedDescription";

std::string text_of(const Value& value) {
  std::string text;
  sorvik_utils::json::value::write(text, value, sorvik_utils::json::Format::Compact);
  return text;
}

// The index must exist; receiveCall makes sure of the first four elements. An element that is not
// text reads as an empty string.
std::string string_at(const Array& items, std::size_t index) {
  const auto* text = items[index].as_string();
  return text ? *text : std::string();
}

// Why a call does not match its method's entry; none when it does.
std::optional<std::string> mismatch(const QXRPCMethod& method, const Array& call) {
  // Needs at least four elements, or the subtraction below would wrap around. For one text
  // argument and a completion, element 3 must be "v@:@@?" and the array must have five elements.
  if (string_at(call, 3) != method.typeString()) return "type string " + text_of(call[3]);
  const std::size_t count = call.size() - 4;
  if (count != method.arguments.size()) return fmt::format("{} arguments", count);
  for (std::size_t i = 0; i < count; ++i) {
    // Argument 0 is element 4 of the array; the log line gives the argument's number.
    if (!is_kind(call[4 + i], method.arguments[i])) return fmt::format("argument {} {}", i, text_of(call[4 + i]));
  }
  return std::nullopt;
}

}  // namespace

QXRPCService::QXRPCService(QXRPCServiceDependencies dependencies)
    : mainQueue_(std::move(dependencies.mainQueue)), log_(std::move(dependencies.log)) {}

// The service must already be owned by a shared_ptr, or shared_from_this() throws. The proxy holds
// a strong reference and so keeps the service alive.
std::shared_ptr<QXDistantObject> QXRPCService::proxyForName(std::string name, QXRPCProtocol protocol) {
  return std::make_shared<QXDistantObject>(std::move(name), std::static_pointer_cast<QXRPCService>(shared_from_this()),
                                           std::move(protocol), log_);
}

void QXRPCService::registerObject(QXRPCTarget target, const std::string& name, QXRPCProtocol protocol) {
  auto checker = std::make_shared<const QXProtocolChecker>(std::move(target), std::move(protocol), log_);
  std::lock_guard held(tablesLock_);
  // A second registration under the same name replaces the first. Calls already posted hold their
  // own reference to the old checker and still run on it.
  registeredObjects_[name] = std::move(checker);
}

void QXRPCService::sendInvocation(const QXRPCMethod& method, const std::vector<Value>& arguments,
                                  const QXRPCCompletion& completion, const std::string& registeredName) {
  // Without a connection the completion runs at once on the caller's thread, and the arguments are
  // not checked.
  if (!channel() || !channel()->isConnected()) {
    if (completion) completion(rpc_error(QXRPCErrorNoConnection));
    log_.write(QXLogLevel::Error, "Unable to send RPC message, not connected");
    return;
  }
  const std::string uuid = sorvik_utils::uuid::Uuid::new_v4().to_string();
  // Comes before the loop, which indexes the method's kinds by argument. Both throws happen before
  // a block is stored or anything is sent, so a refused call leaves nothing behind.
  if (arguments.size() != method.arguments.size()) {
    throw NamedException("InvalidTypeException", "Only plist object types are allowed!");
  }
  Array call{Value(uuid), Value(registeredName), Value(method.selector), Value(method.typeString())};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!is_kind(arguments[i], method.arguments[i])) {
      throw NamedException("InvalidTypeException", "Only plist object types are allowed!");
    }
    call.push_back(arguments[i]);
  }
  // Stored before sending, because the answer may arrive on another thread before the send returns
  // and would then find no block.
  if (method.completion && completion) {
    std::lock_guard held(tablesLock_);
    pendingCompletionBlocks_[uuid] = completion;
  }
  const auto message = framework::networking::data::QXWriteData::writeDataWithPropertyList(Value(std::move(call)));
  QXError error;
  if (!message || !streamSendMessage(*message, kQXRPCCallMessage, &error)) {
    if (completion) completion(error);
    log_.write(QXLogLevel::Error, fmt::format("Error sending RPC message: {}", error.description));
  }
}

void QXRPCService::didDisconnect() {
  std::vector<QXRPCCompletion> pending;
  {
    std::lock_guard held(tablesLock_);
    for (const auto& [uuid, completion] : pendingCompletionBlocks_) pending.push_back(completion);
  }
  // Run outside the lock, since a block may call back into the service, whose methods take
  // tablesLock_ themselves.
  for (const auto& completion : pending) completion(rpc_error(QXRPCErrorDisconnected));
}

void QXRPCService::streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& message,
                                           std::uint8_t type) {
  // None when there is no message or it does not hold a property list; the handlers below accept
  // that and report it.
  const auto payload = message ? message->propertyList() : std::nullopt;
  switch (type) {
    case kQXRPCCallMessage:
      receiveCall(payload);
      return;
    case kQXRPCErrorMessage: {
      const Value* error = payload ? runtime_system::entity_json::member(*payload, "error") : nullptr;
      log_.write(QXLogLevel::Error, fmt::format("RPC MESSAGE ERROR: {}", error ? text_of(*error) : "(null)"));
      // An error message is also the answer to a call, so after logging it must still finish the
      // waiting block.
      processCompletionMessage(payload);
      return;
    }
    case kQXRPCCompletionMessage:
      processCompletionMessage(payload);
      return;
    default:
      return;
  }
}

// Checks run from the outside in: array length, registered name, selector, then shape. The first
// that fails sends an error and ends the call, so the target sees nothing of it.
void QXRPCService::receiveCall(const std::optional<Value>& payload) {
  const Array* call = payload ? payload->as_array() : nullptr;
  if (call == nullptr || call->size() < 4) {
    // No uuid can be relied on here, so "-" takes its place in the answer.
    sendError(rpc_error(QXRPCErrorInvalidMessage), "-");
    return;
  }
  const std::string uuid = string_at(*call, 0);
  const std::string name = string_at(*call, 1);
  const std::string selector = string_at(*call, 2);
  std::shared_ptr<const QXProtocolChecker> checker;
  {
    std::lock_guard held(tablesLock_);
    // Copying the shared pointer keeps the checker alive after the lock is released, even if the
    // name is registered again meanwhile.
    if (const auto found = registeredObjects_.find(name); found != registeredObjects_.end()) checker = found->second;
  }
  if (!checker) {
    sendError(rpc_error(QXRPCErrorNoRegisteredObject, name), uuid);
    return;
  }
  if (!checker->respondsToSelector(selector)) {
    sendError(rpc_error(QXRPCErrorUnrecognizedSelector, selector), uuid);
    return;
  }
  // The method's shape comes from the local table only; the peer's type string must match it.
  const QXRPCMethod* method = checker->protocol().method(selector);
  // The check above asked only the target. A selector that the target has but the protocol lacks
  // passes on without a shape check or a reply block, and forwardInvocation then logs and drops
  // it.
  if (method != nullptr) {
    if (const auto why = mismatch(*method, *call)) {
      log_.write(QXLogLevel::Error, fmt::format("Refused RPC call {} of {}: {}", selector, name, *why));
      // The peer gets the same error as for an unknown selector; the exact reason stays in the
      // local log.
      sendError(rpc_error(QXRPCErrorUnrecognizedSelector, selector), uuid);
      return;
    }
  }
  const std::vector<Value> arguments(call->begin() + 4, call->end());
  QXRPCCompletion reply;
  if (method != nullptr && method->completion) {
    // Held weakly, so an implementation that keeps the reply for long does not keep the service
    // alive. Once the service is gone, the reply does nothing.
    const std::weak_ptr<QXService> weak = weak_from_this();
    reply = [weak, uuid](const std::optional<QXError>& error) {
      auto self = std::static_pointer_cast<QXRPCService>(weak.lock());
      if (!self) return;
      if (error) {
        self->sendError(*error, uuid);
      } else {
        self->sendCompletionMessage(uuid);
      }
    };
  }
  // Captured by value, because the payload belongs to the caller and may be gone when the main
  // queue runs the call.
  mainQueue_->post([checker, selector, arguments, reply] { checker->forwardInvocation(selector, arguments, reply); });
}

void QXRPCService::processCompletionMessage(const std::optional<Value>& payload) {
  const Value* uuid = payload ? runtime_system::entity_json::member(*payload, "uuid") : nullptr;
  if (uuid == nullptr || uuid->as_string() == nullptr) {
    log_.write(QXLogLevel::Error, fmt::format("`uuid` is nil in msg: {}", payload ? text_of(*payload) : "(null)"));
    return;
  }
  std::optional<QXError> error;
  // A null "error" counts as success, just like a missing one. The payload is known to exist here,
  // as a uuid was found in it.
  if (const Value* packed = runtime_system::entity_json::member(*payload, "error"); packed && !packed->is_null()) {
    error = unpackError(*packed);
  }
  QXRPCCompletion completion;
  {
    std::lock_guard held(tablesLock_);
    if (const auto found = pendingCompletionBlocks_.find(*uuid->as_string()); found != pendingCompletionBlocks_.end()) {
      // Taken out and erased under one lock, so a second answer with the same uuid finds no block
      // and is only logged.
      completion = std::move(found->second);
      pendingCompletionBlocks_.erase(found);
    }
  }
  if (!completion) {
    log_.write(QXLogLevel::Error,
               fmt::format("RPC: Expected a completion block but found none for uuid {}", *uuid->as_string()));
    return;
  }
  completion(error);
}

// An error with domain "RPC", code 4 and text "Disconnected" becomes those two members plus a
// "userInfo" object holding the text. Without a text, "userInfo" is left out.
Value QXRPCService::packError(const QXError& error) {
  Object packed{{"domain", Value(error.domain)}, {"code", Value(error.code)}};
  if (!error.description.empty()) packed.emplace("userInfo", Object{{std::string(kDescriptionKey), Value(error.description)}});
  return packed;
}

// The reverse of packError. A missing domain or description becomes an empty string, so an
// incomplete error still reaches the caller as an error.
QXError QXRPCService::unpackError(const Value& packed) {
  namespace entity_json = runtime_system::entity_json;
  QXError error;
  error.domain = entity_json::readText(packed, "domain").value_or("");
  error.code = entity_json::readI64(packed, "code");
  error.description = entity_json::readText(entity_json::memberOrNull(packed, "userInfo"), kDescriptionKey).value_or("");
  return error;
}

// A failure to answer is only logged; no block waits on this side that could be told.
void QXRPCService::sendAnswer(const Value& answer, std::uint8_t type, std::string_view failureText) {
  const auto message = framework::networking::data::QXWriteData::writeDataWithPropertyList(answer);
  QXError error;
  if (!message || !streamSendMessage(*message, type, &error)) {
    log_.write(QXLogLevel::Error, fmt::format("{}: {}", failureText, error.description));
  }
}

void QXRPCService::sendError(const QXError& error, const std::string& uuid) {
  sendAnswer(Object{{"uuid", Value(uuid)}, {"error", packError(error)}}, kQXRPCErrorMessage,
             "Error sending RPC error message");
}

void QXRPCService::sendCompletionMessage(const std::string& uuid) {
  // Leaving out "error" is what tells the receiver that the call succeeded.
  sendAnswer(Object{{"uuid", Value(uuid)}}, kQXRPCCompletionMessage, "Error sending RPC completion message");
}

QXDistantObject::QXDistantObject(std::string registeredName, std::shared_ptr<QXRPCService> service,
                                 QXRPCProtocol protocol, framework::foundation::QXLogWriter log)
    : registeredName_(std::move(registeredName)),
      rpcService_(std::move(service)),
      protocol_(std::move(protocol)),
      log_(std::move(log)) {}

void QXDistantObject::send(std::string_view selector, const std::vector<Value>& arguments,
                           const QXRPCCompletion& completion) {
  const QXRPCMethod* method = protocol_.method(selector);
  // An unknown selector is treated as the caller's mistake: it throws, nothing is sent and the
  // completion does not run.
  if (method == nullptr) {
    log_.write(QXLogLevel::Error,
               "Can't find that particular method in the protocol, did you specify the wrong protocol?");
    throw NamedException("NSInvalidArgumentException", fmt::format("unrecognized selector sent to instance: {}", selector));
  }
  rpcService_->sendInvocation(*method, arguments, completion, registeredName_);
}

}  // namespace app::rpc
