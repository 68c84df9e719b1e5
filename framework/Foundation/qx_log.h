// The object layer's log calls: each formats its message on the calling thread and hands one
// finished line to the engine's log through sorvik_log. The C functions take printf formats in
// which "%@" stands for a C string; QXLog and QXErrorLog take fmt formats. Any thread; they never
// fail towards their caller.
#pragma once

#include <fmt/format.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
void __QXLog(uint32_t level, const char* file, int line, const char* component, const char* format, ...);
// Always Info, without file or line; `function` is accepted and not used.
void __QXComponentLog(const char* component, const char* function, const char* format, ...);
void __QXLogNonVariadic(uint32_t level, const char* file, int line, const char* format, va_list arguments);
// The message unchanged.
void __QXLogPreFormatted(uint32_t level, const char* file, int line, const char* message);
}

namespace framework::foundation {

// Passed on as its position plus one: Error 1 ... Trace 5.
enum class QXLogLevel { Error, Warn, Info, Debug, Trace };

constexpr std::uint32_t level_number(QXLogLevel level) { return static_cast<std::uint32_t>(level) + 1; }

// "Error", "Warn", "Info", "Debug", "Trace"; "Off" for any other number.
std::string_view level_name(std::int64_t level);

// The printf format with each "%@" as "%s" ("%%@" stays as it is).
std::string printf_format(std::string_view format);

template <typename... Args>
void QXLog(std::string_view file, int line, QXLogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  const std::string message = fmt::format(format, std::forward<Args>(args)...);
  const std::string file_text(file);
  __QXLogPreFormatted(level_number(level), file_text.c_str(), line, message.c_str());
}

template <typename... Args>
void QXErrorLog(std::string_view file, int line, fmt::format_string<Args...> format, Args&&... args) {
  QXLog(file, line, QXLogLevel::Error, format, std::forward<Args>(args)...);
}

// The object layer's assertion line, one Error record; the caller goes on as if it had held.
void QXAssertionFailure(std::string_view condition, std::string_view method, std::string_view file, int line,
                        std::string_view message);

}  // namespace framework::foundation
