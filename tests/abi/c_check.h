/* The check of the C test programs: a failed condition is reported with its line and counted in
 * `failures`, and the program carries on. */
#ifndef SORVIK_ABI_C_CHECK_H
#define SORVIK_ABI_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

#endif
