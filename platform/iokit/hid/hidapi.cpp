// The hidapi (hidraw) backend of platform/iokit/hid.
#include <hidapi/hidapi.h>

#include <cwchar>
#include <string>

#include "platform/iokit/hid/hid.h"
#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/utf8.h"

namespace platform::iokit::hid {

// Quotes and escapes the message, so a "b" inside it appears as \"b\".
std::string HidError::debug() const {
  return "HidApiError { message: " + sorvik_utils::debug_text::quoted(message) + " }";
}

namespace {

// Wide text as UTF-8; none when a character is not a Unicode scalar value.
std::optional<std::string> from_wide(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    // A negative wchar_t turns into a huge unsigned value here, so the upper bound below rejects
    // it too. One bad character, such as the lone surrogate 0xD800, discards the whole string.
    const auto c = static_cast<char32_t>(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    sorvik_utils::utf8::append(out, c);
  }
  return out;
}

// A missing string and one that does not convert both end up as none; only the serial number keeps
// the two apart.
std::optional<std::string> optional_text(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  return from_wide(text);
}

// Prefers hidapi's own text and falls back to `what` when that is null, empty or not convertible.
// A null device asks for the error of calls that have no handle, such as a failed open. The text
// is copied, since hidapi owns the original.
HidError library_error(hid_device* device, const char* what) {
  const wchar_t* text = hid_error(device);
  if (text != nullptr) {
    if (auto converted = from_wide(text); converted && !converted->empty()) return HidError{*converted};
  }
  return HidError{what};
}

// hidapi signals failure with a negative result; zero passes through as a valid count. Call it
// directly after the operation, because a later call on the device can replace the error text.
std::expected<std::size_t, HidError> count_or_error(int result, hid_device* device, const char* what) {
  if (result < 0) return std::unexpected(library_error(device, what));
  return static_cast<std::size_t>(result);
}

class HidapiDevice final : public Device {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  ~HidapiDevice() override { hid_close(device_); }
  // Copying is disabled because two owners would close the same handle twice.
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  std::expected<std::size_t, HidError> write(std::span<const std::uint8_t> report) override {
    return count_or_error(hid_write(device_, report.data(), report.size()), device_, "hid_write failed");
  }
  std::expected<std::size_t, HidError> send_feature_report(std::span<const std::uint8_t> report) override {
    return count_or_error(hid_send_feature_report(device_, report.data(), report.size()), device_,
                          "hid_send_feature_report failed");
  }
  std::expected<std::size_t, HidError> get_feature_report(std::span<std::uint8_t> buffer) override {
    return count_or_error(hid_get_feature_report(device_, buffer.data(), buffer.size()), device_,
                          "hid_get_feature_report failed");
  }

 private:
  hid_device* device_;
};

class HidapiApi final : public Api {
 public:
  // Shuts down the library state of the whole process, not just this object's.
  ~HidapiApi() override { hid_exit(); }

  std::expected<std::vector<DeviceInfo>, HidError> refresh_devices() override {
    // Zero for vendor and product acts as a wildcard, so all interfaces are listed.
    hid_device_info* list = hid_enumerate(0, 0);
    std::vector<DeviceInfo> devices;
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
      DeviceInfo info;
      info.path = d->path != nullptr ? d->path : "";
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      // A null serial leaves the default, Absent.
      if (d->serial_number != nullptr) {
        auto text = from_wide(d->serial_number);
        info.serial_number = text ? SerialNumber::of_text(std::move(*text)) : SerialNumber::unconvertible();
      }
      info.release_number = d->release_number;
      info.manufacturer_string = optional_text(d->manufacturer_string);
      info.product_string = optional_text(d->product_string);
      info.usage_page = d->usage_page;
      info.usage = d->usage;
      info.interface_number = d->interface_number;
      devices.push_back(std::move(info));
    }
    // The list owns the strings read above; they were copied into each DeviceInfo, so freeing it
    // here leaves the result intact.
    hid_free_enumeration(list);
    // An empty list is no failure: hidapi answers null both for "nothing attached" and for an
    // enumeration it could not run, and only the latter leaves an error text.
    return devices;
  }

  std::expected<std::unique_ptr<Device>, HidError> open_path(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    // No handle exists after a failed open, so the error is fetched with null.
    if (device == nullptr) return std::unexpected(library_error(nullptr, "hid_open_path failed"));
    return std::make_unique<HidapiDevice>(device);
  }
};

}  // namespace

// The HidapiApi is created only after hid_init succeeds, which pairs its destructor's hid_exit
// with a successful start.
std::expected<std::unique_ptr<Api>, HidError> open_hidapi() {
  if (hid_init() != 0) return std::unexpected(library_error(nullptr, "hid_init failed"));
  return std::make_unique<HidapiApi>();
}

}  // namespace platform::iokit::hid
