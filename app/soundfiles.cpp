// What the program knows of sound files at start: the suffixes of the
// types the recorder writes and the streaming reader opens, and the
// plug-in that holds the recorder under both of its names.
#include "kernel/host.h"
#include "kiv/fileformat.h"
#include "kiv/nametab.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"

namespace {

struct SoundSuffix {
    const char *suffix;
    t_fourcc type;
    const char *description;
};

const SoundSuffix kSoundSuffixes[] = {
    {".aif", SNDFILE_TYPE_AIFF, "AIFF audio file"},
    {".aiff", SNDFILE_TYPE_AIFF, "AIFF audio file"},
    {".wav", SNDFILE_TYPE_WAVE, "WAVE audio file"},
    {".au", SNDFILE_TYPE_ULAW, "au audio file"},
    {".raw", SNDFILE_FOURCC('D', 'A', 'T', 'A'), "Raw audio file"},
};

void kiv_soundfiles_init()
{
    for (const SoundSuffix &s : kSoundSuffixes)
        fileformat_add(gensym(s.suffix), s.type, 0, gensym(s.description), gensym("audio"));
    // The multichannel recorder is the same class in the same plug-in.
    nametab_add(gensym("tapeloom~"), gensym("tapeloom"), nullptr, nullptr);
    nametab_add(gensym("mc.tapeloom~"), gensym("tapeloom"), gensym("tapeloom~"), nullptr);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_LOADER + 160, kiv_soundfiles_init);
