/* Hooks that make the library or the process fail on request, for testing crash and failure
 * handling. Nothing calls them in normal use. */
#ifndef SORVIK_TEST_HOOKS_H
#define SORVIK_TEST_HOOKS_H

#include "sorvik/export.h"
#include "sorvik/result.h"

/* The application's environment TESSARON_STYLUS_RECORDING=FILE puts a recording layer in place
 * of the virtual stylus's /dev/uinput device: FILE (truncated at start) receives one line per
 * set-up call ("set_bit", "abs_setup", "dev_setup", "dev_create") and per input event
 * ("event <type> <code> <value> <seconds since the device was opened>"), so a test sees the pen's
 * proximity, pressure (0-4095), tilt (-64..63) and touch without access to /dev/uinput. */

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
