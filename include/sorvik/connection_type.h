/* The kind of link a session runs over, as the C interface reports and takes it. */
#ifndef SORVIK_CONNECTION_TYPE_H
#define SORVIK_CONNECTION_TYPE_H

#include <stdint.h>

#include "sorvik/export.h"

SORVIK_BEGIN_DECLS

/* Ethernet, Thunderbolt and USB links are Wired; Wi-Fi (alone or beside Ethernet) is Net4; Net6 is
 * never reported; the two peer-to-peer links have their own values. */
typedef uint32_t sorvik_session_connection_type_t;
enum {
  SorvikSessionConnectionTypeWired = 0,
  SorvikSessionConnectionTypeNet4 = 1,
  SorvikSessionConnectionTypeNet6 = 2,
  SorvikSessionConnectionTypeP2PWiFi = 3,
  SorvikSessionConnectionTypeP2PUSB = 4
};

SORVIK_END_DECLS

#endif
