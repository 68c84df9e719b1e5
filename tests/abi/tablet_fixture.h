/* A real tablet connection for the C programs: a server manager of the sketching flavour (input
 * goes to the application) in fresh XDG folders, started on its port, and tablet-sim connected to
 * it over loopback QUIC with folders of its own.
 *
 * A thread of the fixture polls the manager's events the whole time: it approves pair requests,
 * answers metered-throughput requests (counting them; they are not queued) and queues every other
 * event, in order, for the program. The connection data of the ClientConnected event stays with
 * the fixture (`conn_data`) until fixture_close, unless the program takes it (sets it to NULL and
 * releases it itself). A watchdog ends a program that hangs, after killing tablet-sim; tablet-sim
 * also dies with the program. */
#ifndef SORVIK_ABI_TABLET_FIXTURE_H
#define SORVIK_ABI_TABLET_FIXTURE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "sorvik/conn_data.h"
#include "sorvik/server_event.h"
#include "sorvik/server_manager.h"

#define FIXTURE_QUEUE_CAPACITY 64
#define FIXTURE_OUTPUT_SIZE 8192

typedef struct tablet_fixture {
  char folder[64];
  sorvik_server_manager_t* server;
  sorvik_conn_data_t* conn_data;
  unsigned metered_requests;

  pid_t tablet;
  int tablet_stdin;
  pthread_t output_reader;
  int reading_output;
  char output[FIXTURE_OUTPUT_SIZE]; /* what the current tablet-sim printed */
  size_t output_len;

  pthread_t poller;
  int polling;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  sorvik_server_manager_event_t* queue[FIXTURE_QUEUE_CAPACITY];
  size_t queue_head;
  size_t queue_count;
} tablet_fixture;

/* Everything up to the ClientConnected event of tablet-sim run 127.0.0.1, given extra arguments
 * (NULL-terminated, or NULL). 1 when the client connected within a minute; 0 otherwise, after
 * reporting why (the fixture is then still to be closed). */
int fixture_open(tablet_fixture* f, const char* const* tablet_args);

/* Another tablet-sim run with the same identity (the current one must have ended). */
int fixture_spawn_tablet(tablet_fixture* f, const char* const* tablet_args);

/* The next queued event, waiting up to within_ms; NULL when none came. The caller releases it. */
sorvik_server_manager_event_t* fixture_next_event(tablet_fixture* f, int within_ms);

/* The first queued event of `type`, releasing the others on the way; NULL when none came. */
sorvik_server_manager_event_t* fixture_wait_event(tablet_fixture* f, sorvik_server_manager_event_type_t type,
                                                  int within_ms);

/* Copies the first line tablet-sim printed that starts with `prefix` (without the prefix) into
 * `rest`; 1 when one came within within_ms. */
int fixture_wait_output(tablet_fixture* f, const char* prefix, char* rest, size_t size, int within_ms);

/* Closes tablet-sim's input, which makes a --echo run disconnect and end; gives its exit status
 * (-1 when it had to be killed). */
int fixture_end_tablet(tablet_fixture* f);

/* Ends tablet-sim and the poller, releases what is left, stops the manager, removes the folders. */
void fixture_close(tablet_fixture* f);

/* A program's whole run: without an X display (the manager needs one) it says so and gives 1;
 * otherwise waits up to 90 s for the server ports to be free (another program may hold them) and
 * gives 0 when they stay taken; otherwise opens the fixture, runs `checks` on it once it did,
 * closes it, and gives whether it opened. */
int fixture_run(const char* family, const char* const* tablet_args, void (*checks)(tablet_fixture* f));

#endif
