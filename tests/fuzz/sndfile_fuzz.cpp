// Fuzz target for the sound-file header reader: any bytes are read as a
// sound file of the type the first byte picks (AIFF, AIFC, WAVE, .WAV,
// ULAW, NxTS), through the same steps sndfile_info takes after opening a
// file. Beside the sanitizers' checks it asserts what a caller relies on:
// a success describes whole frames of a positive size, the copies of the
// instrument and marker chunks are blocks of at least their record's size,
// and a failure leaves no block behind.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "kernel/media/sndfile_internal.h"
#include "kiv/sysmem.h"

namespace {

constexpr const char *kTarget = "sndfile_fuzz";

const t_fourcc kTypes[] = {SNDFILE_TYPE_AIFF, SNDFILE_TYPE_AIFC, SNDFILE_TYPE_WAVE,
                           SNDFILE_TYPE_WAV,  SNDFILE_TYPE_ULAW, SNDFILE_TYPE_NXTS};

volatile unsigned g_sink;

// Touches every byte of a block the reader handed out.
void touch(const void *block, size_t least)
{
    if (!block)
        return;
    const size_t size = sysmem_ptrsize(const_cast<void *>(block));
    if (size < least)
        kivfuzz::fail(kTarget, "a chunk copy smaller than its record");
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += static_cast<const unsigned char *>(block)[i];
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size < 1)
        return 0;
    const t_fourcc type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    // The file's bytes in a block of their own, so a read past them is seen.
    std::vector<char> file(data + 1, data + size);
    t_filehandle fh = nullptr;
    if (sysfile_openptrsize(file.empty() ? nullptr : file.data(), file.size(), 0, &fh) != 0) {
        if (!file.empty())
            kivfuzz::fail(kTarget, "a memory file could not be opened");
        return 0;
    }
    sndfile_header_info info{};
    const short result = soundfile_parse(fh, type, &info);
    sysfile_close(fh);
    if (result != 0) {
        if (info.instrument || info.markers)
            kivfuzz::fail(kTarget, "a failed read left a chunk copy behind");
        return 0;
    }
    if (info.samplesize <= 0 || info.channels <= 0 || info.framesize != info.samplesize * info.channels ||
        info.databytes < 0 || info.frames < 0 || info.filetype != type)
        kivfuzz::fail(kTarget, "a success that describes no frames");
    touch(info.instrument, sizeof(InstrumentChunk));
    touch(info.markers, sizeof(MarkerChunk));
    sysmem_freeptr(info.instrument);
    sysmem_freeptr(info.markers);
    return 0;
}
