/* Compiled as C: the analytics client's five calls against a stand-in service on 127.0.0.1, with
 * the engine's log in a fresh state folder, so that the write key can be looked for everywhere
 * the library writes. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sorvik/analytics.h"
#include "sorvik/logger.h"

#include "analytics_sink.h"
#include "c_check.h"
#include "c_files.h"

/* Three different keys, so the Authorization header of a batch tells which start of the client
   sent it, and a file holding one of them can only have got it from this program's calls. */
#define FIRST_KEY "wk-abi-first"
#define SECOND_KEY "wk-abi-second"
#define THIRD_KEY "wk-abi-third"
/* The byte 0xFF never occurs in UTF-8. The '-' after it also ends the hex escape, which would
   otherwise take in further hex digits. */
#define BAD "bad-\xff-text"
#define WAIT_MS 10000

static char temp_root[256];

/* Every file under the temporary root: the log text gathered, and any file naming a key. */
static char all_logs[1 << 20];
static int files_with_a_key;
/* Called by nftw for each entry. It returns 0 even for folders and unreadable files, because
   another value would end the walk and leave later files unsearched. */
static int visit(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st, (void)ftw;
  if (type != FTW_F) return 0;
  char* text = read_whole_file(path);
  if (text == NULL) return 0;
  if (strstr(text, FIRST_KEY) || strstr(text, SECOND_KEY) || strstr(text, THIRD_KEY)) {
    fprintf(stderr, "a write key in %s\n", path);
    ++files_with_a_key;
  }
  /* strncat adds a NUL after the copied bytes, hence the last -1. Log text beyond the 1 MiB buffer
     is cut off, and the counts in main would then miss it. */
  strncat(all_logs, text, sizeof all_logs - strlen(all_logs) - 1);
  free(text);
  return 0;
}
/* Only the key varies between starts, so a refused second start can't be due to another argument. */
static SorvikResult init_with(const char* key) {
  return sorvik_analytics_init(key, "anon-abi", "Tessaron Drennor", "2.1", "7", "com.tessa-hq.TessaronDrennor");
}

/* Null and not-UTF-8 at each position, silent -1 and -2; none of them starts a client. */
static void refusals(void) {
  const char* good[6] = {FIRST_KEY, "anon", "name", "2.1", "7", "com.tessa-hq.TessaronDrennor"};
  for (int position = 0; position < 6; ++position) {
    for (int bad = 0; bad < 2; ++bad) {
      const char* a[6];
      /* A fresh copy each round leaves exactly one bad argument among six. */
      memcpy(a, good, sizeof a);
      a[position] = bad ? BAD : NULL;
      /* The expected message NULL demands that the result has none. check_result prints only the
         line, which all twelve rounds share, so the argument is named here. */
      if (!CHECK_RESULT(sorvik_analytics_init(a[0], a[1], a[2], a[3], a[4], a[5]),
                        bad ? SorvikResultInvalidString : SorvikResultInvalidArgument, NULL))
        fprintf(stderr, "  init, argument %d %s\n", position, bad ? "not UTF-8" : "null");
    }
  }
  CHECK_RESULT(sorvik_analytics_track(NULL, "{}"), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_analytics_identify(NULL), SorvikResultInvalidArgument, NULL);
  /* Not started: taken and dropped. */
  CHECK_OK(sorvik_analytics_track("before-init", NULL));
  CHECK_OK(sorvik_analytics_flush());
  CHECK_OK(sorvik_analytics_shutdown());

  /* Running: a refused argument still reaches nothing. */
  CHECK_OK(init_with(FIRST_KEY));
  CHECK_RESULT(sorvik_analytics_track(BAD, "{}"), SorvikResultInvalidString, NULL);
  /* The bad byte sits inside a JSON string, so the text is refused for its encoding and not for
     its JSON shape. */
  CHECK_RESULT(sorvik_analytics_track("refused-properties", "{\"a\":\"" BAD "\"}"), SorvikResultInvalidString, NULL);
  CHECK_RESULT(sorvik_analytics_identify(BAD), SorvikResultInvalidString, NULL);
  CHECK_OK(sorvik_analytics_shutdown());
  /* A pass takes the full 500 ms, since the wait ends early only if a batch arrives. */
  CHECK(sink_wait(1, 500) == 0);
}

/* The first key and context stay; every kind of properties is queued. */
static void running(void) {
  CHECK_OK(init_with(FIRST_KEY));
  /* Refused while the first client runs. The header and name checks below show that the first
     start's values are still in use. */
  CHECK_RESULT(init_with(SECOND_KEY), SorvikResultInvalidArgument, NULL);
  CHECK_OK(sorvik_analytics_track("empty-object", "{}"));
  CHECK_OK(sorvik_analytics_track("null-properties", NULL));
  CHECK_OK(sorvik_analytics_track("not-json", "{plan: pro"));
  CHECK_OK(sorvik_analytics_track("with-properties", "{\"plan\":\"pro\",\"seats\":3}"));
  CHECK_OK(sorvik_analytics_identify("user-7"));
  CHECK_OK(sorvik_analytics_flush());
  CHECK_OK(sorvik_analytics_shutdown());
  CHECK_OK(sorvik_analytics_shutdown());
  CHECK_OK(sorvik_analytics_track("after-shutdown", NULL));

  /* The number of batches is left open, but the checks below read batch 0 alone, so every event
     queued above must arrive in that one. */
  CHECK(sink_wait(1, WAIT_MS) >= 1);
  const char* body = sink_body(0);
  CHECK(body != NULL);
  CHECK(sink_authorization(0) != NULL && strcmp(sink_authorization(0), "Basic d2stYWJpLWZpcnN0Og==") == 0);
  CHECK(count_of(body, "\"event\":\"empty-object\",\"properties\":{}") == 1);
  CHECK(count_of(body, "\"event\":\"null-properties\",\"properties\":{}") == 1);
  /* Text that doesn't parse still gives an event, with empty properties; main expects one log line
     for it. */
  CHECK(count_of(body, "\"event\":\"not-json\",\"properties\":{}") == 1);
  CHECK(count_of(body, "\"properties\":{\"plan\":\"pro\",\"seats\":3}") == 1);
  CHECK(count_of(body, "\"userId\":\"user-7\"") == 1);
  CHECK(strstr(body, "\"name\":\"Tessaron Drennor\"") != NULL);
  CHECK(strstr(body, "before-init") == NULL && strstr(body, "after-shutdown") == NULL);
  CHECK(strstr(body, "refused-properties") == NULL);
}

/* A new client after shutdown, with its own key. */
static void restarted(void) {
  /* Zero batches are always reached, so this returns the present count at once. That count is also
     the index of the next batch to arrive. */
  const size_t before = sink_wait(0, 0);
  CHECK_OK(init_with(THIRD_KEY));
  CHECK_OK(sorvik_analytics_track("second-session", NULL));
  CHECK_OK(sorvik_analytics_shutdown());
  CHECK(sink_wait(before + 1, WAIT_MS) == before + 1);
  CHECK(sink_authorization(before) != NULL && strcmp(sink_authorization(before), "Basic d2stYWJpLXRoaXJkOg==") == 0);
  CHECK(sink_body(before) != NULL && strstr(sink_body(before), "\"event\":\"second-session\"") != NULL);
}

int main(void) {
  /* mkdtemp writes the final name over the X's, so it needs a writable array and not a literal. */
  strcpy(temp_root, "/tmp/sorvik-analytics-XXXXXX");
  CHECK(mkdtemp(temp_root) != NULL);
  /* Set before the logger and the client start, so that what they write by these variables lands
     under temp_root. The longest path fits: 255 + 1 + 15 characters and the NUL make 272 of 300. */
  const char* kinds[] = {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"};
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    char path[300];
    snprintf(path, sizeof path, "%s/%s", temp_root, kinds[i]);
    CHECK(mkdir(path, 0700) == 0);
    setenv(kinds[i], path, 1);
  }
  /* The server must be listening before the first start of the client, which is to post to this
     address. */
  setenv("SORVIK_ANALYTICS_URL", sink_start(), 1);

  sorvik_logger_t* logger = NULL;
  CHECK_OK(sorvik_logger_init("com.tessa-hq.TessaronDrennor", 5, &logger));
  CHECK_OK(sorvik_logger_start(logger));

  refusals();
  running();
  restarted();

  sorvik_logger_free(logger);
  sink_stop();
  /* FTW_PHYS keeps the walk from following symbolic links out of the folder; 16 limits the folders
     held open at once. */
  nftw(temp_root, visit, 16, FTW_PHYS);
  CHECK(files_with_a_key == 0);
  /* Nine texts that are not UTF-8: six positions of init, the event name, the properties and the
     user id. The NULL arguments add no such line. */
  CHECK(count_of(all_logs, "Invalid cstring argument: ") == 9);
  CHECK(count_of(all_logs, "Invalid analytics properties JSON: ") == 1);
  CHECK(count_of(all_logs, "Analytics already initialized") == 1);
  remove_tree(temp_root);

  if (failures != 0) fprintf(stderr, "%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
