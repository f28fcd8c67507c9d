// The virtual MIDI driver: loop-back ports of our own for machines without
// MIDI hardware. With the environment variable KIV_MIDI_VIRTUAL giving a
// count n from 1 to 16 it offers n pairs of ports, "Virtual In N" and
// "Virtual Out N"; what is sent out of "Virtual Out N" comes back into
// "Virtual In N" as complete messages stamped when they are complete. It
// also makes and deletes ports on request ("createinport",
// "createoutport"): a made output loops back into the input of the same
// name when there is one. Otherwise it is unavailable and is not kept.
#ifndef KIV_EXTERNALS_MIDIDRIVERS_VIRTUAL_VIRTUALMIDI_H
#define KIV_EXTERNALS_MIDIDRIVERS_VIRTUAL_VIRTUALMIDI_H

#include "kiv/types.h"

KIV_BEGIN_C
// Registers the driver class "virtual" (a box class, so that the layer can
// make it by name); later calls do nothing. Main thread.
void virtualmidi_classinit(void);
KIV_END_C

#endif
