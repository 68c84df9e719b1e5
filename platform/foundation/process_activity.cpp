/*
 * Makes the shared activity object, which holds its option bits and reason until released.
 */
#include "platform/foundation/process_activity.h"

namespace platform::foundation {

std::shared_ptr<ProcessActivity> beginActivity(std::uint64_t options, std::string reason) {
  return std::make_shared<ProcessActivity>(options, std::move(reason));
}

}  // namespace platform::foundation
