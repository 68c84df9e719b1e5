// The results of the virtual display's operations: a code with its text, and the typed errors the
// display throws inside, converted to codes. Values; safe anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::vexa {

enum class VXResultCode : std::int64_t {
  success = 0,
  alreadyEnabled = 1,
  failedToApplySettings = 2,
  invalidConfiguration = 3,
  notEnabled = 4,
  unknown = 5,
};

// None for a raw value outside 0 to 5.
std::optional<VXResultCode> VXResultCodeFromRaw(std::int64_t raw);

enum class VXVirtualDisplayError { alreadyEnabled, failedToApplySettings, invalidConfiguration, notEnabled };

std::string_view VXVirtualDisplayErrorDescription(VXVirtualDisplayError error);

class VXResult {
 public:
  static VXResult success() { return VXResult(VXResultCode::success, std::nullopt); }
  static VXResult fromCode(VXResultCode code) { return VXResult(code, std::nullopt); }
  static VXResult fromError(VXVirtualDisplayError error);
  // Any other failure: code 5 with its description as the reason, when it has one.
  static VXResult fromOtherError(std::optional<std::string> description);

  VXResultCode error() const { return error_; }
  void setError(VXResultCode error) { error_ = error; }
  const std::optional<std::string>& reason() const { return reason_; }
  void setReason(std::optional<std::string> reason) { reason_ = std::move(reason); }
  bool isSuccess() const { return error_ == VXResultCode::success; }
  std::string localizedError() const;

 private:
  VXResult(VXResultCode error, std::optional<std::string> reason) : error_(error), reason_(std::move(reason)) {}

  VXResultCode error_;
  std::optional<std::string> reason_;
};

}  // namespace app::vexa
