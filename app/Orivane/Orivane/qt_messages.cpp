/*
 * Installs one Qt message handler that copies a message into the engine's log, passes it to the
 * handler it replaced, and only then checks the text for a lost display.
 */
#include "app/Orivane/Orivane/qt_messages.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "app/Orivane/Orivane/display_loss.h"
#include "sorvik/logger.h"

namespace app::orivane {
namespace {

QtMessageHandler g_previous = nullptr;

// The C logging export's levels: 1 Error, 2 Warn, 3 Info, 4 Debug.
std::uint32_t level_of(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return 4;
    case QtInfoMsg: return 3;
    case QtWarningMsg: return 2;
    case QtCriticalMsg:
    case QtFatalMsg: return 1;
  }
  return 2;
}

void forward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = message.toUtf8();
  sorvik_log(level_of(type), context.file, context.line > 0 ? static_cast<std::uint32_t>(context.line) : 0, "Qt",
             text.constData());
  if (g_previous != nullptr) g_previous(type, context, message);
  endIfQtLostTheDisplay(text.toStdString());
}

}  // namespace

void forward_qt_messages_to_log() {
  // The static's initialiser runs once, however often this is called; installing again would
  // return forward itself as the previous handler, and it would call itself without end.
  static const bool installed = [] {
    g_previous = qInstallMessageHandler(forward);
    return true;
  }();
  (void)installed;
}

}  // namespace app::orivane
