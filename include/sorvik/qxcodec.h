/* The codec's C interface. The built-in quantisation-table document, and the encoder side:
 * frame formats, dirty-tile maps, encoders and their output messages. */
#ifndef SORVIK_QXCODEC_H
#define SORVIK_QXCODEC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* The built-in qtable JSON document, NUL-terminated. Built once on the first call (safe when
 * several threads call at once) and kept until the process ends: every call returns the same
 * pointer; the caller must neither free nor modify it. */
SORVIK_EXPORT const char* qxcodec_qtable_get_json(void);

/* ---- Encoder side: frame formats, dirty-tile maps, encoders and their output messages ---- */

/* A frame's geometry. Pixels are BGRA, 4 bytes each. When `aligned`, rows are padded to a multiple
 * of 64 pixels and the buffer holds the height rounded up to a multiple of 64 rows. */
typedef struct FrameFormat {
  size_t width;
  size_t height;
  size_t bytes_per_pixel;
  size_t bytes_per_row;
  bool aligned;
} FrameFormat;

/* Opaque handles. */
typedef struct FrameDiff FrameDiff;
typedef struct Encoder Encoder;
typedef struct OutputMessageReceiver OutputMessageReceiver;
typedef struct CompressedTile CompressedTile;
typedef struct H264EncodedFrameBytesSegment H264EncodedFrameBytesSegment;

/* The column and row of the tile under the cursor. */
typedef struct CursorPosition {
  uint32_t x;
  uint32_t y;
} CursorPosition;

typedef enum OutputMessageKind {
  NoMessage = 0,
  TileBytes = 1,
  H264Bytes = 2,
  H264Failure = 3
} OutputMessageKind;

/* Owned by the caller; release what it holds with qxcodec_output_message_free_internals. */
typedef struct OutputMessage {
  OutputMessageKind kind;
  CompressedTile* tile;
  H264EncodedFrameBytesSegment* segment;
} OutputMessage;

SORVIK_EXPORT FrameFormat qxcodec_frame_format_new(size_t width, size_t height, bool aligned);
/* An all-clean map of width × height tiles; release with qxcodec_frame_diff_free. */
SORVIK_EXPORT FrameDiff* qxcodec_frame_diff_new_from_tile_dimensions(uint32_t width_in_tiles, uint32_t height_in_tiles);
/* Tile i is dirty when flags[i] is non-zero; `flags` holds width × height words. Null flags: null. */
SORVIK_EXPORT FrameDiff* qxcodec_frame_diff_new_from_tile_dimensions_with_data(uint32_t width_in_tiles,
                                                                               uint32_t height_in_tiles,
                                                                               const uint32_t* flags);
SORVIK_EXPORT void qxcodec_frame_diff_free(FrameDiff* diff);
SORVIK_EXPORT size_t qxcodec_pixel_to_tile_offset(size_t pixel);

/* Null (with a warning) for a null or unusable format or a qtable file that cannot be loaded;
 * a null `qtable_path` selects the built-in tables. */
SORVIK_EXPORT Encoder* qxcodec_encoder_new(const FrameFormat* frame_format, const char* qtable_path,
                                           uint32_t encoder_mode, uint32_t load_style, bool blocking,
                                           bool drop_frames_when_busy, size_t metered_throughput, uint32_t frame_id,
                                           uint8_t debug_overlay_flags);
SORVIK_EXPORT void qxcodec_encoder_free(Encoder* encoder);
/* (x, y) is the first tile column and row the rectangle covers; width and height are pixels.
 * 0 accepted, -1 dropped, -2 ill-formed (outside the frame, too short), -3 mismatch, -4 error,
 * -5 null argument. */
SORVIK_EXPORT int32_t qxcodec_encoder_submit_frame_from_subrect(Encoder* encoder, const uint8_t* pixels,
                                                                const FrameFormat* frame_format,
                                                                uint32_t tile_columns, uint32_t tile_rows,
                                                                const uint32_t* dirty_flags, size_t x, size_t y,
                                                                size_t width, size_t height,
                                                                const CursorPosition* cursor);
SORVIK_EXPORT void qxcodec_encoder_analysis_pulse(Encoder* encoder);
SORVIK_EXPORT bool qxcodec_encoder_is_busy(Encoder* encoder);
SORVIK_EXPORT SorvikResult qxcodec_encoder_current_frame_id(const Encoder* encoder, uint32_t* out_frame_id);
/* A receiver of this encoder's output only; null for a null encoder. Never released. */
SORVIK_EXPORT OutputMessageReceiver* qxcodec_encoder_get_output_receiver(Encoder* encoder);
SORVIK_EXPORT void qxcodec_encoder_notify_lost_frame(Encoder* encoder);
SORVIK_EXPORT void qxcodec_encoder_notify_lost_tiles(Encoder* encoder, const uint32_t* lost_ids, size_t count);
SORVIK_EXPORT void qxcodec_encoder_update_meter_throughput(Encoder* encoder, size_t bytes_per_second);
SORVIK_EXPORT void qxcodec_encoder_update_frame_info(Encoder* encoder, const FrameFormat* frame_format);
/* A debugging hook that writes nothing. */
SORVIK_EXPORT void qxcodec_encoder_save_buffer_to_png(Encoder* encoder, const char* path);

/* Waits for the encoder's next item; kind 0 once the encoder is gone or for a null receiver. */
SORVIK_EXPORT OutputMessage qxcodec_output_message_receiver_get_message(const OutputMessageReceiver* receiver);
SORVIK_EXPORT const uint8_t* qxcodec_output_message_get_data(const OutputMessage* message);
SORVIK_EXPORT size_t qxcodec_output_message_get_length(const OutputMessage* message);
SORVIK_EXPORT uint32_t qxcodec_output_message_get_message_id(const OutputMessage* message);
SORVIK_EXPORT void qxcodec_output_message_free_internals(OutputMessage* message);

/* ---- end of the encoder side ---- */

SORVIK_END_DECLS

#endif
