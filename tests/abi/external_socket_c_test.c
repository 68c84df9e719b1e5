/* Compiled as C: the external-socket byte queues as a real connection's channel set carries them.
 * The collections of the two peer-to-peer links (types 3 and 4) and of no other type, the session's
 * own four ends, an outbound take that finds nothing at once, inbound session-data chunks accepted,
 * and every release, NULL included. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "c_check.h"
#include "sorvik/external_socket.h"
#include "tablet_fixture.h"


/* The four handles of one link: the rx ends take outbound bytes, the tx ends put inbound ones,
   each for the coordinator and the session. The tests zero it first, so an end that was not filled
   in shows as NULL. */
typedef struct link_ends {
  sorvik_session_external_outbound_receiver_t* coordinator_rx;
  sorvik_session_external_outbound_receiver_t* session_rx;
  sorvik_session_external_inbound_processor_t* coordinator_tx;
  sorvik_session_external_inbound_processor_t* session_tx;
} link_ends;

/* The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s gives 1 - 0.8 =
   0.2. The monotonic clock is not moved by changes to the wall clock. */
static double seconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* Nothing waits on an idle link: a take with time-out 0 gives 6001 at once. */
static void nothing_waiting(const sorvik_session_external_outbound_receiver_t* receiver) {
  sorvik_session_bytes_t* bytes = NULL;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  /* The message is compared exactly, so its double spaces must stay as they are. */
  CHECK_RESULT(sorvik_session_external_get_outbound_receiver_bytes(receiver, &bytes, 0),
               SorvikResultExternalSocketRecvTimeoutError,
               "Error  receiving on  external outbound: timed out waiting on receive operation");
  CHECK(bytes == NULL);
  /* One second is generous for a call that should not wait, so a busy machine passes while a take
     that blocks for longer is reported. */
  CHECK(seconds_since(&start) < 1.0);
}

/* Takes the collections of both peer-to-peer links, checks that other types are refused without
   touching the outputs, uses the queues, then releases each collection as a whole. */
static void link_collections(const sorvik_session_channels_t* channels) {
  const sorvik_session_connection_type_t links[] = {SorvikSessionConnectionTypeP2PWiFi,
                                                    SorvikSessionConnectionTypeP2PUSB};
  /* The index is the connection type's value, as the cast below uses it, so the order matters: i =
     1 asks for type 1 and expects `Net4` in the message. */
  const char* const ambiguous[] = {"Wired", "Net4", "Net6"};
  const uint8_t chunk[] = {1, 2, 3, 4, 5};
  link_ends ends[2];
  link_ends untouched;
  size_t i;
  char text[256];

  memset(ends, 0, sizeof ends);
  for (i = 0; i < 2; ++i) {
    link_ends* e = &ends[i];
    CHECK_OK(sorvik_session_channels_external_collection(channels, links[i], &e->coordinator_rx, &e->session_rx,
                                                   &e->coordinator_tx, &e->session_tx));
    CHECK(e->coordinator_rx && e->session_rx && e->coordinator_tx && e->session_tx);
  }
  /* Each link has queues of its own. */
  CHECK(ends[0].session_rx != ends[1].session_rx);

  /* All bytes are zero, so the memcmp after each refused call shows whether even one of the four
     outputs was written. */
  memset(&untouched, 0, sizeof untouched);
  for (i = 0; i < 3; ++i) {
    link_ends e = untouched;
    /* The line break and the run of spaces belong to the message and are compared too. */
    snprintf(text, sizeof text,
             "sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n                `%s`. This is "
             "only supported for unambiguous P2P connection types.",
             ambiguous[i]);
    CHECK_RESULT(sorvik_session_channels_external_collection(channels, (sorvik_session_connection_type_t)i,
                                                             &e.coordinator_rx, &e.session_rx, &e.coordinator_tx,
                                                             &e.session_tx),
                 SorvikResultUnexpectedError, text);
    CHECK(memcmp(&e, &untouched, sizeof e) == 0);
  }
  /* With all four outputs NULL, the message names the first of them. */
  CHECK_RESULT(sorvik_session_channels_external_collection(channels, SorvikSessionConnectionTypeP2PWiFi, NULL, NULL,
                                                           NULL, NULL),
               SorvikResultInvalidArgument, "coordinator_outbound_rx can't be null");

  for (i = 0; i < 2; ++i) {
    /* A link that failed above has already been counted; using its missing ends would only add
       follow-on failures. */
    if (!ends[i].session_rx || !ends[i].session_tx) continue;
    nothing_waiting(ends[i].coordinator_rx);
    nothing_waiting(ends[i].session_rx);
    /* Session-data queues hold 100 chunks, so these puts return at once; an empty one counts too. */
    CHECK_OK(sorvik_session_external_session_process_inbound(ends[i].session_tx, chunk, sizeof chunk));
    /* NULL is accepted as data when the length is 0, and still makes a chunk. */
    CHECK_OK(sorvik_session_external_session_process_inbound(ends[i].session_tx, NULL, 0));
  }

  CHECK_RESULT(sorvik_session_channels_external_collection_free(SorvikSessionConnectionTypeP2PWiFi, NULL, NULL, NULL,
                                                                NULL),
               SorvikResultInvalidArgument, "coordinator_outbound_rx can't be null");
  /* Only the last handle is missing here. The refusal must release none of the other three,
     because the next call passes the same ones again and expects success. */
  CHECK_RESULT(sorvik_session_channels_external_collection_free(SorvikSessionConnectionTypeP2PWiFi,
                                                                ends[0].coordinator_rx, ends[0].session_rx,
                                                                ends[0].coordinator_tx, NULL),
               SorvikResultInvalidArgument, "session_inbound_tx can't be null");
  CHECK_OK(sorvik_session_channels_external_collection_free(SorvikSessionConnectionTypeP2PWiFi, ends[0].coordinator_rx,
                                                      ends[0].session_rx, ends[0].coordinator_tx, ends[0].session_tx));
  /* The type only names the link in a log line. */
  CHECK_OK(sorvik_session_channels_external_collection_free(SorvikSessionConnectionTypeWired, ends[1].coordinator_rx,
                                                      ends[1].session_rx, ends[1].coordinator_tx, ends[1].session_tx));
}

/* The same four kinds of end, fetched one at a time from the session's own queues. After use and
   the refusals, each handle is released singly, not as a collection. */
static void session_ends(const sorvik_session_channels_t* channels) {
  link_ends e;
  const sorvik_session_bytes_t* none = NULL;
  const uint8_t* data = NULL;
  size_t length = 0;
  memset(&e, 0, sizeof e);
  CHECK_OK(sorvik_session_channels_get_external_coordinator_outbound_receiver(channels, &e.coordinator_rx));
  CHECK_OK(sorvik_session_channels_get_external_session_outbound_receiver(channels, &e.session_rx));
  CHECK_OK(sorvik_session_channels_get_external_coordinator_inbound_processor(channels, &e.coordinator_tx));
  CHECK_OK(sorvik_session_channels_get_external_session_inbound_processor(channels, &e.session_tx));
  CHECK(e.coordinator_rx && e.session_rx && e.coordinator_tx && e.session_tx);
  /* The calls below need real handles. The check above has already counted the failure, so the
     rest is skipped. */
  if (!e.coordinator_rx || !e.session_rx || !e.coordinator_tx || !e.session_tx) return;
  nothing_waiting(e.session_rx);
  /* The lengths leave out the literal's NUL: 7 for "session", 10 for "as session". */
  CHECK_OK(sorvik_session_external_session_process_inbound(e.session_tx, (const uint8_t*)"session", 7));
  /* Either process function puts on its processor's own queue: this one does not wait for a taker. */
  CHECK_OK(sorvik_session_external_coordinator_process_inbound(e.session_tx, (const uint8_t*)"as session", 10));

  CHECK_RESULT(sorvik_session_channels_get_external_coordinator_outbound_receiver(NULL, &e.coordinator_rx),
               SorvikResultInvalidArgument, "channels can't be null");
  /* Unlike the getter above, the other three refuse without a message, and the expected NULL
     demands just that. A message added to one of them would fail here. */
  CHECK_RESULT(sorvik_session_channels_get_external_session_outbound_receiver(channels, NULL),
               SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_session_channels_get_external_coordinator_inbound_processor(NULL, NULL),
               SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_session_channels_get_external_session_inbound_processor(channels, NULL),
               SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_session_external_session_process_inbound(NULL, NULL, 0), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_session_external_coordinator_process_inbound(NULL, NULL, 0), SorvikResultInvalidArgument, NULL);
  /* Both pointers are NULL, and the receiver is the one reported. The next call passes a real
     receiver to reach the check of the output. */
  CHECK_RESULT(sorvik_session_external_get_outbound_receiver_bytes(NULL, NULL, 0), SorvikResultInvalidArgument,
               "receiver can't be null");
  CHECK_RESULT(sorvik_session_external_get_outbound_receiver_bytes(e.session_rx, NULL, 0),
               SorvikResultInvalidArgument, "bytes can't be null");
  CHECK_RESULT(sorvik_session_get_bytes_slice(none, &data, &length), SorvikResultInvalidArgument, NULL);
  /* The refused call must leave both outputs as they were set at the top. */
  CHECK(data == NULL && length == 0);
  sorvik_session_bytes_free(NULL);

  /* Each of the four handles is released exactly once, three of them through the other role's
     function. None may be used after this, so the refusals below pass a plain NULL. */
  CHECK_OK(sorvik_session_channels_external_coordinator_outbound_receiver_free(e.coordinator_rx));
  /* Either release of a kind takes a handle of either role. */
  CHECK_OK(sorvik_session_channels_external_coordinator_outbound_receiver_free(e.session_rx));
  CHECK_OK(sorvik_session_channels_external_session_inbound_processor_free(e.coordinator_tx));
  CHECK_OK(sorvik_session_channels_external_coordinator_inbound_processor_free(e.session_tx));
  /* These refusals do carry messages, which call the outbound end a receiver and the inbound end a
     sender. */
  CHECK_RESULT(sorvik_session_channels_external_coordinator_outbound_receiver_free(NULL), SorvikResultInvalidArgument,
               "receiver can't be null");
  CHECK_RESULT(sorvik_session_channels_external_session_outbound_receiver_free(NULL), SorvikResultInvalidArgument,
               "receiver can't be null");
  CHECK_RESULT(sorvik_session_channels_external_coordinator_inbound_processor_free(NULL), SorvikResultInvalidArgument,
               "sender can't be null");
  CHECK_RESULT(sorvik_session_channels_external_session_inbound_processor_free(NULL), SorvikResultInvalidArgument,
               "sender can't be null");
}

/* Run by the fixture once it has a connection. The channel set belongs to the connection data, so
   it is only borrowed here, and just the ends taken from it are released. */
static void checks(tablet_fixture* f) {
  link_collections(f->conn_data->session_channels);
  session_ends(f->conn_data->session_channels);
}

int main(void) {
  const char* const echo[] = {"--echo", NULL};
  /* A fixture that reports failure is counted like a failed check, so the program can't exit with
     0 when the connection did not work. */
  if (!fixture_run("external sockets", echo, checks)) ++failures;
  if (failures == 0) printf("external socket C checks passed\n");
  return failures == 0 ? 0 : 1;
}
