// The sound file service: the "nobox" class "jsoundfile", whose direct
// methods ("open", "readfloats", "writefloats", the property getters and
// playback) callers fetch by name. Its formats: the toolkit's WAVE, AIFF
// (with its instrument and marker chunks), FLAC and Ogg Vorbis, then the
// headerless raw format (toolkit/soundfile_rawformat.h), which takes any
// file the others refuse.
#ifndef KIV_TOOLKIT_SOUNDFILE_H
#define KIV_TOOLKIT_SOUNDFILE_H

#include "kiv/object.h"
#include "kiv/sndfile.h"

// Called once when playback has stopped, with the owner given to
// "setcallback".
typedef void (*t_jsoundfile_callback)(t_object *owner);

// The position of the first marker with the id in a reader's marker block
// (getMarkerData), or 0 when there is none (or no block).
long soundfile_searchmarkers(const MarkerChunk *markers, long id);

extern "C" {
// Registers "jsoundfile" in "nobox" (once). Host start-up, main thread.
void jsoundfile_initclass(void);
}

#endif
