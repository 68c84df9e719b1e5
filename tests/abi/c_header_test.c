/* Compiled as C: the public result header must stand on its own and its strings must round-trip
 * through sorvik_string_free. */
#include <stdio.h>
#include <stdlib.h>

#include "sorvik/app_info.h"
#include "sorvik/result.h"
#include "sorvik/runtime.h"
#include "sorvik/state_store.h"

#include "c_check.h"

int main(void) {
  SorvikResult ok = {SorvikResultSuccess, NULL};
  CHECK(ok.code == 0);
  CHECK(sizeof(SorvikResultCode) == 4);
  CHECK(SorvikResultInvalidArgument == -1);
  CHECK(SorvikResultInstaceAlreadyRunning == -6);
  CHECK(SorvikResultPayloadToolarge == -5);
  CHECK(SorvikResultUnexpectedError == -1000);
  CHECK(SorvikResultCorePanicError == 3008);
  CHECK(SorvikResultNetworksWiFiAddressesNotFound == 3012);
  CHECK(SorvikResultCaptureSystemUnsupported == 4000);
  CHECK(SorvikResultStateSyncDowngradeError == 5001);
  CHECK(SorvikResultExternalSocketRecvDisconnectedError == 6002);

  sorvik_string_free(NULL);
  /* The library frees with the C allocator, so a string it hands out may come from malloc. */
  char* text = malloc(4);
  CHECK(text != NULL);
  if (text) {
    text[0] = 'a'; text[1] = 'b'; text[2] = 'c'; text[3] = '\0';
    sorvik_string_free(text);
  }
  if (failures == 0) printf("C header checks passed\n");
  return failures == 0 ? 0 : 1;
}
