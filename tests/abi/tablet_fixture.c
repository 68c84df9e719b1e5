/*
 * Runs a server manager and a tablet-sim child process side by side and lets a test program follow
 * both. One thread turns manager events into a ring queue, another collects the child's output,
 * and the program waits for either. The queue, the output, the connection data and the polling
 * flag share one mutex and one condition variable, so each waiter tests its own condition again
 * after waking. Opening builds the parts in order, and closing copes with a partly opened fixture,
 * so it follows every open, failed or not.
 */
#define _GNU_SOURCE
#include "tablet_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sorvik/app_info.h"

extern char** environ;

/* ThreadSanitizer reads this at start-up. The lock cycles it reports around the DNS-SD advertising
 * of the manager's listeners lie inside libdbus, which takes both locks in its own order. */
#if defined(__SANITIZE_THREAD__)
__attribute__((visibility("default"))) const char* __tsan_default_suppressions(void);
const char* __tsan_default_suppressions(void) { return "deadlock:libdbus-1.so\n"; }
#endif

enum {
  kConnectSeconds = 60,
  kTabletEndSeconds = 60,
  /* Under ctest's own limit: a hang is reported here, with tablet-sim killed first. */
  kWatchdogSeconds = 240,
  /* How long the ports may stay taken by another program (another tree's tests) before this one
   * gives up; ctest's limit covers this wait and the watchdog's. */
  kPortsSeconds = 90,
  kMeteredAnswer = 1 << 20
};

/* A copy of the fixture's `tablet` for the signal handler, which gets no fixture pointer. It is -1
   when no child runs, and the handler tests for a positive value because kill() with 0 or -1
   addresses whole groups of processes. */
static volatile pid_t watched_tablet = -1;

/* Runs in signal context, so it uses only kill, write and _exit; stdio or a mutex could deadlock
   if the interrupted thread held its lock. */
static void on_watchdog(int signal_number) {
  static const char text[] = "tablet fixture: the program did not finish in time\n";
  (void)signal_number;
  if (watched_tablet > 0) kill(watched_tablet, SIGKILL);
  if (write(STDERR_FILENO, text, sizeof text - 1) < 0) _exit(3);
  _exit(3);
}

static void report(const char* what, SorvikResult r) {
  fprintf(stderr, "tablet fixture: %s: %d %s\n", what, r.code, r.msg ? r.msg : "(no message)");
  sorvik_string_free(r.msg);
}

/* An absolute time on the monotonic clock, matching the clock given to `changed`. With 700000000
   ns on the clock, 1500 ms adds one second and 500000000 ns; the sum of 1200000000 carries, giving
   two seconds more and 200000000 ns. One carry is enough, as both parts are below a second. */
static struct timespec deadline_after(int ms) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  /* nanosleep writes the remaining time back into `t`, so an interrupted sleep continues instead
     of starting over. */
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* --- the poller --- */

static void enqueue(tablet_fixture* f, sorvik_server_manager_event_t* event) {
  /* Takes over the event. When the queue is full, the new event is released and the older ones
     stay. */
  pthread_mutex_lock(&f->mutex);
  if (f->queue_count == FIXTURE_QUEUE_CAPACITY) {
    fprintf(stderr, "tablet fixture: event queue full, dropping an event of type %u\n", event->type);
    sorvik_server_manager_event_free(event);
  } else {
    /* The index wraps round: with the head at 60 and 10 events queued, the next goes into slot 70
       % 64 = 6. */
    f->queue[(f->queue_head + f->queue_count) % FIXTURE_QUEUE_CAPACITY] = event;
    ++f->queue_count;
  }
  pthread_cond_broadcast(&f->changed);
  pthread_mutex_unlock(&f->mutex);
}

static int still_polling(tablet_fixture* f) {
  int polling;
  pthread_mutex_lock(&f->mutex);
  polling = f->polling;
  pthread_mutex_unlock(&f->mutex);
  return polling;
}

static void* poll_events(void* arg) {
  tablet_fixture* f = arg;
  /* Ends when fixture_close clears the flag or when receiving fails. After a failure the flag
     stays set, so fixture_close still joins the thread. */
  while (still_polling(f)) {
    sorvik_server_manager_event_t* event = NULL;
    /* Waits in the engine; a tenth of a second at most, so a fixture that stops is seen soon. */
    SorvikResult r = sorvik_server_manager_recv_event_timeout(f->server, &event, 100);
    /* Nothing arrived within the timeout; this is the normal idle case and leads back to the flag. */
    if (r.code == SorvikResultEmptyChannel) {
      sorvik_string_free(r.msg);
      continue;
    }
    if (r.code != SorvikResultSuccess) {
      report("poll", r);
      break;
    }
    if (event->type == SorvikServerManagerEventTypeMeteredThroughputRequest) {
      SorvikResult answer = sorvik_server_manager_update_metered_throughput(f->server, kMeteredAnswer);
      if (answer.code != SorvikResultSuccess) report("metered throughput answer", answer);
      sorvik_string_free(answer.msg);
      sorvik_server_manager_event_free(event);
      pthread_mutex_lock(&f->mutex);
      ++f->metered_requests;
      pthread_mutex_unlock(&f->mutex);
      continue;
    }
    /* The request is answered here, yet the event goes on to the queue so the program can see it. */
    if (event->type == SorvikServerManagerEventTypePairRequest) {
      SorvikResult approved = sorvik_server_manager_approve_pairing(f->server, true);
      if (approved.code != SorvikResultSuccess) report("approve pairing", approved);
      sorvik_string_free(approved.msg);
    }
    if (event->type == SorvikServerManagerEventTypeClientConnected) {
      /* Done before enqueue, because the program may release the event as soon as it is queued.
         The broadcast in enqueue then also wakes fixture_open, which waits for `conn_data`. */
      pthread_mutex_lock(&f->mutex);
      if (f->conn_data != NULL) fprintf(stderr, "tablet fixture: a second connection replaces the first\n");
      f->conn_data = event->payload;
      pthread_mutex_unlock(&f->mutex);
    }
    enqueue(f, event);
  }
  return NULL;
}

/* --- tablet-sim --- */

static void* read_output(void* arg) {
  tablet_fixture* f = arg;
  const int fd = f->reading_output;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    fwrite(buffer, 1, (size_t)n, stderr); /* tablet-sim's steps in the test's log */
    pthread_mutex_lock(&f->mutex);
    /* Leaves room for the terminator. A chunk that does not fit is left out whole: with 8000 bytes
       held, 200 more are not stored, though they have already gone to stderr. */
    if (f->output_len + (size_t)n < sizeof f->output) {
      memcpy(f->output + f->output_len, buffer, (size_t)n);
      f->output_len += (size_t)n;
      f->output[f->output_len] = '\0';
    }
    pthread_cond_broadcast(&f->changed);
    pthread_mutex_unlock(&f->mutex);
  }
  /* This thread owns the read end once it has started; nobody else closes it. */
  close(fd);
  return NULL;
}

/* The XDG variables each side gets folders of its own for: the tablet's lasting identity must not
 * share the server's. */
static const char* const kXdg[] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
/* Paired by index with kXdg, so both arrays must keep the same order and kXdgCount entries. */
static const char* const kXdgUnder[] = {"data", "state", "config"};
enum { kXdgCount = 3 };

/* The folder of XDG variable `i` for `side` ("server" or "tablet"). */
static void xdg_folder(const tablet_fixture* f, const char* side, size_t i, char* out, size_t size) {
  snprintf(out, size, "%s/%s/%s", f->folder, side, kXdgUnder[i]);
}

/* Builds the arguments and environment before forking, since the child of a threaded program must
   not allocate or take locks. A result of 1 means only that the fork succeeded: if execve fails,
   the child exits with 127, which fixture_end_tablet later returns. */
int fixture_spawn_tablet(tablet_fixture* f, const char* const* tablet_args) {
  const char* fixed[] = {TABLET_SIM_PATH, "run", "127.0.0.1"};
  char* argv[32];
  char* envp[512];
  char xdg[kXdgCount][160];
  size_t argc = 0, envc = 0, i;
  int in[2], out[2];
  pid_t pid;
  const pid_t parent = getpid();

  for (i = 0; i < 3; ++i) argv[argc++] = (char*)fixed[i];
  /* Leaves the last of the 32 slots for the terminating NULL, so at most 28 extra arguments fit
     after the three fixed ones. */
  for (i = 0; tablet_args && tablet_args[i] && argc < 31; ++i) argv[argc++] = (char*)tablet_args[i];
  argv[argc] = NULL;
  for (i = 0; i < kXdgCount; ++i) {
    char path[128];
    xdg_folder(f, "tablet", i, path, sizeof path);
    snprintf(xdg[i], sizeof xdg[i], "%s=%s", kXdg[i], path);
    envp[envc++] = xdg[i];
  }
  for (i = 0; environ[i] && envc < 511; ++i) {
    /* Drops every inherited XDG_ variable, including the server folders that fixture_open put into
       this process's environment. */
    if (strncmp(environ[i], "XDG_", 4) != 0) envp[envc++] = environ[i];
  }
  envp[envc] = NULL;

  /* Close-on-exec matters here: if the child kept the write end of its own input pipe, it would
     never see end of file when the fixture closes its copy. The dup2 copies on descriptors 0 and 1
     do not inherit the flag and survive. */
  if (pipe2(in, O_CLOEXEC) != 0) return 0;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return 0;
  }
  pid = fork();
  if (pid == 0) {
    /* Only calls that are safe after fork in a program with threads. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    /* Covers a parent that died before prctl took effect, as no death signal would come then.
       Linux sends that signal when the forking thread exits, so the thread calling this must
       outlive tablet-sim. */
    if (getppid() != parent) _exit(127);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execve(TABLET_SIM_PATH, argv, envp);
    _exit(127);
  }
  /* The parent's copy of the output's write end has to go, or read_output would never reach end of
     file. */
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return 0;
  }
  pthread_mutex_lock(&f->mutex);
  /* Starts the new run with empty output, before its reader exists, so fixture_wait_output cannot
     match a line from the previous run. */
  f->output_len = 0;
  f->output[0] = '\0';
  pthread_mutex_unlock(&f->mutex);
  f->tablet = pid;
  watched_tablet = pid;
  f->tablet_stdin = in[1];
  f->reading_output = out[0];
  if (pthread_create(&f->output_reader, NULL, read_output, f) != 0) {
    close(out[0]);
    f->reading_output = -1;
  }
  return 1;
}

int fixture_end_tablet(tablet_fixture* f) {
  int status = -1, i;
  if (f->tablet <= 0) return -1;
  if (f->tablet_stdin >= 0) close(f->tablet_stdin);
  f->tablet_stdin = -1;
  /* 60 * 50 polls of 20 ms make about 60 seconds. */
  for (i = 0; i < kTabletEndSeconds * 50; ++i) {
    int raw = 0;
    if (waitpid(f->tablet, &raw, WNOHANG) == f->tablet) {
      /* A child ended by a signal is given the shell's way: SIGKILL, number 9, becomes 137. */
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    sleep_ms(20);
  }
  if (status < 0) {
    fprintf(stderr, "tablet fixture: tablet-sim did not end, killing it\n");
    kill(f->tablet, SIGKILL);
    /* Blocks until the killed child is reaped, so no zombie stays behind. */
    waitpid(f->tablet, NULL, 0);
  }
  /* The child's exit closes its end of the pipe, which lets the reader finish. After the join, the
     output is complete and `output_reader` can be used for another run. */
  if (f->reading_output >= 0) pthread_join(f->output_reader, NULL);
  f->reading_output = -1;
  f->tablet = -1;
  watched_tablet = -1;
  return status;
}

int fixture_wait_output(tablet_fixture* f, const char* prefix, char* rest, size_t size, int within_ms) {
  const struct timespec deadline = deadline_after(within_ms);
  const size_t n = strlen(prefix);
  int found = 0;
  pthread_mutex_lock(&f->mutex);
  for (;;) {
    /* Scans from the start on each wake-up and consumes nothing, so a line printed before the call
       also matches, and the same prefix finds the same line again. For the prefix "id=", the line
       "id=5" yields "5". */
    const char* line = f->output;
    while (!found && *line) {
      const char* end = strchr(line, '\n');
      if (end == NULL) break; /* not complete yet */
      if (strncmp(line, prefix, n) == 0) {
        const size_t len = (size_t)(end - line) - n;
        snprintf(rest, size, "%.*s", (int)len, line + n);
        found = 1;
      }
      line = end + 1;
    }
    if (found || pthread_cond_timedwait(&f->changed, &f->mutex, &deadline) == ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&f->mutex);
  return found;
}

/* --- events --- */

sorvik_server_manager_event_t* fixture_next_event(tablet_fixture* f, int within_ms) {
  const struct timespec deadline = deadline_after(within_ms);
  sorvik_server_manager_event_t* event = NULL;
  pthread_mutex_lock(&f->mutex);
  while (f->queue_count == 0) {
    if (pthread_cond_timedwait(&f->changed, &f->mutex, &deadline) == ETIMEDOUT) break;
  }
  /* Tested again after a timeout, so an event that arrived right at the deadline is still handed
     out. With within_ms 0 this takes whatever is already queued, which is how fixture_close drains
     the queue. */
  if (f->queue_count > 0) {
    event = f->queue[f->queue_head];
    f->queue_head = (f->queue_head + 1) % FIXTURE_QUEUE_CAPACITY;
    --f->queue_count;
  }
  pthread_mutex_unlock(&f->mutex);
  return event;
}

sorvik_server_manager_event_t* fixture_wait_event(tablet_fixture* f, sorvik_server_manager_event_type_t type,
                                                  int within_ms) {
  struct timespec now, end = deadline_after(within_ms);
  for (;;) {
    long left;
    sorvik_server_manager_event_t* event;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* What is left of one overall deadline, so skipped events do not prolong the wait. An end of
       12 s 100000000 ns and a present of 10 s 900000000 ns give 2000 - 800 = 1200 ms. */
    left = (long)(end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000L;
    /* With within_ms 0 this returns before looking at the queue, unlike fixture_next_event. */
    if (left <= 0) return NULL;
    event = fixture_next_event(f, (int)left);
    if (event == NULL) return NULL;
    if (event->type == type) return event;
    sorvik_server_manager_event_free(event);
  }
}

/* --- open and close --- */

static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  /* Works on directories only when they are empty, so the walk must visit contents first; a
     nonzero result stops it. */
  return remove(path);
}

int fixture_open(tablet_fixture* f, const char* const* tablet_args) {
  pthread_condattr_t attributes;
  struct sigaction watchdog;
  sorvik_appinfo_t* info = NULL;
  struct timespec deadline;
  SorvikResult r;
  size_t i;
  int connected;

  memset(f, 0, sizeof *f);
  /* Zero is a valid descriptor, so -1 marks what is not open. fixture_close reads these marks
     after a failure at any later step. */
  f->tablet = -1;
  f->tablet_stdin = -1;
  f->reading_output = -1;
  pthread_mutex_init(&f->mutex, NULL);
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&f->changed, &attributes);
  pthread_condattr_destroy(&attributes);

  memset(&watchdog, 0, sizeof watchdog);
  watchdog.sa_handler = on_watchdog;
  sigaction(SIGALRM, &watchdog, NULL);
  alarm(kWatchdogSeconds);
  /* Writing to a closed pipe or socket now fails with EPIPE instead of ending the program. This
     applies to the whole process and stays in force after fixture_close. */
  signal(SIGPIPE, SIG_IGN);

  strcpy(f->folder, "/tmp/sorvik_abi_tablet.XXXXXX");
  if (mkdtemp(f->folder) == NULL) {
    /* An empty name tells fixture_close there is no folder to remove. */
    f->folder[0] = '\0';
    fprintf(stderr, "tablet fixture: no temporary folder\n");
    return 0;
  }
  for (i = 0; i < kXdgCount; ++i) {
    char path[128];
    xdg_folder(f, "server", i, path, sizeof path);
    /* Set before the manager is created, and before this function starts any thread, because
       setenv is not safe while others read the environment. */
    setenv(kXdg[i], path, 1);
  }

  r = sorvik_appinfo_new(&info, "com.tessaron.KestrelSketch", "1.0", "1");
  if (r.code != SorvikResultSuccess) {
    report("application info", r);
    return 0;
  }
  r = sorvik_server_manager_new_for_kestrel_sketch(&f->server, info);
  if (r.code != SorvikResultSuccess) {
    report("server manager", r);
    return 0;
  }
  r = sorvik_server_manager_start(f->server);
  if (r.code != SorvikResultSuccess) {
    report("start", r);
    return 0;
  }
  /* Set before the thread starts; otherwise poll_events could find it clear and return at once. */
  f->polling = 1;
  if (pthread_create(&f->poller, NULL, poll_events, f) != 0) {
    f->polling = 0;
    fprintf(stderr, "tablet fixture: no poller thread\n");
    return 0;
  }
  if (!fixture_spawn_tablet(f, tablet_args)) {
    fprintf(stderr, "tablet fixture: cannot start %s\n", TABLET_SIM_PATH);
    return 0;
  }
  deadline = deadline_after(kConnectSeconds * 1000);
  pthread_mutex_lock(&f->mutex);
  while (f->conn_data == NULL) {
    if (pthread_cond_timedwait(&f->changed, &f->mutex, &deadline) == ETIMEDOUT) break;
  }
  connected = f->conn_data != NULL;
  pthread_mutex_unlock(&f->mutex);
  if (!connected) fprintf(stderr, "tablet fixture: no ClientConnected within %d s\n", (int)kConnectSeconds);
  return connected;
}

void fixture_close(tablet_fixture* f) {
  int polling;
  /* Tablet-sim goes first, while the poller still receives the events its departure may cause. The
     poller is joined next, since it uses the manager that is stopped further down. */
  if (f->tablet > 0) fixture_end_tablet(f);
  pthread_mutex_lock(&f->mutex);
  polling = f->polling;
  f->polling = 0;
  pthread_mutex_unlock(&f->mutex);
  if (polling) pthread_join(f->poller, NULL);
  while (f->queue_count > 0) sorvik_server_manager_event_free(fixture_next_event(f, 0));
  /* NULL when no client connected or when the program took the data over. */
  if (f->conn_data != NULL) {
    SorvikResult r = sorvik_conn_data_free(f->conn_data);
    if (r.code != SorvikResultSuccess) report("connection data release", r);
    sorvik_string_free(r.msg);
    f->conn_data = NULL;
  }
  if (f->server != NULL) {
    SorvikResult r = sorvik_server_manager_stop(f->server);
    if (r.code != SorvikResultSuccess) report("stop", r);
    sorvik_string_free(r.msg);
    f->server = NULL;
  }
  /* FTW_DEPTH visits contents before their folder, and FTW_PHYS keeps the walk from following
     symbolic links out of the tree. */
  if (f->folder[0] != '\0' && nftw(f->folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    fprintf(stderr, "tablet fixture: %s not removed\n", f->folder);
  }
  pthread_cond_destroy(&f->changed);
  pthread_mutex_destroy(&f->mutex);
  /* The watchdog is cancelled last, so a hang while closing is caught too. */
  alarm(0);
}

/* Whether a socket of `type` can be bound to `port` on every IPv4 interface right now. */
static int port_free(int type, uint16_t port) {
  struct sockaddr_in in;
  int reuse = 1;
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int bound;
  if (fd < 0) return 0;
  /* Lets the TCP probe succeed while old connections linger in TIME_WAIT; a port with a listening
     socket still counts as taken. */
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_ANY);
  bound = bind(fd, (const struct sockaddr*)&in, sizeof in) == 0;
  /* The probe keeps no hold on the port, so the answer describes only this moment. */
  close(fd);
  return bound;
}

/* Waits until the manager's QUIC port (UDP 44555), its legacy listener's (TCP 44554) and its
 * status server's (TCP 44557) are free; 0 when they stay taken. Within one ctest run the
 * RESOURCE_LOCK keeps them free; another tree's tests may not. */
static int wait_for_ports(void) {
  int waited;
  /* 180 rounds of 500 ms make the 90 seconds. */
  for (waited = 0; waited < kPortsSeconds * 2; ++waited) {
    if (port_free(SOCK_DGRAM, 44555) && port_free(SOCK_STREAM, 44554) && port_free(SOCK_STREAM, 44557)) return 1;
    if (waited == 0) fprintf(stderr, "tablet fixture: the server ports are taken, waiting up to %d s\n", kPortsSeconds);
    sleep_ms(500);
  }
  fprintf(stderr, "tablet fixture: UDP 44555 or TCP 44554/44557 still taken by another program\n");
  return 0;
}

int fixture_run(const char* family, const char* const* tablet_args, void (*checks)(tablet_fixture* f)) {
  tablet_fixture f;
  int opened;
  if (getenv("DISPLAY") == NULL) {
    printf("%s: no DISPLAY, skipped\n", family);
    return 1;
  }
  if (!wait_for_ports()) return 0;
  opened = fixture_open(&f, tablet_args);
  if (opened) checks(&f);
  /* Runs after a failed open as well, to release whatever was set up. The value returned tells
     only whether the fixture opened; the checks count their own failures. */
  fixture_close(&f);
  return opened;
}
