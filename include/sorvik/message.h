/* One received channel message: reading its header and its payload, logging it, releasing it.
 *
 * Conventions: a function returning a SorvikResult checks its pointer arguments first; a null one
 * gives -1 without message and an Error line "Invalid <argument> argument". Out arguments are
 * written only on code 0. The release and log functions accept NULL and return nothing. Reads of
 * one message may run on several threads at once, never beside sorvik_message_free. */
#ifndef SORVIK_MESSAGE_H
#define SORVIK_MESSAGE_H

#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* Opaque: a message with its header and payload, owned by whoever received it. */
typedef struct sorvik_message_t sorvik_message_t;

/* A copy of the message's header values, 4 bytes, aligned to 2; payload_len in the machine's byte
 * order. Independent of its message: it may be released before or after it. */
typedef struct sorvik_message_header_t {
  uint8_t channel;
  uint8_t msg_type;
  uint16_t payload_len;
} sorvik_message_header_t;

/* A new header record each call, released with sorvik_message_header_free. */
SORVIK_EXPORT SorvikResult sorvik_message_get_header(const sorvik_message_t* message, sorvik_message_header_t** header);
/* The address of the first payload byte, valid until sorvik_message_free on the same message; the
 * length is the header's. For an empty payload the address is not NULL and must not be read. */
SORVIK_EXPORT SorvikResult sorvik_message_get_payload(const sorvik_message_t* message, const uint8_t** bytes);
SORVIK_EXPORT void sorvik_message_header_free(sorvik_message_header_t* header);
/* Releases the payload (a lent buffer goes back to its owner here) and the message. */
SORVIK_EXPORT void sorvik_message_free(sorvik_message_t* message);
/* Writes the message's multi-line description to the log at Info. */
SORVIK_EXPORT void sorvik_message_log(const sorvik_message_t* message);

SORVIK_END_DECLS

#endif
