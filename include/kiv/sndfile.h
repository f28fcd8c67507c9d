/*
 * sndfile.h: the headers of sound files (AIFF and AIFC, WAVE, and the
 * NeXT/Sun au format), read and written without any audio library.
 *
 * sndfile_info reads a file's header into a sndfile_header_info record:
 * what a streaming reader needs (rate, channels, sample size and format,
 * byte order, frame count, where the samples lie) and, for AIFF, copies of
 * the instrument and marker chunks. sndfile_writeheader writes a header of
 * fixed length for a given data size, so that a recorder can write one for
 * 0 bytes when it opens a file, append the samples, and rewrite it in place
 * at the start with the final size.
 *
 * Four-character codes are 32-bit integers whose most significant byte is
 * the first character ("AIFF" is 0x41494646).
 *
 * Threads: neither keeps state between calls; any thread, each call on its
 * own file handle and record.
 */
#ifndef KIV_SNDFILE_H
#define KIV_SNDFILE_H

#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/types.h"

KIV_BEGIN_C

#define SNDFILE_FOURCC(a, b, c, d)                                                                  \
    ((t_fourcc)(((uint32_t)(unsigned char)(a) << 24) | ((uint32_t)(unsigned char)(b) << 16) |     \
                ((uint32_t)(unsigned char)(c) << 8) | (uint32_t)(unsigned char)(d)))

/* File types: "AIFF" and "AIFC" (read as AIFF; "AIFF" is written as AIFF
 * or AIFC), "WAVE" and ".WAV", "ULAW" and "NxTS" (au). */
#define SNDFILE_TYPE_AIFF SNDFILE_FOURCC('A', 'I', 'F', 'F')
#define SNDFILE_TYPE_AIFC SNDFILE_FOURCC('A', 'I', 'F', 'C')
#define SNDFILE_TYPE_WAVE SNDFILE_FOURCC('W', 'A', 'V', 'E')
#define SNDFILE_TYPE_WAV SNDFILE_FOURCC('.', 'W', 'A', 'V')
#define SNDFILE_TYPE_ULAW SNDFILE_FOURCC('U', 'L', 'A', 'W')
#define SNDFILE_TYPE_NXTS SNDFILE_FOURCC('N', 'x', 'T', 'S')

/* Sample formats: linear signed integers, unsigned 8-bit (WAVE), IEEE
 * single and double, G.711 mu-law and A-law, and unknown. */
#define SNDFILE_FMT_NONE SNDFILE_FOURCC('N', 'O', 'N', 'E')
#define SNDFILE_FMT_UNSN SNDFILE_FOURCC('U', 'N', 'S', 'N')
#define SNDFILE_FMT_FL32 SNDFILE_FOURCC('F', 'L', '3', '2')
#define SNDFILE_FMT_FL64 SNDFILE_FOURCC('F', 'L', '6', '4')
#define SNDFILE_FMT_ULAW SNDFILE_FOURCC('U', 'L', 'A', 'W')
#define SNDFILE_FMT_ALAW SNDFILE_FOURCC('A', 'L', 'A', 'W')
#define SNDFILE_FMT_UNKNOWN SNDFILE_FOURCC('?', '?', '?', '?')

/* A copy of an AIFF "INST" chunk, header included; integers in host order.
 * Play modes: 0 no loop, 1 forward, 2 forward and backward. */
typedef struct _AIFFLoop {
    int16_t playMode;
    int16_t beginLoop; /* marker ids */
    int16_t endLoop;
} AIFFLoop;

typedef struct _InstrumentChunk {
    uint32_t ckID;        /* "INST", as the bytes of the file */
    uint32_t ckSize;
    uint8_t baseNote;     /* MIDI note */
    int8_t detune;        /* cents, -50 to 50 */
    uint8_t lowNote;
    uint8_t highNote;
    uint8_t lowVelocity;
    uint8_t highVelocity;
    int16_t gain;         /* decibels */
    AIFFLoop sustainLoop;
    AIFFLoop releaseLoop;
} InstrumentChunk;

KIV_STATIC_ASSERT(offsetof(InstrumentChunk, baseNote) == 8, "base note at byte 8");
KIV_STATIC_ASSERT(offsetof(InstrumentChunk, gain) == 14, "gain at byte 14");
KIV_STATIC_ASSERT(offsetof(InstrumentChunk, sustainLoop) == 16, "sustain loop at byte 16");
KIV_STATIC_ASSERT(offsetof(InstrumentChunk, releaseLoop) == 22, "release loop at byte 22");
KIV_STATIC_ASSERT(sizeof(InstrumentChunk) == 28, "an instrument chunk is 28 bytes");

/* A copy of an AIFF "MARK" chunk, header included. The markers follow one
 * another from byte 10: id (int16, host order), position (uint32 sample
 * frames, host order; unaligned), name (a length byte and that many
 * characters, then one pad byte when the length is even), so the next one
 * begins 7 + length + (1 when the length is even) bytes further on. The
 * block holds at least sizeof(MarkerChunk) bytes; read markers with memcpy. */
typedef struct _MarkerChunk {
    uint32_t ckID;        /* "MARK", as the bytes of the file */
    uint32_t ckSize;
    uint16_t numMarkers;
    unsigned char markers[262];
} MarkerChunk;

KIV_STATIC_ASSERT(offsetof(MarkerChunk, numMarkers) == 8, "marker count at byte 8");
KIV_STATIC_ASSERT(offsetof(MarkerChunk, markers) == 10, "markers from byte 10");
KIV_STATIC_ASSERT(sizeof(MarkerChunk) == 272, "a marker block holds at least 272 bytes");

/* What the reader fills; the caller allocates and zeroes it. */
typedef struct _sndfile_header_info {
    int32_t samplerate;           /* whole hertz, truncated toward zero */
    int64_t databytes;            /* sample data bytes as the header states them */
    int64_t samplesize;           /* bytes per sample of one channel */
    t_fourcc filetype;            /* the type that chose the parser */
    t_fourcc format;              /* SNDFILE_FMT_* */
    char name[128];               /* the name passed in, cut to 127 bytes, terminated */
    int32_t bigendian;            /* 1: most significant byte first */
    int32_t channels;
    int64_t frames;               /* databytes / framesize, truncated */
    InstrumentChunk *instrument;  /* AIFF only; null when none; the caller's to free */
    MarkerChunk *markers;         /* AIFF only; null when none; the caller's to free */
    int64_t framesize;            /* samplesize * channels */
    int64_t dataoffset;           /* byte position of the first sample */
} sndfile_header_info;

KIV_STATIC_ASSERT(offsetof(sndfile_header_info, databytes) == 8, "data bytes at 8");
KIV_STATIC_ASSERT(offsetof(sndfile_header_info, name) == 32, "name at 32");
KIV_STATIC_ASSERT(offsetof(sndfile_header_info, frames) == 168, "frames at 168");
KIV_STATIC_ASSERT(offsetof(sndfile_header_info, dataoffset) == 200, "data offset last");
KIV_STATIC_ASSERT(sizeof(sndfile_header_info) == 208, "header record size");

/* Reads the header of the named file in the path into *info. type is a
 * file type code, or 0 to take the file-type registry's type for the name
 * (a name it does not know is an unsupported type). The file is opened for
 * reading and closed again before the call returns.
 *
 * 0 on success. The file layer's code when the file cannot be opened; -1
 * for an unsupported type, a FORM or RIFF of another form type, an AIFF
 * compression type it does not know, a WAVE "fmt " chunk of more than 40
 * data bytes, an au file without ".snd", or a result with no samples or no
 * channels. An unknown WAVE format tag is no failure: the format becomes
 * "????" and "wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat" is
 * posted as an error. On success the instrument and marker blocks (from
 * sysmem_newptr) are the caller's, to free with sysmem_freeptr; on failure
 * the record may be partly filled but holds no block. Lengths in the file
 * are never trusted: a chunk that claims more than the file holds is read
 * as far as the file goes. */
KIV_EXPORT short sndfile_info(const char *name, short path, t_fourcc type, sndfile_header_info *info) KIV_NOEXCEPT;

/* Writes a complete header at the file's current position (the start of
 * the file) for `databytes` bytes of samples, without seeking. type
 * SNDFILE_TYPE_AIFF writes a 54-byte AIFF header for format "NONE" and a
 * 72-byte AIFC header for any other format; SNDFILE_TYPE_WAVE a 46-byte
 * header for 1 or 2 channels and a 68-byte extensible one for more;
 * SNDFILE_TYPE_ULAW a 24-byte au header (encoding 1 mu-law, 27 A-law, 6 and
 * 7 floats, 2 to 5 linear). The length depends only on type, format and
 * channels, so a rewrite with the final size ends where the first header
 * did. Data bytes are stored in 32 bits; rate in whole hertz.
 *
 * 0 when the header was written; -1, writing nothing, for any other type
 * (also "AIFC", ".WAV" and "NxTS") and for channels or samplesize below 1
 * (or beyond 32 bits);
 * the file layer's error (or -1 for a short write) when writing fails. */
KIV_EXPORT long sndfile_writeheader(t_filehandle fh, t_fourcc type, long databytes, long channels,
                                    long samplesize, long rate, t_fourcc format) KIV_NOEXCEPT;

KIV_END_C

#endif
