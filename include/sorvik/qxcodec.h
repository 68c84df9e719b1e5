/* The codec's C interface. So far: the built-in quantisation-table document that the encoder
 * side sends to its peer. */
#ifndef SORVIK_QXCODEC_H
#define SORVIK_QXCODEC_H

#include "sorvik/export.h"

SORVIK_BEGIN_DECLS

/* The built-in qtable JSON document, NUL-terminated. Built once on the first call (safe when
 * several threads call at once) and kept until the process ends: every call returns the same
 * pointer; the caller must neither free nor modify it. */
SORVIK_EXPORT const char* qxcodec_qtable_get_json(void);

SORVIK_END_DECLS

#endif
