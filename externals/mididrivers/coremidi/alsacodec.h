// MIDI bytes to ALSA sequencer events and back, with the ALSA library's own
// MIDI event coder; needs no sequencer device. An encoder gathers the bytes
// of one output (one to three at a time, running status and system
// exclusive included) into complete events; a decoder writes each event as
// a complete message with its status byte.
#ifndef KIV_EXTERNALS_MIDIDRIVERS_COREMIDI_ALSACODEC_H
#define KIV_EXTERNALS_MIDIDRIVERS_COREMIDI_ALSACODEC_H

#include <alsa/asoundlib.h>

#include <cstddef>

#include "alsalib.h"

// The longest system-exclusive message an encoder gathers whole.
constexpr size_t kAlsacodecSysexBytes = 65536;

struct alsacodec {
    snd_midi_event_t *coder = nullptr;
    const alsalib *lib = nullptr;  // the library that made the coder
};

// Makes the coder: true, or false when memory runs out or the ALSA library
// will not load.
bool alsacodec_open(alsacodec *c, size_t bufsize = kAlsacodecSysexBytes);
void alsacodec_close(alsacodec *c);

// Feeds one byte to the encoder: true when it completed an event, then in
// *ev (whose variable data, for system exclusive, stays in the coder until
// the next byte).
bool alsacodec_encode_byte(alsacodec *c, unsigned char byte, snd_seq_event_t *ev);

// Writes the event's MIDI bytes: their count, or 0 when the event is no
// MIDI message or does not fit in size bytes.
long alsacodec_decode(alsacodec *c, const snd_seq_event_t *ev, unsigned char *out, long size);

// The bytes that decoding the event needs at most.
long alsacodec_decoded_size(const snd_seq_event_t *ev);

#endif
