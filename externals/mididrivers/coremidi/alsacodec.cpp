// MIDI bytes to ALSA sequencer events and back.
#include "alsacodec.h"

bool alsacodec_open(alsacodec *c, size_t bufsize)
{
    if (!c)
        return false;
    c->coder = nullptr;
    c->lib = alsalib_get();
    if (!c->lib || c->lib->midi_event_new(bufsize, &c->coder) < 0) {
        c->coder = nullptr;
        return false;
    }
    // Each decoded event is queued as a message of its own: it must carry
    // its own status byte.
    c->lib->midi_event_no_status(c->coder, 1);
    return true;
}

void alsacodec_close(alsacodec *c)
{
    if (c && c->coder) {
        c->lib->midi_event_free(c->coder);
        c->coder = nullptr;
    }
}

bool alsacodec_encode_byte(alsacodec *c, unsigned char byte, snd_seq_event_t *ev)
{
    if (!c || !c->coder || !ev)
        return false;
    snd_seq_ev_clear(ev);
    return c->lib->midi_event_encode_byte(c->coder, byte, ev) == 1;
}

long alsacodec_decoded_size(const snd_seq_event_t *ev)
{
    if (!ev)
        return 0;
    if (ev->type == SND_SEQ_EVENT_SYSEX)
        return static_cast<long>(ev->data.ext.len);
    return 3;
}

long alsacodec_decode(alsacodec *c, const snd_seq_event_t *ev, unsigned char *out, long size)
{
    if (!c || !c->coder || !ev || !out || size < 1 || alsacodec_decoded_size(ev) > size)
        return 0;
    // The coder keeps no running status between calls once reset.
    c->lib->midi_event_reset_decode(c->coder);
    long n = c->lib->midi_event_decode(c->coder, out, size, ev);
    return n > 0 ? n : 0;
}
