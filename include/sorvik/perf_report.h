/* The support report written on request: one zip archive of the machine's description, the
 * metrics, the state values, the logs and the key store's public contents, in the application's
 * "reports" folder. */
#ifndef SORVIK_PERF_REPORT_H
#define SORVIK_PERF_REPORT_H

#include "sorvik/app_info.h"
#include "sorvik/export.h"
#include "sorvik/result.h"
#include "sorvik/runtime.h"

SORVIK_BEGIN_DECLS

/* Blocks until the archive is written. A null app_info or out_path gives -1 without message and
 * the record stays the caller's; otherwise the record is taken over (never use or free it after).
 * runtime, when not NULL, is read for the state values and must stay valid for the call; without
 * it the application's main store is read from disk, left unchanged. On success *out_path is the
 * archive's full path, for sorvik_string_free. -1000 "failed to generate perf report: ..." when no
 * archive can be made. */
SORVIK_EXPORT SorvikResult sorvik_generate_perf_report(sorvik_appinfo_t* app_info, const sorvik_runtime_handle* runtime,
                                                       char** out_path);

SORVIK_END_DECLS

#endif
