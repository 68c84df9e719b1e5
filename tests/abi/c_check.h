/* The checks of the C test programs: a failed condition or result is reported with its line and
 * counted in `failures`, and the program carries on. */
#ifndef SORVIK_ABI_C_CHECK_H
#define SORVIK_ABI_C_CHECK_H

#include <stdio.h>
#include <string.h>

#include "sorvik/result.h"

static int failures = 0;

#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* Compares a result's code and message (NULL: no message; a message ending in "*" matches by
 * that prefix) and releases the message. Gives whether it matched. */
static inline int check_result(SorvikResult r, SorvikResultCode code, const char* msg, const char* file, int line) {
  int ok = r.code == code;
  if (ok && msg == NULL) {
    ok = r.msg == NULL;
  } else if (ok && msg != NULL) {
    const size_t n = strlen(msg);
    ok = r.msg != NULL && (n > 0 && msg[n - 1] == '*' ? strncmp(r.msg, msg, n - 1) == 0 : strcmp(r.msg, msg) == 0);
  }
  if (!ok) {
    fprintf(stderr, "%s:%d: got %d \"%s\", expected %d \"%s\"\n", file, line, r.code, r.msg ? r.msg : "(null)", code,
            msg ? msg : "(null)");
    ++failures;
  }
  sorvik_string_free(r.msg);
  return ok;
}
#define CHECK_RESULT(call, code, msg) check_result((call), (code), (msg), __FILE__, __LINE__)
/* A call that must succeed without a message. */
#define CHECK_OK(call) CHECK_RESULT((call), SorvikResultSuccess, NULL)

#endif
