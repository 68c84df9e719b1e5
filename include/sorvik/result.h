/* Results of the exported C functions and ownership of the strings they hand out.
 * A non-null `msg` belongs to the caller, who releases it once with sorvik_string_free. */
#ifndef SORVIK_RESULT_H
#define SORVIK_RESULT_H

#include <stdint.h>

#include "sorvik/export.h"

SORVIK_BEGIN_DECLS

typedef int32_t SorvikResultCode;

enum {
  SorvikResultSuccess = 0,
  SorvikResultInvalidArgument = -1,
  SorvikResultInvalidString = -2,
  SorvikResultInvalidSession = -3,
  SorvikResultInvalidAppInfo = -4,
  SorvikResultPayloadToolarge = -5,
  SorvikResultInstaceAlreadyRunning = -6,
  SorvikResultUnexpectedError = -1000,
  SorvikResultHandshakeVersionMismatch = 3001,
  SorvikResultHandshakeAppIdentityMismatch = 3002,
  SorvikResultHandshakeCommunicationError = 3003,
  SorvikResultHandshakePairingRejected = 3004,
  SorvikResultEmptyChannel = 3005,
  SorvikResultFeatureUnavailable = 3006,
  SorvikResultSettingsError = 3007,
  SorvikResultCorePanicError = 3008,
  SorvikResultNetworksError = 3009,
  SorvikResultUnsupportedOsVersion = 3010,
  SorvikResultManagerStopped = 3011,
  SorvikResultNetworksWiFiAddressesNotFound = 3012,
  SorvikResultCaptureSystemUnsupported = 4000,
  SorvikResultStateSyncError = 5000,
  SorvikResultStateSyncDowngradeError = 5001,
  SorvikResultExternalSocketError = 6000,
  SorvikResultExternalSocketRecvTimeoutError = 6001,
  SorvikResultExternalSocketRecvDisconnectedError = 6002
};

typedef struct SorvikResult {
  SorvikResultCode code;
  char* msg; /* NUL-terminated UTF-8, or NULL */
} SorvikResult;

/* Releases a string handed out by the library; NULL does nothing. */
SORVIK_EXPORT void sorvik_string_free(char* string);

SORVIK_END_DECLS

#endif
