/* An analytics service stand-in for the C programs: a cpp-httplib server on 127.0.0.1 that keeps
 * every batch posted to "/v1/batch" with its Authorization header. */
#ifndef SORVIK_ABI_ANALYTICS_SINK_H
#define SORVIK_ABI_ANALYTICS_SINK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the server; its base URL ("http://127.0.0.1:<port>"), valid until sink_stop. */
const char* sink_start(void);
void sink_stop(void);
/* Waits up to timeout_ms for at least n batches; the number received. */
size_t sink_wait(size_t n, int timeout_ms);
/* Batch i's body or Authorization header (NULL past the end); valid until sink_stop. */
const char* sink_body(size_t i);
const char* sink_authorization(size_t i);

#ifdef __cplusplus
}
#endif

#endif
