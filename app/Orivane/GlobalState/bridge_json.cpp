/*
 * Carries one JSON text between raw bytes and dynamic JSON values. Taking bytes does no parsing,
 * so malformed input shows up only in objectAndReturnError, while starting from a value serializes
 * at once and can fail there. Failures go through bridge_detail::report, as do those of the typed
 * templates in the header.
 */
#include "app/Orivane/GlobalState/bridge_json.h"

#include "framework/Foundation/qx_json_serialization.h"
#include "sorvik_utils/utf8.h"

namespace app::orivane {

std::shared_ptr<BridgeJson> BridgeJson::initWithData(std::string_view bytes) {
  return std::make_shared<BridgeJson>(std::string(bytes));
}

std::shared_ptr<BridgeJson> BridgeJson::initWithString(std::string_view text) { return initWithData(text); }

std::shared_ptr<BridgeJson> BridgeJson::initWithObject(const sorvik_utils::json::Value& object, QXError* error) {
  auto text = framework::foundation::dataWithJSONObject(object);
  if (!text) {
    bridge_detail::report(error, std::move(text.error()));
    return nullptr;
  }
  return std::make_shared<BridgeJson>(std::move(*text));
}

// Parsing reads data_ and not this text, because the replacement characters would hide ill-formed
// bytes from the parser.
std::string BridgeJson::string() const { return sorvik_utils::utf8::lossy(data_); }

std::optional<sorvik_utils::json::Value> BridgeJson::objectAndReturnError(QXError* error) const {
  auto value = framework::foundation::JSONObjectWithText(data_);
  if (!value) {
    bridge_detail::report(error, std::move(value.error()));
    return std::nullopt;
  }
  return std::move(*value);
}

std::optional<std::string> BridgeNullableObject::jsonText(QXError* error) const {
  // No object is a success with a text of its own; std::nullopt is kept for a conversion that
  // failed.
  if (!object_) return std::string("null");
  auto json = object_->jsonAndReturnError(error);
  if (!json) return std::nullopt;
  return json->string();
}

namespace bridge_detail {

void report(QXError* error, QXError value) {
  // Written on failure only, so an earlier error in the caller's variable survives a later
  // success.
  if (error) *error = std::move(value);
}

QXError decoding_error(const sorvik_utils::json::ReadError& error) {
  return {std::string(kBridgeCodingErrorDomain), kBridgeDecodingErrorCode, error.text()};
}

QXError encoding_error(std::string message) {
  return {std::string(kBridgeCodingErrorDomain), kBridgeEncodingErrorCode, std::move(message)};
}

}  // namespace bridge_detail
}  // namespace app::orivane
