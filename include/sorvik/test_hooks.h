/* Hooks that make the library or the process fail on request, for testing crash and failure
 * handling. Nothing calls them in normal use. */
#ifndef SORVIK_TEST_HOOKS_H
#define SORVIK_TEST_HOOKS_H

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* Ends the process at once, abnormally (SIGABRT), as a crash does. */
SORVIK_EXPORT void sorvik_hard_crash_test(void) __attribute__((noreturn));
/* Logs a Warn line and fails inside the library: 3008 "Sorvik Panic Test". The library keeps
 * working. */
SORVIK_EXPORT SorvikResult sorvik_panic_test(void);
/* Not available on this platform: 3006 without message. */
SORVIK_EXPORT SorvikResult sorvik_server_test_retina_performances(void);

SORVIK_END_DECLS

#endif
