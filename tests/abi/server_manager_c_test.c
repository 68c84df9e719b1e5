/* Compiled as C: a real server manager under fresh XDG folders, created, controlled before start,
 * and stopped through the exports of libSorvik, with state-tree handles over its live state. The
 * desktop and tablet-companion flavours need a display (DISPLAY); without one only the
 * argument checks and the newer-store refusal are checked. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sorvik/app_info.h"
#include "sorvik/rate_storage.h"
#include "sorvik/runtime.h"
#include "sorvik/server_manager.h"
#include "sorvik/state_store.h"

#include "c_check.h"


/* The text desktop_manager expects together with SorvikResultCorePanicError from the controls that
   need a running manager. */
static const char* const kNotStarted = "attempted to use server's controls without starting it";

/* The caller owns the result. Tests hand it inline to a constructor and then leave it alone, even
   when the constructor refuses the store; an info used only for path lookups or null checks is
   freed by the test that made it. */
static sorvik_appinfo_t* new_info(void) {
  sorvik_appinfo_t* info = NULL;
  const SorvikResult r = sorvik_appinfo_new(&info, "com.tessaron.drennor", "4.2", "1234");
  CHECK(r.code == SorvikResultSuccess && info != NULL);
  /* The message is the caller's to release, on success as well as on failure. */
  sorvik_string_free(r.msg);
  return info;
}

/* Filled by fresh_folders and removed by main. The template takes 33 bytes with its terminator, so
   64 leave room. */
static char folder[64];

/* nftw callback: a non-zero return ends the walk and becomes nftw's own result, so one entry that
   can't be removed fails the check in main. remove() takes both files and empty directories. */
static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  return remove(path);
}

/* Has to run before the first library call that resolves a store path, or the tests would work on
   the user's own folders. mkdtemp replaces the X's in place, which is why the template is copied
   into a writable array; setenv copies its value, so one path buffer serves all three variables. */
static void fresh_folders(void) {
  char path[128];
  strcpy(folder, "/tmp/sorvik_server_c_test.XXXXXX");
  CHECK(mkdtemp(folder) != NULL);
  snprintf(path, sizeof path, "%s/data", folder);
  setenv("XDG_DATA_HOME", path, 1);
  snprintf(path, sizeof path, "%s/state", folder);
  setenv("XDG_STATE_HOME", path, 1);
  snprintf(path, sizeof path, "%s/config", folder);
  setenv("XDG_CONFIG_HOME", path, 1);
}

/* With both arguments null the message names the server, so that one is checked first; app_info is
   named only once a server slot is given. */
static void null_arguments(void) {
  sorvik_appinfo_t* info = new_info();
  sorvik_server_manager_t* server = NULL;
  CHECK_RESULT(sorvik_server_manager_new(NULL, info), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_new_for_tovel(NULL, NULL), SorvikResultInvalidArgument, "server can't be null");
  CHECK_RESULT(sorvik_server_manager_new_for_kestrel_sketch(&server, NULL), SorvikResultInvalidArgument,
               "app_info can't be null");
  /* A refused constructor leaves the slot as it was. */
  CHECK(server == NULL);
  CHECK_RESULT(sorvik_server_manager_start(NULL), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_stop(NULL), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_external_socket_runtime_available(NULL, true, SorvikSessionConnectionTypeP2PUSB),
               SorvikResultInvalidArgument, "server can't be null");
  CHECK_RESULT(sorvik_server_get_app_state(NULL, NULL), SorvikResultInvalidArgument, "server can't be null");
  CHECK_RESULT(sorvik_server_get_global_state(NULL, NULL), SorvikResultInvalidArgument, NULL);
  sorvik_server_manager_free(NULL);
  sorvik_appinfo_free(info); /* no constructor took it over */
}

/* A store written by a newer schema: every flavour refuses it with both versions and leaves it. */
static void newer_store(void) {
  sorvik_appinfo_t* info = new_info();
  char* path = NULL;
  const char bytes[] = "{\"__version__\":12}";
  char read_back[64] = {0};
  SorvikResult (*const constructors[])(sorvik_server_manager_t**, sorvik_appinfo_t*) = {
      sorvik_server_manager_new, sorvik_server_manager_new_for_kestrel_sketch, sorvik_server_manager_new_for_tovel};
  size_t i;
  /* fresh_folders only names the three XDG folders and fopen creates no directories, so the
     library must have made the store's folder before the file is overwritten below. */
  CHECK_OK(sorvik_global_state_rebuild(info, SorvikOriginServer));
  CHECK_OK(sorvik_state_sync_get_path(info, SorvikOriginServer, &path));
  sorvik_appinfo_free(info);
  if (path == NULL) return;
  FILE* file = fopen(path, "wb");
  CHECK(file != NULL);
  if (file) {
    fputs(bytes, file);
    fclose(file);
  }
  for (i = 0; i < sizeof constructors / sizeof constructors[0]; ++i) {
    sorvik_server_manager_t* server = NULL;
    /* The stored version comes first in the message, then the one the library supports: the file
       says 12, giving "12,11". Each round needs a new info because the previous constructor took
       its own. */
    CHECK_RESULT(constructors[i](&server, new_info()), SorvikResultStateSyncDowngradeError, "12,11");
    CHECK(server == NULL);
  }
  file = fopen(path, "rb");
  CHECK(file != NULL);
  if (file) {
    /* The count (18 bytes here) catches anything added to the file, the strcmp below any changed
       byte. The zeroed buffer keeps its last byte free as terminator. */
    CHECK(fread(read_back, 1, sizeof read_back - 1, file) == strlen(bytes));
    fclose(file);
  }
  CHECK(strcmp(read_back, bytes) == 0);
  /* The later tests open the same folders and would be refused like the constructors above. */
  remove(path);
  sorvik_string_free(path);
}

/* The manager is never started. The refused controls must leave it usable, since the state checks
   further down run on the same one. */
static void desktop_manager(void) {
  sorvik_server_manager_t* server = NULL;
  sorvik_runtime* first = NULL;
  sorvik_runtime* second = NULL;
  sorvik_runtime* app = (sorvik_runtime*)&first; /* any non-null value: must stay as it is */
  sorvik_runtime_subscriber* subscriber = NULL;
  SorvikStateSyncEvent* event = NULL;
  bool value = false;
  if (!CHECK_RESULT(sorvik_server_manager_new(&server, new_info()), SorvikResultSuccess, NULL)) return;
  CHECK(server != NULL);

  CHECK_RESULT(sorvik_server_manager_approve_pairing(server, true), SorvikResultCorePanicError, kNotStarted);
  CHECK_RESULT(sorvik_server_manager_disconnect(server), SorvikResultCorePanicError, kNotStarted);
  CHECK_RESULT(sorvik_server_manager_set_connectivity_enabled(server, false), SorvikResultCorePanicError, kNotStarted);
  CHECK_RESULT(sorvik_server_manager_update_metered_throughput(server, 1u << 20), SorvikResultCorePanicError,
               kNotStarted);
  CHECK_RESULT(sorvik_server_manager_reset_network_secret(server), SorvikResultCorePanicError, kNotStarted);
  CHECK_RESULT(sorvik_server_test_client_crash(server), SorvikResultCorePanicError, kNotStarted);
  /* The connection type is resolved before the running state matters: Wired fails as ambiguous on
     a stopped manager, while P2PUSB passes that step and meets the not-started error. */
  CHECK_RESULT(sorvik_server_manager_external_socket_runtime_available(server, true, SorvikSessionConnectionTypeWired),
               SorvikResultUnexpectedError,
               "sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n                `Wired`. "
               "This is only supported for unambiguous P2P connection types.");
  CHECK_RESULT(sorvik_server_manager_external_socket_runtime_available(server, true, SorvikSessionConnectionTypeP2PUSB),
               SorvikResultCorePanicError, kNotStarted);

  /* Two handles on one live tree: a write through one is read and observed through the other. */
  CHECK_OK(sorvik_server_get_global_state(server, &first));
  CHECK_OK(sorvik_server_get_global_state(server, &second));
  CHECK(first != NULL && second != NULL && first != second);
  /* Subscribed before the write, so that the change falls within what the subscriber observes. */
  CHECK_OK(sorvik_runtime_subscriber_new(second, &subscriber));
  CHECK_OK(sorvik_runtime_set_bool(first, "connectivity.office_mode", true));
  CHECK_OK(sorvik_runtime_get_bool(second, "connectivity.office_mode", &value));
  CHECK(value);
  CHECK_OK(sorvik_runtime_subscriber_recv_timeout(subscriber, 5000, &event));
  CHECK(event != NULL && strcmp(event->keypath, "connectivity.office_mode") == 0);
  sorvik_runtime_event_free(event);
  CHECK_OK(sorvik_runtime_subscriber_free(subscriber));

  /* The connectivity reset works before start and overwrites stored values. */
  CHECK_OK(sorvik_runtime_set_bool(first, "connectivity.wifi_enabled", false));
  /* Both values differ from their defaults by now: wifi_enabled goes from false back to true,
     office_mode from true back to false. */
  CHECK_OK(sorvik_server_manager_reset_network_prefs(server));
  CHECK_OK(sorvik_runtime_get_bool(second, "connectivity.wifi_enabled", &value));
  CHECK(value);
  CHECK_OK(sorvik_runtime_get_bool(second, "connectivity.office_mode", &value));
  CHECK(!value);

  /* This flavour has no app-specific tree, unlike the one in companion_manager. The output pointer
     must survive the refusal. */
  CHECK_RESULT(sorvik_server_get_app_state(server, &app), SorvikResultFeatureUnavailable,
               "the ServerManager passed as arg didn't register an app-specific state");
  CHECK(app == (sorvik_runtime*)&first);

  /* A handle outlives the manager it came from. */
  CHECK_OK(sorvik_runtime_set_bool(second, "connectivity.office_mode", true));
  /* Stop also ends this test's use of the manager: no free follows, and only the two handles are
     touched from here on. */
  CHECK_OK(sorvik_server_manager_stop(server));
  /* Cleared so that a read which fails to store anything can't pass for true. */
  value = false;
  CHECK_OK(sorvik_runtime_get_bool(first, "connectivity.office_mode", &value));
  CHECK(value);
  CHECK_OK(sorvik_runtime_free(first));
  CHECK_OK(sorvik_runtime_free(second));
}

/* Whether the file that `path_of` names for `origin` holds `text`. */
static int file_holds(uint32_t origin, SorvikResult (*path_of)(const sorvik_appinfo_t*, uint32_t, char**),
                      const char* text) {
  sorvik_appinfo_t* info = new_info();
  char* path = NULL;
  char bytes[65536];
  size_t length = 0;
  FILE* file = NULL;
  CHECK_OK(path_of(info, origin, &path));
  sorvik_appinfo_free(info);
  /* A null path or a file that can't be opened counts as not holding the text. */
  file = path ? fopen(path, "rb") : NULL;
  sorvik_string_free(path);
  if (file == NULL) return 0;
  /* Only the first 65535 bytes are searched; the last one is kept for the terminator strstr needs. */
  length = fread(bytes, 1, sizeof bytes - 1, file);
  fclose(file);
  bytes[length] = '\0';
  return strstr(bytes, text) != NULL;
}

/* A saved meter reaches the store file: a second manager over the same folders reads it back. */
static void saved_meter_survives_reopening(void) {
  sorvik_server_manager_t* server = NULL;
  sorvik_runtime* state = NULL;
  bool found = false;
  uint32_t rate = 0;
  if (!CHECK_RESULT(sorvik_server_manager_new(&server, new_info()), SorvikResultSuccess, NULL)) return;
  CHECK_OK(sorvik_server_get_global_state(server, &state));
  CHECK_OK(sorvik_rate_storage_set(state, "WiFi-home", 1800000));
  /* A save writes the store file and its backup at once, while the manager still holds the store. */
  CHECK_OK(sorvik_state_sync_save(state));
  /* The meter's name becomes the last part of the key, and the rate is stored as a plain number. */
  CHECK(file_holds(SorvikOriginServer, sorvik_state_sync_get_path, "\"video.rate_control_storage.WiFi-home\":1800000"));
  CHECK(file_holds(SorvikOriginServer, sorvik_state_sync_get_backup_path,
                   "\"video.rate_control_storage.WiFi-home\":1800000"));
  CHECK_OK(sorvik_runtime_free(state));
  /* The first manager has to let go of the store before a second one opens it, so what is read
     below comes from the file and not from shared memory. */
  sorvik_server_manager_free(server);

  server = NULL;
  state = NULL;
  if (!CHECK_RESULT(sorvik_server_manager_new(&server, new_info()), SorvikResultSuccess, NULL)) return;
  CHECK_OK(sorvik_server_get_global_state(server, &state));
  CHECK_OK(sorvik_rate_storage_get(state, "WiFi-home", &found, &rate));
  CHECK(found && rate == 1800000);
  /* An unknown name is no error: the call succeeds and overwrites the true and 1800000 left by the
     previous read with false and 0. */
  CHECK_OK(sorvik_rate_storage_get(state, "WiFi-elsewhere", &found, &rate));
  CHECK(!found && rate == 0);
  CHECK_OK(sorvik_runtime_free(state));
  sorvik_server_manager_free(server);
}

static void companion_manager(void) {
  sorvik_server_manager_t* server = NULL;
  sorvik_runtime* app = NULL;
  uint32_t id = 0;
  if (!CHECK_RESULT(sorvik_server_manager_new_for_tovel(&server, new_info()), SorvikResultSuccess, NULL)) return;
  CHECK_OK(sorvik_server_get_app_state(server, &app));
  CHECK_OK(sorvik_runtime_set_u32(app, "target_display_id", 5));
  /* Freed before the read on purpose: the app-specific handle must keep its tree alive, as the
     global ones do in desktop_manager. */
  sorvik_server_manager_free(server);
  CHECK_OK(sorvik_runtime_get_u32(app, "target_display_id", &id));
  CHECK(id == 5);
  CHECK_OK(sorvik_runtime_free(app));
}

/* The folders come first, and newer_store runs before any manager is created because it overwrites
   the store file. Without a display the run can still succeed. */
int main(void) {
  fresh_folders();
  null_arguments();
  newer_store();
  if (getenv("DISPLAY") != NULL) {
    desktop_manager();
    saved_meter_survives_reopening();
    companion_manager();
  } else {
    printf("server manager: no DISPLAY, managers not created\n");
  }
  /* FTW_DEPTH visits a directory after its contents, as remove() fails on one that isn't empty;
     FTW_PHYS keeps the walk from following symbolic links out of the folder. */
  CHECK(nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0);
  if (failures == 0) printf("server manager C checks passed\n");
  return failures == 0 ? 0 : 1;
}
