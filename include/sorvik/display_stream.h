/* The application capture path for C callers: one display stream captures a region of a screen
 * and submits each changed frame to the encoder it is given (include/sorvik/qxcodec.h), so that
 * capture and codec share the library's one copy. A handle is made with
 * sorvik_display_stream_new and released with sorvik_display_stream_free; its calls may come
 * from any thread (they are serialised inside), pointer arguments are borrowed for the call and
 * the encoder is borrowed until the stream is stopped or given another one. */
#ifndef SORVIK_DISPLAY_STREAM_H
#define SORVIK_DISPLAY_STREAM_H

#include <stdbool.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/qxcodec.h"

SORVIK_BEGIN_DECLS

typedef struct sorvik_display_stream sorvik_display_stream_t;

/* A size in points, the same size in pixels (points × scale, truncated) and the scale. */
typedef struct sorvik_display_size {
  uint64_t width;
  uint64_t height;
  uint64_t pixel_width;
  uint64_t pixel_height;
  float scale;
} sorvik_display_size_t;

/* A rectangle in global screen points, origin at the bottom left of the union of the displays. */
typedef struct sorvik_display_rect {
  double x;
  double y;
  double width;
  double height;
} sorvik_display_rect_t;

/* A screen: its display, its frame and its backing scale factor. */
typedef struct sorvik_display_screen {
  uint32_t display_id;
  sorvik_display_rect_t frame;
  double backing_scale_factor;
} sorvik_display_screen_t;

/* Neither configured nor active; null when the capture services cannot be made. */
SORVIK_EXPORT sorvik_display_stream_t* sorvik_display_stream_new(void);
/* Stops a running capture and releases the stream; null is accepted. */
SORVIK_EXPORT void sorvik_display_stream_free(sorvik_display_stream_t* stream);

/* Stores the request and answers the agreed size: the requested size limited by the source
 * rectangle per axis, scale 2 or 1. A null screen ("Screen is nil") or stream answers zeros. */
SORVIK_EXPORT sorvik_display_size_t sorvik_display_stream_configure(sorvik_display_stream_t* stream,
                                                                    const sorvik_display_size_t* requested,
                                                                    const sorvik_display_screen_t* screen,
                                                                    sorvik_display_rect_t source_rect,
                                                                    const char* logger_path);
/* True when capture runs (also when it already ran); false when unconfigured or capture failed. */
SORVIK_EXPORT bool sorvik_display_stream_start(sorvik_display_stream_t* stream);
SORVIK_EXPORT void sorvik_display_stream_stop(sorvik_display_stream_t* stream);
SORVIK_EXPORT void sorvik_display_stream_pause(sorvik_display_stream_t* stream);
SORVIK_EXPORT void sorvik_display_stream_resume(sorvik_display_stream_t* stream);
SORVIK_EXPORT bool sorvik_display_stream_is_active(const sorvik_display_stream_t* stream);
/* The encoder the next start submits frames to; null for none. */
SORVIK_EXPORT void sorvik_display_stream_set_encoder(sorvik_display_stream_t* stream, Encoder* encoder);
SORVIK_EXPORT void sorvik_display_stream_set_use_color_sync(sorvik_display_stream_t* stream, bool use_color_sync);

SORVIK_END_DECLS

#endif
