/*
 * Maps the typed errors of the virtual display to result codes, and both to fixed English text.
 * Each of the four errors has a code of its own, so none is lost on the way; other failures share
 * the unknown code and may carry a reason.
 */
#include "app/libs/Vexa/VirtualDisplay/vx_result.h"

namespace app::vexa {

// The bounds follow the lowest and highest enumerators, so a code added to the enum needs the
// upper bound raised with it. 5 gives unknown; 6 and -1 give none.
std::optional<VXResultCode> VXResultCodeFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<VXResultCode>(raw);
}

std::string_view VXVirtualDisplayErrorDescription(VXVirtualDisplayError error) {
  switch (error) {
    case VXVirtualDisplayError::alreadyEnabled: return "Virtual display is already enabled";
    case VXVirtualDisplayError::failedToApplySettings: return "Failed to apply display settings";
    case VXVirtualDisplayError::invalidConfiguration: return "Invalid display configuration";
    case VXVirtualDisplayError::notEnabled: return "Virtual display is not enabled";
  }
  return "Unknown error";
}

VXResult VXResult::fromError(VXVirtualDisplayError error) {
  switch (error) {
    case VXVirtualDisplayError::alreadyEnabled: return fromCode(VXResultCode::alreadyEnabled);
    case VXVirtualDisplayError::failedToApplySettings: return fromCode(VXResultCode::failedToApplySettings);
    case VXVirtualDisplayError::invalidConfiguration: return fromCode(VXResultCode::invalidConfiguration);
    case VXVirtualDisplayError::notEnabled: return fromCode(VXResultCode::notEnabled);
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return fromCode(VXResultCode::unknown);
}

VXResult VXResult::fromOtherError(std::optional<std::string> description) {
  return VXResult(VXResultCode::unknown, std::move(description));
}

std::string VXResult::localizedError() const {
  switch (error_) {
    case VXResultCode::success: return "Success";
    case VXResultCode::alreadyEnabled: return "Can't enable, display is already enabled";
    case VXResultCode::failedToApplySettings: return "Error applying display settings";
    case VXResultCode::invalidConfiguration: return "Display configuration was invalid";
    case VXResultCode::notEnabled: return "Can't disable display, already disabled";
    case VXResultCode::unknown: break;
  }
  // The reason shows up only here: one set beside a known code such as notEnabled is left out of
  // the text.
  return reason_.value_or("Unknown error");
}

}  // namespace app::vexa
