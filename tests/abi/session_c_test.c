/* Compiled as C: the session and message headers stand on their own, the header record has its
 * 4-byte layout, and every entry point refuses NULL without blocking or crashing. The real traffic
 * is tested in C++ over channel sets built inside the engine. */
#include <stddef.h>
#include <stdio.h>

#include "sorvik/message.h"
#include "sorvik/session.h"

#include "c_check.h"

/* -1 and no message: the refusal every function here gives for NULL. */
static void refused(SorvikResult r, int line) {
  if (r.code != SorvikResultInvalidArgument || r.msg != NULL) {
    fprintf(stderr, "%s:%d: got %d \"%s\"\n", __FILE__, line, r.code, r.msg ? r.msg : "(null)");
    ++failures;
  }
  sorvik_string_free(r.msg);
}
#define REFUSED(call) refused((call), __LINE__)

static void on_message(void* context, sorvik_message_t* message) {
  (void)context;
  sorvik_message_free(message);
}

static void on_lost(void* context, uint64_t report) {
  (void)context;
  (void)report;
}

int main(void) {
  CHECK(sizeof(sorvik_message_header_t) == 4);
  CHECK(offsetof(sorvik_message_header_t, payload_len) == 2);

  sorvik_session_stream_sender_t* stream_sender = NULL;
  sorvik_session_dgram_receiver_t* dgram_receiver = NULL;
  sorvik_session_lost_receiver_t* lost = NULL;
  sorvik_message_t* message = NULL;
  sorvik_message_header_t* header = NULL;
  const uint8_t* bytes = NULL;
  const uint8_t byte = 1;

  REFUSED(sorvik_session_channels_get_stream_sender(NULL, &stream_sender));
  REFUSED(sorvik_session_channels_get_dgram_receiver(NULL, &dgram_receiver));
  REFUSED(sorvik_session_channels_get_lost_receiver(NULL, &lost));
  REFUSED(sorvik_session_stream_sender_send(NULL, 1, 1, &byte, 1));
  REFUSED(sorvik_session_dgram_sender_send(NULL, 1, 1, 7, &byte, 1));
  REFUSED(sorvik_session_stream_iter_message_batch(NULL, NULL, on_message));
  REFUSED(sorvik_session_dgram_iter_message_batch(NULL, NULL, on_message));
  REFUSED(sorvik_session_dgram_iter_lost_message_batch(NULL, NULL, on_lost));
  REFUSED(sorvik_session_dgram_receiver_recv(NULL, &message));
  REFUSED(sorvik_message_get_header(NULL, &header));
  REFUSED(sorvik_message_get_payload(NULL, &bytes));
  CHECK(stream_sender == NULL && dgram_receiver == NULL && lost == NULL && message == NULL && header == NULL &&
        bytes == NULL);

  sorvik_session_stream_sender_free(NULL);
  sorvik_session_dgram_sender_free(NULL);
  sorvik_session_stream_receiver_free(NULL);
  sorvik_session_dgram_receiver_free(NULL);
  sorvik_session_lost_receiver_free(NULL);
  sorvik_session_channels_free(NULL);
  sorvik_message_header_free(NULL);
  sorvik_message_free(NULL);
  sorvik_message_log(NULL);

  if (failures == 0) printf("session C checks passed\n");
  return failures == 0 ? 0 : 1;
}
