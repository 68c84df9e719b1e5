/* The machine's displays with their frames and scale factors, and the two rectangles of the
 * mirrored region: the whole screen at the client's aspect ratio, and the part of the screen that a
 * zoomed client shows.
 *
 * Conventions: a function returning a SorvikResult checks its pointer arguments first and writes
 * its out arguments only on code 0; a non-null message is released with sorvik_string_free. None
 * of these functions keeps state; the rectangle functions may be called from any thread. */
#ifndef SORVIK_MONITORS_H
#define SORVIK_MONITORS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* One display, 28 bytes. The frame is in global display coordinates (points): right = left + width,
 * bottom = top + height. The scales are pixels per point of the current mode. */
typedef struct sorvik_monitor_t {
  uint32_t display_id;
  float scale_x;
  float scale_y;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} sorvik_monitor_t;

/* Provided by the caller: zeroed the first time, or as an earlier call left it. */
typedef struct sorvik_monitors_t {
  sorvik_monitor_t* monitors;
  size_t count;
} sorvik_monitors_t;

/* In points, relative to the screen's origin. */
typedef struct sorvik_rect_t {
  float x;
  float y;
  float width;
  float height;
} sorvik_rect_t;

typedef struct sorvik_size_t {
  float width;
  float height;
} sorvik_size_t;

/* Releases the list the record may hold, then fills it with one entry per active display, in
 * enumeration order (count 0: no display, do not read the pointer). NULL gives -1 without message;
 * a failed enumeration -1000 "Failed to get system monitors: <reason>" with the record emptied. */
SORVIK_EXPORT SorvikResult sorvik_monitors_get_all(sorvik_monitors_t* monitors);
/* Releases the list when count is not 0. */
SORVIK_EXPORT void sorvik_monitors_free(sorvik_monitors_t monitors);
/* Always false; reads nothing. */
SORVIK_EXPORT bool sorvik_monitor_is_virtual_display(const sorvik_monitor_t* monitor);

/* The smallest rectangle of the client's aspect ratio that covers the whole screen, centred on it
 * (x or y negative where it reaches past the screen); the computed side is rounded to an even
 * number. NULL rect gives -1 "rect can't be null". */
SORVIK_EXPORT SorvikResult sorvik_selection_get_fullscreen_rect(size_t screen_width, size_t screen_height,
                                                                sorvik_rect_t* rect, sorvik_size_t client_size);
/* The client size divided by zoom, centred on the screen with the origin rounded up. `unused` does
 * not affect the result. NULL rect gives -1 "rect can't be null"; a zoom that is not positive and
 * finite gives -1 "zoom must be positive and finite"; rect is then left as it was. */
SORVIK_EXPORT SorvikResult sorvik_selection_get_zoomed_client_rect(size_t screen_width, size_t screen_height,
                                                                   sorvik_rect_t* rect, sorvik_size_t client_size,
                                                                   float unused, float zoom);

SORVIK_END_DECLS

#endif
