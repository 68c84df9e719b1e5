/* Compiled as C: an encoder made from a frame format takes one whole frame, and its receiver hands
 * back that frame's tiles (kind 1, message ids naming each tile) and then its render marker (two
 * kind 2 segments), after which everything is released. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "sorvik/qxcodec.h"

enum { kWidth = 128, kHeight = 64, kColumns = 2, kRows = 1 };

int main(void) {
  FrameFormat format = qxcodec_frame_format_new(kWidth, kHeight, true);
  FrameFormat source = qxcodec_frame_format_new(kWidth, kHeight, false);
  Encoder* encoder;
  OutputMessageReceiver* receiver;
  uint32_t flags[kColumns * kRows] = {1, 1};
  uint8_t* pixels;
  uint32_t frame_id = 0;
  int seen_tiles[kColumns] = {0, 0};
  int marker_segments = 0;
  size_t i;

  CHECK(format.bytes_per_row == 512);
  CHECK(source.bytes_per_row == 512);
  CHECK(qxcodec_pixel_to_tile_offset(1919) == 29);

  encoder = qxcodec_encoder_new(&format, NULL, 1, 0, true, false, 50000000u, 0, 0);
  CHECK(encoder != NULL);
  if (encoder == NULL) return 1;
  {
    SorvikResult r = qxcodec_encoder_current_frame_id(encoder, &frame_id);
    CHECK(r.code == SorvikResultSuccess && r.msg == NULL);
  }
  receiver = qxcodec_encoder_get_output_receiver(encoder);
  CHECK(receiver != NULL);

  pixels = malloc(source.bytes_per_row * kHeight);
  for (i = 0; i < source.bytes_per_row * kHeight; ++i) pixels[i] = (uint8_t)(i * 31u);
  CHECK(qxcodec_encoder_submit_frame_from_subrect(encoder, pixels, &source, kColumns, kRows, flags, 0, 0, kWidth,
                                                  kHeight, NULL) == 0);
  free(pixels);

  while (receiver != NULL && marker_segments < 2) {
    OutputMessage message = qxcodec_output_message_receiver_get_message(receiver);
    const uint8_t* data = qxcodec_output_message_get_data(&message);
    size_t length = qxcodec_output_message_get_length(&message);
    uint32_t id = qxcodec_output_message_get_message_id(&message);
    if (message.kind == TileBytes) {
      unsigned column = (id >> 8) & 0xFF, row = id & 0xFF;
      CHECK(marker_segments == 0);
      CHECK(data != NULL && length > 8);
      CHECK(row == 0 && column < kColumns);
      /* The tile header: column and row in bytes 1 and 2, the frame id little-endian in 4 to 7. */
      CHECK(data != NULL && data[1] == column && data[2] == row);
      CHECK(data != NULL && (uint32_t)(data[4] | data[5] << 8 | data[6] << 16 | (uint32_t)data[7] << 24) == frame_id);
      if (column < kColumns) ++seen_tiles[column];
    } else if (message.kind == H264Bytes) {
      CHECK(data != NULL && length > 0);
      CHECK(id == 0);
      ++marker_segments;
    } else {
      fprintf(stderr, "unexpected kind %d\n", (int)message.kind);
      ++failures;
      qxcodec_output_message_free_internals(&message);
      break;
    }
    qxcodec_output_message_free_internals(&message);
    CHECK(message.tile == NULL && message.segment == NULL);
  }
  CHECK(seen_tiles[0] == 1 && seen_tiles[1] == 1);
  CHECK(marker_segments == 2);

  qxcodec_encoder_free(encoder);
  /* The receiver outlives its encoder and reports it gone. */
  if (receiver != NULL) CHECK(qxcodec_output_message_receiver_get_message(receiver).kind == NoMessage);
  if (failures == 0) printf("one frame encoded and received from C\n");
  return failures == 0 ? 0 : 1;
}
