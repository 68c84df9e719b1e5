/*
 * Turns numeric display-service statuses into errors with readable text. error_check is the entry
 * point: it lets 0 through and otherwise builds a CGError from the code and the caller's context.
 * The error's formatters then look up the description when text is asked for, so only the code and
 * context are stored.
 */
#include "tessa_monitor/macos/error.h"

#include <fmt/format.h>

namespace tessa_monitor::macos::error {

// The returned views refer to string literals and stay valid for the whole run. Codes without a
// case, such as 1005, give "Unknown error".
std::string_view description(std::int32_t code) {
  switch (code) {
    case 0: return "The requested operation was completed successfully.";
    case 1000: return "A general failure occurred.";
    case 1001: return "One or more of the parameters passed to a function are invalid. Check for NULL pointers.";
    case 1002: return "The parameter representing a connection to the window server is invalid.";
    case 1003: return "The CPSProcessSerNum or context identifier parameter is not valid.";
    case 1004:
      return "The requested operation is inappropriate for the parameters passed in, or the current system state.";
    case 1006:
      return "Return value from obsolete function stubs present for binary compatibility, but not typically called.";
    case 1007:
      return "A parameter passed in has a value that is inappropriate, or which does not map to a useful operation "
             "or value.";
    case 1008: return "A data type or token was encountered that did not match the expected type or token.";
    case 1010: return "The requested operation is not valid for the parameters passed in, or the current system state.";
    case 1011: return "The requested operation could not be completed as the indicated resources were not found.";
    default: return "Unknown error";
  }
}

std::string CGError::to_string() const {
  std::string out = fmt::format("CGError({}): {}", inner, description(inner));
  // The {:?} format quotes and escapes the context, keeping it distinct from the description
  // before it.
  if (extended_info) out += fmt::format(" - context: {:?}", *extended_info);
  return out;
}

std::string CGError::debug() const {
  return fmt::format("CGError {{ inner: {}, extended_info: {} }}", inner,
                     extended_info ? fmt::format("Some({:?})", *extended_info) : std::string("None"));
}

std::expected<void, CGError> error_check(std::int32_t status, std::string_view context) {
  if (status == 0) return {};
  // The context is copied because the error may outlive the characters behind the view.
  return std::unexpected(CGError{status, std::string(context)});
}

}  // namespace tessa_monitor::macos::error
