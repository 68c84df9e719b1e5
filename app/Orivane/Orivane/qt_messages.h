// Qt's own messages (painter misuse, platform plugin notes) into the engine's log as target "Qt",
// beside the toolkit's usual stderr line, so a warning reaches the day's file and tests can see it.
#pragma once

namespace app::orivane {

// Once, after the QApplication exists; the messages before the logger starts reach stderr only.
void forward_qt_messages_to_log();

}  // namespace app::orivane
