// The bridge between the object code's JSON values (sorvik_utils::json::Value, an object or an
// array at the top level) and the typed values with a JSON form: `BridgeJson` holds one JSON text,
// `BridgeCodable` is the interface of the classes that turn themselves into one and back, and
// `BridgeNullableObject` holds such an object or none. Failing operations give null (or none) and
// set the optional QXError out-parameter; nothing is thrown. Objects are shared and compared by
// identity; not thread-safe for a shared instance that is being changed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/qx_error.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/value.h"

namespace app::orivane {

using platform::foundation::QXError;

// The domain of the typed reader's and writer's failures, with the platform's codes for corrupt
// input and a value without a JSON form.
inline constexpr std::string_view kBridgeCodingErrorDomain = "BridgeCoding";
inline constexpr std::int64_t kBridgeDecodingErrorCode = 4864;
inline constexpr std::int64_t kBridgeEncodingErrorCode = 4866;

// One JSON text, kept as given: the bytes are checked only when they are read.
class BridgeJson {
 public:
  static std::shared_ptr<BridgeJson> initWithData(std::string_view bytes);
  static std::shared_ptr<BridgeJson> initWithString(std::string_view text);
  // The compact text of an object or an array; null with the serializer's error otherwise.
  static std::shared_ptr<BridgeJson> initWithObject(const sorvik_utils::json::Value& object, QXError* error = nullptr);

  const std::string& data() const { return data_; }
  void setData(std::string_view bytes) { data_ = std::string(bytes); }
  // The bytes as text, one U+FFFD in place of each ill-formed sequence.
  std::string string() const;
  // The parsed value when its top level is an object or an array.
  std::optional<sorvik_utils::json::Value> objectAndReturnError(QXError* error = nullptr) const;

  explicit BridgeJson(std::string bytes) : data_(std::move(bytes)) {}

 private:
  std::string data_;
};

class BridgeCodable {
 public:
  virtual ~BridgeCodable() = default;
  virtual std::shared_ptr<BridgeJson> jsonAndReturnError(QXError* error = nullptr) const = 0;
};

// A typed object read from JSON, or none for the JSON null.
class BridgeNullableObject {
 public:
  explicit BridgeNullableObject(std::shared_ptr<BridgeCodable> object) : object_(std::move(object)) {}
  const std::shared_ptr<BridgeCodable>& object() const { return object_; }
  // "null" for none, else the object's JSON text; none with the object's error when that fails.
  std::optional<std::string> jsonText(QXError* error = nullptr) const;

 private:
  std::shared_ptr<BridgeCodable> object_;
};

namespace bridge_detail {
void report(QXError* error, QXError value);
QXError decoding_error(const sorvik_utils::json::ReadError& error);
QXError encoding_error(std::string message);
}  // namespace bridge_detail

// The three bridge operations of class Self over the JSON form of Form: Self::fromForm(Form)
// makes a new object, self.toForm() gives what is written.
template <typename Self, typename Form>
class BridgeCodableOf : public BridgeCodable {
 public:
  static std::shared_ptr<Self> initWithJson(const BridgeJson& json, QXError* error = nullptr) {
    auto form = sorvik_utils::json::decode_from<Form>(json.data());
    if (!form) {
      bridge_detail::report(error, bridge_detail::decoding_error(form.error()));
      return nullptr;
    }
    return Self::fromForm(std::move(*form));
  }

  static std::shared_ptr<BridgeNullableObject> nullableWithJson(const BridgeJson& json, QXError* error = nullptr) {
    auto form = sorvik_utils::json::decode_from<std::optional<Form>>(json.data());
    if (!form) {
      bridge_detail::report(error, bridge_detail::decoding_error(form.error()));
      return nullptr;
    }
    if (!*form) return std::make_shared<BridgeNullableObject>(nullptr);
    return std::make_shared<BridgeNullableObject>(Self::fromForm(std::move(**form)));
  }

  std::shared_ptr<BridgeJson> jsonAndReturnError(QXError* error = nullptr) const override {
    auto text = sorvik_utils::json::encode(static_cast<const Self&>(*this).toForm());
    if (!text) {
      bridge_detail::report(error, bridge_detail::encoding_error(std::move(text.error())));
      return nullptr;
    }
    return std::make_shared<BridgeJson>(std::move(*text));
  }
};

}  // namespace app::orivane
