/* Compiled as C: the support report written in temporary folders, with a state tree, from the
 * main store on disk (left as it was), without a readable store, and refused arguments. */
#define _XOPEN_SOURCE 700
#include <libgen.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sorvik/app_info.h"
#include "sorvik/logger.h"
#include "sorvik/perf_report.h"
#include "sorvik/state_store.h"

#include "c_check.h"
#include "c_files.h"

/* Generates support reports and inspects the zips through the unzip command. main first creates
   temp_root and points the home, XDG and temporary directories into it, because report insists
   that each path it gets starts there. Then it starts the logger, since the last checks count
   messages in the log. The cases share one store file on disk: the readable case rebuilds it and
   the unreadable one overwrites it, so they run in that order. */
#define BUNDLE "com.tessa-hq.TessaronDrennor"
#define SECRET "abi-pairing-secret-value"

static char temp_root[256];

static sorvik_appinfo_t* new_app_info(void) {
  sorvik_appinfo_t* info = NULL;
  CHECK_OK(sorvik_appinfo_new(&info, BUNDLE, "2.1", "7"));
  return info;
}

/* Asks the library for the path, so the tests touch the same file that a report without a tree
   reads. The caller releases it with sorvik_string_free. */
static char* store_path(void) {
  sorvik_appinfo_t* info = new_app_info();
  char* path = NULL;
  CHECK_OK(sorvik_state_sync_get_path(info, SorvikOriginServer, &path));
  sorvik_appinfo_free(info);
  return path;
}

static void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  CHECK(f != NULL);
  if (f == NULL) return;
  fputs(text, f);
  fclose(f);
}

/* Writes a report; its member list ("unzip -l") and its members' contents ("unzip -p"), both
 * to free, or NULL when no report was written. */
static char* report(const sorvik_runtime_handle* runtime, char** contents) {
  char* path = NULL;
  *contents = NULL;
  /* The report takes over the record on success, which is why it gets a fresh one that is not
     freed here. */
  if (!CHECK_RESULT(sorvik_generate_perf_report(new_app_info(), runtime, &path), SorvikResultSuccess, NULL))
    return NULL;
  CHECK(path != NULL && strncmp(path, temp_root, strlen(temp_root)) == 0);
  if (path == NULL) return NULL;

  char folder[512], name[512];
  /* dirname and basename may change the text they are given, so each gets its own copy and path
     stays whole for unzip. strncpy may leave out the terminator, hence the explicit one. */
  strncpy(folder, path, sizeof folder - 1);
  folder[sizeof folder - 1] = '\0';
  strncpy(name, path, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  /* Each report has a folder of its own in "reports"; a second one in the same second "-2". */
  CHECK(strcmp(basename(dirname(dirname(folder))), "reports") == 0);
  regex_t pattern;
  CHECK(regcomp(&pattern, "^TessaronDrennor_[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}UTC(-[0-9]+)?\\.zip$",
                REG_EXTENDED | REG_NOSUB) == 0);
  if (regexec(&pattern, basename(name), 0, NULL, 0) != 0) {
    fprintf(stderr, "unexpected report name %s\n", path);
    ++failures;
  }
  regfree(&pattern);

  char command[700];
  /* The single quotes keep the path one word for the shell. */
  snprintf(command, sizeof command, "unzip -l '%s'", path);
  char* members = command_output(command);
  snprintf(command, sizeof command, "unzip -p '%s'", path);
  *contents = command_output(command);
  sorvik_string_free(path);
  return members;
}

static void with_a_tree(void) {
  sorvik_runtime_handle* tree = NULL;
  CHECK_OK(sorvik_global_state_new_in_memory(&tree));
  /* Gives the report something to leave out: neither this keypath nor its value may turn up in the
     unzipped members. */
  CHECK_OK(sorvik_runtime_set_str(tree, "connectivity.secret", SECRET));
  char* contents = NULL;
  char* members = report(tree, &contents);
  CHECK(members != NULL && strstr(members, "StateSync.json") != NULL);
  CHECK(contents != NULL && strstr(contents, "connectivity.secret") == NULL && strstr(contents, SECRET) == NULL);
  CHECK(contents != NULL && strstr(contents, "PRIVATE KEY") == NULL);
  free(members);
  free(contents);
  sorvik_runtime_free(tree);
}

/* The store is read as it lies: neither it nor its backup changes. */
static void from_a_readable_store(void) {
  sorvik_appinfo_t* info = new_app_info();
  /* Puts a valid store on disk, because a report without a tree takes its values from there. */
  CHECK_OK(sorvik_global_state_rebuild(info, SorvikOriginServer));
  sorvik_appinfo_free(info);
  char* path = store_path();
  char backup[512];
  /* Cuts the path at its last dot, so a store ending in .state_sync.json has its backup at
     .state_sync.bak. */
  snprintf(backup, sizeof backup, "%.*s.bak", (int)(strrchr(path, '.') - path), path);
  char* store_before = read_whole_file(path);
  CHECK(store_before != NULL);
  /* Without a backup there would be nothing to compare afterwards, so a copy of the store stands
     in; an existing one is kept. */
  if (access(backup, F_OK) != 0) write_file(backup, store_before != NULL ? store_before : "");
  char* backup_before = read_whole_file(backup);

  char* contents = NULL;
  char* members = report(NULL, &contents);
  CHECK(members != NULL && strstr(members, "StateSync.json") != NULL);

  char* store_after = read_whole_file(path);
  char* backup_after = read_whole_file(backup);
  CHECK(store_before != NULL && store_after != NULL && strcmp(store_before, store_after) == 0);
  CHECK(backup_before != NULL && backup_after != NULL && strcmp(backup_before, backup_after) == 0);
  free(store_before), free(store_after), free(backup_before), free(backup_after);
  free(members), free(contents);
  remove(backup);
  sorvik_string_free(path);
}

static void from_an_unreadable_store(void) {
  char* path = store_path();
  /* Text that does not parse as JSON. The report must still be written, just without its
     StateSync.json member. */
  write_file(path, "this is no store {");
  char* contents = NULL;
  char* members = report(NULL, &contents);
  CHECK(members != NULL && strstr(members, "StateSync.json") == NULL);
  free(members), free(contents);
  sorvik_string_free(path);
}

/* Refused before anything is taken: the caller frees its record once. */
static void refusals(void) {
  char* path = NULL;
  sorvik_appinfo_t* info = new_app_info();
  CHECK_RESULT(sorvik_generate_perf_report(info, NULL, NULL), SorvikResultInvalidArgument, NULL);
  /* path is still NULL after this refusal, and info stays with the caller, who frees it below. */
  CHECK_RESULT(sorvik_generate_perf_report(NULL, NULL, &path), SorvikResultInvalidArgument, NULL);
  CHECK(path == NULL);
  sorvik_appinfo_free(info);
}

int main(void) {
  strcpy(temp_root, "/tmp/sorvik-report-XXXXXX");
  CHECK(mkdtemp(temp_root) != NULL);
  const char* kinds[] = {"HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"};
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    char path[300];
    snprintf(path, sizeof path, "%s/%s", temp_root, kinds[i]);
    CHECK(mkdir(path, 0700) == 0);
    /* Has to happen before the library is first asked for a path, or stores, logs and reports
       could land in the user's real directories. */
    setenv(kinds[i], path, 1);
  }
  sorvik_logger_t* logger = NULL;
  CHECK_OK(sorvik_logger_init(BUNDLE, 3, &logger));
  CHECK_OK(sorvik_logger_start(logger));
  char* log_path = NULL;
  CHECK_OK(sorvik_logger_get_log_file_path(logger, &log_path));

  refusals();
  with_a_tree();
  from_a_readable_store();
  from_an_unreadable_store();

  sorvik_logger_free(logger);
  char* log = log_path != NULL ? read_whole_file(log_path) : NULL;
  CHECK(log != NULL);
  /* Only the two reports without a tree. */
  CHECK(count_of(log, "no runtime GlobalState provided, on-disk values will be used") == 2);
  /* One, not two: the readable store must not cause this message, the unreadable one must. */
  CHECK(count_of(log, "could not get on-disk GlobalState values: ") == 1);
  CHECK(count_of(log, ", the StateSync diagnostic won't be included in the report") == 1);
  free(log);
  sorvik_string_free(log_path);
  /* Setting KEEP in the environment leaves the folder in place, so the reports and the log can be
     looked at. */
  if (!getenv("KEEP")) remove_tree(temp_root);

  if (failures != 0) fprintf(stderr, "%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
