/* Compiled as C: the logger handle and sorvik_log as an application uses them at launch. Each
 * scenario installs the process's logging, which happens once per process, so each runs in a
 * child of its own under a fresh state folder. */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sorvik/logger.h"

#include "c_check.h"

/* The log path uses only the product part of the bundle id, with its inner dot turned into a
   hyphen: com.tessa-hq.TessaronDrennor.beta gives TessaronDrennor-beta. STEM has to be changed
   together with BUNDLE, or expected_path looks for the wrong file. */
#define BUNDLE "com.tessa-hq.TessaronDrennor.beta"
#define STEM "TessaronDrennor-beta"

/* Filled by the parent before each fork, so the child inherits the path and the parent can still
   delete the folder afterwards. */
static char state_home[256];
/* Out-parameters are preset to this address, so a failing call that writes anything to them, even
   NULL, is noticed. */
static int sentinel; /* an address no call hands out */
static char target_of_program[300]; /* the "target" member the program's own name gives */

/* mkdtemp overwrites the X's in place, so the template is copied in afresh for each scenario. The
   variable is set in the parent and reaches the child through fork. */
static void fresh_state_home(void) {
  strcpy(state_home, "/tmp/sorvik-logger-XXXXXX");
  CHECK(mkdtemp(state_home) != NULL);
  setenv("XDG_STATE_HOME", state_home, 1);
}

/* Callback for nftw: remove() unlinks files and removes empty directories, and a nonzero return
   stops the walk. */
static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st, (void)type, (void)ftw;
  return remove(path);
}

/* The whole file, NUL-terminated, or NULL. */
static char* read_file(const char* path) {
  /* The caller frees the returned buffer with free(). */
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t cap = 4096, len = 0;
  char* text = malloc(cap);
  /* Each read leaves one byte for the terminator. With a capacity of 4096 a full read stops at
     4095, one byte is left, and the buffer doubles to 8192 before the next round. A failed
     allocation ends the loop and gives NULL. */
  for (size_t n; text != NULL && (n = fread(text + len, 1, cap - len - 1, f)) > 0;) {
    len += n;
    if (cap - len < 2) text = realloc(text, cap *= 2);
  }
  fclose(f);
  if (text != NULL) text[len] = '\0';
  return text;
}

/* The line of `text` holding `needle`, copied into `line`; zero when none does. */
static int line_with(const char* text, const char* needle, char* line, size_t size) {
  /* Only the first match counts, so callers search for text that a single record holds. A NULL
     text, as from a failed read_file, counts as no match. */
  const char* at = text != NULL ? strstr(text, needle) : NULL;
  if (at == NULL) return 0;
  const char* start = at;
  while (start > text && start[-1] != '\n') --start;
  const char* end = strchr(at, '\n');
  /* The last line may lack a newline and then runs to the end of the text. */
  size_t n = end ? (size_t)(end - start) : strlen(start);
  /* A line longer than the buffer is cut short, so a member near its end could be missed by the
     caller's strstr. */
  if (n >= size) n = size - 1;
  memcpy(line, start, n);
  line[n] = '\0';
  return 1;
}

/* The date in the file name is the UTC day, hence gmtime_r. tm_year counts from 1900 and tm_mon
   from 0, so 125 and 0 become 2025-01. */
static void expected_path(char* out, size_t size) {
  time_t now = time(NULL);
  struct tm utc;
  gmtime_r(&now, &utc);
  snprintf(out, size, "%s/Tessaron/" STEM "/" STEM ".%04d-%02d-%02d.jsonl", state_home, utc.tm_year + 1900,
           utc.tm_mon + 1, utc.tm_mday);
}

static void refusals(void) {
  sorvik_logger_t* logger = (sorvik_logger_t*)&sentinel;
  char* path = (char*)&sentinel;
  CHECK_RESULT(sorvik_logger_init(NULL, 3, &logger), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_logger_init(BUNDLE, 3, NULL), SorvikResultInvalidArgument, NULL);
  /* Three malformed ids: a wrong prefix, no product part after the company, and a byte that can't
     occur in UTF-8. */
  CHECK_RESULT(sorvik_logger_init("org.tessa-hq.TessaronDrennor", 3, &logger), SorvikResultCorePanicError,
               "Invalid bundle_id*");
  CHECK_RESULT(sorvik_logger_init("com.tessa-hq", 3, &logger), SorvikResultCorePanicError, "Invalid bundle_id: *");
  CHECK_RESULT(sorvik_logger_init("com.tessa-hq.\xff", 3, &logger), SorvikResultCorePanicError, "Invalid bundle_id: *");
  /* None of the refused inits wrote to the handle. */
  CHECK(logger == (sorvik_logger_t*)&sentinel);
  CHECK_RESULT(sorvik_logger_set_comp_level(NULL, "x", 3), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_logger_get_log_file_path(NULL, &path), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_logger_start(NULL), SorvikResultInvalidArgument, NULL);
  CHECK(path == (char*)&sentinel);
  sorvik_logger_free(NULL);
  /* Before any logger started, records are dropped quietly. */
  sorvik_log(3, NULL, 0, NULL, "nobody listens");
}

/* Walks one handle through its life: levels are set before the start, the path can be asked for
   before and after it, and the file is read back only once the handle is freed. */
static void configured_then_started(void) {
  char want[512];
  expected_path(want, sizeof want);
  sorvik_logger_t* logger = NULL;
  if (!CHECK_OK(sorvik_logger_init(BUNDLE, 3, &logger))) return;
  CHECK_RESULT(sorvik_logger_set_comp_level(logger, NULL, 5), SorvikResultInvalidArgument, NULL);
  /* Raises this one component to 5 while the rest stay at the 3 given to init. */
  CHECK_OK(sorvik_logger_set_comp_level(logger, "chatty", 5));
  /* A component name that isn't UTF-8 is accepted without an error, unlike a NULL one. */
  CHECK_OK(sorvik_logger_set_comp_level(logger, "\xff", 5));
  CHECK_RESULT(sorvik_logger_get_log_file_path(logger, NULL), SorvikResultInvalidArgument, NULL);
  char* before = NULL;
  /* The string belongs to the caller and goes back through sorvik_string_free, not free(). */
  CHECK_OK(sorvik_logger_get_log_file_path(logger, &before));
  CHECK(before != NULL && strcmp(before, want) == 0);
  if (before) fprintf(stderr, "path %s\n", before);
  sorvik_string_free(before);

  CHECK_OK(sorvik_logger_start(logger));
  /* A handle starts once; after that, its levels are fixed too. */
  CHECK_RESULT(sorvik_logger_start(logger), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_logger_set_comp_level(logger, "late", 5), SorvikResultInvalidArgument, NULL);
  char* after = NULL;
  CHECK_OK(sorvik_logger_get_log_file_path(logger, &after));
  CHECK(after != NULL && strcmp(after, want) == 0);
  sorvik_string_free(after);

  /* These two differ in component, not level: 4 passes under chatty's 5 but is dropped for other,
     which stays at 3. */
  sorvik_log(4, "/src/app/Chatty.m", 12, "chatty", "chatty debug");
  sorvik_log(4, "/src/app/Other.m", 13, "other", "other debug");
  /* The level set for chatty also covers chatty::inner, so a record at 5 gets through. */
  sorvik_log(5, NULL, 0, "chatty::inner", "inner trace");
  /* From here on the input is odd or incomplete, yet each record must still be written: level 0
     becomes INFO, an unreadable file name is left out, an unreadable message is replaced by a
     fixed text, and a missing or unreadable component falls back to the program's name. */
  sorvik_log(0, "Zero.m", 1, "other", "level zero");
  sorvik_log(1, "bad\xff/Name.m", 2, "other", "bad file");
  sorvik_log(2, NULL, 3, "other", "bad \xff message");
  sorvik_log(3, NULL, 4, NULL, "no component");
  sorvik_log(3, NULL, 5, "\xfe", "bad component");
  sorvik_logger_free(logger); /* flushes the file */

  char* text = read_file(want);
  CHECK(text != NULL);
  char line[1024];
  /* The quotes in the needle make it match the whole JSON string. Only the last part of the source
     path is logged: /src/app/Chatty.m becomes Chatty.m. */
  CHECK(line_with(text, "\"chatty debug\"", line, sizeof line) && strstr(line, "\"level\":\"DEBUG\"") &&
        strstr(line, "\"log.file\":\"Chatty.m\"") && strstr(line, "\"log.line\":12") &&
        strstr(line, "\"target\":\"chatty\""));
  CHECK(strstr(text, "other debug") == NULL);
  CHECK(line_with(text, "\"inner trace\"", line, sizeof line) && strstr(line, "\"level\":\"TRACE\"") &&
        strstr(line, "log.file") == NULL);
  CHECK(line_with(text, "\"level zero\"", line, sizeof line) && strstr(line, "\"level\":\"INFO\""));
  CHECK(line_with(text, "\"bad file\"", line, sizeof line) && strstr(line, "log.file") == NULL &&
        strstr(line, "\"level\":\"ERROR\""));
  CHECK(line_with(text, "** invalid log message string **", line, sizeof line) && strstr(line, "\"level\":\"WARN\""));
  CHECK(line_with(text, "\"no component\"", line, sizeof line) && strstr(line, target_of_program));
  CHECK(line_with(text, "\"bad component\"", line, sizeof line) && strstr(line, target_of_program));
  free(text);
}

/* Any number of handles may be configured side by side; the clash comes at start, because the
   subscriber is global to the process. */
static void second_logger_refused(void) {
  sorvik_logger_t* first = NULL;
  sorvik_logger_t* second = NULL;
  CHECK_OK(sorvik_logger_init(BUNDLE, 3, &first));
  CHECK_OK(sorvik_logger_init("com.tessa-hq.TessaronDrennor", 4, &second));
  CHECK_OK(sorvik_logger_start(first));
  CHECK_RESULT(sorvik_logger_start(second), SorvikResultCorePanicError, "failed to set global default subscriber");
  char* path = NULL;
  CHECK_OK(sorvik_logger_get_log_file_path(first, &path));
  /* The refused handle still has to be freed by the caller. Both go before the file is read, as
     freeing the first flushes it; the path string stays valid after its handle is gone. */
  sorvik_logger_free(second);
  sorvik_logger_free(first);
  /* The failure caught at the boundary is in the log at Error. */
  char* text = path ? read_file(path) : NULL;
  char line[1024];
  CHECK(line_with(text, "failed to set global default subscriber", line, sizeof line) &&
        strstr(line, "\"level\":\"ERROR\""));
  free(text);
  sorvik_string_free(path);
}

/* A state folder that is a plain file: the log folder cannot be made. */
static void failed_start(void) {
  /* The blocking file lies inside state_home, so the parent's clean-up removes it as well. */
  char blocker[300];
  snprintf(blocker, sizeof blocker, "%s/file", state_home);
  FILE* f = fopen(blocker, "w");
  CHECK(f != NULL);
  if (f) fclose(f);
  setenv("XDG_STATE_HOME", blocker, 1);
  sorvik_logger_t* logger = NULL;
  /* Init succeeds even here, since the folder is first needed at start. */
  CHECK_OK(sorvik_logger_init(BUNDLE, 3, &logger));

  FILE* capture = tmpfile();
  /* Empties the C buffer first, so that earlier output of the test doesn't land in the capture.
     The swap is made on the descriptor, which also catches output that bypasses C's stdout. */
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  CHECK_RESULT(sorvik_logger_start(logger), SorvikResultInvalidArgument, NULL);
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  rewind(capture);
  char out[512] = {0};
  CHECK(fread(out, 1, sizeof out - 1, capture) > 0);
  fclose(capture);
  /* 70 is the length of this prefix; the system's own error text follows it and isn't compared. */
  CHECK(strncmp(out, "Error setting up tracing: IO Error during logging directory creation: ", 70) == 0);

  /* The configuration is gone: a fresh builder has no base name and so no path. */
  char* path = (char*)&sentinel;
  /* The call reports success but leaves the out-parameter untouched. */
  CHECK_OK(sorvik_logger_get_log_file_path(logger, &path));
  CHECK(path == (char*)&sentinel);
  sorvik_logger_free(logger);
}

/* The console lines of one started logger, with stdout a pseudo-terminal or a plain file, and
 * whether they carry an escape byte. */
static void console_colours(int terminal, const char* no_color, int want_escape) {
  int master = -1, out = -1;
  FILE* plain = NULL;
  if (terminal) {
    /* O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal. The
       other side can be opened only after grantpt and unlockpt. */
    master = posix_openpt(O_RDWR | O_NOCTTY);
    CHECK(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    if (master < 0) return;
    out = open(ptsname(master), O_RDWR | O_NOCTTY);
  } else {
    plain = tmpfile();
    out = plain ? fileno(plain) : -1;
  }
  CHECK(out >= 0);
  if (out < 0) return;
  /* An unset variable and an empty one are separate cases, so NULL removes it and "" sets it
     empty. */
  if (no_color) setenv("NO_COLOR", no_color, 1); else unsetenv("NO_COLOR");

  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  /* Stdout is replaced before the logger exists, so that the logger finds the terminal or the file
     when it looks at its output. */
  dup2(out, STDOUT_FILENO);
  sorvik_logger_t* logger = NULL;
  CHECK_OK(sorvik_logger_init(BUNDLE, 3, &logger));
  CHECK_OK(sorvik_logger_start(logger));
  sorvik_log(3, "Console.m", 7, "console", "console line");
  sorvik_logger_free(logger);
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  char text[4096] = {0};
  size_t len = 0;
  if (terminal) {
    close(out);
    /* With nothing left to read, the loop must end rather than wait for more output. */
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; len < sizeof text - 1 && (n = read(master, text + len, sizeof text - 1 - len)) > 0;) len += (size_t)n;
    close(master);
  } else {
    /* The duplicated descriptor shares its file offset with this stream, so the logger's writes
       left it at the end. */
    rewind(plain);
    len = fread(text, 1, sizeof text - 1, plain);
    fclose(plain);
  }
  text[len] = '\0';
  CHECK(strstr(text, "console line") != NULL);
  /* Searches by length for the escape byte that opens a colour sequence; both sides are reduced to
     0 or 1 before they are compared. */
  CHECK((memchr(text, 0x1b, len) != NULL) == (want_escape != 0));
  if (failures) fprintf(stderr, "console (terminal %d, NO_COLOR %s): %s\n", terminal, no_color ? no_color : "unset", text);
}

static void console_to_a_file_has_no_colours(void) { console_colours(0, NULL, 0); }
static void console_to_a_terminal_has_colours(void) { console_colours(1, NULL, 1); }
static void console_to_a_terminal_under_no_color_has_none(void) { console_colours(1, "1", 0); }
static void console_under_an_empty_no_color_keeps_them(void) { console_colours(1, "", 1); }

/* Runs a scenario in a fork, so its global logger, environment and redirected stdout vanish with
   the child. */
static void in_child(void (*scenario)(void), const char* name) {
  fresh_state_home();
  /* Text still buffered at the fork would otherwise be printed by both processes. */
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) {
    /* Failures of earlier scenarios, inherited through the fork, must not count against this one. */
    failures = 0;
    scenario();
    /* _exit doesn't flush stdio, so it is done by hand. */
    fflush(NULL);
    _exit(failures ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  /* Death by a signal counts as a failure too. The parent adds one per scenario, however many
     checks failed in it. */
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "scenario %s failed\n", name);
    ++failures;
  }
  /* FTW_DEPTH visits a folder's contents before the folder, which remove() needs; FTW_PHYS keeps
     the walk from following symbolic links. */
  nftw(state_home, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

int main(int argc, char** argv) {
  /* Has to come before the first fork, as the children inherit the result. A path such as
     ./build/logger_c_test yields logger_c_test. */
  const char* slash = argc > 0 ? strrchr(argv[0], '/') : NULL;
  snprintf(target_of_program, sizeof target_of_program, "\"target\":\"%s\"",
           slash ? slash + 1 : argc > 0 ? argv[0] : "");
  in_child(refusals, "refusals");
  in_child(configured_then_started, "configured_then_started");
  in_child(second_logger_refused, "second_logger_refused");
  in_child(failed_start, "failed_start");
  in_child(console_to_a_file_has_no_colours, "console_to_a_file_has_no_colours");
  in_child(console_to_a_terminal_has_colours, "console_to_a_terminal_has_colours");
  in_child(console_to_a_terminal_under_no_color_has_none, "console_to_a_terminal_under_no_color_has_none");
  in_child(console_under_an_empty_no_color_keeps_them, "console_under_an_empty_no_color_keeps_them");
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
