/*
 * Builds the two forms of a Check; a granted one has no fix.
 */
#include "platform/permissions/permissions.h"

#include <utility>

namespace platform::permissions {

Check granted() { return Check{true, {}}; }
Check missing(std::string fix) { return Check{false, std::move(fix)}; }

}  // namespace platform::permissions
