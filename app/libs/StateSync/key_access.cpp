/*
 * Reads and writes single keys of a store through its C interface, turning a refusal into a log
 * line and, for reads, a fallback value. The bool and number readers go through number(), the
 * string and JSON readers through text(); both pass the store's result to report(), which consumes
 * it and logs a failure after without_values() has shortened it. JSON reads build on each other:
 * text() feeds jsonData(), which feeds jsonValue() and, from the header, typedValue().
 */
#include "app/libs/StateSync/key_access.h"

#include <fmt/format.h>

#include "app/libs/StateSync/error_log.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/utf8.h"

namespace app::state_sync::key_access {
namespace {

using framework::runtime::QXSorvikCoreResult;
using sorvik_utils::json::Value;

// Takes the result over (its message is released either way) and logs a failure.
void report(SorvikResult pair, std::string_view direction, const char* keyPath, int line) {
  const QXSorvikCoreResult result(pair);
  if (result.isSuccess()) return;
  std::string message(direction);
  message += keyPath == nullptr ? "" : keyPath;
  message += ": ";
  message += detail::without_values(result.description());
  log_error(__FILE__, line, message);
}

// The default argument is evaluated where report_read is called, so the log shows a line inside
// number() or text(), not that of the public reader.
void report_read(SorvikResult pair, const char* keyPath, int line = __builtin_LINE()) {
  report(pair, "error getting StateSync value for ", keyPath, line);
}

void report_write(SorvikResult pair, const char* keyPath, int line = __builtin_LINE()) {
  report(pair, "error setting StateSync value for ", keyPath, line);
}

template <typename T, typename Get>
T number(Get get, sorvik_runtime_handle* store, const char* keyPath) {
  // Starting from T{} means a refused read that leaves out untouched gives false or 0.
  T out{};
  report_read(get(store, keyPath, &out), keyPath);
  return out;
}

// The store's text for a string or JSON read, released at once; the empty text when refused.
template <typename Get>
std::string text(Get get, sorvik_runtime_handle* store, const char* keyPath) {
  char* out = nullptr;
  report_read(get(store, keyPath, &out), keyPath);
  // Reached after a refusal that left out null, which then gives two log lines, and also after a
  // success without text, which gives only this one.
  if (out == nullptr) {
    log_error(__FILE__, __LINE__, "error while getting Sorvik str, returning an empty one");
    return {};
  }
  std::string copy(out);
  sorvik_string_free(out);
  return copy;
}

std::string_view path_text(const char* keyPath) { return keyPath == nullptr ? std::string_view() : keyPath; }

}  // namespace

bool boolValue(sorvik_runtime_handle* store, const char* keyPath) {
  return number<bool>(sorvik_runtime_get_bool, store, keyPath);
}
float f32Value(sorvik_runtime_handle* store, const char* keyPath) {
  return number<float>(sorvik_runtime_get_f32, store, keyPath);
}
std::int32_t i32Value(sorvik_runtime_handle* store, const char* keyPath) {
  return number<std::int32_t>(sorvik_runtime_get_i32, store, keyPath);
}
std::uint8_t u8Value(sorvik_runtime_handle* store, const char* keyPath) {
  return number<std::uint8_t>(sorvik_runtime_get_u8, store, keyPath);
}
std::uint32_t u32Value(sorvik_runtime_handle* store, const char* keyPath) {
  return number<std::uint32_t>(sorvik_runtime_get_u32, store, keyPath);
}

std::string strValue(sorvik_runtime_handle* store, const char* keyPath) {
  return text(sorvik_runtime_get_str, store, keyPath);
}

std::optional<std::string> jsonData(sorvik_runtime_handle* store, const char* keyPath) {
  // A refused read arrives as empty text, not as nullopt. Since empty text is not JSON,
  // jsonValue() then ends in its parse failure branch and logs once more.
  std::string json = text(sorvik_runtime_get_json, store, keyPath);
  // Bytes that are not UTF-8 cannot be handed on without a lossy conversion.
  if (!sorvik_utils::utf8::is_valid(json)) return std::nullopt;
  return json;
}

Value jsonValue(sorvik_runtime_handle* store, const char* keyPath) {
  const auto data = jsonData(store, keyPath);
  if (!data) {
    log_error(__FILE__, __LINE__, "error getting Json str data, returning empty dict...");
    return sorvik_utils::json::Object{};
  }
  auto parsed = sorvik_utils::json::reader::parse(*data);
  if (!parsed) {
    // The log form of the error: a stored value is never quoted into a log line.
    log_error(__FILE__, __LINE__,
              "error getting Json object from Json str data: " + parsed.error().log_text() +
                  ", returning empty dict...");
    return sorvik_utils::json::Object{};
  }
  return std::move(*parsed);
}

void setBool(sorvik_runtime_handle* store, const char* keyPath, bool value) {
  report_write(sorvik_runtime_set_bool(store, keyPath, value), keyPath);
}
void setF32(sorvik_runtime_handle* store, const char* keyPath, float value) {
  report_write(sorvik_runtime_set_f32(store, keyPath, value), keyPath);
}
void setI32(sorvik_runtime_handle* store, const char* keyPath, std::int32_t value) {
  report_write(sorvik_runtime_set_i32(store, keyPath, value), keyPath);
}
void setU8(sorvik_runtime_handle* store, const char* keyPath, std::uint8_t value) {
  report_write(sorvik_runtime_set_u8(store, keyPath, value), keyPath);
}
void setU32(sorvik_runtime_handle* store, const char* keyPath, std::uint32_t value) {
  report_write(sorvik_runtime_set_u32(store, keyPath, value), keyPath);
}

void setStr(sorvik_runtime_handle* store, const char* keyPath, std::string_view value) {
  // The store takes a pointer without a length and a string_view need not end in NUL, so a
  // terminated copy is made; an embedded NUL ends the value early.
  const std::string terminated(value);
  report_write(sorvik_runtime_set_str(store, keyPath, terminated.c_str()), keyPath);
}

void setJSONValue(sorvik_runtime_handle* store, const char* keyPath, const Value& value) {
  std::string bytes;
  std::string failure;
  // Serialising fully before the store call means a failure here leaves the stored value as it
  // was.
  if (!sorvik_utils::json::value::write(bytes, value, sorvik_utils::json::Format::Compact, &failure)) {
    log_error(__FILE__, __LINE__,
              "error setting Json data from object: " + failure + ", bailing from " + std::string(path_text(keyPath)) +
                  " setter...");
    return;
  }
  report_write(sorvik_runtime_set_json_from_buf(store, keyPath, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()),
               keyPath);
}

namespace detail {

// Example: invalid type: string "x", expected a boolean; data str repr: "x". The data is 3 bytes
// with its quotes, so the tail becomes "; data of 3 bytes". The first quote is at index 21, the
// cut starts at 20 and 4 characters go, which leaves: invalid type: string, expected a boolean;
// data of 3 bytes.
std::string without_values(std::string text) {
  constexpr std::string_view kData = "; data str repr: ";
  // The tail goes first because the data in it could contain ", expected " and mislead the rfind
  // below.
  if (const auto data = text.find(kData); data != std::string::npos) {
    const std::size_t length = text.size() - data - kData.size();
    text.replace(data, std::string::npos, fmt::format("; data of {} bytes", length));
  }
  for (const std::string_view lead : {std::string_view("invalid type: "), std::string_view("invalid value: "),
                                      std::string_view("unknown variant ")}) {
    const auto found = text.find(lead);
    if (found == std::string::npos) continue;
    const auto start = found + lead.size();
    // The last match is taken since the quoted value may itself contain this phrase.
    const auto expected = text.rfind(", expected ");
    if (expected == std::string::npos || expected < start) continue;
    const auto quote = text.find_first_of("\"`", start);
    if (quote == std::string::npos || quote >= expected) continue;
    // From the space before the quoted value up to ", expected".
    const auto cut = (quote == start ? start : quote) - 1;
    // When the quote follows the lead directly, the lead's own last space goes too: "unknown
    // variant `x`, expected" becomes "unknown variant, expected".
    text.erase(cut, expected - cut);
  }
  return text;
}

// typedValue() comes here only for text that is not UTF-8; a refused read gives empty text and
// goes on to decoding.
void log_missing_json_data_typed() {
  log_error(__FILE__, __LINE__, "error getting Json str data, returning default value...");
}

void log_decode_failure(const sorvik_utils::json::ReadError& error) {
  log_error(__FILE__, __LINE__,
            "error decoding obj from Json data: " + error.log_text() + ", returning default value...");
}

}  // namespace detail
}  // namespace app::state_sync::key_access
