/* The single-instance guard of an application: the holder keeps a loopback TCP port as a lock and
 * is told when a later copy knocks. A copy of the same edition is turned away and the holder woken
 * up; a copy of another product of the family makes the holder shut down and takes the port over.
 * Only copies of the holder's own user are answered. */
#ifndef SORVIK_INSTANCE_GUARD_H
#define SORVIK_INSTANCE_GUARD_H

#include <stdbool.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* The port applications guard themselves on unless told otherwise. */
#define SORVIK_INSTANCE_GUARD_DEFAULT_PORT 44553

typedef struct sorvik_instance_guard_t sorvik_instance_guard_t;

typedef enum SorvikInstanceGuardOutcome {
  /* This process holds the port; *out is the guard. */
  SorvikInstanceGuardHeld = 0,
  /* A copy of the same edition holds it and was woken up: this one should end. */
  SorvikInstanceGuardAlreadyRunning = 1,
  /* The port stays with another process (not knocked, refused, or not freed in time): start
   * without the guard. */
  SorvikInstanceGuardUnguarded = 2
} SorvikInstanceGuardOutcome;

typedef enum SorvikInstanceGuardCommand {
  /* A copy of the same edition was turned away: raise the window. */
  SorvikInstanceGuardWakeUp = 1,
  /* Another product of the family takes over: quit normally. */
  SorvikInstanceGuardShutDown = 2
} SorvikInstanceGuardCommand;

/* Called on the guard's own thread for each instruction the holder receives. */
typedef void (*sorvik_instance_guard_callback)(void* context, SorvikInstanceGuardCommand command);

/* Takes 127.0.0.1:`port` for the application named by `bundle_identifier`
 * ("com.<organization>.<name>[.<variant>]"). When another process holds it and `knock` is true,
 * knocks with the bundle identifier; told to continue, waits up to 5 s for the port to come free and
 * holds it then. `knock` false leaves a held port alone. *outcome tells what happened; *out is a
 * guard only for SorvikInstanceGuardHeld and NULL otherwise. A null `out`, `outcome` or
 * `bundle_identifier` gives -1, a text that is not UTF-8 -2, a port that cannot be bound for
 * another reason 3008 with the error's text. Release the guard with sorvik_instance_guard_free. */
SORVIK_EXPORT SorvikResult sorvik_instance_guard_acquire(sorvik_instance_guard_t** out,
                                                         SorvikInstanceGuardOutcome* outcome,
                                                         const char* bundle_identifier, uint16_t port, bool knock,
                                                         sorvik_instance_guard_callback callback, void* context);

/* Frees the port; no callback runs once it returns. NULL does nothing. */
SORVIK_EXPORT void sorvik_instance_guard_free(sorvik_instance_guard_t* guard);

SORVIK_END_DECLS

#endif
