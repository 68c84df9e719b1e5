/* The application-information record: who the running application is (bundle identifier,
 * version texts, build variant and identity), handed to the functions that open its state. */
#ifndef SORVIK_APP_INFO_H
#define SORVIK_APP_INFO_H

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

typedef struct sorvik_appinfo_t sorvik_appinfo_t;

/* A new record from the bundle identifier ("com.<organization>.<name>[.<variant>]") and the two
 * version texts (copied as they are). A null argument gives -1 and a text that is not UTF-8 -2,
 * both without message; a refused bundle identifier gives 3008 "Invalid BundleID: <reason>".
 * *out is written only on success; release the record with sorvik_appinfo_free. */
SORVIK_EXPORT SorvikResult sorvik_appinfo_new(sorvik_appinfo_t** out, const char* bundle_identifier,
                                              const char* short_version, const char* build);
/* NULL does nothing. */
SORVIK_EXPORT void sorvik_appinfo_free(sorvik_appinfo_t* info);

SORVIK_END_DECLS

#endif
