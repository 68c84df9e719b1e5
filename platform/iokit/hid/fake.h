// A HID library for tests: a scripted enumeration, and devices whose answers come from a
// `Responder` while every report they are handed goes into one shared `ReportLog` in order.
// The log is safe from any thread; the rest follows the `Api` and `Device` contracts.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/iokit/hid/hid.h"

namespace platform::iokit::hid {

struct Report {
  enum class Kind : std::uint8_t { Output, SendFeature, GetFeature };
  Kind kind = Kind::Output;
  std::string path;                 // the device it went to
  std::vector<std::uint8_t> bytes;  // for GetFeature: the request buffer as the caller filled it

  friend bool operator==(const Report&, const Report&) = default;
};

class ReportLog {
 public:
  void add(Report report);
  std::vector<Report> reports() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// The device side of the fake: answers each report. The defaults accept every report whole and
// answer a feature request with the buffer unchanged.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual std::expected<std::size_t, HidError> write(std::span<const std::uint8_t> report) { return report.size(); }
  virtual std::expected<std::size_t, HidError> send_feature_report(std::span<const std::uint8_t> report) {
    return report.size();
  }
  virtual std::expected<std::size_t, HidError> get_feature_report(std::span<std::uint8_t> buffer) {
    return buffer.size();
  }
};

class FakeApi final : public Api {
 public:
  using Opener = std::function<std::expected<std::shared_ptr<Responder>, HidError>(const std::string& path)>;

  std::vector<DeviceInfo> devices;             // what every enumeration answers
  std::optional<HidError> enumeration_error;   // when set, enumeration fails with it
  Opener opener;                               // unset: every open fails as for a missing node
  std::shared_ptr<ReportLog> log = std::make_shared<ReportLog>();
  std::vector<std::string> opened_paths;       // each open_path call, in order

  std::expected<std::vector<DeviceInfo>, HidError> refresh_devices() override;
  std::expected<std::unique_ptr<Device>, HidError> open_path(const std::string& path) override;
};

}  // namespace platform::iokit::hid
