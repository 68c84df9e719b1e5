/* The codec's C interface: the built-in quantisation-table document that the encoder side sends
 * to its peer; frame formats, dirty-tile maps, encoders and their output messages; and the
 * receiving-side decoder. */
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

/* Geometry of a BGRA buffer. When `aligned`, rows are padded to a multiple of 64 pixels and the
 * row count is rounded up to a multiple of 64: the buffer holds that many rows of `bytes_per_row`. */
typedef struct FrameFormat {
  size_t width;
  size_t height;
  size_t bytes_per_pixel; /* 4 */
  size_t bytes_per_row;
  bool aligned;
} FrameFormat;

/* ---- Encoder side: frame formats, dirty-tile maps, encoders and their output messages ---- */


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
/* A receiver of this encoder's output only; null for a null encoder. Release it with
 * qxcodec_output_message_receiver_free (it may outlive its encoder: it then answers kind 0). */
SORVIK_EXPORT OutputMessageReceiver* qxcodec_encoder_get_output_receiver(Encoder* encoder);
SORVIK_EXPORT void qxcodec_encoder_notify_lost_frame(Encoder* encoder);
SORVIK_EXPORT void qxcodec_encoder_notify_lost_tiles(Encoder* encoder, const uint32_t* lost_ids, size_t count);
SORVIK_EXPORT void qxcodec_encoder_update_meter_throughput(Encoder* encoder, size_t bytes_per_second);
SORVIK_EXPORT void qxcodec_encoder_update_frame_info(Encoder* encoder, const FrameFormat* frame_format);
/* A debugging hook that writes nothing. */
SORVIK_EXPORT void qxcodec_encoder_save_buffer_to_png(Encoder* encoder, const char* path);

/* Waits for the encoder's next item; kind 0 once the encoder is gone or for a null receiver. */
SORVIK_EXPORT OutputMessage qxcodec_output_message_receiver_get_message(const OutputMessageReceiver* receiver);
/* Releases a receiver; null is accepted. No call may be using it. */
SORVIK_EXPORT void qxcodec_output_message_receiver_free(OutputMessageReceiver* receiver);
SORVIK_EXPORT const uint8_t* qxcodec_output_message_get_data(const OutputMessage* message);
SORVIK_EXPORT size_t qxcodec_output_message_get_length(const OutputMessage* message);
SORVIK_EXPORT uint32_t qxcodec_output_message_get_message_id(const OutputMessage* message);
SORVIK_EXPORT void qxcodec_output_message_free_internals(OutputMessage* message);

/* Whether this machine has an H.264 encoder (one 64 × 64 session opened on the first call; the
 * answer holds for the process). */
SORVIK_EXPORT bool qxcodec_h264_encoder_available(void);

/* ---- end of the encoder side ---- */

/* ---- Decoder ----------------------------------------------------------------------------------
 * Rebuilds the sender's picture from compressed tiles and H.264 stream segments in one BGRA frame
 * buffer. A handle is used from one thread at a time; pointer arguments are borrowed for the call.
 * A null pointer or zero argument is logged as a warning and the call does nothing. */


typedef struct qxcodec_decoder qxcodec_decoder_t;

/* Called on the pushing thread, before the push returns, when a picture is ready: the callback may
 * call qxcodec_decoder_copy_to_target on `decoder` and nothing else on it. */
typedef void (*qxcodec_decoder_callback_t)(qxcodec_decoder_t* decoder, void* user_data);

/* A decoder for `frame_format` (copied), with the qtable JSON file at `qtable_path` or, when it is
 * NULL, the built-in tables. `multi_codec`: pictures are announced by the stream's render markers
 * only; otherwise also by the end-of-frame tile of a tile batch. NULL when `frame_format` is NULL
 * or unusable (4 bytes per pixel, rows of at least width × 4 bytes) or the file cannot be loaded.
 * Release with qxcodec_decoder_free. */
SORVIK_EXPORT qxcodec_decoder_t* qxcodec_decoder_new(const FrameFormat* frame_format, const char* qtable_path,
                                                    uint8_t debug_overlay_flags, bool multi_codec);

/* Joins the decoder's workers and releases it; NULL is ignored. */
SORVIK_EXPORT void qxcodec_decoder_free(qxcodec_decoder_t* decoder);

/* One H.264 stream segment of `len` bytes. Code 0 on success; -1 with "decoder can't be null",
 * "stream_message can't be null", or when `len` is shorter than a segment header; -1000 when the
 * decoder failed to decode a frame (restart or disable the codec). Blocks up to 5 s per frame. The
 * caller frees the result's message with sorvik_string_free. */
SORVIK_EXPORT SorvikResult qxcodec_decoder_push_stream_message(qxcodec_decoder_t* decoder,
                                                               const uint8_t* stream_message, size_t len);

/* `count` compressed tiles: tile i is `lengths[i]` bytes at `tiles[i]`; all are copied. */
SORVIK_EXPORT void qxcodec_decoder_push_tiles(qxcodec_decoder_t* decoder, const uint8_t* const* tiles,
                                              const size_t* lengths, size_t count);

/* Stores the callback and its user data (never touched by the decoder), replacing earlier ones. */
SORVIK_EXPORT void qxcodec_decoder_set_callback(qxcodec_decoder_t* decoder, qxcodec_decoder_callback_t callback,
                                                void* user_data);
SORVIK_EXPORT void qxcodec_decoder_reset_callback(qxcodec_decoder_t* decoder);

/* Replaces the worker pool by one of `num_threads` workers; blocks until the old ones finish. */
SORVIK_EXPORT void qxcodec_decoder_set_num_threads(qxcodec_decoder_t* decoder, size_t num_threads);

/* A new sequence from the sender: format (copied; an unusable one is refused with a warning), the
 * id of its first frame, and the debug overlay flags. The picture starts black again. */
SORVIK_EXPORT void qxcodec_decoder_update_frame_info(qxcodec_decoder_t* decoder, const FrameFormat* frame_format,
                                                     uint32_t starting_frame_id, uint8_t debug_overlay_flags);

/* Copies the picture row by row into `target`, which holds `bytes_per_row` × rows bytes of
 * `frame_format` (rows rounded up to a multiple of 64 when aligned). */
SORVIK_EXPORT void qxcodec_decoder_copy_to_target(qxcodec_decoder_t* decoder, uint8_t* target,
                                                  const FrameFormat* frame_format);

SORVIK_END_DECLS

#endif
