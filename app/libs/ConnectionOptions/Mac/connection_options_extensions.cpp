#include "app/libs/ConnectionOptions/Mac/connection_options_extensions.h"

namespace app::connection_options {}  // namespace app::connection_options
