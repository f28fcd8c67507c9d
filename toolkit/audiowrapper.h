// The audio device service: two "nobox" classes over the toolkit's audio
// device types, used by name by the signal engine.
//
//   "jaw_typelist"   answers the device types ("gettypes");
//   "jaudiowrapper"  one device of one type, made with (owner object, type
//                    name symbol): its lists, a requested sample rate and
//                    vector size, and two callbacks into the engine, the
//                    I/O callback (every hardware buffer, on the audio
//                    thread) and the hardware callback (the device list
//                    changed).
//
// Every method is a direct call (A_CANT): the engine fetches it by name and
// calls it with the object first. To the object bound to "dsp" the service
// sends "sr" and "iovs" (one long each) when a device starts at another
// rate or buffer size than asked for, and "notifystopped" when a device
// stops.
//
// Threads: the settings and control methods run on the main thread and
// never at the same time; the I/O callback runs on the device's audio
// thread and reads the wrapper's callbacks and its "ready" flag, which are
// atomic because the main thread changes them while a device may run.
#ifndef KIV_TOOLKIT_AUDIOWRAPPER_H
#define KIV_TOOLKIT_AUDIOWRAPPER_H

#include <cstdint>

#include "kiv/object.h"

namespace juce {
class AudioIODeviceType;
}

// The engine's callbacks.
typedef void (*t_jaudiowrapper_iocallback)(t_object *owner, const float **ins, long numins, float **outs,
                                           long numouts, long samples);
typedef void (*t_jaudiowrapper_hwcallback)(t_object *owner);

extern "C" {
// Registers both classes in the "nobox" registry, lets the shared list of
// device types be made on first use and installs jaudiowrapper_shutdown as
// a quit task. Kernel start-up, main thread.
void jaudiowrapper_initclass(void);
// Makes the shared list once (nothing when it exists).
void jaudiowrapper_setup(void);
// Deletes every device type and the list (the quit task); from then on no
// list is made on use. Wrappers must be freed before.
void jaudiowrapper_shutdown(void);
}

// Appends a device type to the shared list, which owns it from then on
// (tests add a type whose devices need no sound card). false when there is
// no list or memory runs out (the type is then deleted). Main thread.
bool jaudiowrapper_addtype(juce::AudioIODeviceType *type);

#endif
