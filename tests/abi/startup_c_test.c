/* Compiled as C: the process hooks, string release and the application-information record, as an
 * application calls them first. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sorvik/app_info.h"
#include "sorvik/startup.h"

#include "c_check.h"

/* What sorvik_startup writes on stdout, read back through a temporary file. */
static void startup_notice(void) {
  char text[256] = {0};
  FILE* capture = tmpfile();
  CHECK(capture != NULL);
  if (capture == NULL) return;
  /* Empties stdio's buffer first; text still pending would otherwise land in the capture. */
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  sorvik_startup(NULL, 0, 0, NULL);
  /* Has to come before descriptor 1 is restored, or buffered text would go to the real stdout and
     miss the file. */
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  /* The duplicated descriptor shares its file offset with `capture`, which now stands after the
     written text. */
  rewind(capture);
  const size_t n = fread(text, 1, sizeof text - 1, capture);
  fclose(capture);
  text[n] = '\0';
  CHECK(strcmp(text, "*** Warn: crash reporting inside the Sorvik engine is disabled\n") == 0);
  sorvik_shutdown();
}

static void app_info(void) {
  sorvik_appinfo_t* info = NULL;
  CHECK_RESULT(sorvik_appinfo_new(&info, "com.tessa-hq.TessaronDrennor.beta", "2.1", "77"), SorvikResultSuccess, NULL);
  CHECK(info != NULL);
  sorvik_appinfo_free(info);

  /* A recognisable non-null value that is never dereferenced. The failing calls below must leave
     it alone, which the comparison after them confirms; a NULL start could not show a call that
     stored NULL. */
  sorvik_appinfo_t* untouched = (sorvik_appinfo_t*)&info;
  CHECK_RESULT(sorvik_appinfo_new(&untouched, "com.tessa-hq", "2.1", "77"), SorvikResultCorePanicError,
               "Invalid BundleID: *");
  CHECK_RESULT(sorvik_appinfo_new(&untouched, "com.tessa-hq.TessaronDrennor", "2.1", NULL), SorvikResultInvalidArgument,
               NULL);
  CHECK_RESULT(sorvik_appinfo_new(&untouched, NULL, "2.1", "77"), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_appinfo_new(NULL, "com.tessa-hq.TessaronDrennor", "2.1", "77"), SorvikResultInvalidArgument, NULL);
  /* The byte 0xFF never occurs in UTF-8, so this string is present but malformed and gets a
     different code from the NULL arguments. */
  CHECK_RESULT(sorvik_appinfo_new(&untouched, "com.tessa-hq.TessaronDrennor", "2.\xff", "77"), SorvikResultInvalidString,
               NULL);
  CHECK(untouched == (sorvik_appinfo_t*)&info);
  sorvik_appinfo_free(NULL);
}

int main(void) {
  startup_notice();
  /* The hooks may be called again, in any order. */
  sorvik_shutdown();
  app_info();
  sorvik_string_free(NULL);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
