// The system's MIDI driver on Linux: the ALSA sequencer's ports as Kiv's
// MIDI ports. Its driver name is "coremidi", the layer's default driver.
// When the sequencer does not open (no sound devices) it posts the warning
// "coremidi: ALSA sequencer not available (%s): MIDI runs without system
// ports" with ALSA's error text and reports itself unavailable.
#ifndef KIV_EXTERNALS_MIDIDRIVERS_COREMIDI_COREMIDI_H
#define KIV_EXTERNALS_MIDIDRIVERS_COREMIDI_COREMIDI_H

#include "kiv/types.h"

KIV_BEGIN_C
// Registers the driver class "coremidi" (a box class, so that the layer can
// make it by name); later calls do nothing. Main thread.
void coremidi_classinit(void);
KIV_END_C

#endif
