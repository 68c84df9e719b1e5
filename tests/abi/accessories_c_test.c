/* Compiled as C: the news feed's four exports over libSorvik.so as the application calls them,
 * their refusals, and a poll of an unreachable server that still succeeds. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>

#include "sorvik/accessories.h"
#include "sorvik/runtime.h"
#include "sorvik/state_store.h"

#include "c_check.h"

static const char* kNewsInfo = "accessories_warehouse.new_items_info";

int main(void) {
  /* Nothing answers on port 1 of loopback: the poll fails inside and reports success. */
  setenv("SORVIK_NEWS_URL", "http://127.0.0.1:1", 1);

  static int sentinel;
  tessa_accessories_warehouse_t* const untouched = (tessa_accessories_warehouse_t*)&sentinel;
  tessa_accessories_warehouse_t* out = untouched;

  sorvik_runtime_handle* tovel = NULL;
  CHECK_OK(sorvik_tovel_state_new_in_memory(&tovel));
  CHECK_RESULT(tessa_accessories_warehouse_new(tovel, &out), SorvikResultUnexpectedError,
               "the StateSync passed as argument is not a GlobalState");
  CHECK(out == untouched);

  sorvik_runtime_handle* global = NULL;
  CHECK_OK(sorvik_global_state_new_in_memory(&global));
  CHECK_RESULT(tessa_accessories_warehouse_new(NULL, &out), SorvikResultInvalidArgument, "global_state can't be null");
  CHECK_RESULT(tessa_accessories_warehouse_new(NULL, NULL), SorvikResultInvalidArgument, "global_state can't be null");
  CHECK_RESULT(tessa_accessories_warehouse_new(global, NULL), SorvikResultInvalidArgument, "out can't be null");
  CHECK(out == untouched);
  CHECK_RESULT(tessa_accessories_warehouse_free(NULL), SorvikResultInvalidArgument, "warehouse can't be null");
  CHECK_RESULT(tessa_accessories_warehouse_poll_network(NULL), SorvikResultInvalidArgument, "warehouse can't be null");
  CHECK_RESULT(tessa_accessories_warehouse_mark_new_items_as_seen(NULL), SorvikResultInvalidArgument,
               "warehouse can't be null");

  CHECK_OK(tessa_accessories_warehouse_new(global, &out));
  CHECK(out != untouched && out != NULL);
  CHECK_OK(tessa_accessories_warehouse_poll_network(out));
  CHECK_OK(tessa_accessories_warehouse_mark_new_items_as_seen(out));
  /* The failed poll left the news at its default. */
  char* json = NULL;
  CHECK_OK(sorvik_runtime_get_json(global, kNewsInfo, &json));
  CHECK(json != NULL && strncmp(json, "{\"new_items_timestamp\":null,\"new_items_url\":null,", 49) == 0);
  sorvik_string_free(json);

  /* The warehouse keeps the store after the caller's handle is released. */
  CHECK_OK(sorvik_runtime_free(global));
  CHECK_OK(tessa_accessories_warehouse_poll_network(out));
  CHECK_OK(tessa_accessories_warehouse_free(out));
  CHECK_OK(sorvik_runtime_free(tovel));

  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
