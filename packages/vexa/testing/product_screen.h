// A simulated unit's screen on the machine: beside the machine's own display, the product's
// screen (the EDID the unit presents) appears in a recording display list when the unit turns its
// display on or reattaches it, and goes when the unit turns it off or restarts, the way a real
// unit's screen comes and goes.
#pragma once

#include <memory>

#include "platform/coregraphics/recording_display_list.h"
#include "vexa/testing/fake_mdp_unit.h"
#include "vexa/testing/fake_usbc_unit.h"

namespace vexa::testing {

// The machine's own display, not the product's: what the list holds while no screen is shown.
platform::coregraphics::FakeDisplay machine_display();

// A list holding only the machine's display.
std::shared_ptr<platform::coregraphics::RecordingDisplayList> machine_displays();

// Hooks `unit` up to `displays` (kept by the unit's hooks).
void show_product_screen(FakeUsbcUnit& unit, std::shared_ptr<platform::coregraphics::RecordingDisplayList> displays);
void show_product_screen(FakeMdpUnit& unit, std::shared_ptr<platform::coregraphics::RecordingDisplayList> displays);

}  // namespace vexa::testing
