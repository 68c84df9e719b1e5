// The screen arrangement at boot: the process's arrangement manager made (it lists the screens in
// the state tree from then on) and registered as an observer of the display-product service, so
// the tablet's move requests reach it. Main thread, after bootVexa.
#pragma once

namespace app::orivane {

void bootScreenArrangement();

}  // namespace app::orivane
