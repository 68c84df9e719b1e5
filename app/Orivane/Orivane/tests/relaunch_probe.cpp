// Relaunches itself once: the first run leaves "first" in the current folder and relaunches after
// a short delay; the relaunched run leaves "relaunched" (its program and arguments) and ends.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "app/Orivane/Orivane/relaunch.h"
#include "framework/Foundation/qx_platform.h"

int main(int argc, char** argv) {
  app::orivane::remember_launch(argc, argv);
  if (std::filesystem::exists("first")) {
    // Renamed into place, so that the waiting test never reads it half written.
    std::ofstream part("relaunched.part");
    part << app::orivane::launched_program().string();
    for (int i = 1; i < argc; ++i) part << '|' << argv[i];
    part.close();
    std::filesystem::rename("relaunched.part", "relaunched");
    return 0;
  }
  std::ofstream("first") << "";
  framework::foundation::QXSetApplicationTerminateHook([] { ::_exit(0); });
  app::orivane::relaunchAfterDelay(0.3f);
  return 1;
}
