// The object layer's error value and its named exception: an error is a domain, a code and a
// description; an exception carries a name and a reason (its what()). Plain values.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform::foundation {

struct QXError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;  // the localized description
  bool operator==(const QXError&) const = default;
};

class NamedException : public std::runtime_error {
 public:
  NamedException(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }

 private:
  std::string name_;
};

}  // namespace platform::foundation
