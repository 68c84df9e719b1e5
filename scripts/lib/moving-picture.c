/* moving-picture: the moving X11 picture the video scripts measure with (built with cc by
 * scripts/lib/video-session.sh). It redraws an area at the screen's top left RATE times a second
 * and stamps every drawing with the time strip tablet-sim reads for the picture lag: 34 squares of
 * 16x16 pixels along the top, the bits (lowest first) of the wall clock in milliseconds modulo 2^32
 * when the tick was drawn, white for 1, then one white and one black.
 *
 *   moving-picture [--content text|flat|noise|scroll] [--rate HZ] [--area WxH]
 *
 * text (default, 1024x512 at 10 Hz): one line of words scrolls in at the bottom every tick.
 * flat: the whole area filled with one colour, a new one every tick.
 * noise: the whole area random pixels every tick (a different window of a noise image).
 * scroll: the whole area of dense text moves up 4 pixels every tick.
 * flat, noise and scroll default to the whole screen at 60 Hz. On SIGINT or SIGTERM it prints how
 * many ticks it drew and how many came late, then exits. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum content { TEXT, FLAT, NOISE, SCROLL };

static volatile sig_atomic_t stop;
static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

static const char* words[] = {"narrow", "link", "budget", "tile", "queue", "token", "bucket", "frame",
                              "scroll", "picture", "lag", "pen", "display", "veth", "namespace", "rate"};

static unsigned next_random(unsigned* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 16;
}

/* A line of words after a tick number, at least `length` characters. */
static int word_line(char* text, size_t size, unsigned tick, unsigned* seed, int length) {
  int n = snprintf(text, size, "%06u", tick);
  while (n < length && (size_t)n + 12 < size) n += snprintf(text + n, size - n, " %s", words[next_random(seed) % 16]);
  return n;
}

static void draw_time_strip(Display* d, Window w, GC gc) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const uint32_t stamp = (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
  for (int bit = 0; bit < 34; ++bit) {
    const int white = bit < 32 ? (stamp >> bit) & 1 : bit == 32;
    XSetForeground(d, gc, white ? 0xFFFFFF : 0x000000);
    XFillRectangle(d, w, gc, bit * 16, 0, 16, 16);
  }
}

/* A shared-memory image twice the area's height, filled with noise once; every tick shows another
 * window of it, so every tile changes without generating 8 MB of noise a tick. */
typedef struct {
  XImage* image;
  XShmSegmentInfo shm;
} noise_image;

static int make_noise(Display* d, int screen, int width, int height, noise_image* out) {
  memset(out, 0, sizeof *out);
  if (!XShmQueryExtension(d)) return 0;
  out->image = XShmCreateImage(d, DefaultVisual(d, screen), (unsigned)DefaultDepth(d, screen), ZPixmap, NULL, &out->shm,
                               (unsigned)width + 64, (unsigned)height * 2);
  if (!out->image) return 0;
  out->shm.shmid = shmget(IPC_PRIVATE, (size_t)out->image->bytes_per_line * out->image->height, IPC_CREAT | 0600);
  if (out->shm.shmid < 0) return 0;
  out->shm.shmaddr = out->image->data = shmat(out->shm.shmid, NULL, 0);
  shmctl(out->shm.shmid, IPC_RMID, NULL);
  if (out->shm.shmaddr == (char*)-1) return 0;
  out->shm.readOnly = True;
  if (!XShmAttach(d, &out->shm)) return 0;
  uint64_t state = 0x9E3779B97F4A7C15u;
  uint32_t* pixels = (uint32_t*)out->image->data;
  const size_t count = (size_t)out->image->bytes_per_line / 4 * out->image->height;
  for (size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    pixels[i] = (uint32_t)state & 0xFFFFFF;
  }
  return 1;
}

static int parse_area(const char* text, int* width, int* height) {
  return sscanf(text, "%dx%d", width, height) == 2 && *width > 0 && *height > 0;
}

int main(int argc, char** argv) {
  enum content content = TEXT;
  double rate = 0;
  int width = 0, height = 0;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && strcmp(argv[i], "--content") == 0) {
      const char* c = argv[++i];
      if (strcmp(c, "text") == 0) content = TEXT;
      else if (strcmp(c, "flat") == 0) content = FLAT;
      else if (strcmp(c, "noise") == 0) content = NOISE;
      else if (strcmp(c, "scroll") == 0) content = SCROLL;
      else goto usage;
    } else if (i + 1 < argc && strcmp(argv[i], "--rate") == 0) {
      rate = atof(argv[++i]);
      if (!(rate > 0 && rate <= 1000)) goto usage;
    } else if (i + 1 < argc && strcmp(argv[i], "--area") == 0) {
      if (!parse_area(argv[++i], &width, &height)) goto usage;
    } else {
      goto usage;
    }
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "moving-picture: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  if (rate == 0) rate = content == TEXT ? 10 : 60;
  if (width == 0) {
    width = content == TEXT ? 1024 : DisplayWidth(d, screen);
    height = content == TEXT ? 512 : DisplayHeight(d, screen);
  }
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, screen);
  Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, NULL);
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (font) XSetFont(d, gc, font->fid);
  const int line = font ? font->ascent + font->descent + 2 : 14;
  const int ascent = font ? font->ascent + 1 : 11;
  const int char_width = font ? font->max_bounds.width : 6;
  noise_image noise;
  if (content == NOISE && !make_noise(d, screen, width, height, &noise)) {
    fprintf(stderr, "moving-picture: noise needs the MIT-SHM extension\n");
    return 1;
  }
  /* Text below the strip; the full-screen kinds draw under it and the strip goes on top. */
  const int top = content == TEXT ? 32 : 0;
  const int step = 4; /* scroll: pixels a tick */
  const int line_chars = width / char_width + 8;
  char* text = malloc((size_t)line_chars + 32);
  unsigned seed = 12345;
  if (content == SCROLL) {
    for (int y = 0; y < height; y += line) {
      XSetForeground(d, gc, (y / line) % 2 ? 0x202830 : 0x303828);
      XFillRectangle(d, w, gc, 0, y, width, line);
      XSetForeground(d, gc, 0xE8E8D0);
      const int n = word_line(text, (size_t)line_chars + 32, 0, &seed, line_chars);
      XDrawString(d, w, gc, 4, y + ascent, text, n);
    }
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  XSync(d, False);

  const long period = (long)(1e9 / rate);
  struct timespec began, due;
  clock_gettime(CLOCK_MONOTONIC, &began);
  due = began;
  unsigned long late = 0;
  unsigned tick = 0;
  int scrolled = 0; /* scroll: pixels of the incoming line shown so far */
  int incoming = 0;  /* its length in characters */
  unsigned lines = 0;
  for (; !stop; ++tick) {
    switch (content) {
      case TEXT: {
        XCopyArea(d, w, w, gc, 0, top + line, width, height - line, 0, top);
        XSetForeground(d, gc, 0x202830);
        XFillRectangle(d, w, gc, 0, top + height - line, width, line);
        const int n = word_line(text, (size_t)line_chars + 32, tick, &seed, 150);
        XSetForeground(d, gc, 0xE8E8D0);
        XDrawString(d, w, gc, 4, top + height - line + ascent, text, n);
        break;
      }
      case FLAT:
        XSetForeground(d, gc, (tick * 0x2F1B37u) & 0xFFFFFF);
        XFillRectangle(d, w, gc, 0, 0, width, height);
        break;
      case NOISE:
        XShmPutImage(d, w, gc, noise.image, (int)(next_random(&seed) % 64), (int)(next_random(&seed) % height), 0, 0,
                     (unsigned)width, (unsigned)height, False);
        break;
      case SCROLL: {
        XCopyArea(d, w, w, gc, 0, step, width, height - step, 0, 0);
        scrolled += step;
        /* The rows that came in show as much of the incoming line as has arrived. */
        if (scrolled == step) incoming = word_line(text, (size_t)line_chars + 32, tick, &seed, line_chars);
        const int y = height - scrolled;
        XSetForeground(d, gc, lines % 2 ? 0x202830 : 0x303828);
        XFillRectangle(d, w, gc, 0, y, width, scrolled);
        XSetForeground(d, gc, 0xE8E8D0);
        XDrawString(d, w, gc, 4, y + ascent, text, incoming);
        if (scrolled >= line) {
          scrolled = 0;
          ++lines;
        }
        break;
      }
    }
    draw_time_strip(d, w, gc);
    XSync(d, False);
    due.tv_nsec += period;
    while (due.tv_nsec >= 1000000000L) {
      due.tv_nsec -= 1000000000L;
      ++due.tv_sec;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec > due.tv_nsec)) {
      /* Behind: the next tick is drawn at once and counted late, with no burst to catch up. */
      ++late;
      due = now;
    } else {
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL);
    }
  }
  struct timespec ended;
  clock_gettime(CLOCK_MONOTONIC, &ended);
  const double seconds = (double)(ended.tv_sec - began.tv_sec) + (ended.tv_nsec - began.tv_nsec) / 1e9;
  printf("moving-picture: %u ticks in %.1f s (%.1f a second), %lu late\n", tick, seconds,
         seconds > 0 ? tick / seconds : 0.0, late);
  return 0;
usage:
  fprintf(stderr, "usage: moving-picture [--content text|flat|noise|scroll] [--rate HZ] [--area WxH]\n");
  return 2;
}
