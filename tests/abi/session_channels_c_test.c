/* Compiled as C: the session channels of a real tablet connection. tablet-sim echoes channels 8 to 10
 * and drops every datagram of message type 7 that reaches it. Stream and datagram sends on channel 9
 * come back through the batch iterators with channel, type and payload intact; the dropped
 * datagrams come back as lost reports with their ids; once tablet-sim has left, every iterator
 * reports the end. Three threads block in the iterators, so the main thread waits with deadlines. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "c_check.h"
#include "sorvik/message.h"
#include "sorvik/session.h"
#include "tablet_fixture.h"


/* Sending and waiting are paced by these values: one wait lasts up to a second, so kResends gives
   each step about 20 seconds. kDroppedType has to agree with the "7" that main passes to
   tablet-sim, or the datagrams would be echoed instead of reported lost. */
enum { kChannel = 9, kStreamType = 3, kDgramType = 4, kDroppedType = 7, kMaxSeen = 64, kResends = 20 };

/* Both texts are shorter than the 63 payload bytes a seen_message keeps, which has_echo relies on
   when it compares whole payloads. */
static const char kStreamText[] = "stream echo from C";
static const char kDgramText[] = "datagram echo from C";
/* These lie above the ids 40 to 59 that the echo datagrams can use, so a lost echo datagram is
   never taken for one of them. */
static const uint32_t kDroppedIds[] = {71, 72, 73};

/* What the iterator threads saw, under one lock. */
typedef struct seen_message {
  uint8_t channel;
  uint8_t type;
  /* The length from the header, even when the payload kept below was cut to 63 bytes. */
  uint16_t length;
  char payload[64];
} seen_message;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* Has no static initialiser because main must give it the monotonic clock, the one wait_a_second
   measures its deadline with. */
static pthread_cond_t changed;
static seen_message stream_seen[kMaxSeen], dgram_seen[kMaxSeen];
static size_t stream_count, dgram_count;
static uint64_t lost_seen[kMaxSeen];
static size_t lost_count;

/* One per thread. The thread writes `end` just before it returns, so the main thread may read it
   only after joining. */
typedef struct iterator {
  const void* receiver;
  int kind; /* 0 stream, 1 datagram, 2 lost */
  SorvikResult end;
  pthread_t thread;
} iterator;

/* Takes over `message`: copies what the checks need into a local record and frees the message
   before taking the lock. If the header or payload could not be read, an all-zero record is
   stored; it matches no expected echo because its channel is 0, not 9. */
static void keep(seen_message* list, size_t* count, sorvik_message_t* message) {
  sorvik_message_header_t* header = NULL;
  const uint8_t* payload = NULL;
  seen_message m;
  memset(&m, 0, sizeof m);
  CHECK_OK(sorvik_message_get_header(message, &header));
  CHECK_OK(sorvik_message_get_payload(message, &payload));
  if (header != NULL && payload != NULL) {
    m.channel = header->channel;
    m.type = header->msg_type;
    m.length = header->payload_len;
    /* Keeps at most 63 bytes; the earlier memset leaves the last one as a terminator. */
    memcpy(m.payload, payload, m.length < sizeof m.payload - 1 ? m.length : sizeof m.payload - 1);
  }
  sorvik_message_header_free(header);
  sorvik_message_free(message);
  pthread_mutex_lock(&lock);
  /* Once the list is full, later messages are discarded, but the waiting thread is still woken. */
  if (*count < kMaxSeen) list[(*count)++] = m;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void on_stream(void* context, sorvik_message_t* message) {
  (void)context;
  keep(stream_seen, &stream_count, message);
}

static void on_dgram(void* context, sorvik_message_t* message) {
  (void)context;
  keep(dgram_seen, &dgram_count, message);
}

static void on_lost(void* context, uint64_t report) {
  (void)context;
  pthread_mutex_lock(&lock);
  if (lost_count < kMaxSeen) lost_seen[lost_count++] = report;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

/* Iterates until the queue ends; the ending result is kept for the main thread. */
static void* iterate(void* arg) {
  iterator* it = arg;
  for (;;) {
    SorvikResult r;
    if (it->kind == 0) {
      r = sorvik_session_stream_iter_message_batch(it->receiver, NULL, on_stream);
    } else if (it->kind == 1) {
      r = sorvik_session_dgram_iter_message_batch(it->receiver, NULL, on_dgram);
    } else {
      r = sorvik_session_dgram_iter_lost_message_batch(it->receiver, NULL, on_lost);
    }
    /* Success only means that one batch was handled, so the loop asks for the next. Any other code
       ends the thread. */
    if (r.code != SorvikResultSuccess) {
      it->end = r;
      return NULL;
    }
  }
}

/* The length is compared before memcmp, so an echo that was cut short or extended does not count.
   Callers hold the lock, since the list may grow meanwhile. */
static int has_echo(const seen_message* list, size_t count, uint8_t type, const char* text) {
  size_t i;
  for (i = 0; i < count; ++i) {
    if (list[i].channel == kChannel && list[i].type == type && list[i].length == strlen(text) &&
        memcmp(list[i].payload, text, list[i].length) == 0) {
      return 1;
    }
  }
  return 0;
}

/* Counts how many of the expected ids appear at least once; the break keeps a repeated report from
   counting twice. Callers hold the lock. */
static int all_dropped_reported(void) {
  size_t i, j, found = 0;
  for (i = 0; i < sizeof kDroppedIds / sizeof kDroppedIds[0]; ++i) {
    for (j = 0; j < lost_count; ++j) {
      const uint64_t r = lost_seen[j];
      /* A report packs the id into the low 32 bits, the type into the next 8 and the channel into
         the 8 above, with the top 16 zero. Channel 9, type 7 and id 71 give 0x090700000047. */
      if ((uint32_t)(r & 0xFFFFFFFFu) == kDroppedIds[i] && ((r >> 32) & 0xFF) == kDroppedType &&
          ((r >> 40) & 0xFF) == kChannel && (r >> 48) == 0) {
        ++found;
        break;
      }
    }
  }
  return found == sizeof kDroppedIds / sizeof kDroppedIds[0];
}

/* Waits up to a second for `done`; gives its value. */
static int wait_a_second(int (*done)(void)) {
  struct timespec deadline;
  int result;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += 1;
  pthread_mutex_lock(&lock);
  while (!(result = done())) {
    if (pthread_cond_timedwait(&changed, &lock, &deadline) == ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&lock);
  return result;
}

static int stream_echoed(void) { return has_echo(stream_seen, stream_count, kStreamType, kStreamText); }
static int dgram_echoed(void) { return has_echo(dgram_seen, dgram_count, kDgramType, kDgramText); }

static void start_iterator(iterator* it, const void* receiver, int kind) {
  /* The fields are filled in before the thread exists, so the thread can read them without the
     lock. */
  it->receiver = receiver;
  it->kind = kind;
  it->end.code = SorvikResultSuccess;
  it->end.msg = NULL;
  CHECK(pthread_create(&it->thread, NULL, iterate, it) == 0);
}

static void echoes_and_losses(tablet_fixture* f) {
  /* Borrowed from the fixture's connection data, which fixture_close releases; only the five
     handles obtained from it are freed here. */
  const sorvik_session_channels_t* channels = f->conn_data->session_channels;
  sorvik_session_stream_sender_t* stream_sender = NULL;
  sorvik_session_dgram_sender_t* dgram_sender = NULL;
  sorvik_session_stream_receiver_t* stream_receiver = NULL;
  sorvik_session_dgram_receiver_t* dgram_receiver = NULL;
  sorvik_session_lost_receiver_t* lost_receiver = NULL;
  iterator iterators[3];
  size_t i;
  int round, done;

  CHECK_OK(sorvik_session_channels_get_stream_sender(channels, &stream_sender));
  CHECK_OK(sorvik_session_channels_get_dgram_sender(channels, &dgram_sender));
  CHECK_OK(sorvik_session_channels_get_stream_receiver(channels, &stream_receiver));
  CHECK_OK(sorvik_session_channels_get_dgram_receiver(channels, &dgram_receiver));
  CHECK_OK(sorvik_session_channels_get_lost_receiver(channels, &lost_receiver));
  CHECK(lost_receiver != NULL);
  if (!stream_sender || !dgram_sender || !stream_receiver || !dgram_receiver || !lost_receiver) return;
  /* The receivers are already being drained when the first message is sent. */
  start_iterator(&iterators[0], stream_receiver, 0);
  start_iterator(&iterators[1], dgram_receiver, 1);
  start_iterator(&iterators[2], lost_receiver, 2);

  /* Sent once, unlike the datagram below; the loop after it only extends the wait. */
  CHECK_OK(sorvik_session_stream_sender_send(stream_sender, kChannel, kStreamType, (const uint8_t*)kStreamText,
                                       strlen(kStreamText)));
  for (round = 0, done = 0; round < kResends && !done; ++round) done = wait_a_second(stream_echoed);
  CHECK(done);

  /* A datagram may be lost on its way: it is sent again until its echo comes. */
  for (round = 0, done = 0; round < kResends && !done; ++round) {
    /* Each attempt has its own id, from 40 up, while has_echo ignores ids and accepts the echo of
       any attempt. */
    CHECK_OK(sorvik_session_dgram_sender_send(dgram_sender, kChannel, kDgramType, 40 + (uint32_t)round,
                                        (const uint8_t*)kDgramText, strlen(kDgramText)));
    done = wait_a_second(dgram_echoed);
  }
  CHECK(done);

  for (i = 0; i < sizeof kDroppedIds / sizeof kDroppedIds[0]; ++i) {
    CHECK_OK(
        sorvik_session_dgram_sender_send(dgram_sender, kChannel, kDroppedType, kDroppedIds[i], (const uint8_t*)"x", 1));
  }
  /* These datagrams are not sent again; only the wait for their reports is repeated. */
  for (round = 0, done = 0; round < kResends && !done; ++round) done = wait_a_second(all_dropped_reported);
  CHECK(done);
  /* The datagram iterator is still running, so its list is read under the lock. */
  pthread_mutex_lock(&lock);
  for (i = 0; i < dgram_count; ++i) CHECK(dgram_seen[i].type != kDroppedType);
  pthread_mutex_unlock(&lock);

  /* Once the session is gone, every receiver reports the end. */
  CHECK(fixture_end_tablet(f) == 0);
  /* Joining makes each `end` readable here, and it has to come before the receivers are freed and
     before `iterators` goes out of scope, since the threads use both. */
  for (i = 0; i < 3; ++i) pthread_join(iterators[i].thread, NULL);
  CHECK_RESULT(iterators[0].end, SorvikResultUnexpectedError,
               "Error receiving on stream sender: receiving on an empty and disconnected channel");
  CHECK_RESULT(iterators[1].end, SorvikResultUnexpectedError,
               "Error receiving on sender: receiving on an empty and disconnected channel");
  CHECK_RESULT(iterators[2].end, SorvikResultUnexpectedError,
               "Error receiving on dgram sender: receiving on an empty and disconnected channel");

  sorvik_session_stream_sender_free(stream_sender);
  sorvik_session_dgram_sender_free(dgram_sender);
  sorvik_session_stream_receiver_free(stream_receiver);
  sorvik_session_dgram_receiver_free(dgram_receiver);
  sorvik_session_lost_receiver_free(lost_receiver);
}

int main(void) {
  const char* const args[] = {"--echo", "--drop-datagrams", "7", NULL};
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  /* Must happen before any thread waits or signals, hence before fixture_run. */
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&changed, &attributes);
  pthread_condattr_destroy(&attributes);
  /* A run skipped for want of a display also gives nonzero, so it is not counted as a failure. */
  if (!fixture_run("session channels", args, echoes_and_losses)) ++failures;
  pthread_cond_destroy(&changed);
  if (failures == 0) printf("session channel C checks passed\n");
  return failures == 0 ? 0 : 1;
}
