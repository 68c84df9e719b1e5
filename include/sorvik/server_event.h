/* What the server manager tells the application: events polled without waiting, each a record with
 * a type number and the payload of that type.
 *
 * An event belongs to the caller from a successful poll until sorvik_server_manager_event_free,
 * which releases the payload with everything it owns, except the connection data of a
 * ClientConnected event: that belongs to the caller from the poll on and is released with
 * sorvik_conn_data_free. Data lent by the accessors (the quality snapshot, the code bytes) is valid
 * until the event is released. Events come in the order the manager queued them, each once, to
 * whichever thread polls. */
#ifndef SORVIK_SERVER_EVENT_H
#define SORVIK_SERVER_EVENT_H

#include <stddef.h>
#include <stdint.h>

#include "sorvik/conn_data.h"
#include "sorvik/export.h"
#include "sorvik/network_quality.h"
#include "sorvik/result.h"
#include "sorvik/server_manager.h"

SORVIK_BEGIN_DECLS

/* The type numbers, and what `payload` points to for each (owned by the event unless said). */
typedef uint32_t sorvik_server_manager_event_type_t;
enum {
  SorvikServerManagerEventTypeQrCodeGenerated = 0,          /* sorvik_server_manager_qrinfo_t */
  SorvikServerManagerEventTypeClientConnected = 1,          /* sorvik_conn_data_t, the caller's */
  SorvikServerManagerEventTypePairRequest = 2,              /* char: the peer's name */
  SorvikServerManagerEventTypeIncompatibleNetProtocol = 3,  /* sorvik_server_manager_incompatible_peer_t */
  SorvikServerManagerEventTypeIncompatibleApplication = 4,  /* sorvik_server_manager_incompatible_peer_t */
  SorvikServerManagerEventTypeClientDisconnected = 5,       /* none */
  SorvikServerManagerEventTypeServicesStarted = 6,          /* char: the peer's name */
  SorvikServerManagerEventTypeServicesStopped = 7,          /* none */
  SorvikServerManagerEventTypeVideoStarted = 8,             /* sorvik_server_manager_video_started_t */
  SorvikServerManagerEventTypeQualityUpdate = 9,            /* sorvik_network_quality_t */
  SorvikServerManagerEventTypeMeteredThroughputRequest = 10, /* none */
  SorvikServerManagerEventTypeConnectionTypeChanged = 11    /* sorvik_network_quality_lock_t */
};

typedef struct sorvik_server_manager_event_t {
  sorvik_server_manager_event_type_t type;
  void* payload; /* NULL for the types without one */
} sorvik_server_manager_event_t;

/* The pairing code: its payload text and its modules. Read through the two accessors below. */
typedef struct sorvik_server_manager_qrinfo_t sorvik_server_manager_qrinfo_t;

/* The peer of an incompatible-peer event. A text that held a zero byte is NULL. */
typedef struct sorvik_server_manager_incompatible_peer_t {
  char* host_name;
  char* app_identity;
  uint16_t protocol_version;
  /* 0 incompatible application; 1 the peer's protocol is older, 2 newer than ours. */
  uint32_t incompatibility;
} sorvik_server_manager_incompatible_peer_t;

/* The state a video session starts from: the client's screen in its own coordinates, the captured
 * display, and the captured region in host coordinates. */
typedef struct sorvik_server_manager_video_started_t {
  float client_width;
  float client_height;
  float client_scale;
  uint32_t monitor_id;
  float selection_x;
  float selection_y;
  float selection_width;
  float selection_height;
} sorvik_server_manager_video_started_t;

/* The next event, without waiting: 0 and *event set; 3005 without message when none is waiting
 * (*event untouched); -1000 "Error receiving server event: ..." once the manager's thread has
 * ended and every event was taken; 3008 before start. A null server gives -1 and the Error line
 * "Invalid server argument", a null event -1 silently. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_try_recv_event(sorvik_server_manager_t* server,
                                                                sorvik_server_manager_event_t** event);

/* The next event, waiting at most timeout_ms for one (0: only one already waiting): 0 and *event
 * set; 3005 without message when none came in time (*event untouched); otherwise as
 * sorvik_server_manager_try_recv_event. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_recv_event_timeout(sorvik_server_manager_t* server,
                                                                    sorvik_server_manager_event_t** event,
                                                                    uint64_t timeout_ms);

/* Releases the event and its payload; NULL does nothing. */
SORVIK_EXPORT void sorvik_server_manager_event_free(sorvik_server_manager_event_t* event);

/* Lends the snapshot of a QualityUpdate event; any other type gives -1 without message (and an Error
 * line). A null event: -1 and "Invalid event argument"; a null quality: -1 silently. */
SORVIK_EXPORT SorvikResult sorvik_server_event_get_quality(const sorvik_server_manager_event_t* event,
                                                           sorvik_network_quality_t** quality);

/* A copy of the pairing payload text, released with sorvik_string_free; -2 without message when the
 * text holds a zero byte. A null qrinfo: -1 and "Invalid qrinfo argument"; a null payload: -1
 * silently. */
SORVIK_EXPORT SorvikResult sorvik_server_manager_qrinfo_get_string(const sorvik_server_manager_qrinfo_t* qrinfo,
                                                                   char** payload);

/* Lends the code's modules, one byte each (1 dark, 0 light), row after row; the code is square, its
 * side the square root of *data_len. Null arguments: -1 and "Invalid <name> argument". */
SORVIK_EXPORT SorvikResult sorvik_server_manager_qrinfo_get_code(const sorvik_server_manager_qrinfo_t* qrinfo,
                                                                 const uint8_t** data, size_t* data_len);

SORVIK_END_DECLS

#endif
