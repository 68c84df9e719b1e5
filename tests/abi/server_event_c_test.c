/* Compiled as C: the server manager's events from a real tablet connection. The pairing code comes
 * first, and its modules, drawn as a PNG, read back by zbarimg as its payload text; then the pair
 * request, the connection and the started services with the tablet's name; metered-throughput
 * requests while it is connected; the disconnection when tablet-sim quits and the stopped services
 * when connectivity is switched off; and tablet-sim announcing an older and a newer protocol. */
#define _GNU_SOURCE
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_check.h"
#include "sorvik/server_event.h"
#include "tablet_fixture.h"


enum { kWait = 30000, kQuietModules = 4, kPixelsPerModule = 4 };

/* --- a grey-scale PNG, written with stored (uncompressed) deflate blocks --- */

static unsigned long crc_of(const unsigned char* bytes, size_t n, unsigned long crc) {
  size_t i;
  int k;
  crc ^= 0xFFFFFFFFul;
  for (i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1ul)));
  }
  return crc ^ 0xFFFFFFFFul;
}

static void put_u32_be(unsigned char* out, unsigned long value) {
  out[0] = (unsigned char)(value >> 24);
  out[1] = (unsigned char)(value >> 16);
  out[2] = (unsigned char)(value >> 8);
  out[3] = (unsigned char)value;
}

/* Length, type, data, and the CRC over type and data (the CRC chains across calls). */
static void write_chunk(FILE* file, const char* type, const unsigned char* data, size_t n) {
  unsigned char word[4];
  const unsigned long crc = crc_of(data, n, crc_of((const unsigned char*)type, 4, 0));
  put_u32_be(word, (unsigned long)n);
  fwrite(word, 1, 4, file);
  fwrite(type, 1, 4, file);
  if (n > 0) fwrite(data, 1, n, file);
  put_u32_be(word, crc);
  fwrite(word, 1, 4, file);
}

/* Dark modules black, light ones and the quiet zone white. */
static int write_qr_png(const char* path, const uint8_t* modules, size_t side) {
  const size_t width = (side + 2 * kQuietModules) * kPixelsPerModule;
  const size_t row = width + 1; /* filter byte, then the pixels */
  const size_t raw_len = row * width;
  unsigned char* raw = malloc(raw_len);
  unsigned char* zlib = malloc(raw_len + raw_len / 65535 * 5 + 16);
  unsigned char header[13];
  size_t y, x, at = 0, done = 0;
  unsigned long a = 1, b = 0;
  FILE* file;
  if (!raw || !zlib) return 0;
  for (y = 0; y < width; ++y) {
    raw[y * row] = 0;
    for (x = 0; x < width; ++x) {
      const long my = (long)(y / kPixelsPerModule) - kQuietModules;
      const long mx = (long)(x / kPixelsPerModule) - kQuietModules;
      const int inside = my >= 0 && mx >= 0 && (size_t)my < side && (size_t)mx < side;
      raw[y * row + 1 + x] = inside && modules[(size_t)my * side + (size_t)mx] ? 0 : 255;
    }
  }
  zlib[at++] = 0x78;
  zlib[at++] = 0x01;
  while (done < raw_len) {
    const size_t n = raw_len - done > 65535 ? 65535 : raw_len - done;
    zlib[at++] = done + n == raw_len ? 1 : 0;
    zlib[at++] = (unsigned char)(n & 0xFF);
    zlib[at++] = (unsigned char)(n >> 8);
    zlib[at++] = (unsigned char)(~n & 0xFF);
    zlib[at++] = (unsigned char)((~n >> 8) & 0xFF);
    memcpy(zlib + at, raw + done, n);
    at += n;
    done += n;
  }
  for (y = 0; y < raw_len; ++y) {
    a = (a + raw[y]) % 65521;
    b = (b + a) % 65521;
  }
  put_u32_be(zlib + at, (b << 16) | a);
  at += 4;

  file = fopen(path, "wb");
  if (file) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fwrite(signature, 1, sizeof signature, file);
    put_u32_be(header, (unsigned long)width);
    put_u32_be(header + 4, (unsigned long)width);
    header[8] = 8;  /* bits per sample */
    header[9] = 0;  /* grey */
    header[10] = 0; /* deflate */
    header[11] = 0; /* adaptive filtering */
    header[12] = 0; /* not interlaced */
    write_chunk(file, "IHDR", header, sizeof header);
    write_chunk(file, "IDAT", zlib, at);
    write_chunk(file, "IEND", NULL, 0);
    fclose(file);
  }
  free(raw);
  free(zlib);
  return file != NULL;
}

/* What zbarimg reads from the picture, without the line end; empty when it reads nothing. */
static void read_with_zbarimg(const char* path, char* out, size_t size) {
  char command[512];
  FILE* pipe;
  size_t n = 0;
  snprintf(command, sizeof command, "zbarimg --quiet --raw '%s' 2>/dev/null", path);
  out[0] = '\0';
  pipe = popen(command, "r");
  if (!pipe) return;
  n = fread(out, 1, size - 1, pipe);
  out[n] = '\0';
  pclose(pipe);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = '\0';
}

/* --- the checks --- */

static void pairing_code_first(tablet_fixture* f) {
  sorvik_server_manager_event_t* event = fixture_next_event(f, kWait);
  const sorvik_server_manager_qrinfo_t* qr;
  const uint8_t* modules = NULL;
  size_t count = 0, side;
  char* payload = NULL;
  char png[160], read_back[1024];
  CHECK(event != NULL && event->type == SorvikServerManagerEventTypeQrCodeGenerated);
  if (event == NULL || event->type != SorvikServerManagerEventTypeQrCodeGenerated) {
    sorvik_server_manager_event_free(event);
    return;
  }
  qr = event->payload;
  CHECK_OK(sorvik_server_manager_qrinfo_get_string(qr, &payload));
  CHECK_OK(sorvik_server_manager_qrinfo_get_code(qr, &modules, &count));
  side = (size_t)(sqrt((double)count) + 0.5);
  CHECK(side * side == count && side >= 21);
  snprintf(png, sizeof png, "%s/pairing.png", f->folder);
  CHECK(write_qr_png(png, modules, side));
  sorvik_server_manager_event_free(event); /* the copied text stays */
  read_with_zbarimg(png, read_back, sizeof read_back);
  CHECK(payload != NULL && strcmp(read_back, payload) == 0);
  if (payload != NULL && strcmp(read_back, payload) != 0) {
    fprintf(stderr, "zbarimg read \"%s\", the payload is \"%s\"\n", read_back, payload);
  }
  CHECK(payload != NULL && strncmp(payload, "KestrelSketch/", 14) == 0);
  sorvik_string_free(payload);
}

/* The name of a name-carrying event, and that it is neither a quality update nor lends one. */
static void named(sorvik_server_manager_event_t* event, sorvik_server_manager_event_type_t type, char* name,
                  size_t size) {
  sorvik_network_quality_t* quality = NULL;
  CHECK(event != NULL && event->type == type);
  if (event == NULL) return;
  CHECK(event->payload != NULL && strlen(event->payload) > 0);
  if (event->payload != NULL) snprintf(name, size, "%s", (const char*)event->payload);
  CHECK_RESULT(sorvik_server_event_get_quality(event, &quality), SorvikResultInvalidArgument, NULL);
  CHECK(quality == NULL);
  sorvik_server_manager_event_free(event);
}

static void connection_events_in_order(tablet_fixture* f) {
  char asked[128] = "", started[128] = "", host[128] = "";
  sorvik_server_manager_event_t* event;
  named(fixture_next_event(f, kWait), SorvikServerManagerEventTypePairRequest, asked, sizeof asked);
  event = fixture_next_event(f, kWait);
  CHECK(event != NULL && event->type == SorvikServerManagerEventTypeClientConnected && event->payload == f->conn_data);
  sorvik_server_manager_event_free(event); /* the connection data is not touched */
  named(fixture_next_event(f, kWait), SorvikServerManagerEventTypeServicesStarted, started, sizeof started);
  /* tablet-sim runs here: both name this machine. */
  CHECK(gethostname(host, sizeof host) == 0);
  CHECK(strcmp(asked, host) == 0 && strcmp(started, host) == 0);
  printf("pair request from \"%s\", services started for \"%s\"\n", asked, started);
  CHECK(f->conn_data != NULL && f->conn_data->session_channels != NULL);
}

static void metered_requests_answered(tablet_fixture* f) {
  int i;
  unsigned seen = 0;
  for (i = 0; i < 300 && seen == 0; ++i) {
    pthread_mutex_lock(&f->mutex);
    seen = f->metered_requests;
    pthread_mutex_unlock(&f->mutex);
    if (seen == 0) usleep(100000);
  }
  CHECK(seen > 0);
}

static void disconnection_and_stopped_services(tablet_fixture* f) {
  sorvik_server_manager_event_t* event;
  sorvik_network_quality_t* quality = NULL;
  CHECK(fixture_end_tablet(f) == 0);
  event = fixture_wait_event(f, SorvikServerManagerEventTypeClientDisconnected, kWait);
  CHECK(event != NULL && event->payload == NULL);
  if (event) CHECK_RESULT(sorvik_server_event_get_quality(event, &quality), SorvikResultInvalidArgument, NULL);
  CHECK(quality == NULL);
  sorvik_server_manager_event_free(event);

  /* Services stop for good only with connectivity. */
  CHECK_OK(sorvik_server_manager_set_connectivity_enabled(f->server, false));
  event = fixture_wait_event(f, SorvikServerManagerEventTypeServicesStopped, kWait);
  CHECK(event != NULL && event->payload == NULL);
  sorvik_server_manager_event_free(event);
  CHECK_OK(sorvik_server_manager_set_connectivity_enabled(f->server, true));
}

/* tablet-sim ends by itself once the server refused it; a connection refused while the listeners
 * are still coming back (connectivity was just switched on again) is tried again. */
static void incompatible_protocol(tablet_fixture* f, const char* which, uint32_t incompatibility) {
  const char* const args[] = {"--announce", which, NULL};
  sorvik_server_manager_event_t* event = NULL;
  int attempt, refused = 0;
  for (attempt = 0; attempt < 10 && !refused; ++attempt) {
    if (attempt > 0) usleep(500000);
    CHECK(fixture_spawn_tablet(f, args));
    refused = fixture_end_tablet(f) == 0;
  }
  CHECK(refused);
  if (refused) event = fixture_wait_event(f, SorvikServerManagerEventTypeIncompatibleNetProtocol, kWait);
  CHECK(event != NULL && event->payload != NULL);
  if (event != NULL && event->payload != NULL) {
    const sorvik_server_manager_incompatible_peer_t* peer = event->payload;
    CHECK(peer->incompatibility == incompatibility);
    CHECK(peer->host_name != NULL && peer->app_identity != NULL);
    printf("%s peer: version %u, incompatibility %u, host \"%s\", application \"%s\"\n", which,
           (unsigned)peer->protocol_version, (unsigned)peer->incompatibility, peer->host_name ? peer->host_name : "",
           peer->app_identity ? peer->app_identity : "");
  }
  sorvik_server_manager_event_free(event);
}

static void null_arguments(tablet_fixture* f) {
  sorvik_server_manager_event_t* event = NULL;
  CHECK_RESULT(sorvik_server_manager_try_recv_event(NULL, &event), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_try_recv_event(f->server, NULL), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_recv_event_timeout(NULL, &event, 10), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_recv_event_timeout(f->server, NULL, 10), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_event_get_quality(NULL, NULL), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_qrinfo_get_string(NULL, NULL), SorvikResultInvalidArgument, NULL);
  CHECK_RESULT(sorvik_server_manager_qrinfo_get_code(NULL, NULL, NULL), SorvikResultInvalidArgument, NULL);
  CHECK(event == NULL);
  sorvik_server_manager_event_free(NULL);
}

static void checks(tablet_fixture* f) {
  pairing_code_first(f);
  connection_events_in_order(f);
  metered_requests_answered(f);
  null_arguments(f);
  disconnection_and_stopped_services(f);
  incompatible_protocol(f, "newer", 2);
  incompatible_protocol(f, "older", 1);
}

int main(void) {
  const char* const echo[] = {"--echo", NULL};
  if (!fixture_run("server events", echo, checks)) ++failures;
  if (failures == 0) printf("server event C checks passed\n");
  return failures == 0 ? 0 : 1;
}
