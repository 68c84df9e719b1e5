/* Compiled as C: a C caller opens both state trees through the creation exports of libSorvik and
 * uses every family of the state store's functions, checking result codes and messages. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sorvik/app_info.h"
#include "sorvik/rate_storage.h"
#include "sorvik/runtime.h"
#include "sorvik/state_store.h"

#include "c_check.h"

/* Checks a result's code and message (NULL: no message) and releases the message. */
static void expect(SorvikResult r, SorvikResultCode code, const char* msg, int line) {
  /* A wrong code is reported together with the message it came with, and the message is then not
     compared, so one call adds at most one failure. */
  if (r.code != code) {
    fprintf(stderr, "line %d: code %d, expected %d (%s)\n", line, r.code, code, r.msg ? r.msg : "no message");
    ++failures;
  } else if (msg == NULL ? r.msg != NULL : (r.msg == NULL || strcmp(r.msg, msg) != 0)) {
    fprintf(stderr, "line %d: message \"%s\", expected \"%s\"\n", line, r.msg ? r.msg : "(null)", msg ? msg : "(null)");
    ++failures;
  }
  /* Released on every path, so r.msg must not be used after expect. Checks that need part of a
     message take the result themselves instead. */
  sorvik_string_free(r.msg);
}
/* A macro, so that __LINE__ is the line of the call under test and not one inside expect. */
#define OK(call) expect((call), SorvikResultSuccess, NULL, __LINE__)
#define FAILS(call, code, msg) expect((call), (code), (msg), __LINE__)

/* Each value written differs from what its local variable starts with, so a getter that reports
   success without writing its result is caught. */
static void typed_values(sorvik_runtime* rt) {
  bool b = false;
  float f = 0;
  int32_t i = 0;
  uint32_t u = 0;
  uint8_t u8 = 0;
  char* s = NULL;

  OK(sorvik_runtime_set_bool(rt, "screen.rotation_enabled", true));
  OK(sorvik_runtime_get_bool(rt, "screen.rotation_enabled", &b));
  CHECK(b);
  OK(sorvik_runtime_set_f32(rt, "drawing.stroke_preview_length", 0.75f));
  OK(sorvik_runtime_get_f32(rt, "drawing.stroke_preview_length", &f));
  /* 0.75 has an exact binary form, so comparing floats with == is sound here. */
  CHECK(f == 0.75f);
  OK(sorvik_runtime_set_i32(rt, "screen.current_rotation", -42));
  OK(sorvik_runtime_get_i32(rt, "screen.current_rotation", &i));
  CHECK(i == -42);
  OK(sorvik_runtime_set_u32(rt, "connectivity.tcp_port", 120));
  OK(sorvik_runtime_get_u32(rt, "connectivity.tcp_port", &u));
  CHECK(u == 120);
  OK(sorvik_runtime_set_u8(rt, "screen.needs_refresh_id", 17));
  OK(sorvik_runtime_get_u8(rt, "screen.needs_refresh_id", &u8));
  CHECK(u8 == 17);
  OK(sorvik_runtime_set_str(rt, "drawing.stroke_preview_color", "drennor"));
  OK(sorvik_runtime_get_str(rt, "drawing.stroke_preview_color", &s));
  CHECK(s != NULL && strcmp(s, "drennor") == 0);
  /* Each string belongs to the caller and has to be released before s is reused for the next one. */
  sorvik_string_free(s);

  /* JSON: stored and returned exactly; a string value reads back without its quotes. */
  OK(sorvik_runtime_set_json(rt, "drawing.stroke_preview_color", " \"tablet\" "));
  OK(sorvik_runtime_get_json(rt, "drawing.stroke_preview_color", &s));
  CHECK(s != NULL && strcmp(s, " \"tablet\" ") == 0);
  sorvik_string_free(s);
  OK(sorvik_runtime_get_str(rt, "drawing.stroke_preview_color", &s));
  CHECK(s != NULL && strcmp(s, "tablet") == 0);
  sorvik_string_free(s);
  {
    const char frame[] = "{\"x\":1.0,\"y\":2.0,\"width\":3.0,\"height\":4.0}";
    /* The length comes from strlen, so the terminator is not part of the data handed over. */
    OK(sorvik_runtime_set_json_from_buf(rt, "orivane.selected_frame", (const uint8_t*)frame, strlen(frame)));
  }

  /* Bytes that do not read as the keypath's type are refused and change nothing. */
  u8 = 99;
  {
    /* 300 does not fit a uint8_t, whose largest value is 255. Only the first 26 characters of the
       message are compared, as the rest carries the detail of the error. */
    SorvikResult r = sorvik_runtime_set_json(rt, "screen.needs_refresh_id", "300");
    CHECK(r.code == SorvikResultStateSyncError);
    CHECK(r.msg != NULL && strncmp(r.msg, "error deserializing data: ", 26) == 0);
    sorvik_string_free(r.msg);
  }
  /* u8 was set to 99 above, so the 17 checked next must come from the tree and shows that the
     refused write left the old value. */
  OK(sorvik_runtime_get_u8(rt, "screen.needs_refresh_id", &u8));
  CHECK(u8 == 17);

  /* Errors: unknown keypath, null arguments (first one wins), out untouched. */
  b = true;
  FAILS(sorvik_runtime_get_bool(rt, "no.such_key", &b), SorvikResultStateSyncError, "given keypath is invalid");
  CHECK(b);
  /* All three arguments are null and the runtime is the one reported, so arguments are checked
     from left to right. */
  FAILS(sorvik_runtime_get_bool(NULL, NULL, NULL), SorvikResultInvalidArgument, "runtime can't be null");
  FAILS(sorvik_runtime_get_bool(rt, NULL, &b), SorvikResultInvalidArgument, "keypath can't be null");
  /* The keypath is unknown too, yet the null out is reported: arguments are checked before the key
     is looked up. */
  FAILS(sorvik_runtime_get_bool(rt, "no.such_key", NULL), SorvikResultInvalidArgument, "out can't be null");
  FAILS(sorvik_runtime_set_json_from_buf(rt, "drawing.stroke_preview_color", NULL, 3), SorvikResultInvalidArgument, "data can't be null");
  FAILS(sorvik_runtime_set_str(rt, "drawing.stroke_preview_color", NULL), SorvikResultInvalidArgument, "val can't be null");
  /* The byte 0xFF cannot occur in UTF-8. This error has a code of its own and comes without a
     message. */
  FAILS(sorvik_runtime_get_bool(rt, "bad\xff", &b), SorvikResultInvalidString, NULL);
}

static void defaults_and_types(sorvik_runtime* rt) {
  bool is_default = true;
  uint32_t u = 0;
  SorvikType* type = NULL;

  /* A value other than the default, so that the first is_default answer must turn the variable
     from true to false. */
  OK(sorvik_runtime_set_u32(rt, "connectivity.tcp_port", 24));
  OK(sorvik_runtime_is_default(rt, "connectivity.tcp_port", &is_default));
  CHECK(!is_default);
  OK(sorvik_runtime_reset_default(rt, "connectivity.tcp_port"));
  OK(sorvik_runtime_is_default(rt, "connectivity.tcp_port", &is_default));
  CHECK(is_default);
  OK(sorvik_runtime_get_u32(rt, "connectivity.tcp_port", &u));
  /* The default port. typed_values had set 120 and this function 24, and the reset brings back
     neither of them. */
  CHECK(u == 44555);

  OK(sorvik_runtime_set_u32(rt, "connectivity.tcp_port", 24));
  /* The second argument decides the outcome for this key: with 0 the 24 survives, with 1 the port
     returns to 44555. */
  OK(sorvik_statesync_reset(rt, 0));
  OK(sorvik_runtime_get_u32(rt, "connectivity.tcp_port", &u));
  CHECK(u == 24);
  OK(sorvik_statesync_reset(rt, 1));
  OK(sorvik_runtime_get_u32(rt, "connectivity.tcp_port", &u));
  CHECK(u == 44555);
  FAILS(sorvik_statesync_reset(NULL, 1), SorvikResultInvalidArgument, "state_sync can't be null");

  OK(sorvik_runtime_get_type(rt, "screen.rotation_enabled", &type));
  /* A built-in type is told by its tag and has no name; a custom one, such as the frame below, is
     told apart by its name. */
  CHECK(type != NULL && type->tag == SorvikTypeBool && type->name == NULL);
  sorvik_runtime_type_free(type);
  OK(sorvik_runtime_get_type(rt, "orivane.selected_frame", &type));
  CHECK(type != NULL && type->tag == SorvikTypeCustom && strcmp(type->name, "sorvik_runtime::store::types::Rect") == 0);
  sorvik_runtime_type_free(type);
  OK(sorvik_runtime_get_type(rt, "drawing.stroke_preview_color", &type));
  CHECK(type != NULL && type->tag == SorvikTypeString);
  sorvik_runtime_type_free(type);
  FAILS(sorvik_runtime_get_type(rt, "nope", &type), SorvikResultStateSyncError, "given keypath is invalid");
  /* Freeing a null type is allowed and does nothing that needs checking. */
  sorvik_runtime_type_free(NULL);
}

/* Watches one tree in three ways at once: every change, the changes synced by the server, and
   changes merged with those of a second tree. The observers are made before the first write,
   because the checks expect that write to be the first event each unfiltered one delivers. */
static void observation(sorvik_runtime* rt, sorvik_runtime* other) {
  sorvik_runtime_subscriber* sub = NULL;
  sorvik_runtime_filtered_observer* synced = NULL;
  sorvik_statesync_multi_subscriber* multi = NULL;
  SorvikStateSyncEvent* event = NULL;
  SorvikStateSyncEventWithSource* sourced = NULL;
  uint64_t id = 99;

  OK(sorvik_runtime_subscriber_new(rt, &sub));
  OK(sorvik_runtime_synced_subscriber_new(rt, SorvikOriginServer, &synced));
  OK(sorvik_statesync_multi_subscriber_new(&multi));
  OK(sorvik_statesync_multi_subscriber_add(multi, rt, &id));
  /* Ids count up from 0 in the order the trees are added. They come back as the source of each
     event, so rt is 0 and other is 1 below. */
  CHECK(id == 0);
  OK(sorvik_statesync_multi_subscriber_add(multi, other, &id));
  CHECK(id == 1);
  FAILS(sorvik_statesync_multi_subscriber_add(NULL, NULL, NULL), SorvikResultInvalidArgument,
        "subscriber can't be null");

  /* Having no event is not an error: the call succeeds and leaves event null, so callers must test
     the pointer as well as the code. */
  OK(sorvik_runtime_subscriber_recv_timeout(sub, 0, &event));
  CHECK(event == NULL);

  OK(sorvik_runtime_set_str(rt, "drawing.stroke_preview_color", "c")); /* synced by the client only */
  OK(sorvik_runtime_set_bool(rt, "screen.rotation_enabled", true)); /* synced by the server */

  /* Events arrive in the order of the writes, the colour first and the rotation second. */
  OK(sorvik_runtime_subscriber_recv(sub, &event));
  CHECK(event != NULL && strcmp(event->keypath, "drawing.stroke_preview_color") == 0 && event->type->tag == SorvikTypeString);
  sorvik_runtime_event_free(event);
  OK(sorvik_runtime_subscriber_recv_timeout(sub, 5000, &event));
  CHECK(event != NULL && strcmp(event->keypath, "screen.rotation_enabled") == 0 && event->type->tag == SorvikTypeBool);
  sorvik_runtime_event_free(event);

  /* The colour was written first, yet the rotation is the first event here, so the filter dropped
     the colour. The short wait that follows shows that it does not arrive late either. */
  OK(sorvik_runtime_filtered_observer_recv_timeout(synced, 5000, &event));
  CHECK(event != NULL && strcmp(event->keypath, "screen.rotation_enabled") == 0);
  sorvik_runtime_event_free(event);
  OK(sorvik_runtime_filtered_observer_recv_timeout(synced, 20, &event));
  CHECK(event == NULL);

  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced != NULL && sourced->source == 0 && strcmp(sourced->keypath, "drawing.stroke_preview_color") == 0);
  OK(sorvik_statesync_event_with_source_free(sourced));
  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced != NULL && sourced->source == 0 && strcmp(sourced->keypath, "screen.rotation_enabled") == 0);
  OK(sorvik_statesync_event_with_source_free(sourced));
  /* Written to the second tree, so the event must carry source 1; the two before it came from rt
     with source 0. */
  OK(sorvik_runtime_set_bool(other, "video.use_retina_resolution", false));
  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced != NULL && sourced->source == 1 && strcmp(sourced->keypath, "video.use_retina_resolution") == 0);
  OK(sorvik_statesync_event_with_source_free(sourced));
  /* Unlike sorvik_runtime_event_free, which takes null below, this function returns a result and
     refuses a null event. */
  FAILS(sorvik_statesync_event_with_source_free(NULL), SorvikResultInvalidArgument, "event can't be null");

  /* The observers are released while both trees are still alive; main frees the trees later. */
  OK(sorvik_runtime_subscriber_free(sub));
  OK(sorvik_runtime_filtered_observer_free(synced));
  OK(sorvik_statesync_multi_subscriber_free(multi));
  OK(sorvik_runtime_subscriber_free(NULL));
  sorvik_runtime_event_free(NULL);
}

static void iteration(sorvik_runtime* rt) {
  sorvik_runtime_iter* iter = NULL;
  SorvikStateSyncEvent* event = NULL;
  int properties = 0, skipped = 0, saw_frame = 0;
  OK(sorvik_runtime_iter_new(rt, &iter));
  for (;;) {
    SorvikResult r = sorvik_runtime_iter_next(iter, &event);
    /* Success with a null event marks the end. An error concerns a single key, so the loop counts
       it and goes on with the next one. */
    if (r.code == SorvikResultSuccess && event == NULL) break;
    if (r.code == SorvikResultSuccess) {
      ++properties;
      /* Takes the outcome of the type comparison, so it stays 0 when the key is missing as well as
         when its type is wrong. */
      if (strcmp(event->keypath, "orivane.selected_frame") == 0) saw_frame = event->type->tag == SorvikTypeCustom;
      sorvik_runtime_event_free(event);
    } else {
      /* the reserved keys: "__version__" and the default records */
      CHECK(r.code == SorvikResultStateSyncError && r.msg != NULL && strcmp(r.msg, "given keypath is invalid") == 0);
      CHECK(event == NULL);
      ++skipped;
      sorvik_string_free(r.msg);
    }
  }
  /* A lower bound and not an exact count, so new properties can join the schema without breaking
     the test. */
  CHECK(properties > 100);
  /* With 120 properties, for example, at least 61 reserved keys must have been refused. */
  CHECK(skipped > properties / 2); /* "__version__" and a default record per persistent key */
  CHECK(saw_frame);
  OK(sorvik_runtime_iter_free(iter));
  FAILS(sorvik_runtime_iter_next(NULL, &event), SorvikResultInvalidArgument, "iter can't be null");
}

/* A key of every node of the main tree reads as JSON and takes the same JSON back. */
static void every_node(sorvik_runtime* rt) {
  static const char* const keys[] = {
      "accessories_warehouse.last_known_whats_new_timestamp", "app_info.role", "battery.client_battery_level",
      "connectivity.enabled", "drawing.input_mode", "drawing.pressure.smoothing_enabled", "input.pan_enabled",
      "keyboard.layout", "vexa.service_did_init", "screen.all_screens", "orivane.screen_identifier", "user.name",
      "video.use_retina_resolution", "workspace.visible", "workspace.recent_apps.recent_app_repository",
      "workspace.app_profile_repository.default_win_profile", "debug.cursor_rendering"};
  size_t i;
  for (i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
    char* before = NULL;
    char* after = NULL;
    SorvikType* type = NULL;
    OK(sorvik_runtime_get_json(rt, keys[i], &before));
    CHECK(before != NULL);
    if (before == NULL) continue;
    /* Writes back the very text just read. The second read is compared as text, so a change in
       spacing or number format would count as a failure too. */
    OK(sorvik_runtime_set_json(rt, keys[i], before));
    OK(sorvik_runtime_get_json(rt, keys[i], &after));
    if (after == NULL || strcmp(before, after) != 0) {
      fprintf(stderr, "%s: %s became %s\n", keys[i], before, after ? after : "(null)");
      ++failures;
    }
    /* Only the success of the lookup matters here; the type itself is released unread. */
    OK(sorvik_runtime_get_type(rt, keys[i], &type));
    sorvik_runtime_type_free(type);
    sorvik_string_free(before);
    sorvik_string_free(after);
  }
}

/* The tablet-companion schema: its root and nested keys, its types and its client's synced list. */
static void tovel_tree(void) {
  sorvik_runtime* tovel = NULL;
  sorvik_runtime_filtered_observer* client = NULL;
  SorvikStateSyncEvent* event = NULL;
  SorvikType* type = NULL;
  uint32_t u = 99;
  char* s = NULL;

  OK(sorvik_tovel_state_new_in_memory(&tovel));
  OK(sorvik_runtime_get_u32(tovel, "counter", &u));
  /* u started at 99, so the 0 was really read from the new tree. */
  CHECK(u == 0);
  OK(sorvik_runtime_synced_subscriber_new(tovel, SorvikOriginClient, &client));
  /* Written before the counter on purpose: the client's observer must deliver the counter first,
     which shows that this key is not in the client's synced list. */
  OK(sorvik_runtime_set_str(tovel, "focused_input_field.text", "hello"));
  OK(sorvik_runtime_set_u32(tovel, "counter", 3));
  OK(sorvik_runtime_get_str(tovel, "focused_input_field.text", &s));
  CHECK(s != NULL && strcmp(s, "hello") == 0);
  sorvik_string_free(s);
  OK(sorvik_runtime_filtered_observer_recv_timeout(client, 5000, &event));
  CHECK(event != NULL && strcmp(event->keypath, "counter") == 0);
  sorvik_runtime_event_free(event);
  OK(sorvik_runtime_get_type(tovel, "focused_input_field.frame", &type));
  CHECK(type != NULL && type->tag == SorvikTypeCustom && strcmp(type->name, "sorvik_runtime::store::types::Rect") == 0);
  sorvik_runtime_type_free(type);
  /* The main tree has this key, so the refusal shows that the two schemas are kept apart. */
  FAILS(sorvik_runtime_get_u32(tovel, "connectivity.tcp_port", &u), SorvikResultStateSyncError,
        "given keypath is invalid");
  OK(sorvik_runtime_filtered_observer_free(client));
  OK(sorvik_runtime_free(tovel));
}

/* Saved meters: created by a save, read back, unknown names found false; only on a main tree. */
static void saved_meters(sorvik_runtime* rt) {
  sorvik_runtime* tovel = NULL;
  bool found = true;
  uint32_t rate = 99;
  char* s = NULL;

  OK(sorvik_rate_storage_get(rt, "EthernetAndWifi", &found, &rate));
  /* An unknown name is no error: the call succeeds, sets found to false and overwrites the 99 in
     rate with 0. */
  CHECK(!found && rate == 0);
  OK(sorvik_rate_storage_set(rt, "EthernetAndWifi", 2500000));
  /* A saved meter is also an ordinary value of the tree, readable under the storage keypath
     followed by its name. */
  OK(sorvik_runtime_get_json(rt, "video.rate_control_storage.EthernetAndWifi", &s));
  CHECK(s != NULL && strcmp(s, "2500000") == 0);
  sorvik_string_free(s);
  OK(sorvik_rate_storage_get(rt, "EthernetAndWifi", &found, &rate));
  CHECK(found && rate == 2500000);
  /* An empty name and a rate of 0 are both accepted. found is what tells a saved 0 from a meter
     that was not saved. */
  OK(sorvik_rate_storage_set(rt, "", 0));
  OK(sorvik_rate_storage_get(rt, "", &found, &rate));
  CHECK(found && rate == 0);

  FAILS(sorvik_rate_storage_set(NULL, "x", 1), SorvikResultInvalidArgument, "state can't be null");
  FAILS(sorvik_rate_storage_set(rt, NULL, 1), SorvikResultInvalidArgument, "name can't be null");
  FAILS(sorvik_rate_storage_get(rt, "x", NULL, &rate), SorvikResultInvalidArgument, "out_found can't be null");
  FAILS(sorvik_rate_storage_get(rt, "x", &found, NULL), SorvikResultInvalidArgument, "out_rate can't be null");
  FAILS(sorvik_rate_storage_set(rt, "WiFi-\xff", 1), SorvikResultInvalidString, NULL);
  OK(sorvik_tovel_state_new_in_memory(&tovel));
  /* The handle has the same C type for both schemas, so the wrong kind of tree can only be refused
     at run time. */
  FAILS(sorvik_rate_storage_set(tovel, "x", 1), SorvikResultInvalidArgument, "state is not a main state tree");
  found = true;
  FAILS(sorvik_rate_storage_get(tovel, "x", &found, &rate), SorvikResultInvalidArgument,
        "state is not a main state tree");
  /* found was set to true just before, so this shows that a refused call leaves it alone. */
  CHECK(found);
  OK(sorvik_runtime_free(tovel));
}

/* The main store file of an application: where it lies, and rebuilding it from scratch. */
static void store_file(void) {
  char folder[] = "/tmp/sorvik_c_test.XXXXXX";
  sorvik_appinfo_t* info = NULL;
  char* path = NULL;
  char* backup = NULL;
  FILE* file = NULL;
  /* mkdtemp writes the chosen name over the X characters, so folder has to be an array and not a
     pointer to a literal. */
  CHECK(mkdtemp(folder) != NULL);
  /* Set before the first path is asked for, so that the rebuild below writes into the temporary
     folder. */
  setenv("XDG_DATA_HOME", folder, 1);
  OK(sorvik_appinfo_new(&info, "com.tessa-hq.TessaronDrennor", "1.0", "1"));
  OK(sorvik_state_sync_get_path(info, SorvikOriginServer, &path));
  /* The identifier gives the path its parts: com is dropped, tessa-hq and TessaronDrennor become
     folders, and the last part also starts the file name, followed by the origin. */
  CHECK(path != NULL && strstr(path, "/tessa-hq/TessaronDrennor/TessaronDrennor.Server.state_sync.json") != NULL);
  FAILS(sorvik_state_sync_get_path(info, SorvikOriginServer, NULL), SorvikResultInvalidArgument,
        "out_path can't be null");
  OK(sorvik_state_sync_get_backup_path(info, SorvikOriginServer, &backup));
  /* Same folder and name as the store, with .bak in place of .json. */
  CHECK(backup != NULL &&
        strstr(backup, "/tessa-hq/TessaronDrennor/TessaronDrennor.Server.state_sync.bak") != NULL);
  sorvik_string_free(backup);
  FAILS(sorvik_state_sync_get_backup_path(info, SorvikOriginServer, NULL), SorvikResultInvalidArgument,
        "out_path can't be null");
  OK(sorvik_global_state_rebuild(info, SorvikOriginServer));
  /* The rebuild is judged by the file being there; its contents are not read. */
  file = path ? fopen(path, "rb") : NULL;
  CHECK(file != NULL);
  if (file) fclose(file);
  if (path) remove(path);
  sorvik_string_free(path);
  sorvik_appinfo_free(info);
}

int main(void) {
  sorvik_runtime* rt = NULL;
  sorvik_runtime* other = NULL;
  sorvik_statesync_multi_subscriber* multi = NULL;
  SorvikStateSyncEventWithSource* sourced = NULL;
  uint64_t id = 0;

  FAILS(sorvik_global_state_new_in_memory(NULL), SorvikResultInvalidArgument, "out can't be null");
  OK(sorvik_global_state_new_in_memory(&rt));
  OK(sorvik_global_state_new_in_memory(&other));
  CHECK(rt != NULL && other != NULL);

  /* One tree passes through all these functions and keeps what earlier ones stored, so each sets
     the values it relies on. saved_meters also needs its first meter to be unsaved when it starts. */
  typed_values(rt);
  defaults_and_types(rt);
  observation(rt, other);
  iteration(rt);
  every_node(rt);
  saved_meters(rt);
  /* A tree kept in memory has no file to save to. */
  OK(sorvik_state_sync_save(rt));
  FAILS(sorvik_state_sync_save(NULL), SorvikResultInvalidArgument, "state can't be null");
  tovel_tree();
  store_file();

  /* A multi-subscriber whose stores are all gone says so instead of "no event" for ever. */
  OK(sorvik_statesync_multi_subscriber_new(&multi));
  OK(sorvik_statesync_multi_subscriber_add(multi, other, &id));
  /* Freed while still attached to the multi-subscriber, which is the situation to be tested.
     Nothing may use other from here on. */
  OK(sorvik_runtime_free(other));
  /* The first call after the close still succeeds without an event; the next one reports that
     every source is closed. A caller that loops on empty results therefore gets an end to its
     loop. */
  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced == NULL);
  FAILS(sorvik_statesync_multi_subscriber_recv(multi, &sourced), SorvikResultEmptyChannel,
        "every source of the multi-subscriber is closed");
  OK(sorvik_statesync_multi_subscriber_free(multi));

  OK(sorvik_runtime_free(rt));
  /* Freeing a null tree succeeds, so cleanup code can call it without a test. */
  OK(sorvik_runtime_free(NULL));

  if (failures) fprintf(stderr, "%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
