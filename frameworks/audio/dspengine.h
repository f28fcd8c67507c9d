// The engine's side of the signal-object calls (dspobject.cpp), and the
// framework's classes made at its start.
#ifndef KIV_FRAMEWORKS_AUDIO_DSPENGINE_H
#define KIV_FRAMEWORKS_AUDIO_DSPENGINE_H

#include <vector>

#include "kiv/dsp.h"

namespace dsp {

// The engine's record of a signal object (its z_proxy).
struct ObjectRecord {
    unsigned long long serial = 0;  // the order objects became known in
    long inletnum = 0;              // written by the inlets' proxies
    std::vector<void *> proxies;    // inlets 1 to z_in - 1
};

// A signal object became known / goes. A running chain holding the object
// is dropped at once (the next vector runs nothing), and the chain is built
// again at the next chance. Main thread.
void engine_objectadded(t_pxobject *x);
void engine_objectremoved(t_pxobject *x);

// The current sample rate. Any thread.
double engine_samplerate();

// The framework's own classes ("cycle~", "ramp~", "mc.sig~", "buffer~"),
// made at start.
void standins_initclasses();

}  // namespace dsp

#endif
