// RPC: remote calls between peers. A protocol is a local table of methods, each a selector with
// its colons, the kinds of its object arguments in order, and whether a final completion takes the
// outcome; both sides hold the same table, and a received call is checked against it alone. A
// target is a table of implementations by selector. Plain values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/qx_error.h"
#include "sorvik_utils/json/value.h"

namespace app::rpc {

// What an object argument may be: the JSON forms of the plist classes.
enum class QXRPCArgumentKind { Text, Number, Dictionary, Array };

struct QXRPCMethod {
  std::string selector;
  std::vector<QXRPCArgumentKind> arguments;
  bool completion = false;

  // "v@:", one "@" per argument, then "@?" for the completion.
  std::string typeString() const;
};

struct QXRPCProtocol {
  std::string name;
  std::vector<QXRPCMethod> methods;

  // The required method of that selector; none when the protocol has no such method.
  const QXRPCMethod* method(std::string_view selector) const;
};

// Whether `value` is of `kind` (a Boolean counts as a number, as the plist classes have it).
bool is_kind(const sorvik_utils::json::Value& value, QXRPCArgumentKind kind);

// The outcome of a call: none on success.
using QXRPCCompletion = std::function<void(const std::optional<platform::foundation::QXError>&)>;
// A method of a registered object, with the call's arguments in order and, for a method with a
// completion, the block to call once (an empty function otherwise).
using QXRPCImplementation =
    std::function<void(const std::vector<sorvik_utils::json::Value>& arguments, const QXRPCCompletion& completion)>;
using QXRPCTarget = std::map<std::string, QXRPCImplementation, std::less<>>;

inline constexpr std::string_view kQXRPCErrorDomain = "RPC";
enum QXRPCErrorCode : std::int64_t {
  QXRPCErrorNoConnection = 0,
  QXRPCErrorInvalidMessage = 1,
  QXRPCErrorNoRegisteredObject = 2,
  QXRPCErrorUnrecognizedSelector = 3,
  QXRPCErrorDisconnected = 4,
};
// The "RPC" error of that code; `subject` fills the texts of codes 2 (the name) and 3 (the selector).
platform::foundation::QXError rpc_error(QXRPCErrorCode code, std::string_view subject = {});

}  // namespace app::rpc
