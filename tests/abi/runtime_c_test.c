/* Compiled as C: a C caller opens an in-memory state tree through libSorvik and uses every
 * family of the state store's functions, checking result codes and messages. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sorvik/runtime.h"

static int failures = 0;

#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* Checks a result's code and message (NULL: no message) and releases the message. */
static void expect(SorvikResult r, SorvikResultCode code, const char* msg, int line) {
  if (r.code != code) {
    fprintf(stderr, "line %d: code %d, expected %d (%s)\n", line, r.code, code, r.msg ? r.msg : "no message");
    ++failures;
  } else if (msg == NULL ? r.msg != NULL : (r.msg == NULL || strcmp(r.msg, msg) != 0)) {
    fprintf(stderr, "line %d: message \"%s\", expected \"%s\"\n", line, r.msg ? r.msg : "(null)", msg ? msg : "(null)");
    ++failures;
  }
  sorvik_string_free(r.msg);
}
#define OK(call) expect((call), SorvikResultSuccess, NULL, __LINE__)
#define FAILS(call, code, msg) expect((call), (code), (msg), __LINE__)

static void typed_values(sorvik_runtime* rt) {
  bool b = false;
  float f = 0;
  int32_t i = 0;
  uint32_t u = 0;
  uint8_t u8 = 0;
  char* s = NULL;

  OK(sorvik_runtime_set_bool(rt, "debug.enabled", true));
  OK(sorvik_runtime_get_bool(rt, "debug.enabled", &b));
  CHECK(b);
  OK(sorvik_runtime_set_f32(rt, "drawing.smoothing", 0.75f));
  OK(sorvik_runtime_get_f32(rt, "drawing.smoothing", &f));
  CHECK(f == 0.75f);
  OK(sorvik_runtime_set_i32(rt, "drawing.offset", -42));
  OK(sorvik_runtime_get_i32(rt, "drawing.offset", &i));
  CHECK(i == -42);
  OK(sorvik_runtime_set_u32(rt, "video.fps_limit", 120));
  OK(sorvik_runtime_get_u32(rt, "video.fps_limit", &u));
  CHECK(u == 120);
  OK(sorvik_runtime_set_u8(rt, "screen.brightness", 17));
  OK(sorvik_runtime_get_u8(rt, "screen.brightness", &u8));
  CHECK(u8 == 17);
  OK(sorvik_runtime_set_str(rt, "user.name", "drennor"));
  OK(sorvik_runtime_get_str(rt, "user.name", &s));
  CHECK(s != NULL && strcmp(s, "drennor") == 0);
  sorvik_string_free(s);

  /* JSON: stored and returned exactly; a string value reads back without its quotes. */
  OK(sorvik_runtime_set_json(rt, "user.name", " \"tablet\" "));
  OK(sorvik_runtime_get_json(rt, "user.name", &s));
  CHECK(s != NULL && strcmp(s, " \"tablet\" ") == 0);
  sorvik_string_free(s);
  OK(sorvik_runtime_get_str(rt, "user.name", &s));
  CHECK(s != NULL && strcmp(s, "tablet") == 0);
  sorvik_string_free(s);
  {
    const char frame[] = "{\"x\":1.0,\"y\":2.0,\"width\":3.0,\"height\":4.0}";
    OK(sorvik_runtime_set_json_from_buf(rt, "workspace.frame", (const uint8_t*)frame, strlen(frame)));
  }
  OK(sorvik_runtime_set_json(rt, "input.level", "-5"));

  /* Bytes that do not read as the keypath's type are refused and change nothing. */
  u8 = 99;
  {
    SorvikResult r = sorvik_runtime_set_json(rt, "screen.brightness", "300");
    CHECK(r.code == SorvikResultStateSyncError);
    CHECK(r.msg != NULL && strncmp(r.msg, "error deserializing data: ", 26) == 0);
    sorvik_string_free(r.msg);
  }
  OK(sorvik_runtime_get_u8(rt, "screen.brightness", &u8));
  CHECK(u8 == 17);

  /* Errors: unknown keypath, null arguments (first one wins), out untouched. */
  b = true;
  FAILS(sorvik_runtime_get_bool(rt, "no.such_key", &b), SorvikResultStateSyncError, "given keypath is invalid");
  CHECK(b);
  FAILS(sorvik_runtime_get_bool(NULL, NULL, NULL), SorvikResultInvalidArgument, "runtime can't be null");
  FAILS(sorvik_runtime_get_bool(rt, NULL, &b), SorvikResultInvalidArgument, "keypath can't be null");
  FAILS(sorvik_runtime_get_bool(rt, "no.such_key", NULL), SorvikResultInvalidArgument, "out can't be null");
  FAILS(sorvik_runtime_set_json_from_buf(rt, "user.name", NULL, 3), SorvikResultInvalidArgument, "data can't be null");
  FAILS(sorvik_runtime_set_str(rt, "user.name", NULL), SorvikResultInvalidArgument, "val can't be null");
  FAILS(sorvik_runtime_get_bool(rt, "bad\xff", &b), SorvikResultInvalidString, NULL);
}

static void defaults_and_types(sorvik_runtime* rt) {
  bool is_default = true;
  uint32_t u = 0;
  SorvikType* type = NULL;

  OK(sorvik_runtime_set_u32(rt, "video.fps_limit", 24));
  OK(sorvik_runtime_is_default(rt, "video.fps_limit", &is_default));
  CHECK(!is_default);
  OK(sorvik_runtime_reset_default(rt, "video.fps_limit"));
  OK(sorvik_runtime_is_default(rt, "video.fps_limit", &is_default));
  CHECK(is_default);
  OK(sorvik_runtime_get_u32(rt, "video.fps_limit", &u));
  CHECK(u == 60);

  OK(sorvik_runtime_set_u32(rt, "video.fps_limit", 24));
  OK(sorvik_statesync_reset(rt, 0));
  OK(sorvik_runtime_get_u32(rt, "video.fps_limit", &u));
  CHECK(u == 24);
  OK(sorvik_statesync_reset(rt, 1));
  OK(sorvik_runtime_get_u32(rt, "video.fps_limit", &u));
  CHECK(u == 60);
  FAILS(sorvik_statesync_reset(NULL, 1), SorvikResultInvalidArgument, "state_sync can't be null");

  OK(sorvik_runtime_get_type(rt, "debug.enabled", &type));
  CHECK(type != NULL && type->tag == SorvikTypeBool && type->name == NULL);
  sorvik_runtime_type_free(type);
  OK(sorvik_runtime_get_type(rt, "workspace.frame", &type));
  CHECK(type != NULL && type->tag == SorvikTypeCustom && strcmp(type->name, "sorvik_runtime::store::types::Rect") == 0);
  sorvik_runtime_type_free(type);
  OK(sorvik_runtime_get_type(rt, "user.name", &type));
  CHECK(type != NULL && type->tag == SorvikTypeString);
  sorvik_runtime_type_free(type);
  FAILS(sorvik_runtime_get_type(rt, "nope", &type), SorvikResultStateSyncError, "given keypath is invalid");
  sorvik_runtime_type_free(NULL);
}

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
  CHECK(id == 0);
  OK(sorvik_statesync_multi_subscriber_add(multi, other, &id));
  CHECK(id == 1);
  FAILS(sorvik_statesync_multi_subscriber_add(NULL, NULL, NULL), SorvikResultInvalidArgument,
        "subscriber can't be null");

  OK(sorvik_runtime_subscriber_recv_timeout(sub, 0, &event));
  CHECK(event == NULL);

  OK(sorvik_runtime_set_str(rt, "user.name", "c"));   /* synced by the client only */
  OK(sorvik_runtime_set_u32(rt, "video.fps_limit", 90)); /* synced by the server */

  OK(sorvik_runtime_subscriber_recv(sub, &event));
  CHECK(event != NULL && strcmp(event->keypath, "user.name") == 0 && event->type->tag == SorvikTypeString);
  sorvik_runtime_event_free(event);
  OK(sorvik_runtime_subscriber_recv_timeout(sub, 5000, &event));
  CHECK(event != NULL && strcmp(event->keypath, "video.fps_limit") == 0 && event->type->tag == SorvikTypeU32);
  sorvik_runtime_event_free(event);

  OK(sorvik_runtime_filtered_observer_recv_timeout(synced, 5000, &event));
  CHECK(event != NULL && strcmp(event->keypath, "video.fps_limit") == 0);
  sorvik_runtime_event_free(event);
  OK(sorvik_runtime_filtered_observer_recv_timeout(synced, 20, &event));
  CHECK(event == NULL);

  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced != NULL && sourced->source == 0 && strcmp(sourced->keypath, "user.name") == 0);
  OK(sorvik_statesync_event_with_source_free(sourced));
  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced != NULL && sourced->source == 0 && strcmp(sourced->keypath, "video.fps_limit") == 0);
  OK(sorvik_statesync_event_with_source_free(sourced));
  OK(sorvik_runtime_set_bool(other, "debug.enabled", true));
  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced != NULL && sourced->source == 1 && strcmp(sourced->keypath, "debug.enabled") == 0);
  OK(sorvik_statesync_event_with_source_free(sourced));
  FAILS(sorvik_statesync_event_with_source_free(NULL), SorvikResultInvalidArgument, "event can't be null");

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
    if (r.code == SorvikResultSuccess && event == NULL) break;
    if (r.code == SorvikResultSuccess) {
      ++properties;
      if (strcmp(event->keypath, "workspace.frame") == 0) saw_frame = event->type->tag == SorvikTypeCustom;
      sorvik_runtime_event_free(event);
    } else {
      /* the reserved keys: "__version__" and the default records */
      CHECK(r.code == SorvikResultStateSyncError && r.msg != NULL && strcmp(r.msg, "given keypath is invalid") == 0);
      CHECK(event == NULL);
      ++skipped;
      sorvik_string_free(r.msg);
    }
  }
  CHECK(properties == 9);
  CHECK(skipped == 9);
  CHECK(saw_frame);
  OK(sorvik_runtime_iter_free(iter));
  FAILS(sorvik_runtime_iter_next(NULL, &event), SorvikResultInvalidArgument, "iter can't be null");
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

  typed_values(rt);
  defaults_and_types(rt);
  observation(rt, other);
  iteration(rt);

  /* A multi-subscriber whose stores are all gone says so instead of "no event" for ever. */
  OK(sorvik_statesync_multi_subscriber_new(&multi));
  OK(sorvik_statesync_multi_subscriber_add(multi, other, &id));
  OK(sorvik_runtime_free(other));
  OK(sorvik_statesync_multi_subscriber_recv(multi, &sourced));
  CHECK(sourced == NULL);
  FAILS(sorvik_statesync_multi_subscriber_recv(multi, &sourced), SorvikResultEmptyChannel,
        "every source of the multi-subscriber is closed");
  OK(sorvik_statesync_multi_subscriber_free(multi));

  OK(sorvik_runtime_free(rt));
  OK(sorvik_runtime_free(NULL));

  if (failures) fprintf(stderr, "%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
