// The link's own signals beside the machine's decisions: sorvik_rate_control/link_guard, named here
// for the integrated rate control that applies them.
#pragma once

#include "sorvik_rate_control/link_guard/link_guard.h"

namespace sorvik_rate_control::integrated {

using link_guard::LinkGuard;
using link_guard::LinkSample;
using link_guard::LocalBacklog;

}  // namespace sorvik_rate_control::integrated
