/*
 * Words the database errors in three ways: for display, for log lines and for debugging. Each
 * visitor chooses its text from the alternative held in the variant, and the log form differs from
 * the display form only for errors that carry stored data.
 */
#include "sorvik_runtime/kv_db/error.h"

#include <fmt/core.h>

#include "sorvik_utils/utf8.h"

namespace kv_db::error {

IoError IoError::os(std::error_code code) {
  return IoError{code, fmt::format("{} (os error {})", code.message(), code.value())};
}

std::string DeserializationError::text() const {
  return error.text() + "; data str repr: " + sorvik_utils::utf8::lossy(raw_data);
}

std::string DeserializationError::log_text() const {
  return fmt::format("{}; data of {} bytes", error.log_text(), raw_data.size());
}

std::string Error::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // The final branch takes whatever the earlier ones did not name, so a new alternative
        // added to Kind would be described as an invalid keypath until it gets a branch of its
        // own.
        if constexpr (std::is_same_v<T, IoError>) return "IO error: " + e.message;
        else if constexpr (std::is_same_v<T, SerializationError>) return "error serializing data: " + e.text();
        else if constexpr (std::is_same_v<T, DeserializationError>) return "error deserializing data: " + e.text();
        else return "given keypath is invalid";
      },
      kind_);
}

std::string Error::log_text() const {
  // Only this kind holds raw store bytes, so the others can use the display text unchanged.
  if (const auto* d = deserialization()) return "error deserializing data: " + d->log_text();
  return text();
}

std::string Error::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, IoError>) return fmt::format("IoError({})", e.message);
        else if constexpr (std::is_same_v<T, SerializationError>) return fmt::format("SerializationError({})", e.message);
        else if constexpr (std::is_same_v<T, DeserializationError>) {
          // The doubled braces are fmt's escape for single ones. As in the log form, the data
          // appears only as a length.
          return fmt::format("DeserializationError(DeserializationError {{ error: {}, raw_data: {} bytes }})",
                             e.error.text(), e.raw_data.size());
        } else {
          return "InvalidKeypath";
        }
      },
      kind_);
}

}  // namespace kv_db::error
