/* Process-level hooks: the application calls sorvik_startup first and sorvik_shutdown last.
 * Neither reads its arguments nor changes any state; both may be called from any thread, more than
 * once, or not at all. They return nothing and cannot fail. */
#ifndef SORVIK_STARTUP_H
#define SORVIK_STARTUP_H

#include <stddef.h>

#include "sorvik/export.h"

SORVIK_BEGIN_DECLS

/* The application passes its crash-report endpoint, 0, 0 and its release name; all four may be
 * NULL or 0. Crash reporting inside the library is disabled: this says so once at Warn level and
 * on stdout ("*** Warn: ..."), and is safe before any logger has been set up. */
SORVIK_EXPORT void sorvik_startup(const char* crash_report_endpoint, size_t reserved_a, size_t reserved_b,
                                  const char* release_name);

/* Does nothing. */
SORVIK_EXPORT void sorvik_shutdown(void);

SORVIK_END_DECLS

#endif
