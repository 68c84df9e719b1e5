// Restarting the application: the program file is taken at start, so that a later restart runs the
// same program even after its folder was renamed; its path is never part of any command text.
#pragma once

#include <filesystem>

namespace app::orivane {

// Called first thing in main: what /proc/self/exe names then (argv[0] made absolute when it cannot
// be read), and the arguments after argv[0], which a restart passes on.
void remember_launch(int argc, char** argv);
const std::filesystem::path& launched_program();

// Starts the program again with its arguments after `seconds` and asks the application to end.
void relaunchAfterDelay(float seconds);

// The application object counts as a container for the localisation walker.
constexpr bool l10nIsContainer() { return true; }

}  // namespace app::orivane
