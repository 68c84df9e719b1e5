// `WebServerError`: what creating the server or serving a request can fail with.
#pragma once

#include <string>
#include <variant>

#include "sorvik_utils/io_error.h"

namespace sorvik_web_server {

using sorvik_utils::io::IoError;

struct WebServerError {
  struct Io {
    IoError error;
  };
  struct Bind {};
  struct AccessDenied {};
  std::variant<Io, Bind, AccessDenied> kind;

  static WebServerError io(IoError error) { return {Io{std::move(error)}}; }
  static WebServerError bind() { return {Bind{}}; }
  static WebServerError access_denied() { return {AccessDenied{}}; }

  // "IoError: <text>", "Error binding to port", "Access denied to requests resource".
  std::string to_string() const;
};

}  // namespace sorvik_web_server
