/* Compiled as C: the network addresses with whichever codes this machine allows, the display list
 * under an X server of its own (1440 x 900), the selection rectangles, and the test hooks, the hard
 * crash in a child process. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sorvik/monitors.h"
#include "sorvik/networks.h"
#include "sorvik/test_hooks.h"

#include "c_check.h"

/* POSIX leaves it to the program to declare this; posix_spawnp needs it to hand on the
   environment. */
extern char** environ;

static const char* const kNoAddresses = "No eligible IPs for manual connect were found in system networks";

/* One address query: success hands out a non-empty list, the failures leave the record alone. */
static void address_list(SorvikResult (*query)(networks_ipv4_addresses_t*), const char* name) {
  /* Starts out empty, so a failing query that touches the record shows up below. */
  networks_ipv4_addresses_t list = {NULL, 0};
  SorvikResult r = query(&list);
  if (r.code == SorvikResultSuccess) {
    CHECK(r.msg == NULL);
    CHECK(list.count > 0 && list.addresses != NULL);
    printf("%s:", name);
    for (size_t i = 0; i < list.count; ++i) {
      const uint8_t* o = list.addresses[i].octets;
      printf(" %i.%i.%i.%i", o[0], o[1], o[2], o[3]);
    }
    printf("\n");
    /* The record is passed by value, so the local copy still holds the old pointer afterwards and
       must not be used again. */
    CHECK_RESULT(networks_ipv4_addresses_free(list), SorvikResultSuccess, NULL);
    sorvik_string_free(r.msg);
    return;
  }
  CHECK(list.addresses == NULL && list.count == 0);
  /* Which failure occurs depends on the machine, so both are allowed; any other code fails the
     second check. */
  if (r.code == SorvikResultNetworksError) {
    CHECK_RESULT(r, SorvikResultNetworksError, "networks error: *");
  } else {
    CHECK_RESULT(r, SorvikResultNetworksWiFiAddressesNotFound, kNoAddresses);
  }
}

static void networks(void) {
  /* One byte per octet with no padding, so callers can step through the address array. */
  CHECK(sizeof(networks_ip_addr_t) == 4);
  CHECK_RESULT(networks_default_ipv4_addresses(NULL), SorvikResultInvalidArgument, "addresses can't be null");
  CHECK_RESULT(networks_ipv4_addresses(NULL), SorvikResultInvalidArgument, "addresses can't be null");
  address_list(networks_default_ipv4_addresses, "default");
  address_list(networks_ipv4_addresses, "wifi");
  networks_ipv4_addresses_t empty = {NULL, 0};
  /* An empty list, which owns nothing, can be freed as well. */
  CHECK_RESULT(networks_ipv4_addresses_free(empty), SorvikResultSuccess, NULL);

  networks_network_t* network = NULL;
  /* Success doesn't promise a network: the handle stays NULL when none is connected, and the name
     is then not asked for. */
  CHECK_RESULT(networks_get_first_connected(&network), SorvikResultSuccess, NULL);
  if (network != NULL) {
    char* name = NULL;
    CHECK_RESULT(networks_get_name(network, &name), SorvikResultSuccess, NULL);
    CHECK(name != NULL);
    sorvik_string_free(name);
  }
  CHECK_RESULT(networks_get_name(NULL, NULL), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(networks_get_first_connected(NULL), SorvikResultInvalidArgument, "network can't be null");
  networks_network_t_free(network);
  networks_network_t_free(NULL);
}

/* Starts Xvfb on a display number it picks itself; 0 when it cannot be started. */
static pid_t start_xvfb(char* display, size_t size) {
  /* Xvfb writes the number of the display it chose, followed by a newline, to the descriptor named
     by -displayfd. The write end is therefore left open in the child, while the read end is closed
     there. */
  int fds[2];
  if (pipe(fds) != 0) return 0;
  char fd_text[16];
  snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
  char* argv[] = {"Xvfb", "-displayfd", fd_text, "-screen", "0", "1440x900x24", "-nolisten", "tcp", NULL};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  /* The error is the return value itself, not errno; nonzero means that no process was started. */
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  /* The parent must give up its own write end: otherwise, if Xvfb exits without answering, the
     read below would wait forever instead of seeing the end of the pipe. */
  close(fds[1]);
  size_t n = 1;
  /* An answer of 99 and a newline becomes :99. The loop stops early enough to leave room for the
     terminator. */
  display[0] = ':';
  char c;
  while (rc == 0 && n + 1 < size && read(fds[0], &c, 1) == 1 && c != '\n') display[n++] = c;
  display[n] = '\0';
  close(fds[0]);
  if (rc != 0) return 0;
  /* Only the colon is there, so the server never named a display; it is stopped and reaped before
     the failure is reported. */
  if (n == 1) {
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    return 0;
  }
  return pid;
}

/* In a child process, so that the X server can be stopped after the library's connection to it is
 * gone with the child. */
static int monitors_in_child(const char* display) {
  /* Set in the child alone, before the first call that connects to the X server. */
  setenv("DISPLAY", display, 1);
  sorvik_monitors_t list = {NULL, 0};
  CHECK_RESULT(sorvik_monitors_get_all(&list), SorvikResultSuccess, NULL);
  CHECK(list.count == 1);
  if (list.count == 1) {
    const sorvik_monitor_t* m = &list.monitors[0];
    CHECK(m->scale_x == 1.0f && m->scale_y == 1.0f);
    CHECK(m->left == 0 && m->top == 0 && m->right == 1440 && m->bottom == 900);
    CHECK(!sorvik_monitor_is_virtual_display(m));
    printf("monitor %u: (%d, %d, %d, %d) at scale %g x %g\n", m->display_id, m->left, m->top, m->right, m->bottom,
           m->scale_x, m->scale_y);
  }
  /* The same record again: the first list is released by the call. */
  CHECK_RESULT(sorvik_monitors_get_all(&list), SorvikResultSuccess, NULL);
  CHECK(list.count == 1);
  sorvik_monitors_free(list);
  return failures;
}

static void monitors(void) {
  /* Room for seven four-byte fields: the id, four edges and two scales. */
  CHECK(sizeof(sorvik_monitor_t) == 28);
  CHECK_RESULT(sorvik_monitors_get_all(NULL), SorvikResultInvalidArgument, NULL);
  char display[32];
  const pid_t xvfb = start_xvfb(display, sizeof display);
  if (xvfb == 0) {
    printf("monitors: Xvfb could not be started, display list not checked\n");
    return;
  }
  /* Keeps buffered output from being printed twice, once by each process. */
  fflush(NULL);
  const pid_t child = fork();
  if (child == 0) {
    const int failed = monitors_in_child(display);
    fflush(NULL);
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  CHECK(child > 0 && waitpid(child, &status, 0) == child);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  /* Only after the child has been reaped, so its connection is already closed when the server goes
     away. */
  kill(xvfb, SIGTERM);
  waitpid(xvfb, NULL, 0);
}

/* Exact comparison works for these floats because the expected values are whole numbers. */
static int rect_is(sorvik_rect_t r, float x, float y, float w, float h) {
  return r.x == x && r.y == y && r.width == w && r.height == h;
}

static void rectangles(void) {
  sorvik_rect_t r = {0, 0, 0, 0};
  const sorvik_size_t ipad = {2732, 2048};
  /* The client size is scaled to cover the screen, and the excess is cut off evenly. The larger
     ratio is 1440 / 2732, which makes the height about 1079.5, rounded to 1080; half of the extra
     180 lies above the screen, hence y = -90. */
  CHECK_RESULT(sorvik_selection_get_fullscreen_rect(1440, 900, &r, ipad), SorvikResultSuccess, NULL);
  CHECK(rect_is(r, 0, -90, 1440, 1080));
  const sorvik_size_t wide = {2560, 1440};
  /* Here the height decides: 768 / 1440 makes the width 1365.33. Centred, it runs from -170.67 to
     1194.67, and the expected edges are -171 and 1195, so the width is 1366. */
  CHECK_RESULT(sorvik_selection_get_fullscreen_rect(1024, 768, &r, wide), SorvikResultSuccess, NULL);
  CHECK(rect_is(r, -171, 0, 1366, 768));
  const sorvik_size_t client = {1200, 800};
  /* A zoom of 2 halves 1200 x 800 to 600 x 400, centred at (1440 - 600) / 2 = 420 and (900 - 400)
     / 2 = 250. */
  CHECK_RESULT(sorvik_selection_get_zoomed_client_rect(1440, 900, &r, client, 0.0f, 2.0f), SorvikResultSuccess, NULL);
  CHECK(rect_is(r, 420, 250, 600, 400));
  CHECK_RESULT(sorvik_selection_get_zoomed_client_rect(1440, 900, &r, client, 0.0f, 0.0f), SorvikResultInvalidArgument,
               "zoom must be positive and finite");
  /* A refused zoom leaves the previous rectangle in place. */
  CHECK(rect_is(r, 420, 250, 600, 400));
  CHECK_RESULT(sorvik_selection_get_fullscreen_rect(1440, 900, NULL, ipad), SorvikResultInvalidArgument,
               "rect can't be null");
}

static void hooks(void) {
  CHECK_RESULT(sorvik_panic_test(), SorvikResultCorePanicError, "Sorvik Panic Test");
  /* The library still answers after the caught failure. */
  sorvik_rect_t r = {0, 0, 0, 0};
  /* Both ratios are 0.5, so the picture fills the screen with no offset. */
  const sorvik_size_t same_aspect = {2048, 1536};
  CHECK_RESULT(sorvik_selection_get_fullscreen_rect(1024, 768, &r, same_aspect), SorvikResultSuccess, NULL);
  CHECK(rect_is(r, 0, 0, 1024, 768));
  CHECK_RESULT(sorvik_server_test_retina_performances(), SorvikResultFeatureUnavailable, NULL);

  fflush(NULL);
  /* The crash ends the whole process, so it is left to a child and the parent looks at how that
     child died. */
  const pid_t child = fork();
  if (child == 0) {
    sorvik_hard_crash_test();
  }
  int status = 0;
  CHECK(child > 0 && waitpid(child, &status, 0) == child);
  /* The signal number means something only if the child was ended by a signal, so that is tested
     first. */
  CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}

int main(void) {
  /* First, while the library has started no thread that a fork could leave behind. */
  monitors();
  networks();
  rectangles();
  hooks();
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  /* Reduced to 0 or 1 because an exit status keeps just eight bits: a count of 256 would read as
     success. */
  return failures ? 1 : 0;
}
