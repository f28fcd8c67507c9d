// The recorder tapeloom~: its record and the routines its two halves share.
// tapeloom.cpp holds the class, its messages, the opening and closing of
// files (main thread); tapeloom_perform.cpp the signal routine (audio
// thread), the disk writer and its completion (file thread) and the loop
// re-ordering at close.
//
// Threads. The state, the busy flag and the bytes written are read and
// written by the main thread, the audio thread and the file thread; they
// are reached through atomic references (release stores, acquire loads).
// The ring is written at its tail by the audio thread (or the main thread
// that renders offline) and read at its head by whoever holds the busy
// flag. Everything else is set on the main thread while no recording runs.
#ifndef KIV_EXTERNALS_TAPELOOM_TAPELOOM_H
#define KIV_EXTERNALS_TAPELOOM_TAPELOOM_H

#include <atomic>
#include <cstdint>

#include "externals/common/aq.h"
#include "kiv/asyncfile.h"
#include "kiv/class.h"
#include "kiv/dsp.h"
#include "kiv/qelem.h"
#include "kiv/sndfile.h"

namespace tapeloom {

constexpr long kMaxChannels = 64;
constexpr long kZeroBlock = 2048;
constexpr long kRingChunks = 8;
// The most sample bytes a recording writes: the data length lives in a
// 32-bit header field.
constexpr int64_t kMaxBytes = 0x7FF80000;

enum State : int32_t { kIdle = 0, kRecording = 1, kOpened = 2 };

constexpr t_fourcc kTypeAIFF = SNDFILE_TYPE_AIFF;
constexpr t_fourcc kTypeWAVE = SNDFILE_TYPE_WAVE;
constexpr t_fourcc kTypeULAW = SNDFILE_TYPE_ULAW;
constexpr t_fourcc kTypeDATA = SNDFILE_FOURCC('D', 'A', 'T', 'A');

struct Settings {
    t_fourcc compression;
    long channels;    // file channels
    long bytes;       // sample bytes
    long bigendian;
    double resample;
};

}  // namespace tapeloom

struct t_tapeloom {
    t_pxobject ob;
    double *ins[tapeloom::kMaxChannels];
    double samplerate;
    long inchans;
    aq *ring;
    int32_t state;                 // atomic: tapeloom::State
    t_symbol *filename;            // base name of the open file
    short path;                    // its folder
    t_asyncfile *file;
    t_asyncfile_params *request;
    int64_t datastart;
    int64_t written;               // atomic
    int64_t chunk;
    int64_t loopchunk;
    long buffersize;               // as asked for at creation
    t_fourcc filetype;
    int64_t framelimit;
    int64_t framecount;
    t_qelem *overflow;             // "skipping one or more vectors"
    t_qelem *writefail;            // "error writing %s, err %d"
    int32_t busy;                  // atomic
    int32_t performing;            // atomic: the routine is inside its recording step
    int32_t loop;
    int32_t wrappending;
    int32_t wrapped;
    int64_t loopbytes;
    int64_t carry;
    int32_t nextpending;
    tapeloom::Settings cur;
    tapeloom::Settings next;
    double phase;
    double last[tapeloom::kMaxChannels];
    long realtime;
    long secondoutlet;
    int64_t writeerror;            // atomic: the failed write's code
    char multichannel;
    char dither;
    t_atom_long quantization;
    char sortloop;
};

namespace tapeloom {

inline std::atomic_ref<int32_t> at(int32_t &field) { return std::atomic_ref<int32_t>(field); }
inline std::atomic_ref<int64_t> at(int64_t &field) { return std::atomic_ref<int64_t>(field); }

inline int32_t state_of(t_tapeloom *x) { return at(x->state).load(std::memory_order_acquire); }
inline void state_set(t_tapeloom *x, int32_t s) { at(x->state).store(s, std::memory_order_seq_cst); }

// tapeloom_perform.cpp
void tapeloom_dsp64(t_tapeloom *x, t_object *chain, short *count, double samplerate, long maxvectorsize,
                    long flags);
// 1 when nothing was written (a write is busy, or the ring holds too
// little), 0 after a write was issued.
long tapeloom_dowrite(t_tapeloom *x, aq *ring, long async);
void write_completion(t_asyncfile_params *params);
void tapeloom_rewriteloop(t_tapeloom *x, int64_t length);
// The overflow notice's and the failed write's posts (main thread).
void tapeloom_overflow(t_tapeloom *x);
void tapeloom_writefailed(t_tapeloom *x);

// tapeloom.cpp
void tapeloom_initclass(t_kivclass *c);
// Makes the class tapeloom~ (and its multichannel name); null on failure.
t_kivclass *tapeloom_makeclass();
void tapeloom_queue_stop(t_tapeloom *x);

}  // namespace tapeloom

#endif
