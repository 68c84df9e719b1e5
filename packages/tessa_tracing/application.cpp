/*
 * Derives the colour choice from the environment and the stream, then passes it into a builder
 * chain in which each call consumes the previous result.
 */
#include "tessa_tracing/application.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace tessa_tracing {

bool console_wants_colour(std::FILE* stream) {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  // A null stream takes descriptor -1, so isatty is not called and the answer is false.
  const int fd = stream != nullptr ? ::fileno(stream) : -1;
  return fd >= 0 && ::isatty(fd) == 1;
}

TessaTracingBuilder application_builder(const tessa_identity::TessaIdentity& identity, LevelFilter base_level) {
  return TessaTracingBuilder()
      .with_ansi(console_wants_colour(stdout))
      .with_base_level(base_level)
      .with_base_name(identity)
      .with_target(kHttpClientTarget, LevelFilter::Info)
      .with_target(kTlsTarget, LevelFilter::Info);
}

}  // namespace tessa_tracing
