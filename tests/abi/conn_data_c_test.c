/* Compiled as C: the connection data of a real tablet connection. tablet-sim's pen stroke (three
 * records, numbered 1 to 3: down, drag, up) arrives in order through the input receiver, and after
 * tablet-sim has left the receiver reports the end on every call; the link-quality snapshot carries
 * the connection type of the interface tablet-sim agreed, also through a clone and after the
 * connection data is gone. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "sorvik/conn_data.h"
#include "sorvik/network_quality.h"
#include "tablet_fixture.h"


static const char kInputEnded[] = "failed to recv ffi input rx: receiving on an empty and disconnected channel";

/* The connection type reported for an interface, by the name tablet-sim prints. */
static int expected_connection_type(const char* interface_name) {
  static const struct {
    const char* name;
    sorvik_session_connection_type_t type;
  } kTypes[] = {{"WiFi", SorvikSessionConnectionTypeNet4},         {"EthernetAndWiFi", SorvikSessionConnectionTypeNet4},
                {"Ethernet", SorvikSessionConnectionTypeWired},    {"Thunderbolt", SorvikSessionConnectionTypeWired},
                {"USB", SorvikSessionConnectionTypeWired},         {"P2PWiFi", SorvikSessionConnectionTypeP2PWiFi},
                {"P2PUSB", SorvikSessionConnectionTypeP2PUSB}};
  size_t i;
  for (i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    if (strcmp(kTypes[i].name, interface_name) == 0) return (int)kTypes[i].type;
  }
  return -1;
}

static void quality_of(const sorvik_network_quality_lock_t* lock, int type) {
  sorvik_network_quality_t* quality = NULL;
  CHECK_OK(sorvik_session_get_network_quality(lock, &quality));
  CHECK(quality != NULL);
  if (quality == NULL) return;
  CHECK((int)quality->connection_type == type);
  CHECK(quality->rtt >= 0 && quality->throughput_avg >= 0);
  sorvik_session_network_quality_free(quality);
}

static void input_quality_and_end(tablet_fixture* f) {
  sorvik_conn_data_ffi_input_receiver_t* input = NULL;
  sorvik_network_quality_lock_t* lock = NULL;
  sorvik_network_quality_lock_t* clone = NULL;
  char interface_name[64] = "";
  uint8_t record[SORVIK_INPUT_EVENT_SIZE];
  uint32_t id;
  int type, call;

  CHECK_RESULT(sorvik_conn_data_get_ffi_input_receiver(NULL, &input), SorvikResultInvalidArgument,
               "conn_data can't be null");
  CHECK_RESULT(sorvik_conn_data_get_network_quality_lock(f->conn_data, NULL), SorvikResultInvalidArgument,
               "network_quality_lock can't be null");
  CHECK_OK(sorvik_conn_data_get_ffi_input_receiver(f->conn_data, &input));
  CHECK_OK(sorvik_conn_data_get_network_quality_lock(f->conn_data, &lock));
  if (input == NULL || lock == NULL) return;

  /* tablet-sim's run: pen down, three drags, up, a scroll and a key down and up. */
  static const uint8_t kTypes[] = {1, 2, 2, 2, 3, 20, 44, 44};
  for (id = 1; id <= sizeof kTypes; ++id) {
    memset(record, 0xEE, sizeof record);
    if (!CHECK_RESULT(sorvik_conn_data_ffi_input_receiver_recv(input, record), SorvikResultSuccess, NULL)) break;
    CHECK(((uint32_t)record[0] | (uint32_t)record[1] << 8 | (uint32_t)record[2] << 16 | (uint32_t)record[3] << 24) ==
          id);
    CHECK(record[4] == kTypes[id - 1]);
  }

  CHECK(fixture_wait_output(f, "interface: ", interface_name, sizeof interface_name, 30000));
  type = expected_connection_type(interface_name);
  CHECK(type >= 0);
  printf("tablet-sim agreed on %s\n", interface_name);
  quality_of(lock, type);
  CHECK_OK(sorvik_session_network_quality_lock_clone(lock, &clone));

  /* tablet-sim leaves: the queue is drained, then ends on every call. */
  CHECK(fixture_end_tablet(f) == 0);
  for (call = 0; call < 2; ++call) {
    memset(record, 0xEE, sizeof record);
    CHECK_RESULT(sorvik_conn_data_ffi_input_receiver_recv(input, record), SorvikResultUnexpectedError, kInputEnded);
    CHECK(record[0] == 0xEE);
  }
  CHECK_RESULT(sorvik_conn_data_ffi_input_receiver_recv(input, NULL), SorvikResultInvalidArgument,
               "event can't be null");

  /* The handles hold their own references. */
  CHECK_OK(sorvik_conn_data_free(f->conn_data));
  f->conn_data = NULL;
  quality_of(clone, type);
  CHECK_OK(sorvik_conn_data_ffi_input_receiver_free(input));
  CHECK_RESULT(sorvik_conn_data_ffi_input_receiver_free(NULL), SorvikResultInvalidArgument, "receiver can't be null");
  sorvik_session_network_quality_lock_free(lock);
  sorvik_session_network_quality_lock_free(clone);
  sorvik_session_network_quality_lock_free(NULL);
}

int main(void) {
  const char* const echo[] = {"--echo", NULL};
  if (!fixture_run("connection data", echo, input_quality_and_end)) ++failures;
  if (failures == 0) printf("connection data C checks passed\n");
  return failures == 0 ? 0 : 1;
}
