// A message framer over a byte stream: our own stand-in for a framing layer of the connection's
// protocol stack. A definition names the framer and makes one framer per connection; a framer
// keeps the bytes of an unfinished message between calls, so a receive yields whole messages
// however the stream was split. One framer is used from one queue at a time.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::network {

// Per-message values a framer hands between the wire and the application, by key.
using FramerMetadata = std::map<std::string, std::any, std::less<>>;

struct FramerMessage {
  FramerMetadata metadata;
  std::vector<std::uint8_t> body;
};

// The stream cannot be read further; the connection fails with this text as its receive error.
struct FramerError {
  std::string text;
  friend bool operator==(const FramerError&, const FramerError&) = default;
};

// What one receive yields: the messages made whole, in order, and, when the stream broke after
// them, why. The same stream gives the same messages and failure however it was split.
struct FramerInput {
  std::vector<FramerMessage> messages;
  std::optional<FramerError> failure;
};

class ProtocolFramer {
 public:
  virtual ~ProtocolFramer() = default;
  // Takes the next stream bytes and gives every message now whole, in order; once failed, every
  // later call fails the same way. `isComplete` says
  // the peer has ended the stream with these bytes.
  virtual FramerInput handleInput(std::span<const std::uint8_t> bytes, bool isComplete) = 0;
  // Appends the wire form of one message sent with `metadata` to `out`.
  virtual void handleOutput(const FramerMetadata& metadata, std::span<const std::uint8_t> body,
                            std::vector<std::uint8_t>& out) = 0;
  // For a framer whose wire form is a header followed by the body unchanged: appends the header of
  // a `bodyLength`-byte message to `out` and says true, so the body is written from where it lies
  // instead of being copied behind it. False (the default): only handleOutput knows the form.
  virtual bool handleOutputHeader(const FramerMetadata& /*metadata*/, std::size_t /*bodyLength*/,
                                  std::vector<std::uint8_t>& /*out*/) {
    return false;
  }
  // Whether it holds bytes of a message not yet whole (what the time limit on a message's
  // arrival watches); false for a framer that cannot tell.
  virtual bool holdsPartialMessage() const { return false; }
};

class ProtocolFramerDefinition {
 public:
  using Factory = std::function<std::unique_ptr<ProtocolFramer>()>;
  ProtocolFramerDefinition(std::string label, Factory factory) : label_(std::move(label)), factory_(std::move(factory)) {}

  const std::string& label() const { return label_; }
  // A new framer for one connection.
  std::unique_ptr<ProtocolFramer> makeFramer() const { return factory_(); }

 private:
  std::string label_;
  Factory factory_;
};

}  // namespace platform::network
