// sfile: sound files opened for streaming, exported by the tapeloom plug-in
// for file players. An open reads the file's description (sndfile_info, or
// the fixed description of a raw file) into the record and opens the file
// for synchronous or asynchronous reading; the player reads sample data
// into an aq ring and converts it (sampconv.h).
//
// Threads: the open routines read (and sfile_importopen may convert) whole
// files on the calling thread; sfile_async_done runs on the file thread as
// the completion of a player's read. A record is used by one thread at a
// time.
#ifndef KIV_EXTERNALS_TAPELOOM_SFILE_H
#define KIV_EXTERNALS_TAPELOOM_SFILE_H

#include <cstdint>

#include "kiv/asyncfile.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/types.h"

struct object;

typedef struct _sfile {
    void *sf_reserved1;
    t_symbol *sf_name;
    int64_t sf_samplebytes;
    int64_t sf_dataoffset;     /* byte position of the first sample */
    int64_t sf_databytes;
    int64_t sf_frames;         /* databytes / (channels x samplebytes) */
    int64_t sf_channels;
    int64_t sf_pending;        /* a read request is out; cleared by sfile_async_done */
    void *sf_reserved2;
    double sf_samplerate;
    t_fourcc sf_compression;   /* SNDFILE_FMT_* */
    int32_t sf_bigendian;
    t_filehandle sf_file;      /* synchronous handle, or null */
    long sf_open;
    int64_t sf_loopstart;      /* the sustain loop's markers, 0 when none */
    int64_t sf_loopend;
    t_asyncfile *sf_async;     /* asynchronous handle, or null */
} t_sfile;

/* Open flag: read through the asynchronous file layer. */
#define SFILE_ASYNC 0x10

/* The error of an import that the sample buffer could not read. */
#define SFILE_ERR_UNPLAYABLE (-74)

KIV_BEGIN_C

/* A zeroed record (sysmem), or null. */
KIV_EXPORT t_sfile *sfile_new(void) KIV_NOEXCEPT;
/* Closes an open record's handles and frees it; null does nothing. */
KIV_EXPORT void sfile_free(t_sfile *x) KIV_NOEXCEPT;
/* Clears the open flag and closes whichever handles are set. */
KIV_EXPORT void sfile_close(t_sfile *x) KIV_NOEXCEPT;

/* Opens the named file in the path as the type ('AIFF', 'AIFC', 'WAVE',
 * 'ULAW', 'DATA'; 'Sd2f' always fails): 0, or the failing step's code,
 * with "error opening %s, err %d" posted through error (an asynchronous
 * open that fails posts nothing). A raw ('DATA') file is 44100 Hz, 2
 * channels of 16-bit little-endian samples from its first byte. The owner
 * is not read. A previous file of the record is not closed. */
KIV_EXPORT long sfile_open(struct object *owner, t_sfile *x, t_symbol *name, short path, t_fourcc type,
                           long flags) KIV_NOEXCEPT;
KIV_EXPORT long sfile_aiffopen(struct object *owner, t_sfile *x, t_symbol *name, short path, long flags) KIV_NOEXCEPT;
KIV_EXPORT long sfile_auopen(struct object *owner, t_sfile *x, t_symbol *name, short path, long flags) KIV_NOEXCEPT;
KIV_EXPORT long sfile_waveopen(struct object *owner, t_sfile *x, t_symbol *name, short path, long flags) KIV_NOEXCEPT;
KIV_EXPORT long sfile_rawopen(struct object *owner, t_sfile *x, t_symbol *name, short path, long flags) KIV_NOEXCEPT;
KIV_EXPORT long sfile_sd2open(struct object *owner, t_sfile *x, t_symbol *name, short path, long flags) KIV_NOEXCEPT;

/* The position of the marker with the id in a marker chunk as the header
 * reader copies it (host order); 0 when none. Never reads past the chunk
 * or the block. */
KIV_EXPORT int64_t sfile_searchmarkers(MarkerChunk *markers, short id) KIV_NOEXCEPT;

/* Converts any file the sample buffer ("buffer~") reads into "<name>.aif"
 * in the cache folder (once while the copy is current), then opens that as
 * AIFF: *name and *path become the copy's. 0; SFILE_ERR_UNPLAYABLE with
 * "%s : unable to play this type of file" posted for the owner when the
 * buffer cannot read the file; else the conversion's or the open's code. */
KIV_EXPORT long sfile_importopen(struct object *owner, t_sfile *x, t_symbol **name, short *path, long flags) KIV_NOEXCEPT;
/* The sample buffer's error handler during an import: stores the error. */
KIV_EXPORT void buffer_err_callback(struct object *x, long err) KIV_NOEXCEPT;
/* A player's read completion: clears the owning record's (userdata)
 * pending flag and frees the request. */
KIV_EXPORT void sfile_async_done(t_asyncfile_params *params) KIV_NOEXCEPT;

KIV_END_C

#endif
