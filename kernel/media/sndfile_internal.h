// Cross-file internals of the sound-file headers: the reader's per-format
// steps (sndfileinfo.cpp), the writer's (sndfilewrite.cpp), and the byte
// packing both use. The reader's steps work on any open handle, so tests
// and the fuzz target drive them over memory.
#ifndef KIV_KERNEL_MEDIA_SNDFILE_INTERNAL_H
#define KIV_KERNEL_MEDIA_SNDFILE_INTERNAL_H

#include <cstdint>

#include "kiv/sndfile.h"

// ---- Byte packing ---------------------------------------------------------

inline uint32_t sndfile_get_be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint16_t sndfile_get_be16(const unsigned char *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t sndfile_get_le32(const unsigned char *p)
{
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

inline uint16_t sndfile_get_le16(const unsigned char *p)
{
    return static_cast<uint16_t>((p[1] << 8) | p[0]);
}

// ---- Reader ---------------------------------------------------------------

// The reader under its own name; sndfile_info is its exported name.
short soundfile_info(const char *name, short path, t_fourcc type, sndfile_header_info *info);

// Steps 3 and 4 of the reader on an open handle positioned at the start:
// stores the type, runs its parser and completes the record (all but the
// name). 0, the parser's error, or -1 (unsupported type, no samples or no
// channels). On failure the record holds no instrument or marker block.
short soundfile_parse(t_filehandle fh, t_fourcc type, sndfile_header_info *info);

// The parsers. aiff_getinfo and the WAVE walk fill the record's rate,
// channels, data bytes, format, sample size, data offset and byte order.
short aiff_getinfo(t_filehandle fh, sndfile_header_info *info);
short wave_getinfo(t_filehandle fh, sndfile_header_info *info);
short au_parse(t_filehandle fh, sndfile_header_info *info);

// What a chunk walk gathers.
struct sndfile_walk {
    int64_t dataoffset = 0;
    int64_t databytes = 0;
    long channels = 0;
    long samplesize = 0;
    long rate = 0;
    t_fourcc format = SNDFILE_FMT_NONE;
    long littleendian = 0;
};

// One chunk per call at the handle's position. 0: go on; -1 with *err 0:
// the end of the file (or fewer bytes than a chunk header); -1 with *err
// -1: the walk fails. inst and mark may be null (their chunks are skipped);
// a later chunk of the same kind replaces (and frees) an earlier copy.
short aiff_readchunk(t_filehandle fh, short *err, sndfile_walk *walk, InstrumentChunk **inst,
                     MarkerChunk **mark, int64_t eof);
short wave_readchunk(t_filehandle fh, short *err, sndfile_walk *walk, int64_t eof);

// ---- Writer ---------------------------------------------------------------

long sf_aiff_writeheader(t_filehandle fh, long databytes, long channels, long samplesize, long rate,
                         t_fourcc format);
long sf_wave_writeheader(t_filehandle fh, long databytes, long channels, long samplesize, long rate,
                         t_fourcc format);
long sf_au_writeheader(t_filehandle fh, long databytes, long channels, long samplesize, long rate,
                       t_fourcc format);

#endif
