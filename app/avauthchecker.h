// Permission to record from audio inputs. Linux asks none: every query
// answers that the right is granted and was asked for, and a request
// answers "granted" at once (on the main queue, as a system would later).
#ifndef KIV_APP_AVAUTHCHECKER_H
#define KIV_APP_AVAUTHCHECKER_H

#include "kiv/object.h"

// Registers the (message-less) "nobox" class "avauthchecker". Start-up.
void avauthchecker_init(void);
// Whether audio capture is authorised (always, on Linux).
bool avauthchecker_hasaudioauthorization(void);
// Whether the user has answered or the right is restricted (always).
bool avauthchecker_hasrequestedaudioauthorization(void);
// Asks for the right; the answer reaches the owner (when not null) on the
// main queue as "audiocaptureauth" with 1 (granted) or 0. The owner must
// still exist then.
void avauthchecker_requestaudioauthorization(t_object *owner);
// Shows the console window with the obtrusive error "audio capture not
// authorized" (link "authorize", key "authaudiocapture").
void avauthchecker_warnaudiocapturedenied(void);

#endif
