/* Compiled as C: the single-instance guard from the holder's and the newcomers' sides, on a free
 * port of its own. */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sorvik/instance_guard.h"

#include "c_check.h"

#define DRENNOR "com.tessa-hq.TessaronDrennor"
#define PLAIN "com.tessa-hq.Tessaron"

static uint16_t port;
static int commands[2]; /* the holder's callback writes each command as one byte */

static uint16_t free_port(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  CHECK(bind(fd, (struct sockaddr*)&a, sizeof a) == 0);
  CHECK(getsockname(fd, (struct sockaddr*)&a, &len) == 0);
  close(fd);
  return ntohs(a.sin_port);
}

static void record(void* context, SorvikInstanceGuardCommand command) {
  CHECK(context == &commands);
  const char byte = (char)command;
  CHECK(write(commands[1], &byte, 1) == 1);
}

/* The next command the holder heard within `ms`, or 0. */
static int next_command(int ms) {
  struct pollfd p = {commands[0], POLLIN, 0};
  char byte = 0;
  if (poll(&p, 1, ms) != 1 || read(commands[0], &byte, 1) != 1) return 0;
  return byte;
}

static sorvik_instance_guard_t* acquire(const char* bundle, bool knock, SorvikInstanceGuardOutcome* outcome) {
  sorvik_instance_guard_t* guard = NULL;
  CHECK_OK(sorvik_instance_guard_acquire(&guard, outcome, bundle, port, knock, record, &commands));
  CHECK((guard != NULL) == (*outcome == SorvikInstanceGuardHeld));
  return guard;
}

static double seconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static void refusals(void) {
  sorvik_instance_guard_t* guard = NULL;
  SorvikInstanceGuardOutcome outcome;
  CHECK_RESULT(sorvik_instance_guard_acquire(NULL, &outcome, DRENNOR, port, true, NULL, NULL),
               SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_instance_guard_acquire(&guard, NULL, DRENNOR, port, true, NULL, NULL),
               SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_instance_guard_acquire(&guard, &outcome, NULL, port, true, NULL, NULL),
               SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_instance_guard_acquire(&guard, &outcome, "com.tessa-hq.\xff", port, true, NULL, NULL),
               SorvikResultInvalidString, NULL);
  CHECK(guard == NULL);
  sorvik_instance_guard_free(NULL);
}

/* A copy of the same edition, with or without a variant, is turned away and the holder woken;
 * without knocking nobody is told anything. */
static void same_edition(void) {
  SorvikInstanceGuardOutcome outcome;
  sorvik_instance_guard_t* holder = acquire(DRENNOR, true, &outcome);
  CHECK(outcome == SorvikInstanceGuardHeld);
  const char* copies[] = {DRENNOR, DRENNOR ".beta"};
  for (size_t i = 0; i < 2; ++i) {
    CHECK(acquire(copies[i], true, &outcome) == NULL);
    CHECK(outcome == SorvikInstanceGuardAlreadyRunning);
    CHECK(next_command(3000) == SorvikInstanceGuardWakeUp);
  }
  CHECK(acquire(PLAIN, false, &outcome) == NULL);
  CHECK(outcome == SorvikInstanceGuardUnguarded);
  CHECK(next_command(300) == 0);
  sorvik_instance_guard_free(holder);
  /* Freed: the port is free again. */
  holder = acquire(DRENNOR, true, &outcome);
  CHECK(outcome == SorvikInstanceGuardHeld);
  sorvik_instance_guard_free(holder);
}

struct newcomer {
  const char* bundle;
  SorvikInstanceGuardOutcome outcome;
  sorvik_instance_guard_t* guard;
};

static void* knock_in_thread(void* arg) {
  struct newcomer* n = arg;
  n->guard = acquire(n->bundle, true, &n->outcome);
  return NULL;
}

/* Another product of the family: the holder is told to shut down and, once it frees the port,
 * the newcomer holds it. */
static void sibling_takes_over(void) {
  SorvikInstanceGuardOutcome outcome;
  sorvik_instance_guard_t* holder = acquire(DRENNOR, true, &outcome);
  struct newcomer plain = {PLAIN, SorvikInstanceGuardUnguarded, NULL};
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, knock_in_thread, &plain) == 0);
  CHECK(next_command(3000) == SorvikInstanceGuardShutDown);
  sorvik_instance_guard_free(holder);
  pthread_join(thread, NULL);
  CHECK(plain.outcome == SorvikInstanceGuardHeld);
  /* The port is the newcomer's now. */
  CHECK(acquire(DRENNOR, false, &outcome) == NULL);
  CHECK(outcome == SorvikInstanceGuardUnguarded);
  sorvik_instance_guard_free(plain.guard);
}

/* A holder that never frees the port: the newcomer starts without the guard after 5 s. */
static void holder_never_frees(void) {
  SorvikInstanceGuardOutcome outcome;
  sorvik_instance_guard_t* holder = acquire(DRENNOR, true, &outcome);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  CHECK(acquire(PLAIN, true, &outcome) == NULL);
  const double waited = seconds_since(&start);
  CHECK(outcome == SorvikInstanceGuardUnguarded);
  CHECK(waited >= 4.9 && waited < 8.0);
  CHECK(next_command(0) == SorvikInstanceGuardShutDown);
  sorvik_instance_guard_free(holder);
}

/* A newcomer of another user is closed unanswered: it starts without the guard and the holder
 * hears nothing. */
static void another_user(void) {
  if (geteuid() != 0) {
    printf("another_user: skipped, needs root\n");
    return;
  }
  /* Forked while no guard thread runs (a child of a threaded process could find a lock taken);
   * it knocks once the holder is up. */
  int go[2];
  CHECK(pipe(go) == 0);
  const pid_t child = fork();
  CHECK(child >= 0);
  if (child == 0) {
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(12);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    sorvik_instance_guard_t* guard = NULL;
    SorvikInstanceGuardOutcome theirs = SorvikInstanceGuardHeld;
    SorvikResult r = sorvik_instance_guard_acquire(&guard, &theirs, DRENNOR, port, true, NULL, NULL);
    _exit(r.code != SorvikResultSuccess ? 11 : (int)theirs);
  }
  SorvikInstanceGuardOutcome outcome;
  sorvik_instance_guard_t* holder = acquire(DRENNOR, true, &outcome);
  CHECK(write(go[1], "k", 1) == 1);
  close(go[0]);
  close(go[1]);
  int status = 0;
  CHECK(waitpid(child, &status, 0) == child);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == SorvikInstanceGuardUnguarded);
  CHECK(next_command(300) == 0);
  sorvik_instance_guard_free(holder);
}

int main(void) {
  CHECK(pipe(commands) == 0);
  port = free_port();
  refusals();
  same_edition();
  sibling_takes_over();
  holder_never_frees();
  another_user();
  if (failures != 0) fprintf(stderr, "%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
