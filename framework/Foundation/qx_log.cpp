/*
 * Brings printf-style and ready-made messages to one engine call. The variadic C entry points only
 * open and close their argument list around log_formatted, which rewrites the format, measures and
 * fills a buffer, and passes the text on. Ready-made messages, among them assertion lines that
 * come through QXErrorLog, go round that formatting step. Both paths drop a null text and turn a
 * negative line into 0.
 */
#include "framework/Foundation/qx_log.h"

#include <cstdio>
#include <vector>

#include "framework/Foundation/qx_assertion_text.h"
#include "sorvik/logger.h"

namespace framework::foundation {
namespace {

// vsnprintf into a buffer sized by a first pass; an unusable format gives its own text.
std::string format_message(const char* format, va_list arguments) {
  const std::string converted = printf_format(format);
  // The measuring pass uses up the list it is given, so it gets a copy and the original stays
  // fresh for the second pass.
  va_list counting;
  va_copy(counting, arguments);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int size = std::vsnprintf(nullptr, 0, converted.c_str(), counting);
  va_end(counting);
  if (size < 0) return converted;
  // One byte more than the length, because vsnprintf also writes a terminator: "abc" measures 3
  // and needs 4. The returned string leaves the terminator out.
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), converted.c_str(), arguments);
#pragma GCC diagnostic pop
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

void log_formatted(std::uint32_t level, const char* file, int line, const char* component, const char* format,
                   va_list arguments) {
  if (format == nullptr) return;
  try {
    const std::string message = format_message(format, arguments);
    sorvik_log(level, file, line < 0 ? 0u : static_cast<std::uint32_t>(line), component, message.c_str());
  } catch (...) {
    // A log call never fails towards its caller.
  }
}

}  // namespace

std::string_view level_name(std::int64_t level) {
  switch (level) {
    case 1: return "Error";
    case 2: return "Warn";
    case 3: return "Info";
    case 4: return "Debug";
    case 5: return "Trace";
    default: return "Off";
  }
}

std::string printf_format(std::string_view format) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    out += format[i];
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    // Stepping over the character after a percent sign keeps "%%@" whole: the second percent is
    // consumed as part of the pair, so the '@' behind it is copied as plain text. A lone percent
    // at the end is copied as it stands.
    const char next = format[++i];
    out += next == '@' ? 's' : next;
  }
  return out;
}

void QXAssertionFailure(std::string_view condition, std::string_view method, std::string_view file, int line,
                        std::string_view message) {
  // The text goes in as an argument of "{}", so braces in a condition or message are not read as
  // fmt fields.
  QXErrorLog(file, line, "{}", QXAssertionText(condition, method, file, line, message));
}

}  // namespace framework::foundation

extern "C" {

void __QXLog(uint32_t level, const char* file, int line, const char* component, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  framework::foundation::log_formatted(level, file, line, component, format, arguments);
  va_end(arguments);
}

void __QXComponentLog(const char* component, const char*, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  framework::foundation::log_formatted(3, nullptr, 0, component, format, arguments);
  va_end(arguments);
}

void __QXLogNonVariadic(uint32_t level, const char* file, int line, const char* format, va_list arguments) {
  framework::foundation::log_formatted(level, file, line, nullptr, format, arguments);
}

void __QXLogPreFormatted(uint32_t level, const char* file, int line, const char* message) {
  if (message == nullptr) return;
  sorvik_log(level, file, line < 0 ? 0u : static_cast<std::uint32_t>(line), nullptr, message);
}

}  // extern "C"
