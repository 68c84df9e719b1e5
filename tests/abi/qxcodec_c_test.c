/* Compiled as C: the codec header stands on its own, the built-in qtable document it hands out is
 * one lasting NUL-terminated string holding the seven tables, and a decoder made from C answers a
 * render marker with its callback. */
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "sorvik/qxcodec.h"

static void count_call(qxcodec_decoder_t* decoder, void* user_data) {
  (void)decoder;
  ++*(int*)user_data;
}

int main(void) {
  const char* json = qxcodec_qtable_get_json();
  CHECK(json != NULL);
  if (json) {
    static const char* const labels[] = {"\"qX\"", "\"q0\"", "\"q1\"", "\"q2\"", "\"q3\"", "\"q4\"", "\"q5\""};
    size_t i;
    CHECK(json[0] == '{');
    CHECK(strstr(json, "\"qtables\"") != NULL);
    for (i = 0; i < sizeof labels / sizeof labels[0]; ++i) CHECK(strstr(json, labels[i]) != NULL);
    CHECK(json[strlen(json) - 2] == '}');
    CHECK(qxcodec_qtable_get_json() == json);
  }
  {
    /* A render marker for frame 1: header segment (id 0, segment 0 of 2, 32-bit bitmap) and data. */
    static const uint8_t header[] = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    static const uint8_t data[] = {0, 0, 0, 0, 1, 2, 0, 0};
    FrameFormat format = {128, 64, 4, 512, true};
    int calls = 0;
    SorvikResult r;
    qxcodec_decoder_t* decoder = qxcodec_decoder_new(&format, NULL, 0, true);
    CHECK(decoder != NULL);
    qxcodec_decoder_set_callback(decoder, count_call, &calls);
    r = qxcodec_decoder_push_stream_message(decoder, header, sizeof header);
    CHECK(r.code == 0 && r.msg == NULL);
    r = qxcodec_decoder_push_stream_message(decoder, data, sizeof data);
    CHECK(r.code == 0 && r.msg == NULL);
    CHECK(calls == 1);
    r = qxcodec_decoder_push_stream_message(NULL, NULL, 0);
    CHECK(r.code == -1 && r.msg != NULL && strcmp(r.msg, "decoder can't be null") == 0);
    sorvik_string_free(r.msg);
    qxcodec_decoder_free(decoder);
  }
  if (failures == 0) printf("qtable document read and a decoder driven from C\n");
  return failures == 0 ? 0 : 1;
}
