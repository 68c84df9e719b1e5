/* Compiled as C: the pairing store of a server manager that has just paired tablet-sim. Our own
 * record as compact JSON; the tablet, approved through its pair request, is paired and an unknown
 * id is not; a record approved as JSON is paired from then on and written to the store file; texts
 * that are no peer record, or no UTF-8, or no UUID, are refused and leave the file as it was. */
#define _GNU_SOURCE
#include <ctype.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "sorvik/peer_identity.h"
#include "tablet_fixture.h"


/* Checks what a paired server manager says about its peers and which peer records it accepts. main
   hands checks to fixture_run, which supplies the fixture holding the server and the folder of
   both stores. The three groups then run in turn on that one server: its own record, lookups with
   an approval, and null arguments. The approval changes the pairing store for the rest of the run,
   so the unpaired check on that id has to come before it. Mismatches do not end the run; main
   turns the shared failures counter into the exit code. */
enum { kFileLimit = 1 << 16 };

/* Must differ from the id of the tablet the fixture pairs, since the test first expects this one
   to be unpaired. */
static const char kApprovedId[] = "5a0b6c1d-2e3f-4a5b-8c6d-7e8f90a1b2c3";
static const char kUnknownId[] = "0f0e0d0c-0b0a-4908-8706-050403020100";

/* The whole file as a NUL-terminated text (NULL when it cannot be read). */
static char* read_file(const char* path) {
  FILE* file = fopen(path, "rb");
  char* text;
  size_t n;
  if (!file) return NULL;
  /* One byte beyond what fread may fill, so the terminator at text[n] fits even when n reaches
     65536; a longer file is cut there. */
  text = malloc(kFileLimit + 1);
  n = text ? fread(text, 1, kFileLimit, file) : 0;
  fclose(file);
  if (text) text[n] = '\0';
  return text;
}

/* The first "peer_id" value of a peer data file. */
static int peer_id_in(const char* path, char* id, size_t size) {
  char* text = read_file(path);
  const char* at = text ? strstr(text, "\"peer_id\"") : NULL;
  int found = 0;
  if (at) {
    /* The quoted key is 9 characters long, so the search starts behind its closing quote and finds
       the one that opens the value. */
    at = strchr(at + 9, '"');
    if (at) {
      const char* end = strchr(at + 1, '"');
      /* Strictly less leaves room for the terminator: a 64-byte buffer takes up to 63 characters.
         A longer value leaves id as it was and returns 0. */
      if (end && (size_t)(end - at - 1) < size) {
        snprintf(id, size, "%.*s", (int)(end - at - 1), at + 1);
        found = 1;
      }
    }
  }
  free(text);
  return found;
}

static bool paired(sorvik_server_manager_t* server, const char* id) {
  bool answer = false;
  CHECK_OK(sorvik_server_is_paired(server, id, &answer));
  return answer;
}

/* Works on a length instead of a terminator, so it can test an id in the middle of a JSON text. 36
   is 8-4-4-4-12 digits plus four hyphens, which fall at 8, 13, 18 and 23. */
static int is_lower_uuid(const char* text, size_t n) {
  size_t i;
  if (n != 36) return 0;
  for (i = 0; i < n; ++i) {
    const int hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !(isdigit((unsigned char)text[i]) || (text[i] >= 'a' && text[i] <= 'f'))) return 0;
  }
  return 1;
}

static void our_record(sorvik_server_manager_t* server) {
  char* json = NULL;
  const char* at;
  const char* end;
  CHECK_OK(sorvik_server_get_our_peer_json(server, &json));
  CHECK(json != NULL);
  if (json == NULL) return;
  printf("our record: %s\n", json);
  /* The compared prefix is 12 characters long, so json + 12 is the first character of the id. */
  CHECK(strncmp(json, "{\"peer_id\":\"", 12) == 0);
  end = strchr(json + 12, '"');
  CHECK(end != NULL && is_lower_uuid(json + 12, (size_t)(end - json - 12)));
  at = end ? strstr(end, "\",\"name\":\"") : NULL;
  /* The name has to follow the id directly; the hash and last_seen searches below accept other
     text in between. */
  CHECK(at == end);
  at = at ? strstr(at, "\",\"hash\":\"") : NULL;
  CHECK(at != NULL);
  at = at ? strstr(at, "\",\"last_seen\":") : NULL;
  CHECK(at != NULL);
  if (at) {
    at += strlen("\",\"last_seen\":");
    CHECK(isdigit((unsigned char)*at));
    while (isdigit((unsigned char)*at)) ++at;
    /* After the digits just the closing brace may remain, which makes last_seen a bare number and
       the last member. */
    CHECK(strcmp(at, "}") == 0);
  }
  CHECK(strchr(json, ' ') == NULL && strchr(json, '\n') == NULL);
  sorvik_string_free(json);
}

static void lookups_and_approval(tablet_fixture* f) {
  char path[256], tablet_id[64] = "", json[256];
  char* before;
  char* after;
  bool answer = true;
  size_t i;
  /* The second entry has a well-formed id but lacks last_seen, which the approved record carries;
     the third holds a byte that UTF-8 does not allow and must come back without a message. */
  const struct {
    const char* text;
    SorvikResultCode code;
    int with_message;
  } refused[] = {
      {"not a peer record", SorvikResultInvalidArgument, 1},
      {"{\"peer_id\":\"5a0b6c1d-2e3f-4a5b-8c6d-7e8f90a1b2c4\",\"name\":\"n\",\"hash\":\"h\"}", SorvikResultInvalidArgument,
       1},
      {"{\"peer_id\":\"\xff\"}", SorvikResultInvalidString, 0},
  };

  snprintf(path, sizeof path, "%s/tablet/data/Tessaron/TabletSim/TessaPeerData-Client.json", f->folder);
  CHECK(peer_id_in(path, tablet_id, sizeof tablet_id));
  printf("tablet-sim is %s\n", tablet_id);
  CHECK(paired(f->server, tablet_id));
  CHECK(!paired(f->server, kUnknownId));
  CHECK_RESULT(sorvik_server_is_paired(f->server, "not-a-uuid", &answer), SorvikResultInvalidArgument, NULL);
  /* 0xC3 opens a two-byte sequence that 0x28 cannot continue. Here bad UTF-8 counts as an invalid
     argument, while approving such a text gives an invalid string. */
  CHECK_RESULT(sorvik_server_is_paired(f->server, "\xc3\x28", &answer), SorvikResultInvalidArgument, NULL);
  /* answer started as true, so a refused lookup that wrote false would show here. */
  CHECK(answer);

  snprintf(json, sizeof json, "{\"peer_id\":\"%s\",\"name\":\"C tablet\",\"hash\":\"c0ffee\",\"last_seen\":7}",
           kApprovedId);
  CHECK(!paired(f->server, kApprovedId));
  CHECK_OK(sorvik_server_approve_peer_json(f->server, json));
  CHECK(paired(f->server, kApprovedId));
  CHECK(paired(f->server, tablet_id));

  snprintf(path, sizeof path, "%s/server/data/Tessaron/KestrelSketch/TessaPeerData-Server.json", f->folder);
  /* Read after the approval, so that every refusal below is compared with a store that already
     holds the new peer. */
  before = read_file(path);
  CHECK(before != NULL && strstr(before, kApprovedId) != NULL);
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    SorvikResult r = sorvik_server_approve_peer_json(f->server, refused[i].text);
    CHECK(r.code == refused[i].code);
    CHECK(refused[i].with_message ? r.msg != NULL : r.msg == NULL);
    if (r.msg) printf("refused: %s\n", r.msg);
    sorvik_string_free(r.msg);
    after = read_file(path);
    CHECK(before != NULL && after != NULL && strcmp(before, after) == 0);
    free(after);
  }
  /* The id from the second refused record, which differs from the approved one in its last digit
     alone. */
  CHECK(!paired(f->server, "5a0b6c1d-2e3f-4a5b-8c6d-7e8f90a1b2c4"));
  free(before);
}

static void null_arguments(sorvik_server_manager_t* server) {
  char* json = NULL;
  bool answer = false;
  CHECK_RESULT(sorvik_server_get_our_peer_json(NULL, &json), SorvikResultInvalidArgument, "server can't be null");
  CHECK_RESULT(sorvik_server_get_our_peer_json(server, NULL), SorvikResultInvalidArgument, "json can't be null");
  /* With both arguments null the server is the one named, so the order of the argument checks
     counts. */
  CHECK_RESULT(sorvik_server_approve_peer_json(NULL, NULL), SorvikResultInvalidArgument, "server can't be null");
  CHECK_RESULT(sorvik_server_approve_peer_json(server, NULL), SorvikResultInvalidArgument, "json can't be null");
  CHECK_RESULT(sorvik_server_is_paired(NULL, kUnknownId, &answer), SorvikResultInvalidArgument, "server can't be null");
  CHECK_RESULT(sorvik_server_is_paired(server, NULL, &answer), SorvikResultInvalidArgument, "peer_id can't be null");
  CHECK_RESULT(sorvik_server_is_paired(server, kUnknownId, NULL), SorvikResultInvalidArgument, "paired can't be null");
  CHECK(json == NULL && !answer);
}

static void checks(tablet_fixture* f) {
  our_record(f->server);
  lookups_and_approval(f);
  null_arguments(f->server);
}

int main(void) {
  if (!fixture_run("peer identity", NULL, checks)) ++failures;
  if (failures == 0) printf("peer identity C checks passed\n");
  return failures == 0 ? 0 : 1;
}
