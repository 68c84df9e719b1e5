#include "app/libs/ConnectionOptions/Mac/connection_options_popover_content_view_controller.h"

namespace app::connection_options {

ConnectionOptionsPopoverContentViewController::~ConnectionOptionsPopoverContentViewController() = default;
void ConnectionOptionsPopoverContentViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem&,
                                                                           const std::string&) {}

}  // namespace app::connection_options
