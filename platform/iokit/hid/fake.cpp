/*
 * Implements the in-memory HID library that tests use. Opening a path asks the scripted opener for
 * a responder and wraps it in a device that logs each report before passing it on. Devices share
 * ownership of the log and responder, so they stay valid after the FakeApi is gone.
 */
#include "platform/iokit/hid/fake.h"

namespace platform::iokit::hid {

void ReportLog::add(Report report) {
  std::lock_guard lock(mutex_);
  reports_.push_back(std::move(report));
}

// Returns a copy made under the lock, so the caller can inspect it while other threads keep
// adding.
std::vector<Report> ReportLog::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

void ReportLog::clear() {
  std::lock_guard lock(mutex_);
  reports_.clear();
}

namespace {

class RecordingDevice final : public Device {
 public:
  RecordingDevice(std::string path, std::shared_ptr<Responder> responder, std::shared_ptr<ReportLog> log)
      : path_(std::move(path)), responder_(std::move(responder)), log_(std::move(log)) {}

  std::expected<std::size_t, HidError> write(std::span<const std::uint8_t> report) override {
    record(Report::Kind::Output, report);
    return responder_->write(report);
  }
  std::expected<std::size_t, HidError> send_feature_report(std::span<const std::uint8_t> report) override {
    record(Report::Kind::SendFeature, report);
    return responder_->send_feature_report(report);
  }
  std::expected<std::size_t, HidError> get_feature_report(std::span<std::uint8_t> buffer) override {
    // Logged before the responder overwrites the buffer: a request of E0 00 00 is kept as such
    // even if the answer changes byte 1 to 42.
    record(Report::Kind::GetFeature, buffer);
    return responder_->get_feature_report(buffer);
  }

 private:
  void record(Report::Kind kind, std::span<const std::uint8_t> bytes) {
    log_->add(Report{kind, path_, {bytes.begin(), bytes.end()}});
  }

  std::string path_;
  std::shared_ptr<Responder> responder_;
  std::shared_ptr<ReportLog> log_;
};

}  // namespace

std::expected<std::vector<DeviceInfo>, HidError> FakeApi::refresh_devices() {
  if (enumeration_error) return std::unexpected(*enumeration_error);
  return devices;
}

std::expected<std::unique_ptr<Device>, HidError> FakeApi::open_path(const std::string& path) {
  // Recorded first, so failed opens are listed too.
  opened_paths.push_back(path);
  // The library's text for a path with no node behind it.
  if (!opener) {
    return std::unexpected(HidError{"Failed to open a device with path '" + path + "': No such file or directory"});
  }
  auto responder = opener(path);
  if (!responder) return std::unexpected(responder.error());
  return std::make_unique<RecordingDevice>(path, std::move(*responder), log);
}

}  // namespace platform::iokit::hid
