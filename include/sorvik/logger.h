/* The engine's log: one process-wide set-up writing a daily JSON-lines file in the user's log
 * folder and a console line on stdout, created, configured and started through a logger handle,
 * and sorvik_log, through which the application's own lines join the engine's. */
#ifndef SORVIK_LOGGER_H
#define SORVIK_LOGGER_H

#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* 0 Off (as a rule; a record of level 0 is written at Info), 1 Error, 2 Warn, 3 Info, 4 Debug,
 * 5 Trace. */
typedef uint32_t SorvikLoggerLevel;

typedef struct sorvik_logger_t sorvik_logger_t;

/* A logger being configured, for the files named after the bundle identifier's identity. A null
 * argument gives -1; an identifier that is not a known identity 3008 "Invalid bundle_id: ...".
 * *out is written only on success. */
SORVIK_EXPORT SorvikResult sorvik_logger_init(const char* bundle_identifier, uint32_t base_level,
                                              sorvik_logger_t** out);
/* A level for one target and those below it; a later call for the same target wins. -1 for a
 * null argument or a started logger; a component that is not UTF-8 is ignored. */
SORVIK_EXPORT SorvikResult sorvik_logger_set_comp_level(sorvik_logger_t* logger, const char* component,
                                                        uint32_t level);
/* The day's file (before start) or the file in use (after it) as a new string for
 * sorvik_string_free; *out_path is left alone when there is none. */
SORVIK_EXPORT SorvikResult sorvik_logger_get_log_file_path(const sorvik_logger_t* logger, char** out_path);
/* Installs the process's logging. -1 for null or a started logger, and for a folder or file that
 * cannot be made (printed on stdout; the configuration is then lost); 3008 when another logger
 * started already. */
SORVIK_EXPORT SorvikResult sorvik_logger_start(sorvik_logger_t* logger);
/* NULL does nothing. A started logger's queued lines are written first; later lines miss the file. */
SORVIK_EXPORT void sorvik_logger_free(sorvik_logger_t* logger);

/* One record; file and component may be NULL, message may not. Any thread. */
SORVIK_EXPORT void sorvik_log(uint32_t level, const char* file, uint32_t line, const char* component,
                              const char* message);

SORVIK_END_DECLS

#endif
